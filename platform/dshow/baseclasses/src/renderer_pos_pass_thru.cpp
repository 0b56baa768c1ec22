/*
 * Keeps the media time of the sample a renderer last registered so that position queries can
 * report it. RegisterMediaTime stores it under m_PositionLock, ResetMediaTime clears it and makes
 * GetMediaTime fail until the next registration, and EOS registers the stop position.
 */
#include "baseclasses/renderer_pos_pass_thru.h"

#include "baseclasses/auto_lock.h"

CRendererPosPassThru::CRendererPosPassThru(const char* pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CPosPassThru(pName, pUnk, phr, pPin) {}

HRESULT CRendererPosPassThru::RegisterMediaTime(IMediaSample* pMediaSample) {
  if (!pMediaSample) return E_POINTER;
  LONGLONG start = 0;
  LONGLONG end = 0;
  // Without a media time the stream times stand in. When GetTime succeeds with a code other than
  // S_OK, only the start counts: a start of 400000 gives both start and end 400000.
  if (FAILED(pMediaSample->GetMediaTime(&start, &end))) {
    REFERENCE_TIME t0 = 0;
    REFERENCE_TIME t1 = 0;
    const HRESULT hr = pMediaSample->GetTime(&t0, &t1);
    if (FAILED(hr)) return hr;
    start = t0;
    end = hr == S_OK ? t1 : t0;
  }
  return RegisterMediaTime(start, end);
}

HRESULT CRendererPosPassThru::RegisterMediaTime(LONGLONG StartTime, LONGLONG EndTime) {
  CAutoLock lock(&m_PositionLock);
  m_StartMedia = StartTime;
  m_EndMedia = EndTime;
  m_bReset = FALSE;
  return S_OK;
}

HRESULT CRendererPosPassThru::GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime) {
  if (!pStartTime) return E_POINTER;
  CAutoLock lock(&m_PositionLock);
  if (m_bReset) return E_FAIL;
  *pStartTime = m_StartMedia;
  if (pEndTime) *pEndTime = m_EndMedia;
  return S_OK;
}

HRESULT CRendererPosPassThru::ResetMediaTime() {
  CAutoLock lock(&m_PositionLock);
  m_StartMedia = 0;
  m_EndMedia = 0;
  m_bReset = TRUE;
  return S_OK;
}

HRESULT CRendererPosPassThru::EOS() {
  LONGLONG stop = 0;
  // With no stop position known, the time is cleared instead.
  if (FAILED(GetStopPosition(&stop))) return ResetMediaTime();
  return RegisterMediaTime(stop, stop);
}
