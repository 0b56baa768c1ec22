// CSystemClock: the graph's default reference clock, the base clock over the system's
// millisecond time, creatable as CLSID_SystemClock.
#pragma once

#include <dshow.h>

#include "baseclasses/base_reference_clock.h"

class CSystemClock : public CBaseReferenceClock, public IPersist {
 public:
  CSystemClock(const char* pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CSystemClock() override { ShutdownAdviseThread(); }

  // The creation function of a factory template for CLSID_SystemClock.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP GetClassID(CLSID* pClsID) override;
};
