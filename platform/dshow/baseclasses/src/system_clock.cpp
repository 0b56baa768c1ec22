/*
 * Reference clock that adds IPersist to the base clock and reports CLSID_SystemClock as its class
 * id; CreateInstance builds it.
 */
#include "baseclasses/system_clock.h"

#include <new>

CSystemClock::CSystemClock(const char* pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseReferenceClock(pName, pUnk, phr) {}

CUnknown* WINAPI CSystemClock::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  HRESULT hr = S_OK;
  // The constructor's result goes to phr. The object is returned even if that result is a failure,
  // so callers must check phr.
  auto* clock = new (std::nothrow) CSystemClock(NAME("System clock"), pUnk, &hr);
  if (!clock) hr = E_OUTOFMEMORY;
  if (phr) *phr = hr;
  return clock;
}

STDMETHODIMP CSystemClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
  return CBaseReferenceClock::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CSystemClock::GetClassID(CLSID* pClsID) {
  if (!pClsID) return E_POINTER;
  *pClsID = CLSID_SystemClock;
  return S_OK;
}
