// What the capture filter's tests share: simulated desktops whose pixels encode their position,
// the RGB24 frame a capture rectangle should give, a reference clock the test moves by hand, and a
// sink that records what reaches it.
#pragma once

#include <dxgi/display_backend.h>
#include <dxgi/simulated_display.h>
#include <streams.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "desktop_duplicator.h"

namespace deskgrab_test {

// Every desktop pixel tells where it is (B, G, R all vary), so a shifted or flipped row shows.
inline std::uint32_t Pattern(LONG x, LONG y, std::uint32_t salt = 0) {
  const auto ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y);
  return 0xFF000000u | (((ux * 7 + uy * 3 + salt) & 0xFF) << 16) | ((uy & 0xFF) << 8) |
         ((ux ^ (uy >> 8)) & 0xFF);
}

inline dxgi::sim::Output Monitor(RECT r, bool primary, std::uint32_t salt = 0) {
  dxgi::sim::Output o;
  o.name = primary ? u"\\\\.\\DISPLAY1" : u"\\\\.\\DISPLAY2";
  o.desktop = r;
  o.primary = primary;
  o.pixels.reserve(static_cast<size_t>(r.right - r.left) * static_cast<size_t>(r.bottom - r.top));
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) o.pixels.push_back(Pattern(x, y, salt));
  return o;
}

inline dxgi::sim::DisplaySet Desktop(std::vector<dxgi::sim::Output> outputs) {
  dxgi::sim::DisplaySet set;
  set.adapters.push_back({u"adapter", std::move(outputs), false});
  return set;
}

// The process's engine keeps what it enumerated until released: a new desktop starts afresh.
inline void UseDesktop(dxgi::sim::DisplaySet set) {
  dxgi::SelectDisplayBackend(dxgi::DisplayBackend::kSimulated);
  dxgi::sim::Use(std::move(set));
  deskgrab::TheDesktopDuplicator().ReleaseDuplication();
}

inline DWORD Stride(int width) {
  return (static_cast<DWORD>(width) * 3 + 3) & ~3u;
}

// The bottom-up RGB24 frame (width x height, DWORD-aligned rows) that shows `rect` of a desktop
// picture of desktop_w x desktop_h at its top-left; the rest is black. The picture's top-left is at
// `origin` in desktop coordinates.
inline std::vector<BYTE> ExpectedFrame(int desktop_w, int desktop_h, RECT rect, int width, int height,
                                       std::uint32_t salt = 0, POINT origin = {0, 0}) {
  std::vector<BYTE> frame(static_cast<size_t>(Stride(width)) * height, 0);
  for (int r = 0; r < height && r < rect.bottom - rect.top; ++r) {
    for (int c = 0; c < width && c < rect.right - rect.left; ++c) {
      const LONG x = rect.left + c, y = rect.top + r;
      if (x >= desktop_w || y >= desktop_h) continue;
      const std::uint32_t p = Pattern(x + origin.x, y + origin.y, salt);
      BYTE* d =
          frame.data() + static_cast<size_t>(height - 1 - r) * Stride(width) + static_cast<size_t>(c) * 3;
      d[0] = static_cast<BYTE>(p), d[1] = static_cast<BYTE>(p >> 8), d[2] = static_cast<BYTE>(p >> 16);
    }
  }
  return frame;
}

// Time stands still until the test moves it.
class TestClock : public CBaseReferenceClock {
 public:
  explicit TestClock(HRESULT* phr) : CBaseReferenceClock("test clock", nullptr, phr) {}
  ~TestClock() override { ShutdownAdviseThread(); }
  REFERENCE_TIME GetPrivateTime() override { return now_.load(); }
  void Advance(REFERENCE_TIME by) {
    now_ += by;
    TriggerThread();
  }

 private:
  std::atomic<REFERENCE_TIME> now_{100000000};
};

struct Received {
  REFERENCE_TIME start = 0, stop = 0;
  bool timed = false;
  long length = 0;
};

class RecordingSink;

class RecordingPin : public CBaseInputPin {
 public:
  RecordingPin(RecordingSink* sink, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return *mt->Type() == MEDIATYPE_Video ? S_OK : S_FALSE;
  }
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;

 private:
  RecordingSink* sink_;
};

class RecordingSink : public CBaseFilter {
 public:
  explicit RecordingSink(HRESULT* phr)
      : CBaseFilter("recording sink", nullptr, &lock_, GUID_NULL), pin_(this, &lock_, phr) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
  RecordingPin* Pin() { return &pin_; }

  void Record(IMediaSample* sample) {
    Received r;
    r.timed = sample->GetTime(&r.start, &r.stop) == S_OK;
    r.length = sample->GetActualDataLength();
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::lock_guard lock(mutex_);
    received_.push_back(r);
    if (data) last_.assign(data, data + r.length);
    changed_.notify_all();
  }
  void RecordEnd() {
    std::lock_guard lock(mutex_);
    ++ends_;
    changed_.notify_all();
  }
  // Bounded: false when fewer than `count` samples came within `limit`.
  bool WaitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return received_.size() >= count; });
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return received_.size();
  }
  std::vector<Received> Samples() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<BYTE> LastData() {
    std::lock_guard lock(mutex_);
    return last_;
  }
  int Ends() {
    std::lock_guard lock(mutex_);
    return ends_;
  }

 private:
  CCritSec lock_;
  RecordingPin pin_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> received_;
  std::vector<BYTE> last_;
  int ends_ = 0;
};

inline RecordingPin::RecordingPin(RecordingSink* sink, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("recording pin", sink, lock, phr, u"In"), sink_(sink) {}

inline STDMETHODIMP RecordingPin::Receive(IMediaSample* sample) {
  const HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  sink_->Record(sample);
  return S_OK;
}

inline STDMETHODIMP RecordingPin::EndOfStream() {
  sink_->RecordEnd();
  return S_OK;
}

}  // namespace deskgrab_test
