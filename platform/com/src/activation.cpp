// Finding a class: the platform's own table, then the registry store, then the platform's servers.
#include "com/activation.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "com/com_ptr.h"
#include "win32/registry.h"
#include "win32/unicode.h"

namespace {

class PlatformClasses {
 public:
  void add(REFCLSID clsid, LPFNGETCLASSOBJECT fn) {
    std::unique_lock lock(mutex_);
    classes_[clsid] = fn;
  }
  void remove(REFCLSID clsid) {
    std::unique_lock lock(mutex_);
    classes_.erase(clsid);
  }
  LPFNGETCLASSOBJECT find(REFCLSID clsid) const {
    std::shared_lock lock(mutex_);
    auto it = classes_.find(clsid);
    return it == classes_.end() ? nullptr : it->second;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<GUID, LPFNGETCLASSOBJECT> classes_;
};

PlatformClasses& platform_classes() {
  // Never destroyed: libraries may unregister their classes from their own static destructors.
  static auto* classes = new PlatformClasses;
  return *classes;
}

// A symbol that dlsym found through a library's handle may live in one of its dependencies;
// only the library's own entry points count.
void* own_symbol(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  if (!symbol) return nullptr;
  Dl_info info{};
  link_map* map = nullptr;
  if (!dladdr(symbol, &info) || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
  if (!info.dli_fname || !map->l_name || std::strcmp(info.dli_fname, map->l_name) != 0) return nullptr;
  return symbol;
}

struct Library {
  void* handle = nullptr;
  LPFNGETCLASSOBJECT get_class_object = nullptr;
  LPFNCANUNLOADNOW can_unload_now = nullptr;
  int busy = 0;  // calls into it under way: it is not unloaded meanwhile
};

// Server libraries loaded for this process: those named in the registry store (loaded once,
// unloaded by CoFreeUnusedLibraries) and the platform's own servers (loaded once, kept).
class Libraries {
 public:
  HRESULT get_from_registered(const std::string& path, REFCLSID clsid, REFIID iid, void** ppv) {
    Library* lib = nullptr;
    if (HRESULT hr = acquire(path, lib); FAILED(hr)) return hr;
    HRESULT hr = lib->get_class_object(clsid, iid, ppv);
    std::lock_guard lock(mutex_);
    --lib->busy;
    return hr;
  }

  HRESULT get_from_platform_servers(REFCLSID clsid, REFIID iid, void** ppv) {
    // A server's static initialiser that asks for a class while the scan loads it finds the
    // servers found so far, not a deadlock.
    thread_local bool scanning = false;
    if (!scanning) {
      scanning = true;
      std::call_once(scanned_, [this] { scan(); });
      scanning = false;
    }
    HRESULT result = REGDB_E_CLASSNOTREG;
    std::vector<LPFNGETCLASSOBJECT> servers;
    {
      std::lock_guard lock(mutex_);
      servers = platform_servers_;
    }
    for (LPFNGETCLASSOBJECT get : servers) {
      HRESULT hr = get(clsid, iid, ppv);
      if (SUCCEEDED(hr)) return hr;
      // A server that knows the class but fails says more than "not registered".
      if (hr != CLASS_E_CLASSNOTAVAILABLE && hr != REGDB_E_CLASSNOTREG && result == REGDB_E_CLASSNOTREG)
        result = hr;
    }
    return result;
  }

  void free_unused() {
    std::lock_guard lock(mutex_);
    for (auto it = registered_.begin(); it != registered_.end();) {
      Library& lib = it->second;
      if (lib.busy == 0 && lib.can_unload_now && lib.can_unload_now() == S_OK) {
        dlclose(lib.handle);
        it = registered_.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(by_path_, [this](const auto& entry) { return !registered_.count(entry.second); });
  }

 private:
  HRESULT acquire(const std::string& path, Library*& out) {
    {
      std::lock_guard lock(mutex_);
      if (auto it = by_path_.find(path); it != by_path_.end()) {
        out = &registered_.at(it->second);
        ++out->busy;
        return S_OK;
      }
    }
    // dlopen runs the library's initialisers, which may call back into COM: not under the lock.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(own_symbol(handle, "DllGetClassObject"));
    if (!get) {
      dlclose(handle);
      return CO_E_ERRORINDLL;
    }
    std::lock_guard lock(mutex_);
    auto [it, inserted] = registered_.try_emplace(handle);
    if (inserted) {
      it->second.handle = handle;
      it->second.get_class_object = get;
      it->second.can_unload_now = reinterpret_cast<LPFNCANUNLOADNOW>(own_symbol(handle, "DllCanUnloadNow"));
    } else {
      dlclose(handle);  // loaded meanwhile, or under another name: one reference is enough
    }
    by_path_[path] = handle;
    out = &it->second;
    ++out->busy;
    return S_OK;
  }

  // The platform's own servers: libplatform_*.so in the folder this library was loaded from.
  void scan() {
    Dl_info self{};
    if (!dladdr(reinterpret_cast<void*>(&CoGetClassObject), &self) || !self.dli_fname) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path folder = fs::path(self.dli_fname).parent_path();
    std::vector<fs::path> candidates;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.rfind("libplatform_", 0) != 0 || name.size() < 4 ||
          name.compare(name.size() - 3, 3, ".so") != 0)
        continue;
      if (name == "libplatform_com.so" || name == "libplatform_win32.so") continue;
      candidates.push_back(it->path());
    }
    std::sort(candidates.begin(), candidates.end());
    for (const auto& path : candidates) {
      // Kept loaded even when it serves nothing: its initialisers may have registered classes.
      void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) continue;
      if (auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(own_symbol(handle, "DllGetClassObject"))) {
        std::lock_guard lock(mutex_);
        platform_servers_.push_back(get);
      }
    }
  }

  std::mutex mutex_;
  std::unordered_map<void*, Library> registered_;
  std::unordered_map<std::string, void*> by_path_;
  std::once_flag scanned_;
  std::vector<LPFNGETCLASSOBJECT> platform_servers_;
};

Libraries& libraries() {
  static auto* libs = new Libraries;  // server objects may outlive static destruction
  return *libs;
}

// The library path under HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, if any.
std::optional<std::string> registered_server(REFCLSID clsid) {
  std::u16string key = u"CLSID\\" + win32::guid_to_wstring(clsid) + u"\\InprocServer32";
  HKEY server = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &server) != ERROR_SUCCESS)
    return std::nullopt;
  std::optional<std::string> path;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(server, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(WCHAR)) {
    std::u16string text(size / sizeof(WCHAR), u'\0');
    if (RegQueryValueExW(server, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &size) ==
        ERROR_SUCCESS) {
      text.resize(size / sizeof(WCHAR));
      while (!text.empty() && text.back() == u'\0') text.pop_back();
      if (!text.empty()) path = win32::to_utf8(text);
    }
  }
  RegCloseKey(server);
  return path;
}

}  // namespace

namespace com {

void register_platform_class(REFCLSID clsid, LPFNGETCLASSOBJECT get_class_object) {
  if (get_class_object)
    platform_classes().add(clsid, get_class_object);
  else
    platform_classes().remove(clsid);
}

void unregister_platform_class(REFCLSID clsid) {
  platform_classes().remove(clsid);
}

}  // namespace com

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!(dwClsContext & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;  // nothing runs out of process here
  try {
    if (LPFNGETCLASSOBJECT get = platform_classes().find(rclsid)) return get(rclsid, riid, ppv);
    if (auto path = registered_server(rclsid))
      return libraries().get_from_registered(*path, rclsid, riid, ppv);
    return libraries().get_from_platform_servers(rclsid, riid, ppv);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  com::ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(factory.GetAddressOf()));
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  return factory->CreateInstance(pUnkOuter, riid, ppv);
}

void CoFreeUnusedLibraries() {
  libraries().free_unused();
}
