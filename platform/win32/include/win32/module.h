// Modules: the executable and the shared libraries loaded into the process.
//
// An HMODULE is the address at which the module is loaded (as dladdr reports it), so that it
// can be found again from any address inside the module.
#pragma once

#include "win32/handle.h"

// void(*)() rather than Win32's INT_PTR(*)(): the compiler accepts a cast from it to any function
// pointer type without a -Wcast-function-type warning, which is how every caller uses it.
using FARPROC = void (*)();

inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x00000001;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x00000002;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x00000004;

// NULL is the executable. Answers the length copied without the terminator; a buffer too small
// gets a truncated, terminated name, the answer nSize and ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR filename, DWORD size);
// NULL is the executable; otherwise a loaded module by file name or full path.
HMODULE GetModuleHandleW(LPCWSTR module_name);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, `module_name` is an address inside the module.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR module_name, HMODULE* module);

HMODULE LoadLibraryW(LPCWSTR file_name);
// Looks up an exported name (ordinals do not exist for these libraries).
FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name);
BOOL FreeLibrary(HMODULE module);
