// CBaseVideoRenderer: a renderer for video frames. It shows the first frame that arrives while
// paused, drops a frame that is entirely late (unless it is a sync point), and keeps the
// quality figures that IQualProp reports.
#pragma once

#include <dshow.h>

#include "baseclasses/base_renderer.h"

class CBaseVideoRenderer : public CBaseRenderer, public IQualityControl {
 public:
  CBaseVideoRenderer(REFCLSID RenderClass, const char* pName, LPUNKNOWN pUnk, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IQualityControl: messages from downstream go to the sink set with SetSink, else nowhere
  // (a renderer has nothing downstream).
  STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;
  STDMETHODIMP SetSink(IQualityControl* piqc) override;

  // Draws the frame that completes a pause, so that a paused graph shows a picture.
  void OnReceiveFirstSample(IMediaSample* pMediaSample) override;
  // S_FALSE (wait for the clock) unless the frame is already over: then S_OK for a sync
  // point, which is drawn at once, and E_FAIL (dropped) otherwise.
  HRESULT ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart,
                              REFERENCE_TIME* ptrEnd) override;
  void OnRenderEnd(IMediaSample* pMediaSample) override;
  HRESULT OnStartStreaming() override;
  // Zeroes the figures below: each run counts from its start.
  HRESULT ResetStreamingTimes();

  // The figures IQualProp reports.
  HRESULT get_FramesDroppedInRenderer(int* pcFrames);
  HRESULT get_FramesDrawn(int* pcFramesDrawn);

 protected:
  IQualityControl* m_pQSink = nullptr;  // not referenced, as for pins
  int m_cFramesDropped = 0;
  int m_cFramesDrawn = 0;
};
