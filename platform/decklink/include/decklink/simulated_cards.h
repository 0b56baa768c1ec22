// The simulated capture cards behind the driver API. A test describes the cards (names, modes, the
// signal on the input, frame content, audio) and the faults to inject; the driver's iterator then
// lists them and each card's input streams frames and audio on a thread of its own, with stream
// times counted from StartStreams as a real card does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "decklink/decklink_api.h"

namespace decklink::sim {

struct DisplayModeInfo {
  BMDDisplayMode mode = bmdModeHD1080p25;
  std::u16string name = u"1080p25";
  long width = 1920;
  long height = 1080;
  BMDTimeValue frame_duration = 1000;  // in time_scale units
  BMDTimeScale time_scale = 25000;
};

// The driver's own list of modes: NTSC, PAL, 720p50, 1080i50, 1080p25, 1080p30.
const std::vector<DisplayModeInfo>& StandardModes();
const DisplayModeInfo* FindStandardMode(BMDDisplayMode mode);

enum class ColourSpace { YCbCr422, RGB444 };

// Fills one captured frame. The default writes byte (frame_index + row) & 0xFF everywhere.
using VideoFill = std::function<void(uint8_t* bytes, long row_bytes, long width, long height,
                                     BMDPixelFormat format, int64_t frame_index)>;
// Fills one audio packet of interleaved 16-bit stereo sample frames; first_sample counts sample
// frames from StartStreams. The default writes first_sample + i to both channels (wrapping).
using AudioFill = std::function<void(int16_t* samples, long sample_frames, int64_t first_sample)>;

struct CardConfig {
  // An empty name makes GetDisplayName fail, as a driver without a name for the card does.
  std::u16string name = u"DeckLink Simulated";
  // The signal on the input; bmdModeUnknown means no signal at all.
  BMDDisplayMode signal = bmdModeHD1080p25;
  ColourSpace colour = ColourSpace::YCbCr422;
  bool audio_signal = true;
  VideoFill video_fill;
  AudioFill audio_fill;

  // Real time between two callbacks. The stream times follow the mode, not this.
  std::chrono::microseconds callback_interval{2000};
  // Callbacks per StartStreams before the card falls silent (0: no limit).
  int64_t callback_limit = 0;

  // Faults.
  bool supports_format_detection = true;
  bool has_input = true;       // QueryInterface(IDeckLinkInput) fails when false
  bool has_attributes = true;  // QueryInterface(IDeckLinkAttributes) fails when false
  bool fail_enable_video = false;
  bool fail_enable_audio = false;
  bool fail_start_streams = false;
  // Every drop_every-th frame (1-based) is not delivered; its stream time passes all the same.
  int drop_every = 0;
};

// The cards the next iterator lists, in order. Cards already handed out keep their description.
COM_EXPORT void SetCards(std::vector<CardConfig> cards);
// Without the driver, creating the iterator fails with REGDB_E_CLASSNOTREG.
COM_EXPORT void SetDriverInstalled(bool installed);
// The cards a process describes in its environment, PLATFORM_DECKLINK_CARDS: entries
// "NAME=MODE[,rgb][,nosignal]" separated by ';', MODE one of the driver's mode names in any case.
// Each card streams in real time (PLATFORM_DECKLINK_INTERVAL_US, microseconds between two
// callbacks, makes every such card faster or slower). A process that loads the driver starts with
// these cards; a malformed value gives a one-line message on stderr and no cards.
COM_EXPORT bool ParseCardList(std::string_view text, std::vector<CardConfig>& cards, std::string& error);
// Back to the start: driver installed, no cards, event counts at zero.
COM_EXPORT void Reset();

// What the cards did, summed over every card object of the process.
struct Counters {
  int64_t live_objects = 0;       // driver objects not yet released
  int64_t streaming_threads = 0;  // stream threads running now
  int64_t streams_started = 0;
  int64_t streams_stopped = 0;
  int64_t callbacks = 0;       // VideoInputFrameArrived calls
  int64_t format_changes = 0;  // VideoInputFormatChanged calls
  int64_t callbacks_set = 0;   // inputs that hold a callback now
};
COM_EXPORT Counters GetCounters();

}  // namespace decklink::sim
