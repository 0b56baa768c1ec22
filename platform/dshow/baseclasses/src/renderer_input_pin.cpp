/*
 * Input pin that forwards each sample, stream and connection call to its renderer, keeping the
 * base pin's own state in step. Receive runs without locks and, only when the renderer fails a
 * sample for an unexpected reason, raises EC_ERRORABORT once and ends the stream. End of stream
 * and the flush calls take the renderer's interface lock and then its renderer lock, in that
 * order.
 */
#include "baseclasses/renderer_input_pin.h"

#include "baseclasses/auto_lock.h"
#include "baseclasses/base_renderer.h"

// The pin uses the renderer's interface lock as its own state lock, so pin state and filter state
// change under one lock.
CRendererInputPin::CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR Name)
    : CBaseInputPin(NAME("Renderer pin"), pRenderer, &pRenderer->m_InterfaceLock, phr, Name),
      m_pRenderer(pRenderer) {}

STDMETHODIMP CRendererInputPin::Receive(IMediaSample* pSample) {
  const HRESULT hr = m_pRenderer->Receive(pSample);
  if (FAILED(hr)) {
    CAutoLock lock(&m_pRenderer->m_InterfaceLock);
    // Stopping or flushing explains the failure, a refusal of the base pin was reported there,
    // and a sample after the end of stream is refused without ending anything.
    if (!IsStopped() && !IsFlushing() && !m_pRenderer->m_bAbort && !m_bRunTimeError &&
        hr != VFW_E_SAMPLE_REJECTED_EOS && hr != VFW_E_WRONG_STATE) {
      // Set before notifying, so later failing samples raise no second EC_ERRORABORT.
      m_bRunTimeError = true;
      m_pRenderer->NotifyEvent(EC_ERRORABORT, hr, 0);
      // Taken after the interface lock, the same order the other methods here use.
      CAutoLock sample_lock(&m_pRenderer->m_RendererLock);
      if (m_pRenderer->IsStreaming() && !m_pRenderer->IsEndOfStreamDelivered())
        m_pRenderer->NotifyEndOfStream();
    }
  }
  return hr;
}

STDMETHODIMP CRendererInputPin::EndOfStream() {
  CAutoLock lock(&m_pRenderer->m_InterfaceLock);
  CAutoLock sample_lock(&m_pRenderer->m_RendererLock);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  hr = m_pRenderer->EndOfStream();
  // The base pin records end of stream only once the renderer has accepted it.
  if (SUCCEEDED(hr)) hr = CBaseInputPin::EndOfStream();
  return hr;
}

STDMETHODIMP CRendererInputPin::BeginFlush() {
  CAutoLock lock(&m_pRenderer->m_InterfaceLock);
  CAutoLock sample_lock(&m_pRenderer->m_RendererLock);
  // The base flush comes first so the pin refuses new samples before the renderer is told; its
  // result is not checked.
  CBaseInputPin::BeginFlush();
  return m_pRenderer->BeginFlush();
}

STDMETHODIMP CRendererInputPin::EndFlush() {
  CAutoLock lock(&m_pRenderer->m_InterfaceLock);
  CAutoLock sample_lock(&m_pRenderer->m_RendererLock);
  // This is the reverse order of BeginFlush: the pin accepts samples again only after the renderer
  // has ended its flush successfully.
  const HRESULT hr = m_pRenderer->EndFlush();
  if (SUCCEEDED(hr)) CBaseInputPin::EndFlush();
  return hr;
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* pmt) {
  return m_pRenderer->CheckMediaType(pmt);
}

HRESULT CRendererInputPin::SetMediaType(const CMediaType* pmt) {
  const HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  return m_pRenderer->SetMediaType(pmt);
}

HRESULT CRendererInputPin::CompleteConnect(IPin* pReceivePin) {
  const HRESULT hr = m_pRenderer->CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CRendererInputPin::BreakConnect() {
  const HRESULT hr = m_pRenderer->BreakConnect();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::Active() {
  return m_pRenderer->Active();
}

HRESULT CRendererInputPin::Inactive() {
  // The renderer's result is ignored; the base pin's is returned.
  m_pRenderer->Inactive();
  return CBaseInputPin::Inactive();
}
