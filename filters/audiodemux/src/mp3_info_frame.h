// The frame an encoder writes ahead of the sound for players' use: "Xing" or "Info" (lame and most
// encoders) or "VBRI" (Fraunhofer's). It decodes to silence that is not part of the recording, so
// the splitter leaves it out; what it is worth is the stream's frame count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "mp3_frame_header.h"

namespace audiodemux {

struct Mp3InfoFrame {
  uint32_t frames = 0;  // audio frames in the stream, the information frame not counted; 0 unknown
};

// Reads the frame at `frame` (`size` bytes from its header on) as an information frame: nothing
// when it carries none of the tags at the offsets encoders write them.
std::optional<Mp3InfoFrame> ReadInfoFrame(const Mp3FrameHeader& header, const uint8_t* frame, size_t size);

}  // namespace audiodemux
