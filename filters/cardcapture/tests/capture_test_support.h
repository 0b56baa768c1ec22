// A sink filter for the pins under test: accepts any type, records every sample's times and
// bytes, and can hold the streaming thread in Receive to stand for a stalled downstream.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <streams.h>

namespace cardcapture_test {

// {5A1E4F0B-7C3D-4D2E-9F10-2B3C4D5E6F70}
DEFINE_GUID(CLSID_RecordingSink, 0x5A1E4F0B, 0x7C3D, 0x4D2E, 0x9F, 0x10, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70);

// One delivered sample: its times and a copy of its bytes.
struct Received {
  REFERENCE_TIME start = 0, stop = 0;
  std::vector<uint8_t> bytes;
};

class RecordingSink;

class RecordingPin : public CBaseInputPin {
 public:
  RecordingPin(RecordingSink* sink, CCritSec* lock, HRESULT* phr);
  // Accepts every media type, so any pin under test can connect.
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  STDMETHODIMP Receive(IMediaSample* sample) override;

 private:
  RecordingSink* sink_;
};

class RecordingSink : public CBaseFilter {
 public:
  RecordingSink()
      : CBaseFilter("recording sink", nullptr, &lock_, CLSID_RecordingSink), pin_(this, &lock_, &hr_) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
  RecordingPin* Pin() { return &pin_; }

  // Notifying wakes a Record call that is waiting for release, as well as any test waiting for a
  // change.
  void Hold(bool hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
    changed_.notify_all();
  }
  bool WaitForCount(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::unique_lock lock(mutex_);
    // True once n samples have been recorded, false if the limit passes first.
    return changed_.wait_for(lock, limit, [&] { return received_.size() >= n; });
  }
  bool WaitUntilBlocked(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return blocked_; });
  }
  // Returns a copy, so the caller can read it while recording goes on.
  std::vector<Received> Samples() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  void Record(IMediaSample* sample) {
    Received r;
    sample->GetTime(&r.start, &r.stop);
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // The bytes are copied before the mutex is taken.
    r.bytes.assign(p, p + sample->GetActualDataLength());
    std::unique_lock lock(mutex_);
    // While a hold is on, blocked_ lets WaitUntilBlocked see that the streaming thread is inside
    // Receive.
    blocked_ = hold_;
    changed_.notify_all();
    // A hold lasts at most 10 seconds, after which the sample is recorded anyway.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !hold_; });
    blocked_ = false;
    // A held sample is appended only after release, so WaitForCount does not count it while it is
    // blocked.
    received_.push_back(std::move(r));
    changed_.notify_all();
  }

 private:
  // lock_ and hr_ are declared before pin_, so they exist when pin_ is built with their addresses.
  CCritSec lock_;
  HRESULT hr_ = S_OK;
  RecordingPin pin_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  bool blocked_ = false;
  std::vector<Received> received_;
};

inline RecordingPin::RecordingPin(RecordingSink* sink, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("recording pin", sink, lock, phr, u"In"), sink_(sink) {}

inline STDMETHODIMP RecordingPin::Receive(IMediaSample* sample) {
  // Only samples the base pin accepts with S_OK are recorded, and Record may then hold this
  // streaming thread.
  const HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  sink_->Record(sample);
  return S_OK;
}

// Polls until done() holds, at most `limit`.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Polls about every millisecond and returns false once the deadline passes with done() still
    // false.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace cardcapture_test
