#include "mp3_frame_header.h"

namespace audiodemux {
namespace {

// Layer III bit rates in kbit/s by bit-rate index: MPEG-1, then MPEG-2/2.5 (LSF).
constexpr int kLayer3Kbps[2][16] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};

int SampleRate(int version, int index) {
  constexpr int kMpeg1[3] = {44100, 48000, 32000};
  switch (version) {
    case 3:
      return kMpeg1[index];
    case 2:
      return kMpeg1[index] / 2;
    case 0:
      return kMpeg1[index] / 4;
    default:
      return 0;  // version 01 is reserved
  }
}

}  // namespace

std::optional<Mp3FrameHeader> Mp3FrameHeader::Parse(const uint8_t b[4]) {
  const uint32_t h = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  if ((h >> 21) != 0x7FF) return std::nullopt;
  const int layer = (h >> 17) & 3;
  const int bitrate_index = (h >> 12) & 15;
  const int rate_index = (h >> 10) & 3;
  if (layer != 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return std::nullopt;
  Mp3FrameHeader header;
  header.version = (h >> 19) & 3;
  if (header.version == 1) return std::nullopt;
  header.mpeg2 = header.version == 3 ? 0 : 1;
  header.kbps = kLayer3Kbps[header.mpeg2][bitrate_index];
  header.sample_rate = SampleRate(header.version, rate_index);
  header.padding = (h >> 9) & 1;
  header.channel_mode = (h >> 6) & 3;
  return header;
}

int64_t Mp3FrameHeader::FrameLength() const {
  return int64_t{kbps} * 144000 / (int64_t{sample_rate} << mpeg2) + padding;
}

int Mp3FrameHeader::SideInfoSize() const {
  if (mpeg2) return channel_mode == 3 ? 9 : 17;
  return channel_mode == 3 ? 17 : 32;
}

bool IsStartCode(const uint8_t b[4]) {
  // The codes a system stream or a video stream begins with: pack, system header, stream ids,
  // video sequence header. Other 00 00 01 runs are common in the side information of audio.
  return b[0] == 0 && b[1] == 0 && b[2] == 1 && (b[3] == 0xB3 || b[3] >= 0xB9);
}

int64_t Id3v2TagLength(const uint8_t b[10]) {
  if (b[0] != 'I' || b[1] != 'D' || b[2] != '3' || b[3] == 0xFF || b[4] == 0xFF) return 0;
  if ((b[6] | b[7] | b[8] | b[9]) & 0x80) return 0;
  const int64_t body = ((int64_t{b[6]} * 128 + b[7]) * 128 + b[8]) * 128 + b[9];
  const bool footer = (b[5] & 0x10) != 0;
  return 10 + body + (footer ? 10 : 0);
}

bool IsAdtsHeader(const uint8_t b[4]) {
  return b[0] == 0xFF && (b[1] & 0xF0) == 0xF0 && (b[1] & 0x06) == 0;
}

}  // namespace audiodemux
