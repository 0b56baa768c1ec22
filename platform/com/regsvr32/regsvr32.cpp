// regsvr32 [/s] [/u] PATH: loads an in-process server and asks it to register or unregister.
// Exit codes: 0 done, 1 bad arguments, 3 the library did not load, 4 it lacks the entry point,
// 5 the entry point failed.
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <objbase.h>

namespace {

enum Exit { kDone = 0, kBadArguments = 1, kLoadFailed = 3, kNoEntryPoint = 4, kCallFailed = 5 };

struct Options {
  bool silent = false;
  bool unregister = false;
  std::string path;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // "/x" or "/x:..." is a switch; any other "/..." is an absolute path.
    bool is_switch =
        arg[0] == '-' || (arg[0] == '/' && (arg.size() == 2 || (arg.size() > 2 && arg[2] == ':')));
    if (is_switch) {
      if (arg.size() != 2) return false;
      char letter = static_cast<char>(arg[1] | 0x20);
      if (letter == 's')
        options.silent = true;
      else if (letter == 'u')
        options.unregister = true;
      else
        return false;
    } else if (arg.empty() || !options.path.empty()) {
      return false;  // an empty name, or a second library
    } else {
      options.path = arg;
    }
  }
  return !options.path.empty();
}

// The library's own definition of `name`, not one of its dependencies'.
void* own_symbol(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  Dl_info info{};
  link_map* map = nullptr;
  if (!symbol || !dladdr(symbol, &info) || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
  if (!info.dli_fname || !map->l_name || std::strcmp(info.dli_fname, map->l_name) != 0) return nullptr;
  return symbol;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: regsvr32 [/s] [/u] PATH\n");
    return kBadArguments;
  }
  // Loaded by its full path, so that the library sees that path for itself when it registers.
  char resolved[PATH_MAX];
  std::string path = realpath(options.path.c_str(), resolved) ? std::string(resolved) : options.path;
  const char* entry = options.unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto report = [&](FILE* to, const std::string& line) {
    if (!options.silent) std::fprintf(to, "%s\n", line.c_str());
  };
  auto hex = [](HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return std::string(text);
  };

  void* library = dlopen(path.find('/') == std::string::npos ? ("./" + path).c_str() : path.c_str(),
                         RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    report(stderr, "The module \"" + path + "\" failed to load with " +
                       hex(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) + ": " + (why ? why : "unknown error") +
                       ".");
    return kLoadFailed;
  }
  auto call = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(own_symbol(library, entry));
  if (!call) {
    report(stderr, std::string("The module \"") + path + "\" was loaded but the entry-point " + entry +
                       " was not found (" + hex(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)) + ").");
    dlclose(library);
    return kNoEntryPoint;
  }
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HRESULT hr = call();
  if (SUCCEEDED(init)) CoUninitialize();
  dlclose(library);
  if (FAILED(hr)) {
    report(stderr, std::string(entry) + " in " + path + " failed with " + hex(hr) + ".");
    return kCallFailed;
  }
  report(stdout, std::string(entry) + " in " + path + " succeeded.");
  return kDone;
}
