/*
 * A DirectShow sink filter with one input pin records each delivered sample (its bytes while they
 * are kept, and its times) and each end of stream under a mutex, and wakes waiters through a
 * condition variable. The pin asks the filter's optional accept_ predicate about types and calls
 * Record only after the base class accepted the sample. DirectGraph links a source pin to the sink
 * and drives both filters. Pause and Run start the sink before the source, and Stop stops the
 * source first, so the sink is ready whenever samples flow.
 */
#include "recording_sink.h"

#include <chrono>

namespace camfetch_test {

class RecordingSink::InputPin : public CBaseInputPin {
 public:
  InputPin(RecordingSink* sink, HRESULT* phr)
      : CBaseInputPin(NAME("Recording input"), sink, &sink->filter_lock_, phr, u"In"), sink_(sink) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (!pmt) return E_POINTER;
    // An empty accept_ takes every type; otherwise a false from the predicate refuses the type
    // with S_FALSE.
    return !sink_->accept_ || sink_->accept_(*pmt) ? S_OK : S_FALSE;
  }
  STDMETHODIMP Receive(IMediaSample* pSample) override {
    // The base Receive checks that the pin may take samples now; any result but S_OK, S_FALSE
    // included, is passed back and the sample is not recorded.
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    sink_->Record(pSample);
    return S_OK;
  }
  STDMETHODIMP EndOfStream() override {
    sink_->RecordEndOfStream();
    return S_OK;
  }

 private:
  RecordingSink* sink_;
};

RecordingSink::RecordingSink(std::function<bool(const CMediaType&)> accept)
    : CBaseFilter(NAME("Recording sink"), nullptr, &filter_lock_, GUID_NULL), accept_(std::move(accept)) {
  HRESULT hr = S_OK;
  pin_ = std::make_unique<InputPin>(this, &hr);
}

RecordingSink::~RecordingSink() = default;

CBasePin* RecordingSink::GetPin(int n) {
  // Index 0 is the only pin; every other index gives null.
  return n == 0 ? pin_.get() : nullptr;
}

IPin* RecordingSink::input() {
  return pin_.get();
}

void RecordingSink::Record(IMediaSample* sample) {
  ReceivedSample received;
  // The bytes are copied before mutex_ is taken, so the copy does not hold up readers of the
  // counters.
  if (keep_bytes_) {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    received.bytes.assign(reinterpret_cast<const char*>(data),
                          static_cast<size_t>(sample->GetActualDataLength()));
  }
  received.timed = SUCCEEDED(sample->GetTime(&received.start, &received.stop));
  {
    std::lock_guard lock(mutex_);
    // count_ grows for every sample even when bytes are not kept, so Count and WaitForSamples
    // still work in long runs.
    ++count_;
    if (keep_bytes_) samples_.push_back(std::move(received));
  }
  // Waiters are woken after the lock is released, so they need not block on mutex_ again.
  arrived_.notify_all();
}

void RecordingSink::RecordEndOfStream() {
  std::lock_guard lock(mutex_);
  ++end_of_streams_;
}

std::vector<ReceivedSample> RecordingSink::Samples() {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can read it while more samples arrive.
  return samples_;
}

size_t RecordingSink::Count() {
  std::lock_guard lock(mutex_);
  return count_;
}

int RecordingSink::EndOfStreams() {
  std::lock_guard lock(mutex_);
  return end_of_streams_;
}

bool RecordingSink::WaitForSamples(size_t n, int ms) {
  std::unique_lock lock(mutex_);
  // The predicate covers samples that arrived before the wait began and spurious wakeups; the
  // result is false when fewer than n arrived within ms.
  return arrived_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count_ >= n; });
}

DirectGraph::~DirectGraph() {
  // Both filters are stopped before either end of the connection is broken.
  Stop();
  output_->Disconnect();
  sink_->input()->Disconnect();
}

HRESULT DirectGraph::Connect(const AM_MEDIA_TYPE* mt) {
  return output_->Connect(sink_->input(), mt);
}

HRESULT DirectGraph::Pause() {
  // The sink goes first, so it is already paused when the source starts delivering.
  HRESULT hr = sink_->Pause();
  if (FAILED(hr)) return hr;
  return source_->Pause();
}

HRESULT DirectGraph::Run() {
  HRESULT hr = sink_->Run(0);
  if (FAILED(hr)) return hr;
  return source_->Run(0);
}

HRESULT DirectGraph::Stop() {
  // The source stops first so that nothing is delivered to a stopped sink; only the source's
  // result is returned.
  const HRESULT hr = source_->Stop();
  sink_->Stop();
  return hr;
}

}  // namespace camfetch_test
