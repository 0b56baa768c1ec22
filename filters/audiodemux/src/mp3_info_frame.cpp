#include "mp3_info_frame.h"

#include <cstring>

namespace audiodemux {
namespace {

uint32_t BigEndian32(const uint8_t* b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

bool HasTag(const uint8_t* frame, size_t size, size_t at, const char* tag) {
  return at + 4 <= size && std::memcmp(frame + at, tag, 4) == 0;
}

}  // namespace

std::optional<Mp3InfoFrame> ReadInfoFrame(const Mp3FrameHeader& header, const uint8_t* frame, size_t size) {
  // Xing and Info follow the side information; their flags say which fields come, frames first.
  const size_t xing = 4 + static_cast<size_t>(header.SideInfoSize());
  if (HasTag(frame, size, xing, "Xing") || HasTag(frame, size, xing, "Info")) {
    Mp3InfoFrame info;
    if (xing + 12 <= size && (BigEndian32(frame + xing + 4) & 1)) info.frames = BigEndian32(frame + xing + 8);
    return info;
  }
  // VBRI always sits 32 bytes after the header: version, delay and quality (2 bytes each), the
  // stream's bytes, then its frames.
  constexpr size_t kVbri = 4 + 32;
  if (HasTag(frame, size, kVbri, "VBRI")) {
    Mp3InfoFrame info;
    if (kVbri + 18 <= size) info.frames = BigEndian32(frame + kVbri + 14);
    return info;
  }
  return std::nullopt;
}

}  // namespace audiodemux
