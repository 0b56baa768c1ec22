// The library-level entry points every filter library shares. DllGetClassObject and
// DllCanUnloadNow are defined once per library by linking the CMake target
// platform_dshow_dll_entry (its source is compiled into the library itself, so that the library
// exports them although it is built with hidden visibility); the library writes
// DllRegisterServer/DllUnregisterServer itself, usually as AMovieDllRegisterServer2(TRUE/FALSE).
#pragma once

#include <dshow.h>

#include "baseclasses/factory_template.h"

#ifndef DLL_PROCESS_ATTACH
inline constexpr ULONG DLL_PROCESS_DETACH = 0;
inline constexpr ULONG DLL_PROCESS_ATTACH = 1;
inline constexpr ULONG DLL_THREAD_ATTACH = 2;
inline constexpr ULONG DLL_THREAD_DETACH = 3;
#define DLL_PROCESS_ATTACH DLL_PROCESS_ATTACH
#endif

// The library's module handle, set by DllEntryPoint when the library is loaded.
extern HINSTANCE g_hInst;

// Records the module handle and calls every template's init routine: with TRUE on
// DLL_PROCESS_ATTACH, with FALSE on DLL_PROCESS_DETACH. Always TRUE.
extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);

// A library may define DllMain as well (usually forwarding to DllEntryPoint): when it is declared
// extern "C" it is called on loading and unloading in place of DllEntryPoint. It is not declared
// here, so that the usual signatures (HANDLE or HINSTANCE first) both compile.
