// CEnumMediaTypes: enumerates a pin's GetMediaType list. Each type handed out is a CoTaskMem copy
// the caller deletes. A change of the pin's type version makes the enumerator answer
// VFW_E_ENUM_OUT_OF_SYNC until Reset.
#pragma once

#include <dshow.h>

#include "baseclasses/unknown_base.h"

class CBasePin;

class CEnumMediaTypes : public CUnknown, public IEnumMediaTypes {
 public:
  // Starts at the beginning, or where pEnumMediaTypes stands when cloning.
  CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes);
  ~CEnumMediaTypes() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cMediaTypes) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

 private:
  BOOL AreWeOutOfSync();

  int m_Position;
  CBasePin* m_pPin;  // referenced: keeps the pin's filter alive
  LONG m_Version;
};
