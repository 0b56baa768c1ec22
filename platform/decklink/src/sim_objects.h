// The driver's objects and the process-wide state of the simulation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "decklink/simulated_cards.h"

namespace decklink::sim {

// Process-wide counters behind GetCounters().
struct CounterSet {
  // Raised by each RefCounted constructor and lowered by its destructor, so it is the number of
  // driver objects alive. The tests expect 0 once every reference is released.
  std::atomic<int64_t> live_objects{0};
  // The tests wait for this to fall to 0 after the streams stop from inside a callback. They
  // expect it to stay at 1 while a card is silenced by its callback limit.
  std::atomic<int64_t> streaming_threads{0};
  std::atomic<int64_t> streams_started{0};
  std::atomic<int64_t> streams_stopped{0};
  std::atomic<int64_t> callbacks{0};
  std::atomic<int64_t> format_changes{0};
  std::atomic<int64_t> callbacks_set{0};
};
// The single process-wide set. Every RefCounted constructor and destructor touches it, so it must
// be usable before the first driver object exists.
CounterSet& counters();

// Reference counting shared by every driver object; counts the object as live while it exists.
class RefCounted {
 public:
  RefCounted() { counters().live_objects.fetch_add(1); }
  virtual ~RefCounted() { counters().live_objects.fetch_sub(1); }
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

 protected:
  // fetch_add answers the old count, so adding 1 gives the count after this AddRef, which is what
  // COM callers get back.
  ULONG AddRefImpl() { return ULONG(refs_.fetch_add(1) + 1); }
  // The count comes from the same atomic decrement that may reach zero, so two threads releasing
  // at once cannot both delete. Once delete this runs, no member is touched; only the local left
  // is returned.
  ULONG ReleaseImpl() {
    const LONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return ULONG(left);
  }

 private:
  // Starts at 1 because whoever creates the object holds the first reference and must Release it
  // once, with no AddRef first. For example: creation (1), one AddRef (2), then two Releases (1,
  // then 0 and deleted).
  std::atomic<LONG> refs_{1};
};

// Answers name, mode, size and frame rate from its own copy of a DisplayModeInfo; its flags are
// always 0.
class DisplayMode final : public IDeckLinkDisplayMode, RefCounted {
 public:
  explicit DisplayMode(const DisplayModeInfo& info) : info_(info) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

  STDMETHODIMP GetName(BSTR* name) override;
  STDMETHODIMP_(BMDDisplayMode) GetDisplayMode() override { return info_.mode; }
  STDMETHODIMP_(long) GetWidth() override { return info_.width; }
  STDMETHODIMP_(long) GetHeight() override { return info_.height; }
  STDMETHODIMP GetFrameRate(BMDTimeValue* frameDuration, BMDTimeScale* timeScale) override;
  STDMETHODIMP_(BMDFieldDominance) GetFieldDominance() override;
  STDMETHODIMP_(BMDDisplayModeFlags) GetFlags() override { return 0; }

 private:
  DisplayModeInfo info_;
};

class DisplayModeIterator final : public IDeckLinkDisplayModeIterator, RefCounted {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }
  // The display mode test expects the modes in the order of StandardModes(), each with a frame
  // rate, and then a count equal to its size.
  STDMETHODIMP Next(IDeckLinkDisplayMode** deckLinkDisplayMode) override;

 private:
  size_t next_ = 0;
};

// The tests expect width, row bytes, format, flags and stream time back as given. For frame i of
// 1080p25 10-bit YUV that is width 1920, 5120 row bytes, time i·400000 and duration 400000 at a
// scale of 10,000,000.
class VideoInputFrame final : public IDeckLinkVideoInputFrame, RefCounted {
 public:
  VideoInputFrame(long width, long height, BMDPixelFormat format, BMDFrameFlags flags, BMDTimeValue time,
                  BMDTimeValue duration, BMDTimeScale scale);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

  STDMETHODIMP_(long) GetWidth() override { return width_; }
  STDMETHODIMP_(long) GetHeight() override { return height_; }
  STDMETHODIMP_(long) GetRowBytes() override { return row_bytes_; }
  STDMETHODIMP_(BMDPixelFormat) GetPixelFormat() override { return format_; }
  STDMETHODIMP_(BMDFrameFlags) GetFlags() override { return flags_; }
  STDMETHODIMP GetBytes(void** buffer) override;
  STDMETHODIMP GetStreamTime(BMDTimeValue* frameTime, BMDTimeValue* frameDuration,
                             BMDTimeScale timeScale) override;

  // Writable start of the owned pixel storage; valid only while the frame is alive.
  uint8_t* bytes() { return bytes_.data(); }
  // Row length in bytes for a width and pixel format. The tests expect 5120 (40 × 128) for 1920
  // pixels of 10-bit YUV.
  static long RowBytes(long width, BMDPixelFormat format);

 private:
  long width_, height_, row_bytes_;
  BMDPixelFormat format_;
  BMDFrameFlags flags_;
  BMDTimeValue time_, duration_;
  BMDTimeScale scale_;
  std::vector<uint8_t> bytes_;
};

// A block of 16-bit samples with its own count. For a 48 kHz, 25 fps stream the tests expect
// packet i to hold 1920 sample frames, start at sample i·1920 and have time i·400000 at scale
// 10,000,000.
class AudioInputPacket final : public IDeckLinkAudioInputPacket, RefCounted {
 public:
  AudioInputPacket(long sample_frames, unsigned channels, int64_t first_sample, BMDAudioSampleRate rate);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

  STDMETHODIMP_(long) GetSampleFrameCount() override { return sample_frames_; }
  STDMETHODIMP GetBytes(void** buffer) override;
  STDMETHODIMP GetPacketTime(BMDTimeValue* packetTime, BMDTimeScale timeScale) override;

  // Writable start of the owned sample storage.
  int16_t* samples() { return samples_.data(); }

 private:
  long sample_frames_;
  int64_t first_sample_;
  BMDAudioSampleRate rate_;
  std::vector<int16_t> samples_;
};

// One card: IDeckLink, its input and its attributes in one object with one reference count.
class Card final : public IDeckLink, public IDeckLinkInput, public IDeckLinkAttributes, RefCounted {
 public:
  // The configuration is fixed for the card's life; the card's interfaces, attributes and faults
  // follow from it.
  explicit Card(CardConfig config) : config_(std::move(config)) {}
  ~Card() override;

  // The tests expect IDeckLinkInput and IDeckLinkAttributes to be refused when the configuration
  // has has_input or has_attributes false.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

  // IDeckLink
  STDMETHODIMP GetModelName(BSTR* modelName) override;
  // The tests expect E_FAIL for a card whose configured name is empty.
  STDMETHODIMP GetDisplayName(BSTR* displayName) override;

  // IDeckLinkInput
  STDMETHODIMP GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) override;
  STDMETHODIMP SetScreenPreviewCallback(IDeckLinkScreenPreviewCallback* previewCallback) override;
  // The tests expect E_FAIL when fail_enable_video is set, and E_ACCESSDENIED while the streams
  // run.
  STDMETHODIMP EnableVideoInput(BMDDisplayMode displayMode, BMDPixelFormat pixelFormat,
                                BMDVideoInputFlags flags) override;
  STDMETHODIMP DisableVideoInput() override;
  STDMETHODIMP EnableAudioInput(BMDAudioSampleRate sampleRate, BMDAudioSampleType sampleType,
                                unsigned int channelCount) override;
  STDMETHODIMP DisableAudioInput() override;
  STDMETHODIMP StartStreams() override;
  // The tests expect E_ACCESSDENIED when no stream runs. A call from inside the input callback
  // ends the stream and leaves StartStreams usable again.
  STDMETHODIMP StopStreams() override;
  STDMETHODIMP PauseStreams() override;
  STDMETHODIMP FlushStreams() override;
  // Holds one reference on the new callback. The tests expect SetCallback(nullptr) to give it
  // back, leaving the callback's own count as it was.
  STDMETHODIMP SetCallback(IDeckLinkInputCallback* theCallback) override;

  // IDeckLinkAttributes
  STDMETHODIMP GetFlag(BMDDeckLinkAttributeID cfgID, BOOL* value) override;
  STDMETHODIMP GetInt(BMDDeckLinkAttributeID cfgID, int64_t* value) override;

 private:
  // Body of thread_; it shares the card's state with callers through mutex_.
  void StreamLoop();
  // Ends the stream thread; from the thread itself it only asks it to end.
  void EndStreamThread(std::unique_lock<std::mutex>& lock);

  const CardConfig config_;
  // Guards the fields that follow, which both the stream thread and the caller's thread use.
  std::mutex mutex_;
  // Waited on together with mutex_.
  std::condition_variable wake_;
  IDeckLinkInputCallback* callback_ = nullptr;  // one reference held
  bool video_enabled_ = false;
  BMDDisplayMode video_mode_ = bmdModeUnknown;
  BMDPixelFormat pixel_format_ = bmdFormat8BitYUV;
  BMDVideoInputFlags video_flags_ = 0;
  bool audio_enabled_ = false;
  unsigned audio_channels_ = 2;
  bool streaming_ = false;
  // Asks the stream thread to leave its loop. A request from the thread itself only sets this and
  // does not join, since a std::thread cannot join itself.
  bool stop_thread_ = false;
  std::thread thread_;
};

// Hands out one Card per configuration, in order. The tests expect S_FALSE and a null card once
// the list is exhausted, including when it is empty.
class Iterator final : public IDeckLinkIterator, RefCounted {
 public:
  explicit Iterator(std::vector<CardConfig> cards) : cards_(std::move(cards)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }
  STDMETHODIMP Next(IDeckLink** deckLinkInstance) override;

 private:
  std::vector<CardConfig> cards_;
  size_t next_ = 0;
};

// Answers riid with the object as T when riid is IUnknown or T's IID.
template <class T>
HRESULT QueryOne(T* self, REFIID riid, void** ppv) {
  // A null out pointer fails before any reference is taken.
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == __uuidof(T)) {
    // The caller receives a reference of its own and must Release it.
    self->AddRef();
    *ppv = self;
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

}  // namespace decklink::sim
