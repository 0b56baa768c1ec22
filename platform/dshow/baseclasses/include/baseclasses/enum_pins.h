// CEnumPins: enumerates a filter's pins. A change of the filter's pin version makes the
// enumerator answer VFW_E_ENUM_OUT_OF_SYNC until Reset.
#pragma once

#include <dshow.h>

#include "baseclasses/unknown_base.h"

class CBaseFilter;

class CEnumPins : public CUnknown, public IEnumPins {
 public:
  // Starts at the beginning, or where pEnumPins stands when cloning.
  CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins);
  ~CEnumPins() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cPins) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** ppEnum) override;

 private:
  BOOL AreWeOutOfSync();

  int m_Position;
  int m_PinCount;
  CBaseFilter* m_pFilter;  // referenced
  LONG m_Version;
};
