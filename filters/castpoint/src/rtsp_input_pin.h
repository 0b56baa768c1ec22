// An input pin of the RTSP sink: one compressed stream. It picks the payload handler for the
// connection's media type, passes every sample to it, and holds the upstream thread back so
// that samples run at most the server's clock lead ahead of the graph clock.
#pragma once

#include <streams.h>

#include <atomic>

#include "rtsp_stream.h"

namespace castpoint {

class CRTSPSinkFilter;

class CRTSPInputPin : public CBaseInputPin, public CRTSPStream {
 public:
  CRTSPInputPin(int streamIndex, LPCWSTR name, CRTSPSinkFilter* filter, CCritSec* lock, HRESULT* phr);
  ~CRTSPInputPin() override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  // Answers IMediaSeeking and IMediaPosition for the filter.
  HRESULT PositionQueryInterface(REFIID riid, void** ppv);
  bool ReachedEndOfStream() const { return fEndOfStream.load(); }
  // Start (or stop) of the last timed sample; 0 before any.
  REFERENCE_TIME LastStopTime() const { return fLastStop.load(); }

 private:
  CRTSPSinkFilter* Filter() const;
  // Waits until the graph clock is within the lead of `time`; false when Stop ended the wait.
  bool WaitForClock(REFERENCE_TIME time);
  void ReplaceHandler(CPayloadHandler* handler);

  CRendererPosPassThru* fPosition = nullptr;
  std::atomic<bool> fEndOfStream{true};
  CCritSec fReceiveLock;
  CAMEvent fClockEvent{TRUE};
  IReferenceClock* fClock = nullptr;  // under fReceiveLock while streaming
  std::atomic<REFERENCE_TIME> fLastStop{0};
};

}  // namespace castpoint
