/*
 * The sink pin sizes the upstream allocator only when asked, and records a copy of each sample the
 * base class accepts, under the mutex Samples() also takes.
 */
#include "dshow_testing/recording_sink.h"

#include <utility>

namespace dshow_testing {

RecordingSinkPin::RecordingSinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, const GUID& majorType)
    : CBaseInputPin("recording sink pin", filter, lock, phr, u"In"), m_majorType(majorType) {}

STDMETHODIMP RecordingSinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  // With no size requested, E_NOTIMPL leaves buffer sizing to the upstream pin.
  if (m_requestedBuffer == 0) return E_NOTIMPL;
  *props = {};
  props->cbBuffer = m_requestedBuffer;
  return S_OK;
}

STDMETHODIMP RecordingSinkPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  // Only samples the base class accepted with S_OK are recorded; its other results are returned
  // unchanged.
  if (hr != S_OK || !m_record) return hr;
  Received r;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  r.actualLength = sample->GetActualDataLength();
  r.size = sample->GetSize();
  // Only the first actualLength bytes are copied, not the whole buffer.
  r.bytes.assign(data, data + r.actualLength);
  r.timeResult = sample->GetTime(&r.start, &r.stop);
  r.sync = sample->IsSyncPoint() == S_OK;
  r.discontinuity = sample->IsDiscontinuity() == S_OK;
  std::lock_guard<std::mutex> guard(m_mutex);
  m_received.push_back(std::move(r));
  return S_OK;
}

}  // namespace dshow_testing
