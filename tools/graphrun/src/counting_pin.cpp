#include "counting_pin.h"

#include <algorithm>

namespace graphrun {

com::ComPtr<CountingPin> CountingPin::wrap(IPin* pin) {
  if (!pin) return nullptr;
  PIN_DIRECTION dir{};
  if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_INPUT) return nullptr;
  com::ComPtr<IMemInputPin> input;
  // The `|| !input` also catches a pin that reports success yet leaves the pointer null.
  if (FAILED(pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(input.GetAddressOf()))) || !input)
    return nullptr;
  com::ComPtr<CountingPin> wrapper;
  // refs_ starts at 1, so Attach takes over that one reference without adding another; the ComPtr
  // built from `pin` holds its own reference to the real pin.
  wrapper.Attach(new CountingPin(com::ComPtr<IPin>(pin), std::move(input)));
  return wrapper;
}

CountingPin::CountingPin(com::ComPtr<IPin> pin, com::ComPtr<IMemInputPin> input)
    : pin_(std::move(pin)), input_(std::move(input)) {}

STDMETHODIMP CountingPin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // IUnknown maps to the IPin face, so both requests give the same pointer, as COM identity
  // requires.
  if (riid == IID_IUnknown || riid == IID_IPin) {
    *ppv = static_cast<IPin*>(this);
  } else if (riid == IID_IMemInputPin) {
    *ppv = static_cast<IMemInputPin*>(this);
  } else if (riid == IID_IPinSampleStats) {
    *ppv = static_cast<IPinSampleStats*>(this);
  } else {
    // Any other interface comes from the real pin, whose QueryInterface adds its own reference, so
    // no AddRef follows; calls made through it bypass the counting.
    return pin_->QueryInterface(riid, ppv);
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CountingPin::AddRef() {
  return ++refs_;
}

STDMETHODIMP_(ULONG) CountingPin::Release() {
  const ULONG left = --refs_;
  // The last Release deletes the wrapper, and its ComPtr members then release the real pin's two
  // interfaces.
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP CountingPin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  return pin_->Connect(pReceivePin, pmt);
}
STDMETHODIMP CountingPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  return pin_->ReceiveConnection(pConnector, pmt);
}
STDMETHODIMP CountingPin::Disconnect() {
  return pin_->Disconnect();
}
STDMETHODIMP CountingPin::ConnectedTo(IPin** pPin) {
  return pin_->ConnectedTo(pPin);
}
STDMETHODIMP CountingPin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  return pin_->ConnectionMediaType(pmt);
}
STDMETHODIMP CountingPin::QueryPinInfo(PIN_INFO* pInfo) {
  return pin_->QueryPinInfo(pInfo);
}
STDMETHODIMP CountingPin::QueryDirection(PIN_DIRECTION* pPinDir) {
  return pin_->QueryDirection(pPinDir);
}
STDMETHODIMP CountingPin::QueryId(LPWSTR* Id) {
  return pin_->QueryId(Id);
}
STDMETHODIMP CountingPin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  return pin_->QueryAccept(pmt);
}
STDMETHODIMP CountingPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  return pin_->EnumMediaTypes(ppEnum);
}
STDMETHODIMP CountingPin::QueryInternalConnections(IPin** apPin, ULONG* nPin) {
  return pin_->QueryInternalConnections(apPin, nPin);
}
// Marked before the real pin hears of it: a renderer reports completion from within its
// EndOfStream, and whoever hears of that reads the counts at once.
STDMETHODIMP CountingPin::EndOfStream() {
  end_of_stream_ = true;
  const HRESULT hr = pin_->EndOfStream();
  if (FAILED(hr)) end_of_stream_ = false;
  return hr;
}
STDMETHODIMP CountingPin::BeginFlush() {
  return pin_->BeginFlush();
}
STDMETHODIMP CountingPin::EndFlush() {
  return pin_->EndFlush();
}
STDMETHODIMP CountingPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  return pin_->NewSegment(tStart, tStop, dRate);
}

STDMETHODIMP CountingPin::GetAllocator(IMemAllocator** ppAllocator) {
  return input_->GetAllocator(ppAllocator);
}
STDMETHODIMP CountingPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  return input_->NotifyAllocator(pAllocator, bReadOnly);
}
STDMETHODIMP CountingPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
  return input_->GetAllocatorRequirements(pProps);
}

void CountingPin::count(IMediaSample* sample) {
  ++samples_;
  // A negative data length counts as zero bytes.
  bytes_ += std::max<LONG>(0, sample->GetActualDataLength());
}

// A sample counts once the real pin has taken it (S_FALSE too: it was taken, no more are wanted).
STDMETHODIMP CountingPin::Receive(IMediaSample* pSample) {
  const HRESULT hr = input_->Receive(pSample);
  if (hr == S_OK || hr == S_FALSE) count(pSample);
  return hr;
}

STDMETHODIMP CountingPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
  LONG processed = 0;
  // Read into a local so the count exists even when the caller passes null for nSamplesProcessed.
  const HRESULT hr = input_->ReceiveMultiple(pSamples, nSamples, &processed);
  if (pSamples)
    for (LONG i = 0; i < std::clamp<LONG>(processed, 0, nSamples); ++i) count(pSamples[i]);
  if (nSamplesProcessed) *nSamplesProcessed = processed;
  return hr;
}

STDMETHODIMP CountingPin::ReceiveCanBlock() {
  return input_->ReceiveCanBlock();
}

// Any out pointer may be null; the three values are read one at a time, so a Receive running at
// the same moment can leave them a sample apart.
STDMETHODIMP CountingPin::GetSampleStats(LONGLONG* pSamples, LONGLONG* pBytes, BOOL* pEndOfStream) {
  if (pSamples) *pSamples = samples_;
  if (pBytes) *pBytes = bytes_;
  if (pEndOfStream) *pEndOfStream = end_of_stream_ ? TRUE : FALSE;
  return S_OK;
}

}  // namespace graphrun
