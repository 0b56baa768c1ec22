/*
 * Implements IMediaSeeking for a source that knows only media time, holding start, stop, duration
 * and rate under the lock the caller supplies. SetPositions checks its flags, then computes and
 * stores the new range under that lock, and calls ChangeStop and ChangeStart only after releasing
 * it. SetRate likewise stores the rate and then calls ChangeRate. The capability bits are fixed at
 * construction.
 */
#include "baseclasses/source_seeking.h"

#include "baseclasses/auto_lock.h"

CSourceSeeking::CSourceSeeking(const char* pName, LPUNKNOWN pUnk, HRESULT* /*phr*/, CCritSec* pLock)
    : CUnknown(pName, pUnk),
      m_rtStart(0),
      m_rtStop(static_cast<REFERENCE_TIME>(0x7FFFFFFFFFFFFFFFLL)),
      m_dwSeekingCaps(AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanSeekAbsolute |
                      AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration),
      m_pLock(pLock) {
  m_rtDuration = m_rtStop;
}

STDMETHODIMP CSourceSeeking::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CSourceSeeking::IsFormatSupported(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP CSourceSeeking::QueryPreferredFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::SetTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  // Unlike IsFormatSupported, a refused format here is an error, not S_FALSE.
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CSourceSeeking::IsUsingTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP CSourceSeeking::GetTimeFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pDuration = m_rtDuration;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetStopPosition(LONGLONG* pStop) {
  if (!pStop) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pStop = m_rtStop;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetCurrentPosition(LONGLONG* /*pCurrent*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CSourceSeeking::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  *pCapabilities = m_dwSeekingCaps;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  const DWORD asked = *pCapabilities;
  *pCapabilities = asked & m_dwSeekingCaps;
  if (*pCapabilities == asked) return S_OK;
  return *pCapabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP CSourceSeeking::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                               const GUID* pSourceFormat) {
  if (!pTarget) return E_POINTER;
  // A null format means the one in use, which is always media time.
  const bool targetOk = !pTargetFormat || *pTargetFormat == TIME_FORMAT_MEDIA_TIME;
  const bool sourceOk = !pSourceFormat || *pSourceFormat == TIME_FORMAT_MEDIA_TIME;
  if (!targetOk || !sourceOk) return E_INVALIDARG;
  *pTarget = Source;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags, LONGLONG* pStop,
                                          DWORD StopFlags) {
  // Only the positioning bits choose the mode; AM_SEEKING_ReturnTime is checked separately at the
  // end.
  const DWORD startBits = CurrentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopBits = StopFlags & AM_SEEKING_PositioningBitsMask;
  if (startBits) {
    if (!pCurrent) return E_POINTER;
    if (startBits != AM_SEEKING_AbsolutePositioning && startBits != AM_SEEKING_RelativePositioning)
      return E_INVALIDARG;
  }
  if (stopBits && !pStop) return E_POINTER;
  {
    CAutoLock lock(m_pLock);
    // A relative start adds to the current start: 10000000 with -2000000 gives 8000000. With no
    // positioning bits the start is kept.
    const REFERENCE_TIME start = startBits == AM_SEEKING_AbsolutePositioning ? *pCurrent
                                 : startBits == AM_SEEKING_RelativePositioning
                                     ? m_rtStart + *pCurrent
                                     : static_cast<REFERENCE_TIME>(m_rtStart);
    REFERENCE_TIME stop = m_rtStop;
    // An incremental stop counts from the new start and a relative one from the old stop: with a
    // start of 8000000, an incremental 5000000 gives 13000000.
    if (stopBits == AM_SEEKING_AbsolutePositioning)
      stop = *pStop;
    else if (stopBits == AM_SEEKING_IncrementalPositioning)
      stop = start + *pStop;
    else if (stopBits == AM_SEEKING_RelativePositioning)
      stop = m_rtStop + *pStop;
    // This is checked before any member changes, so a refused call leaves the range as it was.
    // Stop below start is refused only when a stop was given.
    if (start < 0 || (stopBits && stop < start)) return E_INVALIDARG;
    m_rtStart = start;
    m_rtStop = stop;
    if (pCurrent && (CurrentFlags & AM_SEEKING_ReturnTime)) *pCurrent = m_rtStart;
    if (pStop && (StopFlags & AM_SEEKING_ReturnTime)) *pStop = m_rtStop;
  }
  HRESULT hr = S_OK;
  // These are called without the lock. When both change, ChangeStart runs last and its result is
  // the one returned.
  if (stopBits) hr = ChangeStop();
  if (startBits) hr = ChangeStart();
  return hr;
}

STDMETHODIMP CSourceSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  CAutoLock lock(m_pLock);
  if (pCurrent) *pCurrent = m_rtStart;
  if (pStop) *pStop = m_rtStop;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  CAutoLock lock(m_pLock);
  if (pEarliest) *pEarliest = 0;
  if (pLatest) *pLatest = m_rtDuration;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::SetRate(double dRate) {
  // Only zero is refused; negative rates are stored.
  if (dRate == 0.0) return E_INVALIDARG;
  {
    CAutoLock lock(m_pLock);
    m_dRateSeeking = dRate;
  }
  // The rate is already stored even if ChangeRate fails.
  return ChangeRate();
}

STDMETHODIMP CSourceSeeking::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pdRate = m_dRateSeeking;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetPreroll(LONGLONG* pPreroll) {
  if (!pPreroll) return E_POINTER;
  *pPreroll = 0;
  return S_OK;
}
