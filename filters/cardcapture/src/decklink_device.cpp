/*
 * Wraps one capture card for the filter. BindDevice fetches the card's input interface, its
 * format-detection flag and its display name, and it must run first because every later call
 * checks `input_`. ProbeModes streams briefly in `kProbeMode` with format detection on, then
 * collects the detected modes in `modes_`. StartCapture enables the chosen mode, after which the
 * driver's callbacks copy each frame and audio packet into a FrameRecord and push it to the pins.
 * The callbacks and the control calls share the atomic flags; `lock_` serialises per-frame state
 * and `modes_lock_` guards the mode list.
 */
#include "decklink_device.h"

#include <imagelib/image_library.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "audio_output_pin.h"
#include "video_output_pin.h"

namespace cardcapture {
namespace {

// Every driver time is requested in units of 1/10,000,000 second. For example, a 40 ms frame comes
// back as a duration of 400000.
constexpr BMDTimeScale kReferenceScale = 10000000;
constexpr BMDDisplayMode kProbeMode = bmdModeNTSC;  // the mode the probe listens with
// These are sentinels, negative so that no real positive timestamp matches them. `kNoCarry` is
// used only for `first_probe_audio_time_`, to mean that no probe audio has been seen.
constexpr int64_t kNoTime = -1;
constexpr int64_t kNoCarry = -2;
constexpr long kBytesPerSampleFrame = 4;  // 2 channels of 16 bits

// These messages are printed to stdout by both ProbeModes and StartCapture when the card refuses
// the video mode, the audio mode or the stream start.
const char kVideoModeFailed[] =
    "This application was unable to select the chosen video mode. Perhaps, the selected device is currently "
    "in-use.";
const char kAudioModeFailed[] =
    "This application was unable to select the chosen audio mode. Perhaps, the selected device is currently "
    "in-use.";
const char kStartFailed[] =
    "This application was unable to start the capture. Perhaps, the selected device is currently in-use.";

// The flush makes the message appear at once, even when stdout is buffered.
void Print(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// A record that owns a copy of `size` bytes; null when memory runs out (the frame is dropped).
FrameRecord* CopyRecord(const void* bytes, size_t size, int64_t start, int64_t stop) {
  // With nothrow, an allocation failure yields null instead of an exception on the driver's
  // callback thread.
  auto* record = new (std::nothrow) FrameRecord;
  if (!record) return nullptr;
  // A zero-size copy still gets a one-byte buffer, so an owned record never has null data; its
  // size stays 0 and nothing is copied.
  record->data = new (std::nothrow) uint8_t[size ? size : 1];
  if (!record->data) {
    delete record;
    return nullptr;
  }
  record->owned = true;
  if (size) std::memcpy(record->data, bytes, size);
  record->size = int32_t(size);
  record->start = start;
  record->stop = stop;
  return record;
}

// The frame rate is scale divided by duration: a duration of 1001 at a scale of 30000 gives about
// 29.97. If GetFrameRate fails or reports a zero duration, frameRate keeps its default.
void FillGeometry(IDeckLinkDisplayMode* mode, ModeRecord& record) {
  record.width = int32_t(mode->GetWidth());
  record.height = int32_t(mode->GetHeight());
  BMDTimeValue duration = 0;
  BMDTimeScale scale = 0;
  if (SUCCEEDED(mode->GetFrameRate(&duration, &scale)) && duration > 0) {
    record.frameRate = double(scale) / double(duration);
  }
}

}  // namespace

// `input_` stays null until BindDevice, so HasInput is false until then.
DeckLinkDevice::DeckLinkDevice(IDeckLink* card) : card_(card) {}

// SysFreeString accepts null, so a device whose name was never set is destroyed without trouble.
DeckLinkDevice::~DeckLinkDevice() {
  SysFreeString(name_);
}

// The pins and the filter are kept as raw pointers for the callbacks. If the card has no input
// interface, this returns false, and ProbeModes, StartCapture, StopCapture and Shutdown then do
// nothing.
bool DeckLinkDevice::BindDevice(CVideoOutputPin* video_pin, IBaseFilter* filter, CAudioOutputPin* audio_pin) {
  video_pin_ = video_pin;
  filter_ = filter;
  audio_pin_ = audio_pin;
  if (FAILED(card_->QueryInterface(IID_IDeckLinkInput, reinterpret_cast<void**>(input_.GetAddressOf())))) {
    input_ = nullptr;
    return false;
  }
  com::ComPtr<IDeckLinkAttributes> attributes;
  BOOL detection = FALSE;
  if (SUCCEEDED(card_->QueryInterface(IID_IDeckLinkAttributes,
                                      reinterpret_cast<void**>(attributes.GetAddressOf()))) &&
      attributes && SUCCEEDED(attributes->GetFlag(BMDDeckLinkSupportsInputFormatDetection, &detection))) {
    format_detection_ = detection != FALSE;
  }
  // If the name query fails or returns null, a fixed fallback name is used.
  if (FAILED(card_->GetDisplayName(&name_)) || !name_) {
    SysFreeString(name_);
    name_ = SysAllocString(u"DeckLink");
  }
  return true;
}

// Returns true whenever an input exists, even if no mode was found or capture was already running.
// It returns false only without an input or when enabling or starting the streams fails. It forces
// `format_detection_` on, so every later StartCapture also enables detection.
bool DeckLinkDevice::ProbeModes() {
  // Probing needs the input to itself: a card that captures keeps the modes it has.
  if (!input_ || capturing_.load()) return input_ != nullptr;
  {
    CAutoLock lock(&modes_lock_);
    modes_.clear();
  }
  probe_mode_.store(true);
  format_detection_ = true;
  {
    // These fields are reset under the callbacks' lock because ProbeFrameArrived reads and writes
    // them under that lock.
    CAutoLock lock(&lock_);
    first_probe_audio_time_ = kNoCarry;
    no_signal_frames_ = 0;
  }
  no_signal_.store(false);
  input_->SetScreenPreviewCallback(nullptr);
  // The callback is installed before the streams start, so that VideoInputFormatChanged records
  // the mode of a signal that differs from `kProbeMode`.
  input_->SetCallback(this);
  if (FAILED(input_->EnableVideoInput(kProbeMode, bmdFormat8BitYUV, bmdVideoInputEnableFormatDetection))) {
    Print(kVideoModeFailed);
    input_->SetCallback(nullptr);
    probe_mode_.store(false);
    return false;
  }
  // The audio format is 48 kHz, 16-bit stereo, which matches `kBytesPerSampleFrame` of 4.
  if (FAILED(input_->EnableAudioInput(bmdAudioSampleRate48kHz, bmdAudioSampleType16bitInteger, 2))) {
    Print(kAudioModeFailed);
    input_->DisableVideoInput();
    input_->SetCallback(nullptr);
    probe_mode_.store(false);
    return false;
  }
  // These flags are cleared before StartStreams, so only callbacks from this run can set them.
  mode_detected_.store(false);
  audio_seen_.store(false);
  probing_.store(true);
  if (FAILED(input_->StartStreams())) {
    Print(kStartFailed);
    input_->SetCallback(nullptr);
    input_->DisableVideoInput();
    input_->DisableAudioInput();
    probing_.store(false);
    probe_mode_.store(false);
    return false;
  }
  // Polls every 100 ms until both a mode and audio are seen, or no signal is reported, or the
  // limit passes. With a 5000 ms limit that is at most 50 sleeps. Video without audio therefore
  // waits the full limit.
  for (DWORD waited = 0;
       !(mode_detected_.load() && audio_seen_.load()) && !no_signal_.load() && waited < kProbeLimitMs;
       waited += 100) {
    Sleep(100);
  }
  // Without a detection, any partial list is emptied so that ModeCount reports 0.
  if (!mode_detected_.load()) {
    CAutoLock lock(&modes_lock_);
    modes_.clear();
  }
  input_->StopStreams();
  input_->SetCallback(nullptr);
  input_->DisableVideoInput();
  input_->DisableAudioInput();
  input_->FlushStreams();
  Sleep(100);
  probing_.store(false);
  probe_mode_.store(false);
  return true;
}

// Sets `pause_mark_` to 2, the mark under which HandleFrame delivers even while the filter is
// paused. `capturing_` is set only after StartStreams succeeds; until then HandleFrame returns
// before touching the pins.
bool DeckLinkDevice::StartCapture(const ModeRecord& mode) {
  if (!input_) return false;
  // Streams that a Stop asked to end but no callback has ended yet are stopped here, or the card
  // would refuse the new input settings.
  if (capturing_.load()) Shutdown();
  // The lock is taken only after Shutdown returns, because Shutdown's StopStreams waits for the
  // callback thread, and that thread may be waiting on this same lock.
  CAutoLock lock(&lock_);
  video_running_time_ = kNoTime;
  last_audio_time_ = kNoTime;
  probe_mode_.store(false);
  pause_mark_.store(2);
  // The RGB buffer is released here; HandleVideo reallocates it on the first frame that needs it.
  conversion_.clear();
  conversion_.shrink_to_fit();
  input_->SetCallback(this);
  if (FAILED(input_->EnableVideoInput(mode.displayMode, mode.pixelFormat,
                                      format_detection_ ? bmdVideoInputEnableFormatDetection : 0))) {
    Print(kVideoModeFailed);
    return false;
  }
  if (FAILED(input_->EnableAudioInput(bmdAudioSampleRate48kHz, bmdAudioSampleType16bitInteger, 2))) {
    Print(kAudioModeFailed);
    return false;
  }
  if (FAILED(input_->StartStreams())) {
    Print(kStartFailed);
    return false;
  }
  capturing_.store(true);
  stop_request_.store(false);
  return true;
}

// Runs under `lock_`, either from Shutdown or from HandleFrame inside the callback once
// `stop_request_` is set. Mark 0 ends any pause handling.
void DeckLinkDevice::StopCapture() {
  pause_mark_.store(0);
  if (input_) {
    input_->StopStreams();
    input_->SetScreenPreviewCallback(nullptr);
    input_->SetCallback(nullptr);
    input_->DisableVideoInput();
    input_->DisableAudioInput();
    input_->FlushStreams();
    conversion_.clear();
    conversion_.shrink_to_fit();
  }
  capturing_.store(false);
}

void DeckLinkDevice::Shutdown() {
  if (!input_) return;
  // The flag is set before the streams stop. A callback that gets the lock first then runs
  // StopCapture instead of delivering.
  stop_request_.store(true);
  // Joins the callback thread: the device lock must not be held here.
  input_->StopStreams();
  CAutoLock lock(&lock_);
  StopCapture();
}

size_t DeckLinkDevice::ModeCount() {
  CAutoLock lock(&modes_lock_);
  return modes_.size();
}

// Fails for an index past the end or when CopyTo fails. Callers receive a copy and never a
// reference into `modes_`.
bool DeckLinkDevice::CopyMode(size_t index, ModeRecord& out) {
  CAutoLock lock(&modes_lock_);
  return index < modes_.size() && modes_[index].CopyTo(out);
}

// IUnknown and both callback IIDs get the same interface pointer, with a reference added only on
// success.
STDMETHODIMP DeckLinkDevice::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDeckLinkInputCallback || riid == IID_IDeckLinkInputCallback_v7) {
    *ppv = static_cast<IDeckLinkInputCallback*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) DeckLinkDevice::AddRef() {
  // fetch_add returns the previous count, so adding 1 gives the new one: starting from the initial
  // 1, the first AddRef returns 2.
  return ULONG(refs_.fetch_add(1) + 1);
}

// The object deletes itself when the count reaches 0. The destructor is protected, so Release is
// the only way to destroy it.
STDMETHODIMP_(ULONG) DeckLinkDevice::Release() {
  const LONG left = refs_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return ULONG(left);
}

// Runs whenever format detection is on, during capture too, and appends a record for each event
// without removing duplicates. The pixel format is 10-bit YUV unless a colour-space change reports
// RGB444. `mode_detected_` is set even when the name query fails and no record is added.
STDMETHODIMP DeckLinkDevice::VideoInputFormatChanged(BMDVideoInputFormatChangedEvents events,
                                                     IDeckLinkDisplayMode* mode,
                                                     BMDDetectedVideoInputFormatFlags flags) {
  if (!mode) return S_OK;
  ModeRecord record;
  if (SUCCEEDED(mode->GetName(&record.name)) && record.name) {
    record.displayMode = mode->GetDisplayMode();
    record.pixelFormat = bmdFormat10BitYUV;
    if (events & bmdVideoInputColorspaceChanged) {
      Print("Input color space changed to ");
      if (flags & bmdDetectedVideoInputRGB444) {
        Print("RGB444\n");
        record.pixelFormat = bmdFormat10BitRGB;
      } else if (flags & bmdDetectedVideoInputYCbCr422) {
        Print("YCbCr422\n");
      }
    }
    if (events & bmdVideoInputDisplayModeChanged) {
      // Copies at most 255 UTF-16 units, replacing each non-ASCII unit with '?'. The zero-filled
      // array keeps a terminator.
      char name[256] = {};
      for (size_t i = 0; i + 1 < sizeof(name) && record.name[i]; ++i) {
        name[i] = record.name[i] < 0x80 ? char(record.name[i]) : '?';
      }
      std::printf("Input display mode changed to: %s\n", name);
      std::fflush(stdout);
    }
    FillGeometry(mode, record);
    CAutoLock lock(&modes_lock_);
    modes_.push_back(std::move(record));
  }
  mode_detected_.store(true);
  return S_OK;
}

STDMETHODIMP DeckLinkDevice::VideoInputFrameArrived(IDeckLinkVideoInputFrame* video,
                                                    IDeckLinkAudioInputPacket* audio) {
  // Every callback holds `lock_`, so probe counters, timestamps and pin pushes handle one frame at
  // a time and never overlap StartCapture or StopCapture.
  CAutoLock lock(&lock_);
  if (probe_mode_.load()) {
    ProbeFrameArrived(video, audio);
  } else {
    HandleFrame(video, audio);
  }
  return S_OK;
}

void DeckLinkDevice::ProbeFrameArrived(IDeckLinkVideoInputFrame* video, IDeckLinkAudioInputPacket* audio) {
  // A signal in the very mode the probe listens with raises no format change: a valid frame
  // before any change says the signal is that mode.
  if (video && !mode_detected_.load()) {
    // `no_signal_frames_` counts only consecutive frames flagged as having no input. After 10 such
    // frames, `no_signal_` ends ProbeModes' wait early.
    if (!(video->GetFlags() & bmdFrameHasNoInputSource)) {
      no_signal_frames_ = 0;
      AddProbedMode();
    } else if (++no_signal_frames_ >= kNoSignalFrames) {
      no_signal_.store(true);
    }
  }
  // Only the first packet with a positive time is taken, once per probe; a packet time of 0 is
  // ignored and not counted as audio.
  if (audio && first_probe_audio_time_ == kNoCarry) {
    BMDTimeValue t = 0;
    if (SUCCEEDED(audio->GetPacketTime(&t, kReferenceScale)) && t > 0) {
      first_probe_audio_time_ = t;
      if (audio_pin_) audio_pin_->SetFirstAudioTime(t);
      audio_seen_.store(true);
    }
  }
}

// Walks the card's display modes to find `kProbeMode`. If its name cannot be read, it returns
// without setting `mode_detected_`, so the next valid frame tries again.
void DeckLinkDevice::AddProbedMode() {
  com::ComPtr<IDeckLinkDisplayModeIterator> iterator;
  if (FAILED(input_->GetDisplayModeIterator(iterator.GetAddressOf())) || !iterator) return;
  com::ComPtr<IDeckLinkDisplayMode> mode;
  while (iterator->Next(mode.ReleaseAndGetAddressOf()) == S_OK && mode) {
    if (mode->GetDisplayMode() != kProbeMode) continue;
    ModeRecord record;
    if (FAILED(mode->GetName(&record.name)) || !record.name) return;
    record.displayMode = kProbeMode;
    record.pixelFormat = bmdFormat10BitYUV;
    FillGeometry(mode.Get(), record);
    {
      CAutoLock lock(&modes_lock_);
      modes_.push_back(std::move(record));
    }
    mode_detected_.store(true);
    return;
  }
}

void DeckLinkDevice::HandleFrame(IDeckLinkVideoInputFrame* video, IDeckLinkAudioInputPacket* audio) {
  // A stop requested by Shutdown is carried out from inside the callback, and the frame is
  // dropped.
  if (stop_request_.load()) {
    StopCapture();
    return;
  }
  FILTER_STATE state = State_Running;
  // Frames are dropped only when the filter is not running and the mark is 1, which Pause sets
  // while Running and Run changes to 2. After StartCapture (mark 2), paused frames are still
  // delivered. A failed GetState counts as Running.
  if (filter_ && SUCCEEDED(filter_->GetState(100, &state)) && state != State_Running &&
      pause_mark_.load() == 1) {
    return;
  }
  if (!capturing_.load()) return;
  if (video && video_pin_) HandleVideo(video);
  if (audio && audio_pin_) HandleAudio(audio);
}

// Timestamps come from a running clock: the first frame's stream time is the origin, each record
// spans [running, running + d], and the clock then advances by d. Delivered frames therefore stay
// contiguous at 25 fps (0, 400000, 800000, ...).
void DeckLinkDevice::HandleVideo(IDeckLinkVideoInputFrame* video) {
  void* bytes = nullptr;
  if (FAILED(video->GetBytes(&bytes)) || !bytes) return;
  const long row_bytes = video->GetRowBytes();
  const long height = video->GetHeight();
  const long width = video->GetWidth();
  const BMDPixelFormat format = video->GetPixelFormat();
  BMDTimeValue t = 0, d = 0;
  if (FAILED(video->GetStreamTime(&t, &d, kReferenceScale))) return;
  if (video_running_time_ == kNoTime) video_running_time_ = t;

  const int64_t start = video_running_time_;
  FrameRecord* record = nullptr;
  // Converts only when the pin's header asks for BI_RGB and the card sends 8-bit YUV. The source
  // stride is taken as width*2, and the buffer holds width*height*3 bytes (6,220,800 at
  // 1920x1080). Otherwise the raw frame is copied, row_bytes*height bytes.
  if (video_pin_->Header().biCompression == BI_RGB && format == bmdFormat8BitYUV) {
    // The pin offers bottom-up RGB: convert and turn the picture upside down.
    const size_t size = size_t(width) * size_t(height) * 3;
    // The buffer is reallocated only when the frame size changes. If allocation fails, the frame
    // is dropped before the running time advances.
    if (conversion_.size() != size) {
      try {
        conversion_.assign(size, 0);
      } catch (const std::bad_alloc&) {
        return;
      }
    }
    imagelib::ConvertUyvyToBgr24(static_cast<const uint8_t*>(bytes), int32_t(width * 2),
                                    conversion_.data(), int32_t(width * 3), int32_t(width), int32_t(height));
    imagelib::ImageMirror8uC3(conversion_.data(), int32_t(width * 3), int32_t(width), int32_t(height), 0);
    record = CopyRecord(conversion_.data(), size, start, start + d);
  } else {
    record = CopyRecord(bytes, size_t(row_bytes) * size_t(height), start, start + d);
  }
  video_running_time_ += d;
  if (record) video_pin_->PushFrame(record);
}

void DeckLinkDevice::HandleAudio(IDeckLinkAudioInputPacket* audio) {
  BMDTimeValue t = 0;
  if (FAILED(audio->GetPacketTime(&t, kReferenceScale))) return;
  if (last_audio_time_ < 0) last_audio_time_ = t;
  void* bytes = nullptr;
  if (FAILED(audio->GetBytes(&bytes)) || !bytes) return;
  const long frames = audio->GetSampleFrameCount();
  if (frames <= 0) return;
  // The packet lasts as long as its samples play.
  const int64_t duration = int64_t(frames) * kReferenceScale / 48000;
  FrameRecord* record = CopyRecord(bytes, size_t(frames) * kBytesPerSampleFrame, t, t + duration);
  last_audio_time_ = t;
  if (record) audio_pin_->PushAudioPacket(record);
}

// Returns an empty vector when the iterator cannot be created or when no card is found.
std::vector<com::ComPtr<DeckLinkDevice>> EnumerateDevices(CVideoOutputPin* video_pin, IBaseFilter* filter,
                                                          CAudioOutputPin* audio_pin) {
  std::vector<com::ComPtr<DeckLinkDevice>> devices;
  com::ComPtr<IDeckLinkIterator> iterator;
  if (FAILED(CoCreateInstance(CLSID_CDeckLinkIterator, nullptr, CLSCTX_ALL, IID_IDeckLinkIterator,
                              reinterpret_cast<void**>(iterator.GetAddressOf()))) ||
      !iterator) {
    std::fputs("A DeckLink iterator could not be created.  The DeckLink drivers may not be installed.\n",
               stderr);
    return devices;
  }
  com::ComPtr<IDeckLink> card;
  while (iterator->Next(card.ReleaseAndGetAddressOf()) == S_OK && card) {
    com::ComPtr<DeckLinkDevice> device;
    // Attach takes over the initial reference that `refs_` starts with. BindDevice's result is not
    // checked, so a card without an input is still listed, with HasInput false.
    device.Attach(new DeckLinkDevice(card.Get()));
    device->BindDevice(video_pin, filter, audio_pin);
    devices.push_back(device);
  }
  return devices;
}

}  // namespace cardcapture
