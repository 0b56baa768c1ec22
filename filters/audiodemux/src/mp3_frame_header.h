// One MPEG audio frame header read from its four bytes, and the questions the splitter asks of
// candidate headers while it looks for the stream and walks it.
#pragma once

#include <cstdint>
#include <optional>

namespace audiodemux {

struct Mp3FrameHeader {
  int version = 0;  // the two version bits: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int mpeg2 = 0;    // 0 for MPEG-1, 1 for MPEG-2 and MPEG-2.5 (half the samples per frame)
  int kbps = 0;
  int sample_rate = 0;
  int padding = 0;
  int channel_mode = 0;  // 3 is mono

  // A Layer III header with a usable bit rate and sample rate, else nothing. Free-format frames
  // (bit-rate index 0) carry no length in their header and are refused with the reserved values.
  static std::optional<Mp3FrameHeader> Parse(const uint8_t bytes[4]);

  // Bytes of the frame, padding included.
  int64_t FrameLength() const;
  // Samples the frame decodes to: 1152, or 576 for MPEG-2/2.5.
  int Samples() const { return mpeg2 ? 576 : 1152; }
  double Seconds() const { return static_cast<double>(Samples()) / sample_rate; }
  int Channels() const { return channel_mode == 3 ? 1 : 2; }
  // Bytes of side information after the header (and its CRC): where an encoder's information
  // frame keeps its tag.
  int SideInfoSize() const;
  // Frames of one stream share version, layer and sample rate; a header that differs in these is
  // taken for a false sync.
  bool SameStreamAs(const Mp3FrameHeader& other) const {
    return version == other.version && sample_rate == other.sample_rate;
  }
  // What a decoder's output format depends on: frames that differ here need a new media type.
  bool SameFormatAs(const Mp3FrameHeader& other) const {
    return SameStreamAs(other) && Channels() == other.Channels();
  }
};

// A start code a system or video stream begins with (00 00 01 and a stream id, pack or sequence
// header code): the stream is not plain audio.
bool IsStartCode(const uint8_t bytes[4]);
// The whole length of the ID3v2 tag whose 10-byte header `bytes` holds (header, body and footer
// when its flag says there is one), or 0 when they are no tag header: "ID3", a major version and
// revision below 0xFF, a size in four sync-safe bytes (each below 0x80).
int64_t Id3v2TagLength(const uint8_t bytes[10]);
// Twelve sync bits with layer 00: an ADTS (AAC) header, not MPEG audio.
bool IsAdtsHeader(const uint8_t bytes[4]);

}  // namespace audiodemux
