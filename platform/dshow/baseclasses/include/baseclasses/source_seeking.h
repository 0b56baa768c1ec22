// CSourceSeeking: IMediaSeeking for a source pin, in media time (100 ns units) only. It keeps the
// start, stop, duration and rate under the given lock and calls ChangeStart, ChangeStop and
// ChangeRate, which the derived pin implements (typically: flush, restart the stream).
// A pin deriving from both CSourceStream and CSourceSeeking has two CUnknown bases: it answers
// IMediaSeeking in its NonDelegatingQueryInterface and forwards its own IUnknown methods to
// CSourceStream::GetOwner() (DECLARE_IUNKNOWN alone would be ambiguous there).
#pragma once

#include <dshow.h>

#include "baseclasses/critical_section.h"
#include "baseclasses/ref_time.h"
#include "baseclasses/unknown_base.h"

class CSourceSeeking : public IMediaSeeking, public CUnknown {
 public:
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMediaSeeking
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  // E_INVALIDARG for any format but TIME_FORMAT_MEDIA_TIME.
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  // E_NOTIMPL: the graph works the current position out from the stream time.
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  // S_OK when all asked for are there, S_FALSE for some, E_FAIL for none; *pCapabilities keeps
  // those that are.
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  // Absolute and relative start positions; absolute, relative and incremental stop positions.
  // ChangeStop, then ChangeStart, are called for what changed (outside the lock).
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags, LONGLONG* pStop,
                            DWORD StopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  // E_INVALIDARG for a zero rate.
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pPreroll) override;

 protected:
  CSourceSeeking(const char* pName, LPUNKNOWN pUnk, HRESULT* phr, CCritSec* pLock);

  virtual HRESULT ChangeStart() = 0;
  virtual HRESULT ChangeStop() = 0;
  virtual HRESULT ChangeRate() = 0;

  CRefTime m_rtDuration;
  CRefTime m_rtStart;
  CRefTime m_rtStop;
  double m_dRateSeeking = 1.0;
  DWORD m_dwSeekingCaps;
  CCritSec* m_pLock;
};
