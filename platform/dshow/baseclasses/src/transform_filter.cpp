/*
 * Base for a filter with one input and one output. The input pin hands each media sample to
 * Receive, which takes an output buffer stamped with the input's properties, lets Transform fill
 * it, then delivers it or counts it as dropped. m_csFilter guards state changes and pin creation,
 * and the input pin holds m_csReceive around each Receive; Stop takes the first lock and then the
 * second. Both pins are made together on the first GetPin, and the drop flags m_bSampleSkipped and
 * m_bQualityChanged are cleared when streaming starts.
 */
#include "baseclasses/transform_filter.h"

#include <cstddef>
#include <new>

#include "baseclasses/auto_lock.h"
#include "baseclasses/transform_input_pin.h"
#include "baseclasses/transform_output_pin.h"

CTransformFilter::CTransformFilter(const char* pName, LPUNKNOWN pUnk, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() {
  delete m_pInput;
  delete m_pOutput;
}

int CTransformFilter::GetPinCount() {
  return 2;
}

CBasePin* CTransformFilter::GetPin(int n) {
  CAutoLock lock(&m_csFilter);
  // Both pins are kept or neither is, so a non-null m_pInput implies a non-null m_pOutput; Stop
  // and Pause rely on this.
  if (!m_pInput) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) CTransformInputPin("Transform input pin", this, &hr, u"XForm In");
    if (m_pInput && FAILED(hr)) {
      delete m_pInput;
      m_pInput = nullptr;
    }
    if (!m_pInput) return nullptr;
    m_pOutput = new (std::nothrow) CTransformOutputPin("Transform output pin", this, &hr, u"XForm Out");
    if (m_pOutput && FAILED(hr)) {
      delete m_pOutput;
      m_pOutput = nullptr;
    }
    if (!m_pOutput) {
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

STDMETHODIMP CTransformFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!ppPin) return E_POINTER;
  *ppPin = nullptr;
  if (!Id) return E_POINTER;
  CBasePin* pin = nullptr;
  // These names match the pins' QueryId values. GetPin creates the pins if needed, and the
  // returned pin carries a reference for the caller.
  if (lstrcmpW(Id, u"In") == 0)
    pin = GetPin(0);
  else if (lstrcmpW(Id, u"Out") == 0)
    pin = GetPin(1);
  if (!pin) return VFW_E_NOT_FOUND;
  IPin* face = pin;
  face->AddRef();
  *ppPin = face;
  return S_OK;
}

STDMETHODIMP CTransformFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  // With either pin unconnected nothing streams, so only the state changes.
  if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
    return S_OK;
  }
  // The input pin refuses samples from here on; then wait for the one in progress. Decommitting
  // the output allocator first releases a Receive blocked for an output buffer, so that Stop
  // returns even when the downstream filter still holds every buffer.
  m_pInput->Inactive();
  if (m_pOutput->m_pAllocator) m_pOutput->m_pAllocator->Decommit();
  CAutoLock receiveLock(&m_csReceive);
  m_pOutput->Inactive();
  const HRESULT hr = StopStreaming();
  if (SUCCEEDED(hr)) {
    // If StopStreaming fails, the state stays as it was and the failure is returned.
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
  }
  return hr;
}

STDMETHODIMP CTransformFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  HRESULT hr = S_OK;
  if (m_State == State_Paused) {
    // Nothing to do.
  } else if (!m_pInput || !m_pInput->IsConnected()) {
    // Nothing will ever arrive: say so downstream at once.
    if (m_pOutput && !m_bEOSDelivered) {
      // Delivered once, until Stop clears m_bEOSDelivered.
      m_pOutput->DeliverEndOfStream();
      m_bEOSDelivered = TRUE;
    }
    m_State = State_Paused;
  } else if (!m_pOutput->IsConnected()) {
    // With the output unconnected the filter is paused without StartStreaming or the base Pause.
    m_State = State_Paused;
  } else {
    if (m_State == State_Stopped) {
      // The streaming thread owns the drop flags under the receive lock. They start afresh only
      // when streaming starts: Running->Paused must not wait for a Receive that a paused renderer
      // holds, so it leaves them to the thread.
      CAutoLock receiveLock(&m_csReceive);
      m_bSampleSkipped = FALSE;
      m_bQualityChanged = FALSE;
      hr = StartStreaming();
    }
    // The base Pause runs only when StartStreaming succeeded or was not needed.
    if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
  }
  return hr;
}

HRESULT CTransformFilter::Transform(IMediaSample* /*pIn*/, IMediaSample* /*pOut*/) {
  // The base version refuses every sample, so Receive fails until a derived class supplies
  // Transform.
  return E_UNEXPECTED;
}

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) {
  if (!ppOutSample) return E_POINTER;
  *ppOutSample = nullptr;
  if (!m_pOutput->m_pAllocator) return VFW_E_NO_ALLOCATOR;
  AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();
  // Tells the allocator whether the previous frame was dropped and whether this one is not a sync
  // point.
  DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
  if (!(props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT)) flags |= AM_GBF_NOTASYNCPOINT;
  IMediaSample* out = nullptr;
  HRESULT hr = m_pOutput->m_pAllocator->GetBuffer(
      &out, (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &props->tStart : nullptr,
      (props->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &props->tStop : nullptr, flags);
  if (FAILED(hr)) return hr;
  if (!out) return E_UNEXPECTED;

  IMediaSample2* out2 = nullptr;
  if (SUCCEEDED(out->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&out2))) && out2) {
    // Everything up to the stream id: the buffer fields stay the output sample's.
    AM_SAMPLE2_PROPERTIES outProps{};
    // kCopied is the byte offset of pbBuffer, so GetProperties and SetProperties touch only the
    // fields before it.
    constexpr DWORD kCopied = offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer);
    hr = out2->GetProperties(kCopied, reinterpret_cast<BYTE*>(&outProps));
    if (SUCCEEDED(hr)) {
      outProps.dwTypeSpecificFlags = props->dwTypeSpecificFlags;
      // The output keeps its own type-changed flag; all other flags come from the input.
      outProps.dwSampleFlags =
          (outProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) | (props->dwSampleFlags & ~AM_SAMPLE_TYPECHANGED);
      outProps.tStart = props->tStart;
      outProps.tStop = props->tStop;
      outProps.dwStreamId = props->dwStreamId;
      outProps.cbData = kCopied;
      hr = out2->SetProperties(kCopied, reinterpret_cast<BYTE*>(&outProps));
    }
    out2->Release();
    if (FAILED(hr)) {
      out->Release();
      return hr;
    }
  } else {
    if (props->dwSampleFlags & AM_SAMPLE_TIMEVALID)
      out->SetTime(&props->tStart, (props->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &props->tStop : nullptr);
    out->SetSyncPoint((props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0);
    out->SetPreroll((props->dwSampleFlags & AM_SAMPLE_PREROLL) != 0);
    out->SetDiscontinuity((props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0);
  }
  // A discontinuity starts afresh, so the next buffer is not marked as following a skip.
  if (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) m_bSampleSkipped = FALSE;
  LONGLONG mediaStart = 0;
  LONGLONG mediaEnd = 0;
  // Media times are copied only when the input has them.
  if (pSample->GetMediaTime(&mediaStart, &mediaEnd) == S_OK) out->SetMediaTime(&mediaStart, &mediaEnd);
  *ppOutSample = out;
  return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();
  // Control data is not ours to transform.
  if (props->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(pSample);

  IMediaSample* out = nullptr;
  HRESULT hr = InitializeOutputSample(pSample, &out);
  if (FAILED(hr)) return hr;
  hr = Transform(pSample, out);
  // A failed transform releases the output buffer and leaves m_bSampleSkipped unchanged.
  if (FAILED(hr)) {
    out->Release();
    return hr;
  }
  if (hr == S_OK) {
    hr = m_pOutput->Deliver(out);
    // The next buffer is not marked as following a drop; Deliver's result is what gets returned.
    m_bSampleSkipped = FALSE;
  } else {
    // S_FALSE: dropped. The graph hears of the first drop only.
    out->Release();
    m_bSampleSkipped = TRUE;
    if (!m_bQualityChanged) {
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
      m_bQualityChanged = TRUE;
    }
    // To the upstream pin, a drop is not an error.
    return S_OK;
  }
  out->Release();
  return hr;
}

HRESULT CTransformFilter::EndOfStream() {
  // The pins may not exist yet; in that case nothing is forwarded.
  return m_pOutput ? m_pOutput->DeliverEndOfStream() : S_OK;
}

HRESULT CTransformFilter::BeginFlush() {
  return m_pOutput ? m_pOutput->DeliverBeginFlush() : S_OK;
}

HRESULT CTransformFilter::EndFlush() {
  return m_pOutput ? m_pOutput->DeliverEndFlush() : S_OK;
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  return m_pOutput ? m_pOutput->DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}
