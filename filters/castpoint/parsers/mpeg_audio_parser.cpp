/*
 * Finds MPEG audio frames in a byte stream that may be cut at any point. ReadHeader turns four
 * header bytes into a FrameHeader, or rejects them. Parse adds each chunk to a buffer and scans it
 * one byte at a time for a valid header. It waits until the whole frame has arrived, then sends
 * the frame timed by the SampleClock. Bytes that have not been used yet stay in the buffer for the
 * next call.
 */
#include "mpeg_audio_parser.h"

namespace castpoint {

bool MPEGAudioParser::ReadHeader(uint8_t const* p, FrameHeader& header) {
  // The header is read as a big-endian 32-bit word. Its top 11 bits must all be set for sync.
  uint32_t h = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  unsigned versionBits = (h >> 19) & 3, layerBits = (h >> 17) & 3, rateIndex = (h >> 12) & 15,
           srIndex = (h >> 10) & 3;
  // Reserved version, layer, bit rate, sample rate and emphasis values are no header.
  if ((h >> 21) != 0x7FF || versionBits == 1 || layerBits == 0 || rateIndex == 0 || rateIndex == 15 ||
      srIndex == 3 || (h & 3) == 2) {
    return false;
  }
  static constexpr unsigned kBitRates[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 layers II, III
  };
  static constexpr unsigned kSampleRates[3][3] = {
      {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  header.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  header.layer = 4 - static_cast<int>(layerBits);
  unsigned table = header.version == 1 ? static_cast<unsigned>(header.layer - 1) : header.layer == 1 ? 3 : 4;
  header.bitRate = kBitRates[table][rateIndex] * 1000;
  header.sampleRate = kSampleRates[header.version == 1 ? 0 : header.version == 2 ? 1 : 2][srIndex];
  header.channelMode = (h >> 6) & 3;
  header.modeExtension = (h >> 4) & 3;
  header.emphasis = h & 3;
  header.flags = (header.version == 1 ? 0x10 : 0) | ((h >> 3) & 1 ? 2 : 0) | ((h >> 2) & 1 ? 4 : 0);
  unsigned padding = (h >> 9) & 1;
  if (header.layer == 1) {
    header.length = (12 * header.bitRate / header.sampleRate + padding) * 4;
    header.samples = 384;
  } else if (header.layer == 2 || header.version == 1) {
    // For example, 128000 bit/s at 44100 Hz gives 144*128000/44100 = 417, or 418 with padding.
    header.length = 144 * header.bitRate / header.sampleRate + padding;
    header.samples = 1152;
  } else {
    header.length = 72 * header.bitRate / header.sampleRate + padding;
    header.samples = 576;
  }
  return true;
}

void MPEGAudioParser::Reset() {
  fBuffer.clear();
  fClock.Reset();
}

void MPEGAudioParser::Parse(uint8_t const* data, size_t size, ReferenceTime start, UnitSink const& sink) {
  // The clock is set only once, from the first timed chunk. Later start times are ignored until
  // Reset.
  if (!fClock.IsSet() && start >= 0) fClock.Set(start);
  fBuffer.insert(fBuffer.end(), data, data + size);
  size_t pos = 0;
  // At least four bytes are needed to read a header.
  while (fBuffer.size() - pos > 3) {
    FrameHeader header;
    if (!ReadHeader(fBuffer.data() + pos, header)) {
      // No header here, so move on one byte to find sync again.
      ++pos;
      continue;
    }
    // The frame is not complete yet. It is kept from pos, and the scan goes on when more data
    // comes.
    if (fBuffer.size() - pos < header.length) break;
    fHeader = header;
    fHaveHeader = true;
    // By samples, not by bytes: padding makes byte lengths uneven and would drift.
    fFrameDuration = static_cast<ReferenceTime>(header.samples) * kUnitsPerSecond / header.sampleRate;
    ReferenceTime stop;
    // Advance returns the frame's start time, fills in stop and moves the clock past the frame.
    ReferenceTime frameStart = fClock.Advance(header.samples, header.sampleRate, stop);
    sink(ParsedUnit{fBuffer.data() + pos, header.length, frameStart, stop, true});
    pos += header.length;
  }
  fBuffer.erase(fBuffer.begin(), fBuffer.begin() + static_cast<std::ptrdiff_t>(pos));
}

}  // namespace castpoint
