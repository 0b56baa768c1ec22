/*
 * Emulates the Win32 module API over the dynamic loader. An HMODULE is the load base dladdr
 * reports for an address inside the object, so any address in a library leads back to its handle.
 * Libraries opened by LoadLibraryW or counted by GetModuleHandleExW go into a table holding one
 * dlopen handle and a reference count per module; FreeLibrary counts down and closes at zero.
 * GetProcAddress uses that handle, or opens one just for the lookup, and accepts only symbols that
 * lie in the module itself.
 */
#include "win32/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "win32/errors.h"
#include "win32/unicode.h"

namespace {

HMODULE module_at(const void* address) {
  Dl_info info{};
  // Null when the address lies in no loaded object.
  if (!address || !dladdr(address, &info) || !info.dli_fbase) return nullptr;
  return static_cast<HMODULE>(info.dli_fbase);
}

// The libraries this process loaded through LoadLibraryW (or referenced through
// GetModuleHandleExW), with the handle dlopen gave and the references taken.
struct Loaded {
  void* library = nullptr;
  int references = 0;
};
struct LoadedTable {
  std::mutex lock;
  std::map<HMODULE, Loaded> modules;
};
LoadedTable& loaded() {
  static auto* table = new LoadedTable;
  return *table;
}

std::string executable_path() {
  char path[PATH_MAX];
  // One byte is left spare; the result is built from the returned length, not from a terminator.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

HMODULE executable_module() {
  HMODULE result = nullptr;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) -> int {
        // The first object is the program itself; its base is its lowest loaded segment.
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type != PT_LOAD) continue;
          auto address = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
          *static_cast<HMODULE*>(out) = module_at(reinterpret_cast<const void*>(address));
          break;
        }
        // Returning nonzero stops the walk after the first object.
        return 1;
      },
      &result);
  return result;
}

std::string module_path(HMODULE module) {
  // A null module means the executable, as on Win32.
  if (!module || module == executable_module()) return executable_path();
  Dl_info info{};
  // An address that is not the module's own base is refused, so only true handles resolve to a
  // path.
  if (!dladdr(module, &info) || !info.dli_fname || info.dli_fbase != module) return {};
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

std::string base_name(const std::string& path) {
  // With no slash rfind gives npos, and npos plus one is 0, so "libm.so" stays whole.
  return path.substr(path.rfind('/') + 1);
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

void remember(HMODULE module, void* library) {
  auto& table = loaded();
  std::lock_guard lock(table.lock);
  auto& entry = table.modules[module];
  // A later reference closes its extra dlopen handle but still counts, so FreeLibrary must be
  // called once per reference.
  if (entry.references++ > 0)
    dlclose(library);  // one dlopen reference is kept per module
  else
    entry.library = library;
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR filename, DWORD size) {
  const std::string path = module_path(module);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const std::u16string wide = win32::to_utf16(path);
  if (!filename || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (wide.size() + 1 > size) {
    // A short buffer gets a truncated, terminated path and the function returns size, as Win32
    // does.
    wide.copy(filename, size - 1);
    filename[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  wide.copy(filename, wide.size());
  filename[wide.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(wide.size());
}

HMODULE GetModuleHandleW(LPCWSTR module_name) {
  if (!module_name) return executable_module();
  std::string wanted = win32::to_utf8(module_name);
  for (char& c : wanted)
    if (c == '\\') c = '/';
  struct Search {
    std::string wanted;
    HMODULE found = nullptr;
  } search{wanted};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* p) -> int {
        auto* s = static_cast<Search*>(p);
        // Objects without a name, such as the executable, are skipped.
        if (!info->dlpi_name || !*info->dlpi_name) return 0;
        const std::string name = info->dlpi_name;
        // A name with a slash must match the loaded path exactly; a bare name matches any path's
        // last part, ignoring case.
        const bool full = s->wanted.find('/') != std::string::npos;
        if (full ? name != s->wanted : !same_ignoring_case(base_name(name), s->wanted)) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type != PT_LOAD) continue;
          s->found = module_at(reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr));
          return 1;
        }
        return 0;
      },
      &search);
  if (!search.found) SetLastError(ERROR_MOD_NOT_FOUND);
  return search.found;
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR module_name, HMODULE* module) {
  if (!module) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) ? module_at(module_name)
                                                             : GetModuleHandleW(module_name);
  if (!*module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // Without UNCHANGED_REFCOUNT the caller owns a reference and gives it back with FreeLibrary.
  if (!(flags & (GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_PIN)) &&
      *module != executable_module()) {
    // RTLD_NOLOAD only finds a library that is already loaded, so this never loads one.
    if (void* library = dlopen(module_path(*module).c_str(), RTLD_NOW | RTLD_NOLOAD))
      remember(*module, library);
  }
  return TRUE;
}

HMODULE LoadLibraryW(LPCWSTR file_name) {
  if (!file_name || !*file_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string path = win32::to_utf8(file_name);
  for (char& c : path)
    if (c == '\\') c = '/';
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // A path that exists but fails to load is reported as a bad image; a bare name that is not
    // found is reported as missing.
    const bool exists = path.find('/') != std::string::npos && access(path.c_str(), F_OK) == 0;
    SetLastError(exists ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  link_map* map = nullptr;
  HMODULE module = nullptr;
  // The link map's dynamic section address lies inside the library, so it resolves to the module
  // base.
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map) module = module_at(map->l_ld);
  if (!module) {
    dlclose(library);
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  remember(module, library);
  return module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name) {
  // Names below 64K are ordinals, which these libraries do not have.
  if (!proc_name || reinterpret_cast<std::uintptr_t>(proc_name) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (!module) module = executable_module();
  void* library = nullptr;
  bool close_after = false;
  {
    auto& table = loaded();
    std::lock_guard lock(table.lock);
    auto it = table.modules.find(module);
    if (it != table.modules.end()) library = it->second.library;
  }
  if (!library) {
    const std::string path = module_path(module);
    if (path.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    // A module outside the table is opened just for this lookup and closed right after dlsym.
    library = module == executable_module() ? dlopen(nullptr, RTLD_NOW)
                                            : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    close_after = true;
    if (!library) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
  }
  void* symbol = dlsym(library, proc_name);
  if (close_after) dlclose(library);
  // dlsym also searches the libraries a module depends on; Win32 answers only the module's own.
  if (!symbol || module_at(symbol) != module) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  void* library = nullptr;
  {
    auto& table = loaded();
    std::lock_guard lock(table.lock);
    auto it = table.modules.find(module);
    if (it == table.modules.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Only the last reference removes the entry and closes the library, outside the table lock.
    if (--it->second.references == 0) {
      library = it->second.library;
      table.modules.erase(it);
    }
  }
  if (library) dlclose(library);
  return TRUE;
}
