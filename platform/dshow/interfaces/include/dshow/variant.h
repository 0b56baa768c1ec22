// The small part of OLE automation that property bags need: a VARIANT holding nothing, a 32-bit
// integer, a BSTR or a one-dimensional byte SAFEARRAY, and the calls that create and free them.
#pragma once

#include <cstddef>
#include <cstring>

#include "com/memory.h"
#include "com/unknown.h"
#include "win32/errors.h"
#include "win32/types.h"

#if !defined(COM_VARIANT_DEFINED)
#define COM_VARIANT_DEFINED 1

using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_UI1 = 17,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_ARRAY = 0x2000,
};

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  PVOID pvData;
  SAFEARRAYBOUND rgsabound[1];
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    ULONG ulVal;
    SHORT iVal;
    BYTE bVal;
    LONGLONG llVal;
    ULONGLONG ullVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    IUnknown* punkVal;
    SAFEARRAY* parray;
  };
};
static_assert(offsetof(VARIANT, lVal) == 8);

using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

// A one-dimensional array of cElements items; only VT_UI1 is supported here.
inline SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  if (vt != VT_UI1) return nullptr;
  auto* psa = static_cast<SAFEARRAY*>(CoTaskMemAlloc(sizeof(SAFEARRAY)));
  if (!psa) return nullptr;
  std::memset(psa, 0, sizeof(SAFEARRAY));
  psa->cDims = 1;
  psa->cbElements = 1;
  psa->rgsabound[0].cElements = cElements;
  psa->rgsabound[0].lLbound = lLbound;
  psa->pvData = CoTaskMemAlloc(cElements ? cElements : 1);
  if (!psa->pvData) {
    CoTaskMemFree(psa);
    return nullptr;
  }
  std::memset(psa->pvData, 0, cElements ? cElements : 1);
  return psa;
}

inline HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (psa->cLocks) return hresult(0x8002000D);  // DISP_E_ARRAYISLOCKED
  CoTaskMemFree(psa->pvData);
  CoTaskMemFree(psa);
  return S_OK;
}

inline HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  ++psa->cLocks;
  *ppvData = psa->pvData;
  return S_OK;
}

inline HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

inline void VariantInit(VARIANT* pvarg) {
  std::memset(pvarg, 0, sizeof(VARIANT));
  pvarg->vt = VT_EMPTY;
}

// Frees what the variant owns (BSTR, byte array, interface reference) and leaves it VT_EMPTY.
inline HRESULT VariantClear(VARIANT* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  switch (pvarg->vt) {
    case VT_BSTR:
      SysFreeString(pvarg->bstrVal);
      break;
    case VT_UNKNOWN:
      if (pvarg->punkVal) pvarg->punkVal->Release();
      break;
    case VT_ARRAY | VT_UI1:
      if (HRESULT hr = SafeArrayDestroy(pvarg->parray); FAILED(hr)) return hr;
      break;
    default:
      break;
  }
  VariantInit(pvarg);
  return S_OK;
}

#endif
