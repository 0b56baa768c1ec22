// GUIDs to and from their "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" text.
#pragma once

#include "win32/errors.h"
#include "win32/guid.h"

inline constexpr HRESULT CO_E_CLASSSTRING = hresult(0x800401F3);
inline constexpr HRESULT CO_E_IIDSTRING = hresult(0x80040004);

// Writes the braced form; returns the characters written with the terminator (39), or 0 when
// cchMax is too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Allocates the text with CoTaskMemAlloc.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// CO_E_CLASSSTRING for anything but the braced form.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// E_INVALIDARG for anything but the braced form.
HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid);
