/*
 * Forwards seeking and position requests from a filter's pin to the pin it is connected to. Each
 * call looks the peer up anew through GetPeerSeeking or GetPeer, calls the same method on it and
 * releases it. Nothing about the peer is cached, and an unconnected pin yields
 * VFW_E_NOT_CONNECTED. Most pointer arguments are checked here before any lookup. The
 * current-position getters first try the object's own GetMediaTime and ask the peer only if that
 * fails.
 */
#include "baseclasses/pos_pass_thru.h"

namespace {

// REFERENCE_TIME counts 100-nanosecond units, ten million per second.
constexpr double kUnitsPerSecond = 10000000.0;

// Calls f on the peer's IMediaSeeking.
template <typename F>
HRESULT with_seeking(CPosPassThru* self, F f) {
  IMediaSeeking* seeking = nullptr;
  HRESULT hr = self->GetPeerSeeking(&seeking);
  if (FAILED(hr)) return hr;
  // The peer is released after f returns, so f must not keep the pointer.
  hr = f(seeking);
  seeking->Release();
  return hr;
}

// Same pattern as with_seeking, for the IMediaPosition interface.
template <typename F>
HRESULT with_position(CPosPassThru* self, F f) {
  IMediaPosition* position = nullptr;
  HRESULT hr = self->GetPeer(&position);
  if (FAILED(hr)) return hr;
  hr = f(position);
  position->Release();
  return hr;
}

}  // namespace

CPosPassThru::CPosPassThru(const char* pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CUnknown(pName ? pName : NAME("Position pass-through"), pUnk), m_pPin(pPin) {
  // A missing pin is reported through phr, but the object is still built, and later calls then
  // fail as not connected.
  if (!pPin && phr) *phr = E_POINTER;
}

STDMETHODIMP CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CPosPassThru::GetPeer(IMediaPosition** ppMP) {
  if (!ppMP) return E_POINTER;
  *ppMP = nullptr;
  IPin* connected = nullptr;
  // ConnectedTo hands back a referenced peer pin, which is released below once the interface has
  // been asked for.
  if (!m_pPin || FAILED(m_pPin->ConnectedTo(&connected)) || !connected) return VFW_E_NOT_CONNECTED;
  const HRESULT hr = connected->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(ppMP));
  connected->Release();
  // A connected peer without the interface is reported as E_NOTIMPL rather than as the query's own
  // error.
  return FAILED(hr) ? E_NOTIMPL : S_OK;
}

HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** ppMS) {
  if (!ppMS) return E_POINTER;
  *ppMS = nullptr;
  IPin* connected = nullptr;
  if (!m_pPin || FAILED(m_pPin->ConnectedTo(&connected)) || !connected) return VFW_E_NOT_CONNECTED;
  const HRESULT hr = connected->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(ppMS));
  connected->Release();
  return FAILED(hr) ? E_NOTIMPL : S_OK;
}

HRESULT CPosPassThru::GetMediaTime(LONGLONG*, LONGLONG*) {
  // The GetMediaTime shown here always fails, so the position getters fall through to the peer.
  return E_FAIL;
}

STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* p) {
  if (!p) return E_POINTER;
  return with_seeking(this, [&](IMediaSeeking* s) { return s->GetCapabilities(p); });
}
STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD* p) {
  if (!p) return E_POINTER;
  return with_seeking(this, [&](IMediaSeeking* s) { return s->CheckCapabilities(p); });
}
STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID* p) {
  if (!p) return E_POINTER;
  return with_seeking(this, [&](IMediaSeeking* s) { return s->IsFormatSupported(p); });
}
STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID* p) {
  if (!p) return E_POINTER;
  return with_seeking(this, [&](IMediaSeeking* s) { return s->QueryPreferredFormat(p); });
}
STDMETHODIMP CPosPassThru::GetTimeFormat(GUID* p) {
  if (!p) return E_POINTER;
  return with_seeking(this, [&](IMediaSeeking* s) { return s->GetTimeFormat(p); });
}
STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID* p) {
  if (!p) return E_POINTER;
  return with_seeking(this, [&](IMediaSeeking* s) { return s->IsUsingTimeFormat(p); });
}
STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID* p) {
  if (!p) return E_POINTER;
  return with_seeking(this, [&](IMediaSeeking* s) { return s->SetTimeFormat(p); });
}
STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* p) {
  if (!p) return E_POINTER;
  return with_seeking(this, [&](IMediaSeeking* s) { return s->GetDuration(p); });
}
STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* p) {
  if (!p) return E_POINTER;
  return with_seeking(this, [&](IMediaSeeking* s) { return s->GetStopPosition(p); });
}

STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  // The filter's own time is in media time: used only while upstream speaks that too.
  bool media_time = true;
  // The lookup result is ignored. With no reachable peer, media_time stays true and the own-time
  // path is still tried.
  with_seeking(this, [&](IMediaSeeking* s) {
    media_time = s->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME) == S_OK;
    return S_OK;
  });
  LONGLONG start = 0;
  // Only the start is asked for; the end pointer is null.
  if (media_time && SUCCEEDED(GetMediaTime(&start, nullptr))) {
    *pCurrent = start;
    return S_OK;
  }
  return with_seeking(this, [&](IMediaSeeking* s) { return s->GetCurrentPosition(pCurrent); });
}

STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                             const GUID* pSourceFormat) {
  if (!pTarget) return E_POINTER;
  return with_seeking(this, [&](IMediaSeeking* s) {
    return s->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat);
  });
}
STDMETHODIMP CPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                        DWORD dwStopFlags) {
  // No null checks are made here; the pointers and flags go to the peer as given.
  return with_seeking(
      this, [&](IMediaSeeking* s) { return s->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags); });
}
STDMETHODIMP CPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  return with_seeking(this, [&](IMediaSeeking* s) { return s->GetPositions(pCurrent, pStop); });
}
STDMETHODIMP CPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  return with_seeking(this, [&](IMediaSeeking* s) { return s->GetAvailable(pEarliest, pLatest); });
}
STDMETHODIMP CPosPassThru::SetRate(double dRate) {
  // A zero rate is refused before the peer is consulted.
  if (dRate == 0.0) return E_INVALIDARG;
  return with_seeking(this, [&](IMediaSeeking* s) { return s->SetRate(dRate); });
}
STDMETHODIMP CPosPassThru::GetRate(double* p) {
  if (!p) return E_POINTER;
  return with_seeking(this, [&](IMediaSeeking* s) { return s->GetRate(p); });
}
STDMETHODIMP CPosPassThru::GetPreroll(LONGLONG* p) {
  if (!p) return E_POINTER;
  return with_seeking(this, [&](IMediaSeeking* s) { return s->GetPreroll(p); });
}

STDMETHODIMP CPosPassThru::get_Duration(REFTIME* p) {
  if (!p) return E_POINTER;
  return with_position(this, [&](IMediaPosition* m) { return m->get_Duration(p); });
}
STDMETHODIMP CPosPassThru::put_CurrentPosition(REFTIME t) {
  return with_position(this, [&](IMediaPosition* m) { return m->put_CurrentPosition(t); });
}
STDMETHODIMP CPosPassThru::get_CurrentPosition(REFTIME* p) {
  if (!p) return E_POINTER;
  LONGLONG start = 0;
  if (SUCCEEDED(GetMediaTime(&start, nullptr))) {
    *p = static_cast<double>(start) / kUnitsPerSecond;
    return S_OK;
  }
  return with_position(this, [&](IMediaPosition* m) { return m->get_CurrentPosition(p); });
}
STDMETHODIMP CPosPassThru::get_StopTime(REFTIME* p) {
  if (!p) return E_POINTER;
  return with_position(this, [&](IMediaPosition* m) { return m->get_StopTime(p); });
}
STDMETHODIMP CPosPassThru::put_StopTime(REFTIME t) {
  return with_position(this, [&](IMediaPosition* m) { return m->put_StopTime(t); });
}
STDMETHODIMP CPosPassThru::get_PrerollTime(REFTIME* p) {
  if (!p) return E_POINTER;
  return with_position(this, [&](IMediaPosition* m) { return m->get_PrerollTime(p); });
}
STDMETHODIMP CPosPassThru::put_PrerollTime(REFTIME t) {
  return with_position(this, [&](IMediaPosition* m) { return m->put_PrerollTime(t); });
}
STDMETHODIMP CPosPassThru::put_Rate(double dRate) {
  // The same zero-rate guard as SetRate, applied before the IMediaPosition peer is looked up.
  if (dRate == 0.0) return E_INVALIDARG;
  return with_position(this, [&](IMediaPosition* m) { return m->put_Rate(dRate); });
}
STDMETHODIMP CPosPassThru::get_Rate(double* p) {
  if (!p) return E_POINTER;
  return with_position(this, [&](IMediaPosition* m) { return m->get_Rate(p); });
}
STDMETHODIMP CPosPassThru::CanSeekForward(LONG* p) {
  if (!p) return E_POINTER;
  return with_position(this, [&](IMediaPosition* m) { return m->CanSeekForward(p); });
}
STDMETHODIMP CPosPassThru::CanSeekBackward(LONG* p) {
  if (!p) return E_POINTER;
  return with_position(this, [&](IMediaPosition* m) { return m->CanSeekBackward(p); });
}
