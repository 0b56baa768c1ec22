/*
 * Implements the CLSID_AsyncReader filter with a single AsyncOutputPin. Load opens a file as a
 * FileByteSource, or the second constructor supplies any ByteSource and type directly. Until
 * bytes_ is set, the pin refuses types, connections and reads. The pin serves IAsyncReader:
 * synchronous reads go straight to read_fully, while Request queues samples that WaitForNext pops
 * and fills, and BeginFlush and EndFlush wake waiters and drop what is left. Sample times carry
 * byte offsets scaled by kUnits.
 */
#include "file_source.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace dshow::runtime {
namespace {

// Sample times hold byte offsets multiplied by this value, so byte 3 is time 30,000,000.
constexpr REFERENCE_TIME kUnits = 10'000'000;

// This is the type used when Load gets none. Its null subtype makes CheckMediaType accept any
// subtype under MEDIATYPE_Stream.
CMediaType stream_type() {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Stream);
  mt.SetSubtype(&GUID_NULL);  // MEDIASUBTYPE_NULL
  mt.SetFormatType(&GUID_NULL);
  return mt;
}

}  // namespace

// ---- pin

AsyncOutputPin::AsyncOutputPin(FileSource* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin("async output", filter, lock, phr, u"Output", PINDIR_OUTPUT), source_(filter) {}

STDMETHODIMP AsyncOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IAsyncReader) return GetInterface(static_cast<IAsyncReader*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT AsyncOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!source_->bytes_) return VFW_E_NOT_CONNECTED;
  // The major types must match, and the subtypes must match unless the source's subtype is
  // GUID_NULL. The format is not compared.
  return *pmt->Type() == *source_->type_.Type() &&
                 (*source_->type_.Subtype() == GUID_NULL || *pmt->Subtype() == *source_->type_.Subtype())
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT AsyncOutputPin::GetMediaType(int position, CMediaType* pmt) {
  if (position < 0) return E_INVALIDARG;
  // Exactly one type is offered, at position 0.
  if (position > 0 || !source_->bytes_) return VFW_S_NO_MORE_ITEMS;
  *pmt = source_->type_;
  return S_OK;
}

// Nothing to read before a file is loaded.
HRESULT AsyncOutputPin::CheckConnect(IPin* pin) {
  if (!source_->bytes_) return E_UNEXPECTED;
  return CBasePin::CheckConnect(pin);
}

// Alignment and buffer count default to 1, and a zero buffer size is refused. The caller's
// preferred allocator is tried first; if it rejects the properties, one new memory allocator is
// tried instead. Detach passes the reference to the caller.
STDMETHODIMP AsyncOutputPin::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                              IMemAllocator** ppActual) {
  if (!pProps || !ppActual) return E_POINTER;
  *ppActual = nullptr;
  ALLOCATOR_PROPERTIES wanted = *pProps;
  if (wanted.cbAlign < 1) wanted.cbAlign = 1;
  if (wanted.cBuffers < 1) wanted.cBuffers = 1;
  if (wanted.cbBuffer < 1) return E_INVALIDARG;
  com::ComPtr<IMemAllocator> allocator(pPreferred);
  if (!allocator && FAILED(CreateMemoryAllocator(allocator.GetAddressOf()))) return E_OUTOFMEMORY;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(&wanted, &actual);
  if (FAILED(hr) && pPreferred) {
    // The preferred one would not do: fall back on one of our own.
    allocator.Reset();
    if (FAILED(CreateMemoryAllocator(allocator.GetAddressOf()))) return E_OUTOFMEMORY;
    hr = allocator->SetProperties(&wanted, &actual);
  }
  if (FAILED(hr)) return hr;
  *ppActual = allocator.Detach();
  return S_OK;
}

HRESULT AsyncOutputPin::read_into(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(sample->GetTime(&start, &stop))) return VFW_E_SAMPLE_TIME_NOT_SET;
  if (start < 0 || stop < start) return E_INVALIDARG;
  // For example, start 30,000,000 and stop 80,000,000 read 5 bytes at offset 3, capped by the
  // sample's size. Integer division drops fractions of a byte.
  const LONGLONG position = start / kUnits;
  // Never more than the buffer holds, whatever the times say.
  const LONG length = static_cast<LONG>(std::min<LONGLONG>((stop - start) / kUnits, sample->GetSize()));
  BYTE* buffer = nullptr;
  if (FAILED(sample->GetPointer(&buffer)) || !buffer) return E_POINTER;
  LONG got = 0;
  const HRESULT hr = source_->bytes_->read_fully(position, length, buffer, &got);
  // The actual length is set before the failure check, so partial data stays visible. On success,
  // the stop time is rewritten from the bytes received: a 3-byte short read at offset 3 ends at
  // 60,000,000. S_FALSE is passed on to the caller.
  sample->SetActualDataLength(got);
  if (FAILED(hr)) return hr;
  REFERENCE_TIME actual_stop = (position + got) * kUnits;
  sample->SetTime(&start, &actual_stop);
  return hr;
}

// The times are checked when the sample is queued, but the read itself happens later in
// WaitForNext. The AddRef keeps the sample alive until WaitForNext hands that reference to its
// caller or EndFlush releases it.
STDMETHODIMP AsyncOutputPin::Request(IMediaSample* pSample, DWORD_PTR dwUser) {
  if (!pSample) return E_POINTER;
  if (!source_->bytes_) return VFW_E_NOT_CONNECTED;
  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(pSample->GetTime(&start, &stop))) return VFW_E_SAMPLE_TIME_NOT_SET;
  if (start < 0 || stop < start) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(queue_lock_);
  if (flushing_) return VFW_E_WRONG_STATE;
  pSample->AddRef();
  queue_.push_back({pSample, dwUser});
  queue_cv_.notify_all();
  return S_OK;
}

STDMETHODIMP AsyncOutputPin::WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
  if (!ppSample || !pdwUser) return E_POINTER;
  *ppSample = nullptr;
  *pdwUser = 0;
  Pending next{};
  {
    std::unique_lock<std::mutex> lock(queue_lock_);
    auto ready = [this] { return !queue_.empty() || flushing_; };
    if (dwTimeout == INFINITE)
      queue_cv_.wait(lock, ready);
    else if (!queue_cv_.wait_for(lock, std::chrono::milliseconds(dwTimeout), ready))
      return VFW_E_TIMEOUT;
    // When flushing with an empty queue, the caller gets VFW_E_TIMEOUT at once instead of waiting.
    if (queue_.empty()) return VFW_E_TIMEOUT;  // flushing, nothing left
    next = queue_.front();
    queue_.pop_front();
    if (flushing_) {
      // Handed back unread so that the caller can release it.
      *ppSample = next.sample;
      *pdwUser = next.user;
      return VFW_E_WRONG_STATE;
    }
  }
  // The read runs outside queue_lock_, so Request and BeginFlush are not blocked while bytes are
  // copied. The queued reference passes to the caller whatever the result.
  const HRESULT hr = read_into(next.sample);
  *ppSample = next.sample;
  *pdwUser = next.user;
  return hr;
}

STDMETHODIMP AsyncOutputPin::SyncReadAligned(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  if (!source_->bytes_) return VFW_E_NOT_CONNECTED;
  return read_into(pSample);
}

// This is unaligned and unqueued; a read cut short by the end returns S_FALSE.
STDMETHODIMP AsyncOutputPin::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  if (!pBuffer) return E_POINTER;
  if (llPosition < 0 || lLength < 0) return E_INVALIDARG;
  if (!source_->bytes_) return VFW_E_NOT_CONNECTED;
  LONG got = 0;
  return source_->bytes_->read_fully(llPosition, lLength, pBuffer, &got);
}

STDMETHODIMP AsyncOutputPin::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  if (!pTotal || !pAvailable) return E_POINTER;
  if (!source_->bytes_) return VFW_E_NOT_CONNECTED;
  *pTotal = *pAvailable = source_->bytes_->length();
  return S_OK;
}

STDMETHODIMP AsyncOutputPin::BeginFlush() {
  std::lock_guard<std::mutex> lock(queue_lock_);
  // New Requests are refused and every waiter wakes until EndFlush.
  flushing_ = true;
  queue_cv_.notify_all();
  return S_OK;
}

STDMETHODIMP AsyncOutputPin::EndFlush() {
  std::lock_guard<std::mutex> lock(queue_lock_);
  flushing_ = false;
  // Whatever the reader did not collect while flushing is dropped now.
  for (Pending& p : queue_) p.sample->Release();
  queue_.clear();
  return S_OK;
}

// ---- filter

FileSource::FileSource(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter("File Source (Async)", outer, &lock_, CLSID_AsyncReader, phr) {
  // The pin shares the filter's lock; pin_ is owned as a raw pointer and deleted in the
  // destructor.
  pin_ = new AsyncOutputPin(this, &lock_, phr);
}

FileSource::FileSource(std::unique_ptr<ByteSource> bytes, const CMediaType& type, HRESULT* phr)
    : FileSource(nullptr, phr) {
  // Setting bytes_ directly makes the pin usable at once, and Load on this filter then returns
  // E_UNEXPECTED. GetCurFile reports the name "memory".
  bytes_ = std::move(bytes);
  type_ = type;
  file_name_ = u"memory";
}

FileSource::~FileSource() {
  delete pin_;
}

CUnknown* WINAPI FileSource::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return new FileSource(outer, phr);
}

STDMETHODIMP FileSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* FileSource::GetPin(int n) {
  return n == 0 ? pin_ : nullptr;
}

STDMETHODIMP FileSource::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) {
  if (!pszFileName) return E_POINTER;
  CAutoLock lock(&lock_);
  // A filter loads only once. The path is converted to UTF-8 for the open, and nothing changes if
  // the open fails.
  if (bytes_) return E_UNEXPECTED;
  std::unique_ptr<ByteSource> bytes;
  HRESULT hr = FileByteSource::open(win32::to_utf8(pszFileName), &bytes);
  if (FAILED(hr)) return hr;
  bytes_ = std::move(bytes);
  file_name_ = pszFileName;
  type_ = pmt ? CMediaType(*pmt) : stream_type();
  return S_OK;
}

STDMETHODIMP FileSource::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (!ppszFileName) return E_POINTER;
  CAutoLock lock(&lock_);
  *ppszFileName = nullptr;
  if (!bytes_) return E_FAIL;
  // The name is copied for the caller to free with CoTaskMemFree. If copying the type fails, the
  // name is freed again, so the caller receives nothing.
  HRESULT hr = AMGetWideString(file_name_.c_str(), ppszFileName);
  if (FAILED(hr)) return hr;
  if (pmt) {
    hr = CopyMediaType(pmt, &type_);
    if (FAILED(hr)) {
      CoTaskMemFree(*ppszFileName);
      *ppszFileName = nullptr;
    }
  }
  return hr;
}

}  // namespace dshow::runtime
