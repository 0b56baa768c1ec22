/*
 * The source pin offers and accepts only the one type SetType gave it, so SetType comes before
 * connecting. Push takes a buffer from the allocator agreed at connection, fills it as the
 * PlannedSample describes and delivers it, returning the downstream pin's result.
 */
#include "dshow_testing/test_source.h"

#include <com/com_ptr.h>

#include <algorithm>
#include <cstring>

namespace dshow_testing {

TestSourcePin::TestSourcePin(TestSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("test source pin", filter, lock, phr, u"Out") {}

HRESULT TestSourcePin::CheckMediaType(const CMediaType* pmt) {
  return pmt && *pmt == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TestSourcePin::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  // Only position 0 exists; beyond it the enumeration ends.
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  *pmt = m_type;
  return S_OK;
}

HRESULT TestSourcePin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  request->cBuffers = 1;
  // The larger of what the downstream pin asked and the pin's own size: a sink asking 8192 bytes
  // against 4096 gives 8192.
  request->cbBuffer = std::max<LONG>(request->cbBuffer, m_bufferSize);
  ALLOCATOR_PROPERTIES actual{};
  return alloc->SetProperties(request, &actual);
}

TestSource::TestSource(LONG defaultBufferSize)
    : CBaseFilter("test source", nullptr, &m_lock, GUID_NULL),
      m_pin(this, &m_lock, &m_hr),
      m_defaultBufferSize(defaultBufferSize) {}

void TestSource::SetType(const CMediaType& mt, LONG bufferSize) {
  if (bufferSize <= 0) bufferSize = m_defaultBufferSize;
  // Falls back in two steps: a bufferSize of 0 takes the default, and a default of 0 takes the
  // type's sample size, so a type whose sample size is 614400 gets 614400.
  m_pin.SetType(mt, bufferSize > 0 ? bufferSize : static_cast<LONG>(mt.GetSampleSize()));
}

HRESULT TestSource::Push(const PlannedSample& planned) {
  IMediaSample* raw = nullptr;
  HRESULT hr = m_pin.GetDeliveryBuffer(&raw, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  com::ComPtr<IMediaSample> sample;
  sample.Attach(raw);
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG size = sample->GetSize();
  // Bytes longer than the buffer fail before anything is written.
  if (static_cast<size_t>(size) < planned.bytes.size()) return E_FAIL;
  if (!planned.bytes.empty()) std::memcpy(data, planned.bytes.data(), planned.bytes.size());
  sample->SetActualDataLength(planned.actualLength >= 0 ? planned.actualLength
                                                        : static_cast<LONG>(planned.bytes.size()));
  REFERENCE_TIME start = planned.start, stop = planned.stop;
  // timed false sends no times; stopped false sends a start time only.
  sample->SetTime(planned.timed ? &start : nullptr, planned.timed && planned.stopped ? &stop : nullptr);
  sample->SetSyncPoint(planned.sync);
  sample->SetDiscontinuity(planned.discontinuity);
  if (planned.type) sample->SetMediaType(const_cast<CMediaType*>(planned.type));
  return m_pin.Deliver(sample.Get());
}

}  // namespace dshow_testing
