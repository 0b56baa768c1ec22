// A library that the module tests load and unload at run time.
#include <windows.h>

extern "C" int probe_answer() {
  return 42;
}

// Which module this code is in, asked from inside it as an in-process server would.
extern "C" HMODULE probe_own_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&probe_answer), &module);
  return module;
}
