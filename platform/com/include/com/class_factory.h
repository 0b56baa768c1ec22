// The class-factory protocol, IPersist, and the entry points every in-process server exports.
#pragma once

#include "com/unknown.h"

DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IClassFactory : IUnknown {
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE;
  STDMETHOD(LockServer)(BOOL fLock) PURE;

 protected:
  ~IClassFactory() = default;
};
using LPCLASSFACTORY = IClassFactory*;
COM_DECLARE_IID(IClassFactory, IID_IClassFactory);

struct IPersist : IUnknown {
  STDMETHOD(GetClassID)(CLSID* pClassID) PURE;

 protected:
  ~IPersist() = default;
};
COM_DECLARE_IID(IPersist, IID_IPersist);

using LPFNGETCLASSOBJECT = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT(STDAPICALLTYPE*)();

// Marks what a shared library exports although it is built with hidden visibility.
#define COM_EXPORT __attribute__((visibility("default")))

// The entry points of an in-process server. Declared here with default visibility, so that a
// server built with hidden visibility exports its definitions of them without further ado.
extern "C" {
COM_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
COM_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow();
COM_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer();
COM_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer();
}
