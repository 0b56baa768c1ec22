#include "mpeg4_video_parser.h"

#include "bit_reader.h"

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
  fFrameHasPicture = false;
  fClock = kNoTime;
  fTimeBase = fLastTimeBase = 0;
  fVopTicks = -1;
  fAnchor = kNoTime;
}

void MPEG4VideoParser::ReadLayer(uint8_t const* unit, size_t size) {
  BitReader bits(unit + 4, size - 4);
  bits.Skip(1 + 8);  // random_accessible_vol, video_object_type_indication
  unsigned verid = 1;
  if (bits.Bit()) {
    verid = bits.Read(4);
    bits.Skip(3);
  }
  if (bits.Read(4) == 15) bits.Skip(16);  // extended pixel aspect ratio
  if (bits.Bit()) {                       // vol_control_parameters
    bits.Skip(2 + 1);                     // chroma_format, low_delay
    if (bits.Bit()) bits.Skip(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
  }
  unsigned const shape = bits.Read(2);
  if (shape == 3 && verid != 1) bits.Skip(4);
  bits.Skip(1);
  uint32_t const rate = bits.Read(16);
  if (bits.Overrun() || rate == 0) return;
  fTickRate = rate;
  fIncrementBits = 1;
  while (fIncrementBits < 16 && (1u << fIncrementBits) < rate) ++fIncrementBits;
}

void MPEG4VideoParser::ReadGroup(uint8_t const* unit, size_t size) {
  BitReader bits(unit + 4, size - 4);
  uint32_t const hours = bits.Read(5), minutes = bits.Read(6);
  bits.Skip(1);
  uint32_t const seconds = bits.Read(6);
  if (!bits.Overrun()) fTimeBase = hours * 3600 + minutes * 60 + seconds;
}

void MPEG4VideoParser::ReadPicture(uint8_t const* unit, size_t size) {
  fVopTicks = -1;
  if (fTickRate == 0) return;
  BitReader bits(unit + 4, size - 4);
  fVopIsB = bits.Read(2) == 2;
  int64_t seconds = 0;
  while (bits.Bit() && !bits.Overrun()) ++seconds;  // modulo_time_base, bounded by the unit
  bits.Skip(1);
  uint32_t const increment = bits.Read(fIncrementBits);
  if (bits.Overrun()) return;
  // A B-VOP counts from the time base before the latest I- or P-VOP, the one shown before it.
  if (fVopIsB) {
    seconds += fLastTimeBase;
  } else {
    fLastTimeBase = fTimeBase;
    fTimeBase += seconds;
    seconds = fTimeBase;
  }
  fVopTicks = seconds * fTickRate + increment;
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
  Emit(sink, true);
  Reset();
}

void MPEG4VideoParser::Emit(UnitSink const& sink, bool final) {
  if (fFrame.empty()) return;
  bool const picture = fFrameHasPicture;
  // Headers wait for the picture they precede and go out on its time; only the end of the
  // stream sends them alone.
  if (!picture && !final) return;
  fFrameHasPicture = false;
  if (picture) {
    auto const [start, stop] = fFrameTimes;
    if (start >= 0 && (fClock == kNoTime || start > fClock)) fClock = start;
    ReferenceTime d = start >= 0 && stop > start ? stop - start : 0;
    if (fClock == kNoTime) fClock = 0;
    ReferenceTime shown = fClock;
    if (fVopTicks >= 0) {
      // Anchored on the first picture, and again when the VOP time jumps by more than a day
      // (a new time code, or a stream that would overflow the arithmetic).
      if (fAnchor == kNoTime || fVopTicks - fAnchorTicks > int64_t{fTickRate} * 86400 ||
          fAnchorTicks - fVopTicks > int64_t{fTickRate} * 86400) {
        fAnchor = fClock;
        fAnchorTicks = fVopTicks;
      }
      shown = fAnchor + (fVopTicks - fAnchorTicks) * kUnitsPerSecond / fTickRate;
      // An I- or P-VOP is never shown before it is decoded: a gap in the sample times moves
      // the anchor along with the clock.
      if (!fVopIsB && shown < fClock) {
        fAnchor += fClock - shown;
        shown = fClock;
      }
    }
    sink(ParsedUnit{fFrame.data(), fFrame.size(), shown, d > 0 ? shown + d : 0, true});
    fClock += d;
    fVopTicks = -1;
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
      // A group header travels with the picture it opens, on that picture's time.
      if (code == kVOP) fState = 5;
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
  if (IsVideoObjectLayer(code)) ReadLayer(unit, size);
  if (code == kGOV) ReadGroup(unit, size);
  if (code == kVOP) ReadPicture(unit, size);
  if (fFrame.empty() || code == kVOP) fFrameTimes = times;
  fFrame.insert(fFrame.end(), unit, unit + size);
  if (code == kVOP) fFrameHasPicture = true;
  // A picture is whole once its unit is: send it now rather than with the next unit.
  if (code == kVOP && fState == 5) Emit(sink);
}

}  // namespace castpoint
