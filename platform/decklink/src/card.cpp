// One simulated card: its input streams on a thread of its own from StartStreams to StopStreams,
// calling the application's callback without holding the card's lock, so that the callback may
// call back into the input (StopStreams included) as it may with a real card.
#include <algorithm>

#include <com/com_ptr.h>

#include "sim_objects.h"

namespace decklink::sim {
namespace {

// Each row gets a single byte value, (frame_index + y) & 0xFF, across all row_bytes, padding
// included. For example, frame 300 writes 44 into row 0 and 45 into row 1.
void DefaultVideoFill(uint8_t* bytes, long row_bytes, long /*width*/, long height, BMDPixelFormat /*format*/,
                      int64_t frame_index) {
  for (long y = 0; y < height; ++y) {
    std::fill_n(bytes + size_t(y) * size_t(row_bytes), row_bytes, uint8_t((frame_index + y) & 0xFF));
  }
}

// Assumes two interleaved channels. The sample count wraps through uint16_t, so sample frame 32768
// writes -32768 to both channels.
void DefaultAudioFill(int16_t* samples, long sample_frames, int64_t first_sample) {
  for (long i = 0; i < sample_frames; ++i) {
    const auto value = int16_t(uint16_t((first_sample + i) & 0xFFFF));
    samples[2 * i] = value;
    samples[2 * i + 1] = value;
  }
}

// These are the three RGB formats EnableVideoInput accepts. StreamLoop compares the result with
// the card's ColourSpace to decide whether to report a colour-space change.
bool IsRgb(BMDPixelFormat format) {
  return format == bmdFormat10BitRGB || format == bmdFormat8BitARGB || format == bmdFormat8BitBGRA;
}

}  // namespace

// The lock is dropped before joining because StreamLoop must take mutex_ again to see stop_thread_
// and leave. A thread cannot join itself, which is why it is detached instead.
Card::~Card() {
  std::unique_lock lock(mutex_);
  stop_thread_ = true;
  wake_.notify_all();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // released from its own callback: the loop ends without touching the card
    } else {
      std::thread ending = std::move(thread_);
      lock.unlock();
      ending.join();
      lock.lock();
    }
  }
  // Undoes the count SetCallback made when this callback was set.
  if (callback_) {
    counters().callbacks_set.fetch_sub(1);
    callback_->Release();
    callback_ = nullptr;
  }
}

// IUnknown and IDeckLink are always available. The input and attribute interfaces depend on the
// card's fault flags. Each success adds one reference, and a failure leaves *ppv null.
STDMETHODIMP Card::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDeckLink) {
    *ppv = static_cast<IDeckLink*>(this);
  } else if (riid == IID_IDeckLinkInput && config_.has_input) {
    *ppv = static_cast<IDeckLinkInput*>(this);
  } else if (riid == IID_IDeckLinkAttributes && config_.has_attributes) {
    *ppv = static_cast<IDeckLinkAttributes*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRefImpl();
  return S_OK;
}

// Every simulated card reports the same model name; only the display name comes from CardConfig.
STDMETHODIMP Card::GetModelName(BSTR* modelName) {
  if (!modelName) return E_POINTER;
  *modelName = SysAllocString(u"DeckLink Simulator");
  return *modelName ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP Card::GetDisplayName(BSTR* displayName) {
  if (!displayName) return E_POINTER;
  *displayName = nullptr;
  if (config_.name.empty()) return E_FAIL;
  *displayName = SysAllocString(config_.name.c_str());
  return *displayName ? S_OK : E_OUTOFMEMORY;
}

// Each call gives a new iterator over StandardModes, whatever signal the card carries.
STDMETHODIMP Card::GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) {
  if (!iterator) return E_POINTER;
  *iterator = new DisplayModeIterator();
  return S_OK;
}

// No preview on this platform: a callback is accepted and never called.
STDMETHODIMP Card::SetScreenPreviewCallback(IDeckLinkScreenPreviewCallback* /*previewCallback*/) {
  return S_OK;
}

// Checks run in this order: injected fault, running stream, standard mode, one of five pixel
// formats, detection support. The mode need not match the signal. If it differs and no detection
// report switches it, frames arrive flagged bmdFrameHasNoInputSource.
STDMETHODIMP Card::EnableVideoInput(BMDDisplayMode displayMode, BMDPixelFormat pixelFormat,
                                    BMDVideoInputFlags flags) {
  std::lock_guard lock(mutex_);
  if (config_.fail_enable_video) return E_FAIL;
  if (streaming_) return E_ACCESSDENIED;
  if (!FindStandardMode(displayMode)) return E_INVALIDARG;
  switch (pixelFormat) {
    case bmdFormat8BitYUV:
    case bmdFormat10BitYUV:
    case bmdFormat8BitARGB:
    case bmdFormat8BitBGRA:
    case bmdFormat10BitRGB:
      break;
    default:
      return E_INVALIDARG;
  }
  if ((flags & bmdVideoInputEnableFormatDetection) && !config_.supports_format_detection) return E_INVALIDARG;
  video_enabled_ = true;
  video_mode_ = displayMode;
  pixel_format_ = pixelFormat;
  video_flags_ = flags;
  return S_OK;
}

STDMETHODIMP Card::DisableVideoInput() {
  std::lock_guard lock(mutex_);
  if (streaming_) return E_ACCESSDENIED;
  video_enabled_ = false;
  return S_OK;
}

// Accepts only 48 kHz, 16-bit, 2 channels, so audio_channels_ is always 2 after a success.
STDMETHODIMP Card::EnableAudioInput(BMDAudioSampleRate sampleRate, BMDAudioSampleType sampleType,
                                    unsigned int channelCount) {
  std::lock_guard lock(mutex_);
  if (config_.fail_enable_audio) return E_FAIL;
  if (streaming_) return E_ACCESSDENIED;
  if (sampleRate != bmdAudioSampleRate48kHz || sampleType != bmdAudioSampleType16bitInteger ||
      channelCount != 2) {
    // This platform's cards deliver 16-bit stereo only.
    return E_INVALIDARG;
  }
  audio_enabled_ = true;
  audio_channels_ = channelCount;
  return S_OK;
}

STDMETHODIMP Card::DisableAudioInput() {
  std::lock_guard lock(mutex_);
  if (streaming_) return E_ACCESSDENIED;
  audio_enabled_ = false;
  return S_OK;
}

// At least one of video or audio must be enabled. The settings are not copied here: StreamLoop
// reads them under mutex_ on every tick.
STDMETHODIMP Card::StartStreams() {
  std::unique_lock lock(mutex_);
  if (config_.fail_start_streams) return E_FAIL;
  if (streaming_) return E_ACCESSDENIED;
  if (!video_enabled_ && !audio_enabled_) return E_FAIL;
  // After a stream stopped from its own callback, thread_ is still joinable. It is joined with the
  // lock released. The state is then checked again, since another caller may have started a stream
  // meanwhile.
  if (thread_.joinable()) {
    // A thread that stopped itself from its callback: it is on its way out.
    if (thread_.get_id() == std::this_thread::get_id()) return E_ACCESSDENIED;
    std::thread ending = std::move(thread_);
    lock.unlock();
    ending.join();
    lock.lock();
    if (streaming_ || thread_.joinable()) return E_ACCESSDENIED;
  }
  stop_thread_ = false;
  streaming_ = true;
  counters().streams_started.fetch_add(1);
  counters().streaming_threads.fetch_add(1);
  AddRefImpl();  // the stream thread keeps the card alive until it ends
  // The thread's lambda drops the counter and the card reference only after StreamLoop returns.
  // The last reference to the card may therefore be released on this thread.
  thread_ = std::thread([this] {
    StreamLoop();
    counters().streaming_threads.fetch_sub(1);
    ReleaseImpl();
  });
  return S_OK;
}

// The caller holds the lock, and it is held again on return. On the stream thread itself, only the
// flag is set: the loop leaves once the callback returns, and thread_ stays joinable for
// StartStreams or the destructor.
void Card::EndStreamThread(std::unique_lock<std::mutex>& lock) {
  stop_thread_ = true;
  wake_.notify_all();
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  std::thread ending = std::move(thread_);
  lock.unlock();
  ending.join();
  lock.lock();
}

// streams_stopped counts only the call that turns streaming_ off. Later calls still join any
// remaining thread but report E_ACCESSDENIED.
STDMETHODIMP Card::StopStreams() {
  std::unique_lock lock(mutex_);
  if (!streaming_) {
    // Stopped from its own callback: the caller still waits until that thread has ended.
    EndStreamThread(lock);
    return E_ACCESSDENIED;
  }
  streaming_ = false;
  counters().streams_stopped.fetch_add(1);
  EndStreamThread(lock);
  return S_OK;
}

STDMETHODIMP Card::PauseStreams() {
  return E_NOTIMPL;
}

STDMETHODIMP Card::FlushStreams() {
  return S_OK;
}

// The new callback gets its reference before it is stored. The old one is released outside mutex_,
// so whatever runs in that Release does not run under the card's lock. callbacks_set changes only
// between none and some: replacing one callback with another leaves it unchanged.
STDMETHODIMP Card::SetCallback(IDeckLinkInputCallback* theCallback) {
  IDeckLinkInputCallback* old = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (theCallback) theCallback->AddRef();
    old = callback_;
    callback_ = theCallback;
    if (!old && theCallback) counters().callbacks_set.fetch_add(1);
    if (old && !theCallback) counters().callbacks_set.fetch_sub(1);
  }
  if (old) old->Release();
  return S_OK;
}

// Format detection is the only flag answered; any other ID gives E_INVALIDARG.
STDMETHODIMP Card::GetFlag(BMDDeckLinkAttributeID cfgID, BOOL* value) {
  if (!value) return E_POINTER;
  if (cfgID != BMDDeckLinkSupportsInputFormatDetection) return E_INVALIDARG;
  *value = config_.supports_format_detection ? TRUE : FALSE;
  return S_OK;
}

// Maximum audio channels is the only integer answered, and it matches the 2-channel limit of
// EnableAudioInput.
STDMETHODIMP Card::GetInt(BMDDeckLinkAttributeID cfgID, int64_t* value) {
  if (!value) return E_POINTER;
  if (cfgID != BMDDeckLinkMaximumAudioChannels) return E_INVALIDARG;
  *value = 2;
  return S_OK;
}

// The loop holds mutex_ except while waiting and while calling the application. signal is null
// when the card has no signal (bmdModeUnknown).
void Card::StreamLoop() {
  std::unique_lock lock(mutex_);
  const DisplayModeInfo* signal = FindStandardMode(config_.signal);
  const DisplayModeInfo* current = FindStandardMode(video_mode_);
  // When video_mode_ is no standard mode, NTSC timing gives audio packets and stream times a frame
  // length.
  if (!current) current = FindStandardMode(bmdModeNTSC);
  bool reported = false;
  int64_t index = 0;
  int64_t samples = 0;
  auto next_tick = std::chrono::steady_clock::now();
  while (!stop_thread_) {
    // index counts every tick, dropped frames and empty ticks included. After callback_limit ticks
    // the loop just waits for a stop.
    if (config_.callback_limit > 0 && index >= config_.callback_limit) {
      wake_.wait(lock, [&] { return stop_thread_; });
      break;
    }
    // next_tick advances from the previous deadline, not from now, so late wakeups do not add up.
    // wait_until returns true only when a stop was requested.
    next_tick += config_.callback_interval;
    if (wake_.wait_until(lock, next_tick, [&] { return stop_thread_; })) break;

    // A referenced copy keeps the callback alive through the call, even if SetCallback replaces it
    // meanwhile.
    com::ComPtr<IDeckLinkInputCallback> callback(callback_);
    const bool detect = (video_flags_ & bmdVideoInputEnableFormatDetection) != 0;
    const BMDPixelFormat format = pixel_format_;
    const bool video = video_enabled_;
    const bool audio = audio_enabled_ && config_.audio_signal;

    // Reported at most once per StartStreams. With PAL enabled in 8BitYUV and an RGB444 1080p25
    // signal, both event bits are set and current becomes 1080p25. Frames that follow are then
    // valid, timed in that mode.
    if (video && detect && signal && !reported) {
      BMDVideoInputFormatChangedEvents events = 0;
      if (signal->mode != current->mode) events |= bmdVideoInputDisplayModeChanged;
      if ((config_.colour == ColourSpace::RGB444) != IsRgb(format)) events |= bmdVideoInputColorspaceChanged;
      reported = true;
      if (events) {
        current = signal;
        const BMDDetectedVideoInputFormatFlags flags = config_.colour == ColourSpace::RGB444
                                                           ? bmdDetectedVideoInputRGB444
                                                           : bmdDetectedVideoInputYCbCr422;
        com::ComPtr<IDeckLinkDisplayMode> mode;
        mode.Attach(new DisplayMode(*signal));
        counters().format_changes.fetch_add(1);
        lock.unlock();
        if (callback) callback->VideoInputFormatChanged(events, mode.Get(), flags);
        lock.lock();
        // The callback may have stopped the stream; no frame follows in that case.
        if (stop_thread_) break;
      }
    }

    // Stream times count ticks in current's units, so with 1080p25 tick 3 is 3000 at scale 25000.
    const BMDTimeValue time = index * current->frame_duration;
    com::ComPtr<VideoInputFrame> frame;
    // With drop_every 3, ticks 2, 5, 8 (the 3rd, 6th, 9th frames) get no frame. Their audio still
    // goes out and their time still passes.
    const bool dropped = config_.drop_every > 0 && (index + 1) % config_.drop_every == 0;
    if (video && !dropped) {
      // Only a frame whose mode matches the signal is filled. Otherwise its flags report no input
      // source.
      const bool valid = signal && signal->mode == current->mode;
      frame.Attach(new VideoInputFrame(current->width, current->height, format,
                                       valid ? bmdFrameFlagDefault : bmdFrameHasNoInputSource, time,
                                       current->frame_duration, current->time_scale));
      if (valid) {
        const VideoFill& fill = config_.video_fill ? config_.video_fill : VideoFill(DefaultVideoFill);
        fill(frame->bytes(), frame->GetRowBytes(), current->width, current->height, format, index);
      }
    }
    com::ComPtr<AudioInputPacket> packet;
    // The end is computed from the total rather than per packet, so rounding never drifts. With
    // NTSC the first packet holds 48048000/30000 = 1601 sample frames and the second 3203 - 1601 =
    // 1602. 1080p25 gives 1920 every time.
    const int64_t samples_end =
        (index + 1) * current->frame_duration * bmdAudioSampleRate48kHz / current->time_scale;
    if (audio) {
      packet.Attach(new AudioInputPacket(long(samples_end - samples), audio_channels_, samples,
                                         bmdAudioSampleRate48kHz));
      const AudioFill& fill = config_.audio_fill ? config_.audio_fill : AudioFill(DefaultAudioFill);
      fill(packet->samples(), packet->GetSampleFrameCount(), samples);
    }
    // The sample count advances even when no packet is made, keeping audio times tied to stream
    // times.
    samples = samples_end;
    ++index;
    // A tick with neither frame nor packet makes no callback and is not counted.
    if (!frame && !packet) continue;

    // Counted whether or not an application callback is set.
    counters().callbacks.fetch_add(1);
    lock.unlock();
    if (callback) callback->VideoInputFrameArrived(frame.Get(), packet.Get());
    // Frame, packet and callback are released before the lock is taken again, so their Release
    // runs without mutex_.
    frame = nullptr;
    packet = nullptr;
    callback = nullptr;
    lock.lock();
  }
}

}  // namespace decklink::sim
