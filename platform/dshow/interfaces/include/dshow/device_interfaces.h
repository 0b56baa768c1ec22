// Device enumeration: the system device enumerator hands out monikers, each of which binds to its
// filter or to a property bag holding "FriendlyName", "CLSID" and the like.
#pragma once

#include "com/unknown.h"
#include "dshow/forward.h"
#include "dshow/variant.h"

DEFINE_GUID(IID_ICreateDevEnum, 0x29840822, 0x5B84, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
DEFINE_GUID(IID_IEnumMoniker, 0x00000102, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IMoniker, 0x0000000F, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IBindCtx, 0x0000000E, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IPropertyBag, 0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
DEFINE_GUID(IID_IErrorLog, 0x3127CA40, 0x446E, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);

// ICreateDevEnum::CreateClassEnumerator flags.
inline constexpr DWORD CDEF_CLASS_DEFAULT = 0x0001;
inline constexpr DWORD CDEF_BYPASS_CLASS_MANAGER = 0x0002;
inline constexpr DWORD CDEF_MERIT_ABOVE_DO_NOT_USE = 0x0008;
inline constexpr DWORD CDEF_DEVMON_CMGR_DEVICE = 0x0010;
inline constexpr DWORD CDEF_DEVMON_DMO = 0x0020;
inline constexpr DWORD CDEF_DEVMON_PNP_DEVICE = 0x0040;
inline constexpr DWORD CDEF_DEVMON_FILTER = 0x0080;
inline constexpr DWORD CDEF_DEVMON_SELECTIVE_MASK = 0x00F0;

// A trimmed IMoniker: only what device enumeration uses. The full interface (IPersistStream
// methods, Reduce, ComposeWith, ...) is not declared, so this vtable is not the OLE one; objects
// answering IID_IMoniker here implement exactly these three methods. IBindCtx stays opaque and
// may be null.
struct IMoniker : IUnknown {
  // riidResult is usually IID_IBaseFilter: creates and returns the object the moniker names.
  STDMETHOD(BindToObject)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) PURE;
  // riid is IID_IPropertyBag: the object's registered properties.
  STDMETHOD(BindToStorage)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) PURE;
  // The text is the caller's, freed with CoTaskMemFree.
  STDMETHOD(GetDisplayName)(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) PURE;

 protected:
  ~IMoniker() = default;  // released, never deleted
};
COM_DECLARE_IID(IMoniker, IID_IMoniker);

struct IEnumMoniker : IUnknown {
  STDMETHOD(Next)(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) PURE;
  STDMETHOD(Skip)(ULONG celt) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumMoniker** ppenum) PURE;

 protected:
  ~IEnumMoniker() = default;  // released, never deleted
};
COM_DECLARE_IID(IEnumMoniker, IID_IEnumMoniker);

// Answers S_FALSE (and no enumerator) when the category has no members.
struct ICreateDevEnum : IUnknown {
  STDMETHOD(CreateClassEnumerator)
  (REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD dwFlags) PURE;

 protected:
  ~ICreateDevEnum() = default;  // released, never deleted
};
COM_DECLARE_IID(ICreateDevEnum, IID_ICreateDevEnum);

// Opaque here: property bags may be handed one but nothing calls it.
struct IErrorLog : IUnknown {
  STDMETHOD(AddError)(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) PURE;

 protected:
  ~IErrorLog() = default;  // released, never deleted
};
COM_DECLARE_IID(IErrorLog, IID_IErrorLog);

// Read fills pVar (coercing to pVar->vt when it is not VT_EMPTY); the caller clears it.
struct IPropertyBag : IUnknown {
  STDMETHOD(Read)(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) PURE;
  STDMETHOD(Write)(LPCOLESTR pszPropName, VARIANT* pVar) PURE;

 protected:
  ~IPropertyBag() = default;  // released, never deleted
};
COM_DECLARE_IID(IPropertyBag, IID_IPropertyBag);
