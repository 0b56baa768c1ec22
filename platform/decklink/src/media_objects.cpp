// Display modes, captured video frames and audio packets of the simulated driver.
#include <algorithm>

#include "sim_objects.h"

namespace decklink::sim {

// Each entry is mode, name, width, height, frame duration, time scale. NTSC's 1001/30000 is about
// 29.97 frames a second. The table lives for the whole process, so pointers into it stay valid.
const std::vector<DisplayModeInfo>& StandardModes() {
  static const std::vector<DisplayModeInfo> modes = {
      {bmdModeNTSC, u"NTSC", 720, 486, 1001, 30000},
      {bmdModePAL, u"PAL", 720, 576, 1000, 25000},
      {bmdModeHD720p50, u"720p50", 1280, 720, 1000, 50000},
      {bmdModeHD1080i50, u"1080i50", 1920, 1080, 1000, 25000},
      {bmdModeHD1080p25, u"1080p25", 1920, 1080, 1000, 25000},
      {bmdModeHD1080p30, u"1080p30", 1920, 1080, 1000, 30000},
  };
  return modes;
}

// Returns null for any mode outside the table, bmdModeUnknown included.
const DisplayModeInfo* FindStandardMode(BMDDisplayMode mode) {
  const auto& modes = StandardModes();
  auto it =
      std::find_if(modes.begin(), modes.end(), [&](const DisplayModeInfo& m) { return m.mode == mode; });
  return it == modes.end() ? nullptr : &*it;
}

STDMETHODIMP DisplayMode::QueryInterface(REFIID riid, void** ppv) {
  return QueryOne<IDeckLinkDisplayMode>(this, riid, ppv);
}

STDMETHODIMP DisplayMode::GetName(BSTR* name) {
  if (!name) return E_POINTER;
  *name = SysAllocString(info_.name.c_str());
  return *name ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP DisplayMode::GetFrameRate(BMDTimeValue* frameDuration, BMDTimeScale* timeScale) {
  if (!frameDuration || !timeScale) return E_POINTER;
  *frameDuration = info_.frame_duration;
  *timeScale = info_.time_scale;
  return S_OK;
}

// 1080i50 and PAL are upper field first, NTSC lower field first, and the others progressive.
STDMETHODIMP_(BMDFieldDominance) DisplayMode::GetFieldDominance() {
  return info_.mode == bmdModeHD1080i50 || info_.mode == bmdModePAL ? bmdUpperFieldFirst
         : info_.mode == bmdModeNTSC                                ? bmdLowerFieldFirst
                                                                    : bmdProgressiveFrame;
}

STDMETHODIMP DisplayModeIterator::QueryInterface(REFIID riid, void** ppv) {
  return QueryOne<IDeckLinkDisplayModeIterator>(this, riid, ppv);
}

// Returns S_FALSE with a null output once every standard mode has been handed out.
STDMETHODIMP DisplayModeIterator::Next(IDeckLinkDisplayMode** deckLinkDisplayMode) {
  if (!deckLinkDisplayMode) return E_POINTER;
  *deckLinkDisplayMode = nullptr;
  const auto& modes = StandardModes();
  if (next_ >= modes.size()) return S_FALSE;
  *deckLinkDisplayMode = new DisplayMode(modes[next_++]);
  return S_OK;
}

// For example, with width 1920: 8BitYUV gives 3840 bytes. 10BitYUV packs 48 pixels into 128 bytes,
// giving 40 * 128 = 5120. 10BitRGB packs 64 into 256, giving 30 * 256 = 7680. Every other format
// gets 4 bytes a pixel.
long VideoInputFrame::RowBytes(long width, BMDPixelFormat format) {
  switch (format) {
    case bmdFormat8BitYUV:
      return width * 2;
    case bmdFormat10BitYUV:
      return (width + 47) / 48 * 128;
    case bmdFormat10BitRGB:
      return (width + 63) / 64 * 256;
    default:
      return width * 4;
  }
}

// The buffer is row_bytes * height bytes, computed in size_t. 1080 rows of 10BitRGB need 8294400
// bytes.
VideoInputFrame::VideoInputFrame(long width, long height, BMDPixelFormat format, BMDFrameFlags flags,
                                 BMDTimeValue time, BMDTimeValue duration, BMDTimeScale scale)
    : width_(width),
      height_(height),
      row_bytes_(RowBytes(width, format)),
      format_(format),
      flags_(flags),
      time_(time),
      duration_(duration),
      scale_(scale),
      bytes_(size_t(row_bytes_) * size_t(height)) {}

STDMETHODIMP VideoInputFrame::QueryInterface(REFIID riid, void** ppv) {
  return QueryOne<IDeckLinkVideoInputFrame>(this, riid, ppv);
}

// Hands out the frame's own buffer; it stays valid only while the frame does.
STDMETHODIMP VideoInputFrame::GetBytes(void** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = bytes_.data();
  return S_OK;
}

// Converts from the frame's own scale with truncating division. Frame 3 of 1080p25 asked in scale
// 1000 gives time 3000 * 1000 / 25000 = 120 and duration 40.
STDMETHODIMP VideoInputFrame::GetStreamTime(BMDTimeValue* frameTime, BMDTimeValue* frameDuration,
                                            BMDTimeScale timeScale) {
  if (!frameTime || !frameDuration) return E_POINTER;
  if (timeScale <= 0) return E_INVALIDARG;
  *frameTime = time_ * timeScale / scale_;
  *frameDuration = duration_ * timeScale / scale_;
  return S_OK;
}

// The buffer holds sample_frames * channels samples, interleaved.
AudioInputPacket::AudioInputPacket(long sample_frames, unsigned channels, int64_t first_sample,
                                   BMDAudioSampleRate rate)
    : sample_frames_(sample_frames),
      first_sample_(first_sample),
      rate_(rate),
      samples_(size_t(sample_frames) * channels) {}

STDMETHODIMP AudioInputPacket::QueryInterface(REFIID riid, void** ppv) {
  return QueryOne<IDeckLinkAudioInputPacket>(this, riid, ppv);
}

STDMETHODIMP AudioInputPacket::GetBytes(void** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = samples_.data();
  return S_OK;
}

// The first sample frame converted from 48 kHz. 1920 asked in scale 25000 gives 1920 * 25000 /
// 48000 = 1000.
STDMETHODIMP AudioInputPacket::GetPacketTime(BMDTimeValue* packetTime, BMDTimeScale timeScale) {
  if (!packetTime) return E_POINTER;
  if (timeScale <= 0) return E_INVALIDARG;
  *packetTime = first_sample_ * timeScale / BMDTimeValue(rate_);
  return S_OK;
}

}  // namespace decklink::sim
