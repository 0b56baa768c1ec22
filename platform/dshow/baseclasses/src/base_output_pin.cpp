/*
 * Handles the output side of a pin connection. CheckConnect keeps the peer's IMemInputPin,
 * CompleteConnect then settles an allocator with it, and BreakConnect decommits and drops both
 * again. Active and Inactive commit and decommit that allocator as the filter starts and stops,
 * and GetDeliveryBuffer takes its buffers from it. Samples reach the peer through the kept
 * IMemInputPin, while end-of-stream, flush and new-segment calls go through the connected IPin
 * held by the base pin.
 */
#include "baseclasses/base_output_pin.h"

#include "baseclasses/mem_allocator.h"

CBaseOutputPin::CBaseOutputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
  // Releases any allocator and input-pin references still held; the qualified call makes plain
  // that this class's cleanup runs, as a destructor reaches no derived override anyway.
  CBaseOutputPin::BreakConnect();
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  IMemInputPin* input = nullptr;
  hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
  // A peer without IMemInputPin cannot take samples, so it is refused with E_NOINTERFACE whatever
  // the query itself returned.
  if (FAILED(hr) || !input) return E_NOINTERFACE;
  // A reference kept by an earlier check is released so that repeated checks do not leak it.
  if (m_pInputPin) m_pInputPin->Release();
  m_pInputPin = input;
  return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* /*pReceivePin*/) {
  // Runs only after the peer accepted the type; the result lands in m_pAllocator, which Active
  // later commits.
  return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::Active() {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  // Cleared even when there is no allocator, so a later run does not start with a stale error
  // flag.
  m_bRunTimeError = false;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  if (!pPin || !ppAlloc) return E_POINTER;
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  ALLOCATOR_PROPERTIES prop{};
  // What the input pin asks for (if anything) is the starting point for DecideBufferSize.
  pPin->GetAllocatorRequirements(&prop);
  // An input pin with no alignment need leaves cbAlign at 0, which is turned into byte alignment
  // before any allocator sees it.
  if (prop.cbAlign == 0) prop.cbAlign = 1;

  // The input pin's allocator first.
  HRESULT hr = pPin->GetAllocator(ppAlloc);
  // The peer's allocator is tried first; NotifyAllocator with FALSE tells it the samples are not
  // read-only.
  if (SUCCEEDED(hr) && *ppAlloc) {
    hr = DecideBufferSize(*ppAlloc, &prop);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  // Dropped so that the pin's own allocator is tried from an empty slot.
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }

  // Then one of our own.
  hr = InitAllocator(ppAlloc);
  if (SUCCEEDED(hr) && *ppAlloc) {
    hr = DecideBufferSize(*ppAlloc, &prop);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  // If every call reported success but no allocator came back, E_FAIL keeps the caller from seeing
  // success without one.
  return FAILED(hr) ? hr : E_FAIL;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
  return CreateMemoryAllocator(ppAlloc);
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  if (!ppSample) return E_POINTER;
  *ppSample = nullptr;
  if (!m_pAllocator) return E_NOINTERFACE;
  return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->NewSegment(tStart, tStop, dRate);
}

STDMETHODIMP CBaseOutputPin::EndOfStream() {
  // Stream-end and flush calls only travel downstream from an output pin, so receiving one here is
  // unexpected.
  return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::BeginFlush() {
  return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::EndFlush() {
  return E_UNEXPECTED;
}
