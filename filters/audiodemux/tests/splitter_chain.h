// The splitter between the runtime's file source (a file, or memory with injected faults) and a
// recording sink, connected pin to pin and driven through IMediaFilter without a clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <streams.h>

#include "byte_source.h"
#include "file_source.h"
#include "mp3_splitter.h"

namespace audiodemux::testing {

struct Received {
  REFERENCE_TIME start = 0, stop = 0, media_start = 0, media_stop = 0;
  bool discontinuity = false;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> new_format;  // the format block of a type the sample carries; empty for none
};

class RecordingSink;

class RecordingPin final : public CBaseInputPin {
 public:
  RecordingPin(RecordingSink* sink, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  // Configuration, set before streaming.
  HRESULT receive_result = S_OK;
  std::function<bool(const CMediaType&)> accepts;  // the types taken (QueryAccept too); null: all
  bool hold_samples = false;        // keep every sample until a flush: the reader's buffers run dry
  std::vector<CMediaType> offered;  // types proposed to the splitter's output pin

  // What arrived, read under `mutex`.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Received> samples;
  int end_of_streams = 0;
  int begin_flushes = 0;
  int end_flushes = 0;

  // Waits (at most 10 s) until `done` holds under the lock.
  bool WaitFor(const std::function<bool()>& done);
  void ReleaseHeld();
  void Clear();

 private:
  std::vector<IMediaSample*> held_;
};

class RecordingSink final : public CBaseFilter {
 public:
  explicit RecordingSink(HRESULT* phr);
  ~RecordingSink() override { delete pin_; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }
  RecordingPin* Pin() { return pin_; }

 private:
  CCritSec lock_;
  RecordingPin* pin_;
};

class SplitterChain {
 public:
  // Over a file, or over bytes in memory (`memory` then gives access to its fault injection).
  explicit SplitterChain(const std::filesystem::path& file);
  explicit SplitterChain(std::vector<uint8_t> bytes);
  ~SplitterChain();

  HRESULT ConnectInput();
  HRESULT ConnectOutput();
  HRESULT ConnectAll();
  HRESULT Pause();
  HRESULT Run();
  HRESULT Stop();
  HRESULT SeekTo(REFERENCE_TIME time);

  // All bytes delivered so far, in order.
  std::vector<uint8_t> DeliveredBytes();
  bool WaitForEndOfStream();

  IPin* SourceOut() const { return source->GetPin(0); }
  IPin* SplitterIn() const { return splitter->GetPin(0); }
  IPin* SplitterOut() const { return splitter->GetPin(1); }
  IPin* SinkIn() const { return sink->GetPin(0); }

  dshow::runtime::FileSource* source = nullptr;
  dshow::runtime::MemoryByteSource* memory = nullptr;
  CMP3Splitter* splitter = nullptr;
  RecordingSink* sink = nullptr;
  RecordingPin* pin = nullptr;

 private:
  void MakeRest();
  com::ComPtr<IBaseFilter> source_ref_, splitter_ref_, sink_ref_;
};

CMediaType Mp3StreamType();

}  // namespace audiodemux::testing
