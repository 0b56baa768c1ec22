/*
 * Input pin base: adds IMemInputPin to CBasePin and keeps the allocator agreed with the upstream
 * pin, the flushing and runtime-error flags that gate streaming, and the current sample's
 * properties. Receive does the shared checks. It turns samples away while the pin is stopped,
 * flushing or in error, fills m_SampleProps, and stops the stream on a type change the pin does
 * not accept. ReceiveMultiple passes samples to Receive one at a time, and ReceiveCanBlock asks
 * the pins downstream of the filter's outputs.
 */
#include "baseclasses/base_input_pin.h"

#include <cstddef>

#include "baseclasses/auto_lock.h"
#include "baseclasses/base_filter.h"
#include "baseclasses/mem_allocator.h"

CBaseInputPin::CBaseInputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) {
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  *ppAllocator = nullptr;
  CAutoLock lock(m_pLock);
  // With no allocator yet, a default memory allocator is made and kept, so later calls return the
  // same one.
  if (!m_pAllocator) {
    const HRESULT hr = CreateMemoryAllocator(&m_pAllocator);
    if (FAILED(hr)) return hr;
  }
  *ppAllocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  if (!pAllocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  // The new allocator is referenced before the old one is released, which covers the same
  // allocator being passed twice.
  pAllocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = pAllocator;
  // Stored as 0 or 1, whatever nonzero value the caller passed.
  m_bReadOnly = static_cast<BYTE>(bReadOnly != FALSE);
  return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*pProps*/) {
  return E_NOTIMPL;
}

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator) {
    // Decommit is called while the pin still holds its reference, before that reference is
    // dropped.
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  // The runtime error is cleared even when there is no allocator; flushing is cleared only when
  // one exists.
  m_bRunTimeError = false;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  m_bFlushing = FALSE;
  return m_pAllocator->Decommit();
}

HRESULT CBaseInputPin::CheckStreaming() {
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  HRESULT hr = CheckStreaming();
  // Any result other than S_OK, including S_FALSE while flushing, is returned before the sample is
  // looked at.
  if (hr != S_OK) return hr;
  // A sample of a type this pin does not take ends the stream.
  const auto refuse = [this] {
    // The error flag makes later Receive calls fail with VFW_E_RUNTIME_ERROR until EndFlush or
    // Inactive clears it.
    m_bRunTimeError = true;
    EndOfStream();
    m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
    return VFW_E_INVALIDMEDIATYPE;
  };

  IMediaSample2* sample2 = nullptr;
  if (SUCCEEDED(pSample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2))) && sample2) {
    // IMediaSample2 fills all the properties in one call, its type included, and that type is
    // checked below.
    hr = sample2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE*>(&m_SampleProps));
    sample2->Release();
    if (FAILED(hr)) return hr;
  } else {
    // Built from the plain IMediaSample calls.
    m_SampleProps = {};
    m_SampleProps.cbData = sizeof(m_SampleProps);
    hr = pSample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop);
    if (SUCCEEDED(hr)) {
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
      // S_OK from GetTime means both times are valid; any other success marks only the start time
      // as valid.
      if (hr == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_STOPVALID;
    }
    if (pSample->GetMediaType(&m_SampleProps.pMediaType) == S_OK)
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
    if (pSample->IsSyncPoint() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    if (pSample->IsPreroll() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (pSample->IsDiscontinuity() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    m_SampleProps.lActual = pSample->GetActualDataLength();
    m_SampleProps.cbBuffer = pSample->GetSize();
    pSample->GetPointer(&m_SampleProps.pbBuffer);
    m_SampleProps.dwStreamId = AM_STREAM_MEDIA;
    if (m_SampleProps.pMediaType) {
      // The copy is ours; only the check below needs it.
      const HRESULT hrCheck = CheckMediaType(static_cast<CMediaType*>(m_SampleProps.pMediaType));
      DeleteMediaType(m_SampleProps.pMediaType);
      m_SampleProps.pMediaType = nullptr;
      if (hrCheck != S_OK) return refuse();
    }
    // This path returns here, so the check below applies only to properties read through
    // IMediaSample2.
    return S_OK;
  }

  if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
    HRESULT hrCopy = S_OK;
    // The type is copied into a CMediaType because CheckMediaType takes one.
    const CMediaType type(*m_SampleProps.pMediaType, &hrCopy);
    if (FAILED(hrCopy)) return hrCopy;
    if (CheckMediaType(&type) != S_OK) return refuse();
  }
  return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
  if (!pSamples || !nSamplesProcessed) return E_POINTER;
  HRESULT hr = S_OK;
  *nSamplesProcessed = 0;
  // The loop stops at the first result other than S_OK, S_FALSE included, and the count covers
  // only the samples accepted before it. Example: if the second of three samples gives S_FALSE,
  // the result is S_FALSE with a count of 1.
  while (nSamples-- > 0) {
    hr = Receive(pSamples[*nSamplesProcessed]);
    if (hr != S_OK) break;
    ++*nSamplesProcessed;
  }
  return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() {
  // Blocking (S_OK) is reported when a connected output's peer may block or lacks IMemInputPin,
  // and also when the filter has no outputs. S_FALSE is reported only when every connected
  // output's peer answers S_FALSE. Unconnected outputs still count as outputs but are not asked.
  int outputs = 0;
  const int count = m_pFilter->GetPinCount();
  for (int i = 0; i < count; ++i) {
    CBasePin* pin = m_pFilter->GetPin(i);
    if (!pin) continue;
    PIN_DIRECTION dir;
    if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
    ++outputs;
    IPin* peer = pin->GetConnected();
    if (!peer) continue;
    IMemInputPin* input = nullptr;
    if (FAILED(peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input))) || !input)
      return S_OK;
    const HRESULT hr = input->ReceiveCanBlock();
    input->Release();
    if (hr != S_FALSE) return S_OK;
  }
  return outputs == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  // From now until EndFlush, CheckStreaming gives S_FALSE, so Receive drops arriving samples.
  m_bFlushing = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = FALSE;
  // EndFlush also clears a runtime error, so streaming can go on after a flush.
  m_bRunTimeError = false;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) {
  // Quality messages travel upstream, through output pins.
  return E_NOTIMPL;
}

HRESULT CBaseInputPin::PassNotify(Quality& q) {
  // A quality sink set on the pin gets the message first; otherwise it goes to the connected
  // upstream pin, if that pin supports IQualityControl.
  if (m_pQSink) return m_pQSink->Notify(m_pFilter, q);
  if (!m_Connected) return VFW_E_NOT_FOUND;
  IQualityControl* upstream = nullptr;
  HRESULT hr = m_Connected->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&upstream));
  if (FAILED(hr) || !upstream) return VFW_E_NOT_FOUND;
  hr = upstream->Notify(m_pFilter, q);
  upstream->Release();
  return hr;
}
