// Compiled into each filter library (through the platform_dshow_dll_entry target), never into
// the static base-class library: symbols from a static archive stay hidden in a library linked
// with --exclude-libs, so the exported entry points must be the library's own code.
#include <streams.h>

// Called when the library defines one with C linkage, as a Windows loader would. Weak and hidden:
// a library without DllMain must not pick up another library's at run time.
extern "C" __attribute__((weak, visibility("hidden"))) BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID);

namespace {

HINSTANCE this_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&this_module), &module);
  return module;
}

void tell_library(ULONG reason) {
  if (DllMain)
    DllMain(this_module(), reason, nullptr);
  else
    DllEntryPoint(this_module(), reason, nullptr);
}

// Stands in for the loader's attach and detach notices: runs when the library is loaded and
// when it is unloaded.
struct LoaderNotices {
  LoaderNotices() { tell_library(DLL_PROCESS_ATTACH); }
  ~LoaderNotices() { tell_library(DLL_PROCESS_DETACH); }
  LoaderNotices(const LoaderNotices&) = delete;
  LoaderNotices& operator=(const LoaderNotices&) = delete;
} loader_notices;

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return dshow::get_class_object(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() {
  return dshow::can_unload_now();
}
