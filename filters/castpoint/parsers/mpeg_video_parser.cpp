/*
 * Splits MPEG-1/2 video into units through the StartCodeSplitter. Each unit is one picture
 * together with the headers before it, sent at the first unit after its slices that is not a
 * slice. The sequence header, with the extension and user data that follow it, is stored for the
 * frame rate. It is also put again ahead of a group that has no header of its own, once
 * kRepeatInterval has passed since the last one. Pictures run on a decoding clock taken from
 * sample times or the frame rate. Their presentation time comes from the temporal reference within
 * their group.
 */
#include "mpeg_video_parser.h"

namespace castpoint {

namespace {
// A start code is 0x100 combined with the unit's fourth byte.
constexpr unsigned kPicture = 0x100, kUserData = 0x1B2, kSequenceHeader = 0x1B3, kExtension = 0x1B5,
                   kSequenceEnd = 0x1B7, kGOP = 0x1B8;
bool IsSlice(unsigned code) {
  return code >= 0x101 && code <= 0x1AF;
}
}  // namespace

void MPEGVideoParser::SetSequenceHeader(uint8_t const* data, size_t size) {
  fSequenceHeader.assign(data, data + size);
}

void MPEGVideoParser::Reset() {
  fSplitter.Reset();
  fFrame.clear();
  fCollectingSequence = false;
  fGroupHasSequence = false;
  fInPicture = false;
  fSawSlice = false;
  fClock = kNoTime;
  fPendingSequenceTime = kNoTime;
  fGroupStart = kNoTime;
  fGroupStarting = true;
  fTemporalReference = -1;
  fPictureType = 0;
}

// A header shorter than 8 bytes, or a frame_rate_code of 0 or above 8, gives a duration of 0.
ReferenceTime MPEGVideoParser::FrameDuration() const {
  if (fSequenceHeader.size() < 8) return 0;
  // Frame rates of the frame_rate_code, as numerator/denominator.
  static constexpr int64_t kRates[][2] = {{0, 1},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                          {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
  // Byte 7 follows the start code and the picture size, and its low four bits are the
  // frame_rate_code.
  unsigned code = fSequenceHeader[7] & 0x0F;
  if (code == 0 || code > 8) return 0;
  return kUnitsPerSecond * kRates[code][1] / kRates[code][0];
}

void MPEGVideoParser::Parse(uint8_t const* data, size_t size, ReferenceTime start, ReferenceTime stop,
                            UnitSink const& sink) {
  fSplitter.Push(data, size, start, stop, [&](uint8_t const* unit, size_t unitSize, auto times) {
    Unit(unit, unitSize, times, sink);
  });
}

void MPEGVideoParser::EndOfStream(UnitSink const& sink) {
  fSplitter.Finish(
      [&](uint8_t const* unit, size_t unitSize, auto times) { Unit(unit, unitSize, times, sink); });
  // A picture that is still open is sent. Headers with no picture are sent untimed.
  if (fInPicture) {
    EmitPicture(sink);
  } else if (!fFrame.empty()) {
    sink(ParsedUnit{fFrame.data(), fFrame.size(), fClock, 0, false});
  }
  fFrame.clear();
  // Reset clears the clock, so it is saved and put back, and later data carries on from it.
  ReferenceTime clock = fClock;
  Reset();
  fClock = clock;
}

void MPEGVideoParser::EmitPicture(UnitSink const& sink) {
  auto const [start, stop] = fFrameTimes;
  // The sample's time wins when it is ahead of the running clock (a gap in the stream).
  if (start >= 0 && (fClock == kNoTime || start > fClock)) fClock = start;
  // A sample duration of 1 or less counts as no duration, and the frame rate is used.
  ReferenceTime d = start >= 0 && stop > start + 1 ? stop - start : FrameDuration();
  if (fClock == kNoTime) fClock = 0;
  ReferenceTime shown = fClock;
  if (fTemporalReference >= 0 && d > 0) {
    if (fGroupStarting || fGroupStart == kNoTime) fGroupStart = fClock;
    // For example, a group starting at 1000 with d = 40 and temporal reference 2 is shown at 1080.
    shown = fGroupStart + fTemporalReference * d;
    // An I or P picture is never shown before it is decoded: after a gap in the sample times
    // (or a temporal reference that wrapped) the group moves along with the clock.
    if (fPictureType != 3 && shown < fClock) {
      fGroupStart += fClock - shown;
      shown = fClock;
    }
  }
  fGroupStarting = false;
  sink(ParsedUnit{fFrame.data(), fFrame.size(), shown, d > 0 ? shown + d : 0, true});
  fClock += d;
  fTemporalReference = -1;
  fFrame.clear();
  fInPicture = false;
  fSawSlice = false;
  fGroupHasSequence = false;
}

void MPEGVideoParser::Unit(uint8_t const* unit, size_t size, StartCodeSplitter::SampleTimes times,
                           UnitSink const& sink) {
  unsigned const code = 0x100 | unit[3];
  // A frame takes the times of its first unit.
  if (fFrame.empty()) fFrameTimes = times;
  if (IsSlice(code)) {
    fSawSlice = true;
    fFrame.insert(fFrame.end(), unit, unit + size);
    return;
  }
  // Anything but a slice after the slices ends the picture.
  if (fInPicture && fSawSlice) {
    EmitPicture(sink);
    // The unit that ended the picture starts the next frame, so the frame takes its times.
    fFrameTimes = times;
  }

  switch (code) {
    case kSequenceHeader:
      fSequenceHeader.assign(unit, unit + size);
      fCollectingSequence = true;
      fGroupHasSequence = true;
      // The time of the last sequence header, used for the repeat interval.
      fPendingSequenceTime = fClock;
      break;
    case kExtension:
    case kUserData:
      // Extension and user data are kept only while they directly follow a sequence header. A GOP
      // or a picture header ends this.
      if (fCollectingSequence) fSequenceHeader.insert(fSequenceHeader.end(), unit, unit + size);
      break;
    case kGOP: {
      fCollectingSequence = false;
      ReferenceTime clock = fClock == kNoTime ? 0 : fClock;
      // A repeat is due if no header has been sent yet or if the interval has passed.
      bool due = fPendingSequenceTime == kNoTime || clock >= fPendingSequenceTime + kRepeatInterval;
      if (!fGroupHasSequence && due && !fSequenceHeader.empty()) {
        // Ahead of this group's own headers, after the finished picture.
        fFrame.insert(fFrame.end(), fSequenceHeader.begin(), fSequenceHeader.end());
        fPendingSequenceTime = clock;
      }
      fGroupHasSequence = false;
      fGroupStarting = true;
      break;
    }
    case kPicture:
      fCollectingSequence = false;
      fInPicture = true;
      fSawSlice = false;
      if (size >= 6) {
        // temporal_reference has 10 bits: all of byte 4 and the top two bits of byte 5. The next
        // three bits are picture_coding_type. For example, bytes 0x01 and 0x48 give reference 5
        // and type 1.
        fTemporalReference = unit[4] << 2 | unit[5] >> 6;
        fPictureType = (unit[5] >> 3) & 7;
      }
      break;
    default:
      break;
  }
  // Every unit that is not a slice is added after the switch. This places an inserted sequence
  // header before the GOP header.
  fFrame.insert(fFrame.end(), unit, unit + size);
  if (code == kSequenceEnd) {
    if (fInPicture) {
      EmitPicture(sink);
    } else {
      // A sequence end with no picture is sent on its own, untimed.
      sink(ParsedUnit{fFrame.data(), fFrame.size(), fClock, 0, false});
      fFrame.clear();
    }
  }
}

}  // namespace castpoint
