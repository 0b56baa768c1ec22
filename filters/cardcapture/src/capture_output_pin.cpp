/*
 * The shared output pin keeps the capture callback from waiting on the graph. Push, under
 * thread_mutex_, takes a record only while accepting_ is set, queues it, and starts a delivery
 * thread if none runs. That thread turns each record into a sample from the downstream allocator
 * and then frees it. EndCapture clears accepting_ and running_, after which the thread drains what
 * is left and exits. JoinDelivery waits for it, and BeginCapture joins before accepting again, so
 * only one consumer runs at a time.
 */
#include "capture_output_pin.h"

#include <cstdio>
#include <cstring>

namespace cardcapture {

CaptureOutputPin::CaptureOutputPin(const WCHAR* name, const GUID& major_type, CBaseFilter* filter,
                                   CCritSec* filter_lock, HRESULT* phr, size_t queue_capacity)
    : CBaseOutputPin(kObjectName, filter, filter_lock, phr, name),
      major_type_(major_type),
      queue_(queue_capacity) {}

CaptureOutputPin::~CaptureOutputPin() {
  EndCapture();
  JoinDelivery();
}

void CaptureOutputPin::BeginCapture() {
  JoinDelivery();  // a drain of the previous run is over before records are taken again
  std::lock_guard lock(thread_mutex_);
  accepting_ = true;
}

void CaptureOutputPin::EndCapture() {
  std::lock_guard lock(thread_mutex_);
  accepting_ = false;
  // Both flags change under thread_mutex_, so no Push can queue a record or restart the thread
  // after this.
  running_.store(false);
}

void CaptureOutputPin::JoinDelivery() {
  std::thread ending;
  {
    std::lock_guard lock(thread_mutex_);
    // The thread is moved out under the lock but joined outside it, so Push never waits on the
    // join, and a second caller finds nothing to join.
    ending = std::move(worker_);
  }
  if (ending.joinable()) ending.join();
}

void CaptureOutputPin::PushBounded(FrameRecord* record) {
  Push(record, [&] {
    // This runs under thread_mutex_ from Push; with 20 records queued, the 21st is dropped.
    if (QueueSizeLocked() < kMaxQueuedRecords) return true;
    int64_t dropped;
    {
      CAutoLock lock(&pin_lock_);
      dropped = ++dropped_records_;
    }
    std::printf("Dropped frames: %lld", static_cast<long long>(dropped));
    std::fflush(stdout);
    return false;
  });
}

int64_t CaptureOutputPin::DroppedRecords() {
  CAutoLock lock(&pin_lock_);
  return dropped_records_;
}

void CaptureOutputPin::ResetDroppedRecords() {
  CAutoLock lock(&pin_lock_);
  dropped_records_ = 0;
}

void CaptureOutputPin::StartDeliveryLocked() {
  if (running_.load()) return;
  // Only reached while accepting, and a new run joins the previous thread before it accepts:
  // one consumer at a time.
  if (worker_.joinable()) worker_.join();
  // running_ is set before the thread starts, so its loop does not exit at once.
  running_.store(true);
  worker_ = std::thread([this] { DeliveryLoop(); });
}

void CaptureOutputPin::DeliveryLoop() {
  FrameRecord* record = nullptr;
  while (running_.load()) {
    // An empty queue is polled every 5 ms rather than signalled.
    if (queue_.dequeue(record)) {
      DeliverRecord(*record);
      delete record;
    } else {
      Sleep(5);
    }
  }
  // Once running_ is false, what remains is still delivered, and each record is freed whatever
  // DeliverRecord returned.
  while (queue_.dequeue(record)) {
    DeliverRecord(*record);
    delete record;
  }
}

HRESULT CaptureOutputPin::DeliverRecord(const FrameRecord& record) {
  REFERENCE_TIME start = record.start;
  REFERENCE_TIME stop = record.stop;
  // start and stop begin as the record's own times, and PrepareRecord may overwrite them.
  HRESULT hr = PrepareRecord(record, start, stop);
  if (FAILED(hr)) return hr;
  IMediaSample* sample = nullptr;
  // This fails once the allocator is decommitted, so a drain after the pins stopped frees records
  // without delivering them.
  hr = GetDeliveryBuffer(&sample, &start, &stop, 0);
  if (FAILED(hr)) return hr;
  BYTE* buffer = nullptr;
  hr = sample->GetPointer(&buffer);
  // A record larger than the negotiated buffer is not cut short into a corrupt sample.
  if (SUCCEEDED(hr) && record.size > sample->GetSize()) hr = E_INVALIDARG;
  if (SUCCEEDED(hr)) {
    sample->SetTime(&start, &stop);
    if (record.size > 0) std::memcpy(buffer, record.data, size_t(record.size));
    sample->SetActualDataLength(record.size);
    sample->SetSyncPoint(TRUE);
    hr = Deliver(sample);
  }
  // The sample is released on every path once it was obtained, whether or not it was delivered.
  sample->Release();
  return hr;
}

STDMETHODIMP CaptureOutputPin::GetPushSourceFlags(ULONG* pFlags) {
  if (!pFlags) return E_POINTER;
  *pFlags = 0;
  return S_OK;
}
STDMETHODIMP CaptureOutputPin::SetPushSourceFlags(ULONG /*Flags*/) {
  return E_NOTIMPL;
}
STDMETHODIMP CaptureOutputPin::SetStreamOffset(REFERENCE_TIME /*rtOffset*/) {
  return E_NOTIMPL;
}
STDMETHODIMP CaptureOutputPin::GetStreamOffset(REFERENCE_TIME* prtOffset) {
  if (!prtOffset) return E_POINTER;
  *prtOffset = 0;
  return S_OK;
}
STDMETHODIMP CaptureOutputPin::GetMaxStreamOffset(REFERENCE_TIME* prtMaxOffset) {
  if (!prtMaxOffset) return E_POINTER;
  *prtMaxOffset = 0;
  return S_OK;
}
STDMETHODIMP CaptureOutputPin::SetMaxStreamOffset(REFERENCE_TIME /*rtMaxOffset*/) {
  return E_NOTIMPL;
}

void CaptureOutputPin::RebuildCurrentType() {
  CMediaType type;
  // m_mt is replaced only on S_OK; VFW_S_NO_MORE_ITEMS or an error leaves it as it was.
  if (GetMediaType(0, &type) == S_OK) m_mt = type;
}

STDMETHODIMP CaptureOutputPin::SetFormat(AM_MEDIA_TYPE* pmt) {
  if (m_mt.majortype != major_type_) RebuildCurrentType();
  if (!pmt) return E_POINTER;
  if (!pmt->pbFormat) return VFW_E_INVALIDMEDIATYPE;
  if (!m_pFilter->IsStopped()) return VFW_E_WRONG_STATE;
  CMediaType copy(*pmt);
  const HRESULT hr = CheckMediaType(&copy);
  // Nothing is stored: an unconnected pin reports whether it would take the type, and a connected
  // pin gets E_FAIL.
  return IsConnected() ? E_FAIL : hr;
}

STDMETHODIMP CaptureOutputPin::GetFormat(AM_MEDIA_TYPE** ppmt) {
  if (!ppmt) return E_POINTER;
  // The current type is rebuilt when it is this pin's major type or still unset (GUID_NULL).
  if (m_mt.majortype == major_type_ || m_mt.majortype == GUID_NULL) RebuildCurrentType();
  *ppmt = CreateMediaType(&m_mt);
  return *ppmt ? S_OK : E_OUTOFMEMORY;
}

}  // namespace cardcapture
