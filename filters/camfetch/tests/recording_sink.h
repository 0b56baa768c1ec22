// A sink filter for tests and benchmarks: one input pin that takes the media types a test allows
// and records what arrives (bytes, times, end of stream).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <streams.h>

namespace camfetch_test {

struct ReceivedSample {
  std::string bytes;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool timed = false;
};

class RecordingSink : public CBaseFilter {
 public:
  // `accept` decides which types the pin takes; every type when empty.
  explicit RecordingSink(std::function<bool(const CMediaType&)> accept = {});
  ~RecordingSink() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  IPin* input();

  // Only counts and times are kept when false (for long runs).
  void KeepBytes(bool keep) { keep_bytes_ = keep; }
  std::vector<ReceivedSample> Samples();
  size_t Count();
  int EndOfStreams();
  // Waits up to `ms` for at least `n` samples.
  bool WaitForSamples(size_t n, int ms);

 private:
  class InputPin;
  void Record(IMediaSample* sample);
  void RecordEndOfStream();

  CCritSec filter_lock_;
  std::function<bool(const CMediaType&)> accept_;
  std::unique_ptr<InputPin> pin_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ReceivedSample> samples_;
  size_t count_ = 0;
  int end_of_streams_ = 0;
  bool keep_bytes_ = true;
};

// Connects an output pin straight to a sink and drives both filters through IMediaFilter, as a
// graph would, without a clock. At the end it stops both and breaks the connection, whose two
// ends hold references on each other's filter.
class DirectGraph {
 public:
  DirectGraph(IBaseFilter* source, IPin* output, RecordingSink* sink)
      : source_(source), output_(output), sink_(sink) {}
  ~DirectGraph();
  DirectGraph(const DirectGraph&) = delete;
  DirectGraph& operator=(const DirectGraph&) = delete;

  HRESULT Connect(const AM_MEDIA_TYPE* mt = nullptr);
  HRESULT Pause();
  HRESULT Run();
  HRESULT Stop();

 private:
  IBaseFilter* source_;
  IPin* output_;
  RecordingSink* sink_;
};

}  // namespace camfetch_test
