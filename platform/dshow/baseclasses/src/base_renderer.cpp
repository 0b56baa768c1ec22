#include "baseclasses/base_renderer.h"

#include <new>

#include "baseclasses/auto_lock.h"
#include "baseclasses/base_pin.h"
#include "baseclasses/renderer_input_pin.h"

CBaseRenderer::CBaseRenderer(REFCLSID RenderClass, const char* pName, LPUNKNOWN pUnk, HRESULT* /*phr*/)
    : CBaseFilter(pName ? pName : NAME("Renderer"), pUnk, &m_InterfaceLock, RenderClass) {
  // Stopped is a complete state, and nothing may wait in Receive until the filter pauses.
  Ready();
  SourceThreadCanWait(FALSE);
}

CBaseRenderer::~CBaseRenderer() {
  ClearPendingSample();
  delete m_pPosition;
  delete m_pInputPin;
}

STDMETHODIMP CBaseRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) return GetMediaPositionInterface(riid, ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseRenderer::GetMediaPositionInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  CAutoLock lock(&m_ObjectCreationLock);
  if (!m_pPosition) {
    CBasePin* pin = GetPin(0);
    if (!pin) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    // Aggregated: its IUnknown is this filter's.
    m_pPosition = new (std::nothrow)
        CRendererPosPassThru(NAME("Renderer position"), GetOwner(), &hr, static_cast<IPin*>(pin));
    if (!m_pPosition) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
      delete m_pPosition;
      m_pPosition = nullptr;
      return hr;
    }
  }
  return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
}

int CBaseRenderer::GetPinCount() {
  return GetPin(0) ? 1 : 0;
}

CBasePin* CBaseRenderer::GetPin(int n) {
  if (n != 0) return nullptr;
  CAutoLock lock(&m_ObjectCreationLock);
  if (!m_pInputPin) {
    HRESULT hr = S_OK;
    m_pInputPin = new (std::nothrow) CRendererInputPin(this, &hr, u"In");
    if (m_pInputPin && FAILED(hr)) {
      delete m_pInputPin;
      m_pInputPin = nullptr;
    }
  }
  return m_pInputPin;
}

STDMETHODIMP CBaseRenderer::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!ppPin) return E_POINTER;
  *ppPin = nullptr;
  if (!Id) return E_POINTER;
  if (std::u16string_view(Id) != u"In") return VFW_E_NOT_FOUND;
  CBasePin* pin = GetPin(0);
  if (!pin) return E_OUTOFMEMORY;
  *ppPin = static_cast<IPin*>(pin);
  (*ppPin)->AddRef();
  return S_OK;
}

void CBaseRenderer::SourceThreadCanWait(BOOL bCanWait) {
  if (bCanWait)
    m_ThreadSignal.Reset();
  else
    m_ThreadSignal.Set();
}

STDMETHODIMP CBaseRenderer::Stop() {
  CAutoLock lock(&m_InterfaceLock);
  if (m_State == State_Stopped) return S_OK;
  {
    CAutoLock sample_lock(&m_RendererLock);
    // Release a streaming thread waiting for its sample's time before the pins decommit.
    m_bAbort = TRUE;
    SourceThreadCanWait(FALSE);
    StopStreaming();
    CancelNotification();
    ClearPendingSample();
  }
  const HRESULT hr = CBaseFilter::Stop();
  Ready();
  return hr;
}

STDMETHODIMP CBaseRenderer::Pause() {
  CAutoLock lock(&m_InterfaceLock);
  const FILTER_STATE old_state = m_State;
  if (old_state == State_Paused) return CheckReady() ? S_OK : S_FALSE;

  {
    CAutoLock sample_lock(&m_RendererLock);
    if (old_state == State_Stopped) {
      m_bAbort = FALSE;
      ResetEndOfStream();
      SourceThreadCanWait(TRUE);
    } else {
      // From running: the sample waiting for its time stays, shown but not rendered again.
      StopStreaming();
      CancelNotification();
    }
  }
  const HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr)) return hr;

  CAutoLock sample_lock(&m_RendererLock);
  // Complete when there is something to show, nothing will come, or nothing can come.
  if (!m_pInputPin || !m_pInputPin->IsConnected() || m_pMediaSample || m_bEOS)
    Ready();
  else
    NotReady();
  return CheckReady() ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseRenderer::Run(REFERENCE_TIME StartTime) {
  CAutoLock lock(&m_InterfaceLock);
  if (m_State == State_Running) return S_OK;
  if (!m_pInputPin || !m_pInputPin->IsConnected()) {
    // Nothing will ever arrive: the stream is complete at once.
    HRESULT hr = CBaseFilter::Run(StartTime);
    if (FAILED(hr)) return hr;
    NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
  }
  HRESULT hr = CBaseFilter::Run(StartTime);  // pauses first when stopped
  if (FAILED(hr)) return hr;
  Ready();
  CAutoLock sample_lock(&m_RendererLock);
  return StartStreaming();
}

STDMETHODIMP CBaseRenderer::GetState(DWORD dwMSecs, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  FILTER_STATE state;
  {
    CAutoLock lock(&m_InterfaceLock);
    state = m_State;
  }
  *State = state;
  // Waited for without the lock: the sample that completes the pause needs it.
  if (state == State_Paused && !m_evComplete.Wait(dwMSecs)) return VFW_S_STATE_INTERMEDIATE;
  return S_OK;
}

HRESULT CBaseRenderer::StartStreaming() {
  CAutoLock sample_lock(&m_RendererLock);
  if (m_bStreaming) return S_OK;
  m_bStreaming = TRUE;
  OnStartStreaming();
  if (m_pMediaSample) {
    // The sample held while paused now has a start time to be measured from.
    if (!ScheduleSample(m_pMediaSample)) m_RenderEvent.Set();
    return S_OK;
  }
  return SendEndOfStream();
}

HRESULT CBaseRenderer::StopStreaming() {
  CAutoLock sample_lock(&m_RendererLock);
  if (m_bStreaming) {
    m_bStreaming = FALSE;
    OnStopStreaming();
  }
  return S_OK;
}

HRESULT CBaseRenderer::CancelNotification() {
  CAutoLock sample_lock(&m_RendererLock);
  if (m_dwAdvise && m_pClock) m_pClock->Unadvise(m_dwAdvise);
  m_dwAdvise = 0;
  // After the Unadvise nothing can set it any more: what is set now is stale.
  m_RenderEvent.Reset();
  return S_OK;
}

HRESULT CBaseRenderer::ClearPendingSample() {
  CAutoLock sample_lock(&m_RendererLock);
  if (m_pMediaSample) {
    m_pMediaSample->Release();
    m_pMediaSample = nullptr;
  }
  // A thread waiting for the dropped sample's time looks again and finds nothing to render.
  if (m_bInReceive) m_RenderEvent.Set();
  return S_OK;
}

BOOL CBaseRenderer::HaveCurrentSample() {
  CAutoLock sample_lock(&m_RendererLock);
  return m_pMediaSample ? TRUE : FALSE;
}

IMediaSample* CBaseRenderer::GetCurrentSample() {
  CAutoLock sample_lock(&m_RendererLock);
  if (m_pMediaSample) m_pMediaSample->AddRef();
  return m_pMediaSample;
}

HRESULT CBaseRenderer::ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) {
  return S_FALSE;
}

HRESULT CBaseRenderer::GetSampleTimes(IMediaSample* pMediaSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime) {
  const HRESULT hr = pMediaSample->GetTime(pStartTime, pEndTime);
  if (FAILED(hr)) return S_OK;                  // no time stamp: render as soon as possible
  if (hr != S_OK) *pEndTime = *pStartTime + 1;  // a start time alone
  if (!m_pClock) return S_OK;
  return ShouldDrawSampleNow(pMediaSample, pStartTime, pEndTime);
}

BOOL CBaseRenderer::ScheduleSample(IMediaSample* pMediaSample) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  const HRESULT hr = GetSampleTimes(pMediaSample, &start, &end);
  if (FAILED(hr)) return FALSE;
  if (hr == S_OK) {
    m_RenderEvent.Set();
    return TRUE;
  }
  m_SignalTime = end;
  const HRESULT hr_advise =
      m_pClock->AdviseTime(m_tStart, start, reinterpret_cast<HEVENT>(m_RenderEvent.GetHandle()), &m_dwAdvise);
  // A clock that cannot advise must not leave the sample waiting forever.
  if (FAILED(hr_advise)) {
    m_dwAdvise = 0;
    m_RenderEvent.Set();
  }
  return TRUE;
}

HRESULT CBaseRenderer::PrepareReceive(IMediaSample* pMediaSample) {
  CAutoLock lock(&m_InterfaceLock);
  // The pin's own checks: state, flushing, a type it does not take.
  HRESULT hr = m_pInputPin->CBaseInputPin::Receive(pMediaSample);
  if (hr != S_OK) return hr;

  CAutoLock sample_lock(&m_RendererLock);
  if (m_bEOS) return VFW_E_SAMPLE_REJECTED_EOS;
  if (m_pMediaSample) return E_UNEXPECTED;  // one sample at a time

  AM_MEDIA_TYPE* type = nullptr;
  if (pMediaSample->GetMediaType(&type) == S_OK && type) {
    const CMediaType mt(*type, &hr);
    DeleteMediaType(type);
    if (SUCCEEDED(hr)) hr = m_pInputPin->SetMediaType(&mt);
    if (FAILED(hr)) return hr;
  }

  m_RenderEvent.Reset();  // anything set before this sample is not for it
  m_pMediaSample = pMediaSample;
  m_pMediaSample->AddRef();
  m_bInReceive = TRUE;
  if (m_bStreaming && !ScheduleSample(pMediaSample)) {
    m_bInReceive = FALSE;
    ClearPendingSample();
    return VFW_E_SAMPLE_REJECTED;
  }
  return S_OK;
}

void CBaseRenderer::OnReceiveFirstSample(IMediaSample*) {}

void CBaseRenderer::OnRenderStart(IMediaSample*) {}

void CBaseRenderer::OnRenderEnd(IMediaSample*) {}

HRESULT CBaseRenderer::WaitForRenderTime() {
  const HANDLE handles[] = {m_ThreadSignal.GetHandle(), m_RenderEvent.GetHandle()};
  OnWaitStart();
  const DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  OnWaitEnd();
  return result == WAIT_OBJECT_0 + 1 ? S_OK : VFW_E_STATE_CHANGED;
}

HRESULT CBaseRenderer::Receive(IMediaSample* pMediaSample) {
  if (!pMediaSample) return E_POINTER;
  HRESULT hr = PrepareReceive(pMediaSample);
  if (hr == VFW_E_SAMPLE_REJECTED) return S_OK;  // dropped by ShouldDrawSampleNow
  if (hr != S_OK) return hr;

  bool first_while_paused = false;
  {
    CAutoLock lock(&m_InterfaceLock);
    first_while_paused = m_State == State_Paused;
  }
  if (first_while_paused) {
    PrepareRender();
    CAutoLock sample_lock(&m_RendererLock);
    // Unless a flush dropped the sample meanwhile: then the pause still waits for one.
    if (m_pMediaSample == pMediaSample) {
      OnReceiveFirstSample(pMediaSample);
      Ready();
    }
  }

  for (;;) {
    const HRESULT wait = WaitForRenderTime();
    CAutoLock sample_lock(&m_RendererLock);
    if (!m_pMediaSample || m_bAbort || wait != S_OK) {
      // Stopped or flushed: the sample (if still held) is dropped.
      m_bInReceive = FALSE;
      ClearPendingSample();
      m_RenderEvent.Reset();
      return S_OK;
    }
    // Paused between the advise and now: hold the sample until Run schedules it again.
    if (!m_bStreaming) continue;
    m_bInReceive = FALSE;
    Render(m_pMediaSample);
    ClearPendingSample();
    m_dwAdvise = 0;
    SendEndOfStream();
    return S_OK;
  }
}

HRESULT CBaseRenderer::Render(IMediaSample* pMediaSample) {
  if (!pMediaSample) return S_FALSE;
  if (m_pPosition) m_pPosition->RegisterMediaTime(pMediaSample);
  OnRenderStart(pMediaSample);
  const HRESULT hr = DoRenderSample(pMediaSample);
  OnRenderEnd(pMediaSample);
  return hr;
}

HRESULT CBaseRenderer::EndOfStream() {
  CAutoLock sample_lock(&m_RendererLock);
  if (m_State == State_Stopped) return S_OK;
  m_bEOS = TRUE;
  // A pause waiting for data is complete: none will come.
  if (m_State == State_Paused) Ready();
  // With a sample still to render, EC_COMPLETE follows its rendering.
  if (m_pMediaSample) return S_OK;
  return SendEndOfStream();
}

HRESULT CBaseRenderer::SendEndOfStream() {
  CAutoLock sample_lock(&m_RendererLock);
  if (!m_bEOS || m_bEOSDelivered || m_pMediaSample) return S_OK;
  // Paused: sent when the filter runs.
  if (!m_bStreaming) return S_OK;
  return NotifyEndOfStream();
}

HRESULT CBaseRenderer::NotifyEndOfStream() {
  CAutoLock sample_lock(&m_RendererLock);
  if (m_bEOSDelivered) return S_OK;
  m_bEOSDelivered = TRUE;
  if (m_pPosition) m_pPosition->EOS();
  NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

HRESULT CBaseRenderer::ResetEndOfStream() {
  CAutoLock sample_lock(&m_RendererLock);
  m_bEOS = FALSE;
  m_bEOSDelivered = FALSE;
  m_SignalTime = 0;
  return S_OK;
}

HRESULT CBaseRenderer::BeginFlush() {
  CAutoLock sample_lock(&m_RendererLock);
  // A pause is incomplete again until a sample after the flush arrives.
  if (m_State == State_Paused) NotReady();
  SourceThreadCanWait(FALSE);
  CancelNotification();
  ClearPendingSample();
  return S_OK;
}

HRESULT CBaseRenderer::EndFlush() {
  CAutoLock sample_lock(&m_RendererLock);
  if (m_pPosition) m_pPosition->ResetMediaTime();
  // After a flush a new stream begins: its end is still to come.
  ResetEndOfStream();
  if (m_State != State_Stopped) SourceThreadCanWait(TRUE);
  return S_OK;
}

HRESULT CBaseRenderer::SetMediaType(const CMediaType*) {
  return S_OK;
}

HRESULT CBaseRenderer::CompleteConnect(IPin*) {
  m_bAbort = FALSE;
  return S_OK;
}

HRESULT CBaseRenderer::BreakConnect() {
  CAutoLock sample_lock(&m_RendererLock);
  CancelNotification();
  ClearPendingSample();
  return S_OK;
}

HRESULT CBaseRenderer::Active() {
  return S_OK;
}

HRESULT CBaseRenderer::Inactive() {
  if (m_pPosition) m_pPosition->ResetMediaTime();
  ClearPendingSample();
  return S_OK;
}
