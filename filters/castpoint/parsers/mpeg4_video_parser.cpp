#include "mpeg4_video_parser.h"

namespace castpoint {

namespace {
constexpr unsigned kVOSStart = 0x1B0, kVOSEnd = 0x1B1, kGOV = 0x1B3, kVisualObject = 0x1B5, kVOP = 0x1B6;
bool IsVideoObject(unsigned code) {
  return code >= 0x100 && code <= 0x11F;
}
bool IsVideoObjectLayer(unsigned code) {
  return code >= 0x120 && code <= 0x12F;
}
}  // namespace

void MPEG4VideoParser::Reset() {
  fSplitter.Reset();
  fState = 0;
  fHeaders.clear();
  fFrame.clear();
  fClock = kNoTime;
}

void MPEG4VideoParser::Parse(uint8_t const* data, size_t size, ReferenceTime start, ReferenceTime stop,
                             UnitSink const& sink) {
  fSplitter.Push(data, size, start, stop, [&](uint8_t const* unit, size_t unitSize, auto times) {
    Unit(unit, unitSize, times, sink);
  });
}

void MPEG4VideoParser::EndOfStream(UnitSink const& sink) {
  fSplitter.Finish(
      [&](uint8_t const* unit, size_t unitSize, auto times) { Unit(unit, unitSize, times, sink); });
  Emit(sink);
  Reset();
}

void MPEG4VideoParser::Emit(UnitSink const& sink) {
  if (fFrame.empty()) return;
  bool picture =
      fFrame.size() >= 4 && fFrame[0] == 0 && fFrame[1] == 0 && fFrame[2] == 1 && fFrame[3] == 0xB6;
  if (picture) {
    auto const [start, stop] = fFrameTimes;
    if (start >= 0 && (fClock == kNoTime || start > fClock)) fClock = start;
    ReferenceTime d = start >= 0 && stop > start ? stop - start : 0;
    if (fClock == kNoTime) fClock = 0;
    sink(ParsedUnit{fFrame.data(), fFrame.size(), fClock, d > 0 ? fClock + d : 0, true});
    fClock += d;
  } else {
    sink(ParsedUnit{fFrame.data(), fFrame.size(), kNoTime, 0, false});
  }
  fFrame.clear();
}

void MPEG4VideoParser::Unit(uint8_t const* unit, size_t size, StartCodeSplitter::SampleTimes times,
                            UnitSink const& sink) {
  unsigned const code = 0x100 | unit[3];
  auto append = [&] { fHeaders.insert(fHeaders.end(), unit, unit + size); };
  switch (fState) {
    case 0:
      if (code == kVisualObject) {
        append();
        fState = 2;
        Emit(sink);
      } else if (code != kVOSStart) {
        append();
      }
      break;
    case 2:
      append();
      if (!IsVideoObject(code)) {
        fState = 3;
        Emit(sink);
      }
      break;
    case 3:
      if (code == kVOP || code == kGOV) {
        fState = code == kVOP ? 5 : 4;
        if (fConfig != fHeaders) {
          fConfig = fHeaders;
          fConfigChanged = true;
        }
        fHeaders.clear();
        Emit(sink);
      } else {
        append();
      }
      break;
    case 4:
      if (code == kVOP) {
        fState = 5;
        Emit(sink);
      }
      break;
    case 5:
      if (code == kGOV) {
        fState = 4;
      } else if (code == kVisualObject) {
        fState = 2;
      } else if (IsVideoObject(code)) {
        fState = 3;
      } else if (IsVideoObjectLayer(code)) {
        fState = 4;
        break;
      }
      Emit(sink);
      break;
  }
  if (code == kVOSStart) {
    fHeaders.insert(fHeaders.end(), unit, unit + size);
    fState = 0;
    if (size > 4 && fProfileAndLevel != unit[4]) {
      fProfileAndLevel = unit[4];
      fConfigChanged = true;
    }
    Emit(sink);
  } else if (code == kVOSEnd) {
    fState = 0;
    fHeaders.clear();
    Emit(sink);
  }
  if (fFrame.empty()) fFrameTimes = times;
  fFrame.insert(fFrame.end(), unit, unit + size);
  // A picture is whole once its unit is: send it now rather than with the next unit.
  if (code == kVOP && fState == 5) Emit(sink);
}

}  // namespace castpoint
