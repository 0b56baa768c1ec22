/*
 * Adds video pieces to the base renderer. It answers IQualityControl itself and passes quality
 * notices to a sink given through SetSink. ShouldDrawSampleNow decides, for each sample, whether a
 * late frame is drawn or dropped. It keeps counts of drawn and dropped frames: OnStartStreaming
 * zeroes them and the get_ accessors read them under the renderer lock.
 */
#include "baseclasses/base_video_renderer.h"

#include "baseclasses/auto_lock.h"

CBaseVideoRenderer::CBaseVideoRenderer(REFCLSID RenderClass, const char* pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseRenderer(RenderClass, pName ? pName : NAME("Video renderer"), pUnk, phr) {}

STDMETHODIMP CBaseVideoRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseVideoRenderer::Notify(IBaseFilter* pSelf, Quality q) {
  // Without a sink set through SetSink, a notice fails with E_FAIL instead of being passed on.
  return m_pQSink ? m_pQSink->Notify(pSelf, q) : E_FAIL;
}

STDMETHODIMP CBaseVideoRenderer::SetSink(IQualityControl* piqc) {
  CAutoLock lock(&m_InterfaceLock);
  m_pQSink = piqc;
  return S_OK;
}

void CBaseVideoRenderer::OnReceiveFirstSample(IMediaSample* pMediaSample) {
  DoRenderSample(pMediaSample);
}

// Returns S_FALSE while the stream time is unknown or the frame's end time is still ahead. Once
// that time has passed, a sync point is still drawn (S_OK) and any other frame is counted as
// dropped (E_FAIL). For example, end 400000 and now 500000 on a frame that is not a sync point
// drops it. ptrEnd must not be null, since it is read.
HRESULT CBaseVideoRenderer::ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* /*ptrStart*/,
                                                REFERENCE_TIME* ptrEnd) {
  CRefTime now;
  if (FAILED(StreamTime(now))) return S_FALSE;
  if (now.GetUnits() < *ptrEnd) return S_FALSE;
  if (pMediaSample->IsSyncPoint() == S_OK) return S_OK;
  ++m_cFramesDropped;
  return E_FAIL;
}

void CBaseVideoRenderer::OnRenderEnd(IMediaSample*) {
  ++m_cFramesDrawn;
}

HRESULT CBaseVideoRenderer::OnStartStreaming() {
  return ResetStreamingTimes();
}

// Runs at each start of streaming, so the counts cover the current run only.
HRESULT CBaseVideoRenderer::ResetStreamingTimes() {
  m_cFramesDropped = 0;
  m_cFramesDrawn = 0;
  return S_OK;
}

HRESULT CBaseVideoRenderer::get_FramesDroppedInRenderer(int* pcFrames) {
  if (!pcFrames) return E_POINTER;
  CAutoLock lock(&m_RendererLock);
  *pcFrames = m_cFramesDropped;
  return S_OK;
}

HRESULT CBaseVideoRenderer::get_FramesDrawn(int* pcFramesDrawn) {
  if (!pcFramesDrawn) return E_POINTER;
  CAutoLock lock(&m_RendererLock);
  *pcFramesDrawn = m_cFramesDrawn;
  return S_OK;
}
