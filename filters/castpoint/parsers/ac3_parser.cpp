/*
 * Finds AC-3 frames by their sync word in bytes cut anywhere, and passes each complete frame to
 * the sink, timed as 1536 samples at its own rate. Parse appends to fBuffer, steps over bytes that
 * start no valid header while counting them, and keeps a frame that is not yet complete for the
 * next call. The clock is seeded once, from the first non-negative start.
 */
#include "ac3_parser.h"

namespace castpoint {

bool AC3Parser::ReadHeader(uint8_t const* p, FrameHeader& header) {
  if (p[0] != 0x0B || p[1] != 0x77) return false;
  static constexpr unsigned kRates[] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                        192, 224, 256, 320, 384, 448, 512, 576, 640};
  unsigned fscod = p[4] >> 6;
  unsigned frmsizecod = p[4] & 0x3F;
  unsigned bsid = p[5] >> 3;
  // Reserved sample rate, frame size codes past the table and E-AC-3 are not frames we know.
  if (fscod == 3 || frmsizecod > 37 || bsid > 10) return false;
  // Each bit rate covers two frame size codes, so codes 8 and 9 both read 64 kbit/s, which at 48
  // kHz is 4 × 64 = 256 bytes.
  unsigned rate = kRates[frmsizecod >> 1];
  header.bitRate = rate;
  switch (fscod) {
    case 0:
      header.sampleRate = 48000;
      header.length = 4 * rate;
      break;
    case 1:
      header.sampleRate = 44100;
      // At 44.1 kHz: 64 kbit/s gives 2 × 139 = 278 bytes, and the odd code of the pair gives 280.
      header.length = 2 * (rate * 320 / 147 + (frmsizecod & 1));
      break;
    default:
      header.sampleRate = 32000;
      header.length = 6 * rate;
      break;
  }
  return true;
}

void AC3Parser::Reset() {
  fBuffer.clear();
  fClock.Reset();
}

void AC3Parser::Parse(uint8_t const* data, size_t size, ReferenceTime start, UnitSink const& sink) {
  if (!fClock.IsSet() && start >= 0) fClock.Set(start);
  fBuffer.insert(fBuffer.end(), data, data + size);
  size_t pos = 0;
  while (fBuffer.size() - pos >= 8) {
    FrameHeader header;
    if (!ReadHeader(fBuffer.data() + pos, header)) {
      ++pos;
      ++fSkipped;
      continue;
    }
    if (fBuffer.size() - pos < header.length) break;
    // Every frame holds 1536 samples: timed by samples, not by bit rate, so 44.1 kHz does not drift.
    ReferenceTime stop;
    ReferenceTime frameStart = fClock.Advance(1536, header.sampleRate, stop);
    sink(ParsedUnit{fBuffer.data() + pos, header.length, frameStart, stop, true});
    pos += header.length;
  }
  fBuffer.erase(fBuffer.begin(), fBuffer.begin() + static_cast<std::ptrdiff_t>(pos));
}

}  // namespace castpoint
