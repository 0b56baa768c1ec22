/*
 * Strips ADTS headers from AAC frames in bytes cut anywhere, and hands each raw frame on, timed as
 * 1024 samples at its header's rate. Parse keeps an incomplete frame in fBuffer until the next
 * call, and slides byte by byte past data that has no header. The last header it accepted is
 * remembered so that Config can build the decoder configuration.
 */
#include "adts_parser.h"

namespace castpoint {

namespace {
constexpr unsigned kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
}

bool ADTSParser::ReadHeader(uint8_t const* p, FrameHeader& header) {
  // The mask leaves out the version bit and the protection bit. The protection bit decides between
  // a 7-byte header and a 9-byte header with CRC.
  if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return false;  // sync word, layer 0
  header.headerSize = (p[1] & 1) ? 7 : 9;
  header.profile = p[2] >> 6;
  header.sampleRateIndex = (p[2] >> 2) & 0x0F;
  if (header.sampleRateIndex >= 13) return false;
  header.sampleRate = kSampleRates[header.sampleRateIndex];
  header.channels = ((p[2] & 1) << 2) | (p[3] >> 6);
  header.frameLength = ((p[3] & 3u) << 11) | (unsigned{p[4]} << 3) | (p[5] >> 5);
  // A length no longer than the header is refused, so every accepted frame carries payload and
  // moves pos forward.
  return header.frameLength > header.headerSize;
}

bool ADTSParser::LooksLikeADTS(uint8_t const* p, size_t size) {
  FrameHeader header;
  return size >= 7 && ReadHeader(p, header);
}

void ADTSParser::Reset() {
  fBuffer.clear();
  fClock.Reset();
}

std::vector<uint8_t> ADTSParser::Config() const {
  if (!fHaveHeader) return {};
  unsigned objectType = fHeader.profile + 1;
  // Five bits of object type, four of rate index, four of channels. For example, LC (profile 1,
  // type 2) at index 4 with 2 channels gives 0x12 0x10.
  return {static_cast<uint8_t>(objectType << 3 | fHeader.sampleRateIndex >> 1),
          static_cast<uint8_t>((fHeader.sampleRateIndex & 1) << 7 | fHeader.channels << 3)};
}

void ADTSParser::Parse(uint8_t const* data, size_t size, ReferenceTime start, UnitSink const& sink) {
  if (!fClock.IsSet() && start >= 0) fClock.Set(start);
  fBuffer.insert(fBuffer.end(), data, data + size);
  size_t pos = 0;
  while (fBuffer.size() - pos >= 9) {
    FrameHeader header;
    if (!ReadHeader(fBuffer.data() + pos, header)) {
      ++pos;
      continue;
    }
    if (fBuffer.size() - pos < header.frameLength) break;
    fHeader = header;
    fHaveHeader = true;
    ReferenceTime stop;
    ReferenceTime frameStart = fClock.Advance(1024, header.sampleRate, stop);
    sink(ParsedUnit{fBuffer.data() + pos + header.headerSize, header.frameLength - header.headerSize,
                    frameStart, stop, true});
    pos += header.frameLength;
  }
  fBuffer.erase(fBuffer.begin(), fBuffer.begin() + static_cast<std::ptrdiff_t>(pos));
}

}  // namespace castpoint
