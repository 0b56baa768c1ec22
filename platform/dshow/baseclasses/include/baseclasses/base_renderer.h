// CBaseRenderer: a filter with one input pin that renders each sample at its time on the
// graph's clock. While paused it holds the first sample (and completes the pause with it);
// running, it schedules each sample with IReferenceClock::AdviseTime and renders it when the
// advise fires; end of stream becomes EC_COMPLETE once the last sample has been rendered while
// running. Stop and flushing release a streaming thread waiting in Receive at once.
//
// Locks: m_InterfaceLock (the filter lock: state changes, pin calls) is taken before
// m_RendererLock (the held sample, end of stream, streaming flag). The streaming thread holds
// neither while it waits for a sample's time.
#pragma once

#include <dshow.h>

#include "baseclasses/am_event.h"
#include "baseclasses/base_filter.h"
#include "baseclasses/critical_section.h"
#include "baseclasses/media_type.h"
#include "baseclasses/renderer_pos_pass_thru.h"

class CRendererInputPin;

class CBaseRenderer : public CBaseFilter {
 public:
  CBaseRenderer(REFCLSID RenderClass, const char* pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CBaseRenderer() override;

  // IMediaSeeking and IMediaPosition come from GetMediaPositionInterface.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // Made on first request: a CRendererPosPassThru over the input pin.
  virtual HRESULT GetMediaPositionInterface(REFIID riid, void** ppv);

  // IMediaFilter. Pause answers S_FALSE while it waits for a sample to complete the change;
  // GetState then answers VFW_S_STATE_INTERMEDIATE until one arrives or the timeout passes.
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME StartTime) override;
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;

  // The one input pin ("In"), made on first request.
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  // What the input pin passes on.
  virtual HRESULT Receive(IMediaSample* pMediaSample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  virtual HRESULT BreakConnect();
  virtual HRESULT Active();
  virtual HRESULT Inactive();

  // Rendering.
  virtual HRESULT DoRenderSample(IMediaSample* pMediaSample) = 0;
  // Called on the streaming thread with the first sample that arrives while paused.
  virtual void OnReceiveFirstSample(IMediaSample* pMediaSample);
  virtual HRESULT OnStartStreaming() { return S_OK; }
  virtual HRESULT OnStopStreaming() { return S_OK; }
  virtual void OnWaitStart() {}
  virtual void OnWaitEnd() {}
  virtual void OnRenderStart(IMediaSample* pMediaSample);
  virtual void OnRenderEnd(IMediaSample* pMediaSample);
  virtual void PrepareRender() {}

  // Timing. ShouldDrawSampleNow answers S_OK to render at once, S_FALSE to wait for the clock,
  // an error to drop the sample. GetSampleTimes answers S_OK for "now" (no time stamp, no
  // clock), S_FALSE for "at *pStartTime", an error for "drop".
  virtual HRESULT ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart,
                                      REFERENCE_TIME* ptrEnd);
  virtual HRESULT GetSampleTimes(IMediaSample* pMediaSample, REFERENCE_TIME* pStartTime,
                                 REFERENCE_TIME* pEndTime);
  // Arms m_RenderEvent for the sample: at once or through the clock. FALSE: the sample is dropped.
  virtual BOOL ScheduleSample(IMediaSample* pMediaSample);
  // Checks and holds the sample; schedules it when streaming.
  virtual HRESULT PrepareReceive(IMediaSample* pMediaSample);
  virtual HRESULT Render(IMediaSample* pMediaSample);
  // Waits for m_RenderEvent (S_OK) or m_ThreadSignal (VFW_E_STATE_CHANGED).
  virtual HRESULT WaitForRenderTime();

  HRESULT CancelNotification();
  HRESULT ClearPendingSample();
  // EC_COMPLETE once, when end of stream came, nothing is left to render and the filter runs.
  virtual HRESULT SendEndOfStream();
  HRESULT NotifyEndOfStream();
  HRESULT ResetEndOfStream();
  virtual HRESULT StartStreaming();
  virtual HRESULT StopStreaming();

  void Ready() { m_evComplete.Set(); }
  void NotReady() { m_evComplete.Reset(); }
  BOOL CheckReady() { return m_evComplete.Check(); }
  // Whether Receive may wait: FALSE while stopped or flushing.
  void SourceThreadCanWait(BOOL bCanWait);

  BOOL HaveCurrentSample();
  // The held sample with a reference for the caller, or null.
  IMediaSample* GetCurrentSample();
  BOOL IsEndOfStream() { return m_bEOS; }
  BOOL IsEndOfStreamDelivered() { return m_bEOSDelivered; }
  BOOL IsStreaming() { return m_bStreaming; }
  FILTER_STATE GetRealState() { return m_State; }

 protected:
  friend class CRendererInputPin;

  CRendererPosPassThru* m_pPosition = nullptr;
  CAMEvent m_RenderEvent;         // the held sample's time has come
  CAMEvent m_ThreadSignal{TRUE};  // set while Receive may not wait (stopped, flushing)
  CAMEvent m_evComplete{TRUE};    // the last state change is complete
  BOOL m_bAbort = FALSE;          // stopped: nothing is to be rendered
  BOOL m_bStreaming = FALSE;      // running: samples are scheduled and rendered
  DWORD_PTR m_dwAdvise = 0;       // the clock advise of the held sample
  IMediaSample* m_pMediaSample = nullptr;
  BOOL m_bEOS = FALSE;           // end of stream received
  BOOL m_bEOSDelivered = FALSE;  // EC_COMPLETE sent
  CRendererInputPin* m_pInputPin = nullptr;
  CCritSec m_InterfaceLock;
  CCritSec m_RendererLock;
  BOOL m_bInReceive = FALSE;        // a streaming thread is between PrepareReceive and its render
  REFERENCE_TIME m_SignalTime = 0;  // stop time of the last sample scheduled
  CCritSec m_ObjectCreationLock;
};
