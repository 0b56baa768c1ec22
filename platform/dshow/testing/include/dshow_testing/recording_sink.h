// A sink filter whose input pin accepts one major type and keeps a copy of every sample that
// arrives.
#pragma once

#include <streams.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace dshow_testing {

// What the sink received.
struct Received {
  std::vector<uint8_t> bytes;  // the actual data
  LONG actualLength = 0;
  LONG size = 0;
  HRESULT timeResult = S_OK;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool sync = false;
  bool discontinuity = false;
};

class RecordingSinkPin : public CBaseInputPin {
 public:
  RecordingSinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, const GUID& majorType);

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return pmt && *pmt->Type() == m_majorType ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;

  LONG m_requestedBuffer = 0;
  bool m_record = true;
  std::mutex m_mutex;
  std::vector<Received> m_received;

 private:
  GUID m_majorType;
};

class RecordingSink : public CBaseFilter {
 public:
  explicit RecordingSink(const GUID& majorType)
      : CBaseFilter("recording sink", nullptr, &m_lock, GUID_NULL), m_pin(this, &m_lock, &m_hr, majorType) {}

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  RecordingSinkPin* Pin() { return &m_pin; }

  // Asked of the upstream pin's DecideBufferSize when set.
  void RequestBufferSize(LONG bytes) { m_pin.m_requestedBuffer = bytes; }
  void Record(bool on) { m_pin.m_record = on; }
  std::vector<Received> Samples() {
    std::lock_guard<std::mutex> guard(m_pin.m_mutex);
    return m_pin.m_received;
  }

 private:
  CCritSec m_lock;
  HRESULT m_hr = S_OK;
  RecordingSinkPin m_pin;
};

}  // namespace dshow_testing
