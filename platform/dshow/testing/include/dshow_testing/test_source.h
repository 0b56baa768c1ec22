// A source filter for driving a filter without a graph manager: its one output pin offers a
// single media type and delivers the samples the test describes.
#pragma once

#include <streams.h>

#include <cstdint>
#include <vector>

namespace dshow_testing {

// A sample as the source sends it.
struct PlannedSample {
  std::vector<uint8_t> bytes;
  LONG actualLength = -1;  // the whole of bytes when negative
  bool timed = true;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 400000;
  bool stopped = true;  // a stop time is given
  bool sync = true;
  bool discontinuity = false;
  const CMediaType* type = nullptr;  // sent with the sample when set
};

class TestSource;

class TestSourcePin : public CBaseOutputPin {
 public:
  TestSourcePin(TestSource* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
  STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

  void SetType(const CMediaType& mt, LONG bufferSize) {
    m_type = mt;
    m_bufferSize = bufferSize;
  }

 private:
  CMediaType m_type;
  LONG m_bufferSize = 1;
};

class TestSource : public CBaseFilter {
 public:
  // `defaultBufferSize`: the buffer size the pin asks for when SetType is given none (the type's
  // sample size when 0).
  explicit TestSource(LONG defaultBufferSize = 0);

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  TestSourcePin* Pin() { return &m_pin; }

  // The type the pin offers and the buffer size it asks for (the default when 0).
  void SetType(const CMediaType& mt, LONG bufferSize = 0);

  // Fills a buffer from the pin's allocator and delivers it downstream.
  HRESULT Push(const PlannedSample& planned);

 private:
  CCritSec m_lock;
  HRESULT m_hr = S_OK;
  TestSourcePin m_pin;
  LONG m_defaultBufferSize;
};

}  // namespace dshow_testing
