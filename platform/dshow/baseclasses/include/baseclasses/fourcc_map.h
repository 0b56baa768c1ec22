// FOURCCMap: the GUID of a FourCC subtype, {xxxxxxxx-0000-0010-8000-00AA00389B71}, and back.
#pragma once

#include <dshow.h>

class FOURCCMap : public GUID {
 public:
  // The GUID of FourCC 0.
  constexpr FOURCCMap() : GUID(dshow::fourcc_guid(0)) {}
  constexpr explicit FOURCCMap(DWORD fourcc) : GUID(dshow::fourcc_guid(fourcc)) {}
  // Copies the whole GUID, whatever its form.
  constexpr explicit FOURCCMap(const GUID* pGuid) : GUID(*pGuid) {}

  // The first field: the FourCC when the GUID has the FourCC form.
  constexpr DWORD GetFOURCC() const { return Data1; }
  constexpr void SetFOURCC(DWORD fourcc) { static_cast<GUID&>(*this) = dshow::fourcc_guid(fourcc); }
  constexpr void SetFOURCC(const GUID* pGuid) { static_cast<GUID&>(*this) = *pGuid; }
};
static_assert(sizeof(FOURCCMap) == sizeof(GUID));
