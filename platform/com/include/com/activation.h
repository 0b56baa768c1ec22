// COM on a thread, and finding and creating objects by class id.
#pragma once

#include "com/class_factory.h"
#include "com/unknown.h"

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// S_OK the first time on a thread, S_FALSE after that, RPC_E_CHANGED_MODE when asked for the
// other concurrency model. Every successful call is balanced by CoUninitialize.
HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();

// Finds the class: first among the classes the platform's own libraries registered in this
// process, then under HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 in the registry store (that
// library is loaded once and asked through its DllGetClassObject), then among the platform's
// own COM servers (libplatform_*.so beside this library that export DllGetClassObject).
// REGDB_E_CLASSNOTREG when none knows it. Only in-process contexts are served.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
// CoGetClassObject, then IClassFactory::CreateInstance with the outer unknown as given.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// Unloads every server library loaded from the registry whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

namespace com {

// How a platform library offers its classes to the process without any registration: it calls
// this when it is loaded (from a static initialiser, say) and unregister_platform_class when it
// goes. A second registration of the same class replaces the first.
void register_platform_class(REFCLSID clsid, LPFNGETCLASSOBJECT get_class_object);
void unregister_platform_class(REFCLSID clsid);

}  // namespace com
