// The RTSP sink's six elementary stream parsers over any bytes, cut into samples as an upstream
// filter might cut them. Input: a byte choosing the parser (and, for H.264, its framing; with its
// top bit, for MPEG video, a sequence header from the format block follows the next byte, which
// gives the sample size: 0 for one sample), then the stream. Every unit handed on is read whole,
// so that a unit pointing outside what the parser holds is caught.
#include <cstdint>
#include <string_view>

#include "ac3_parser.h"
#include "adts_parser.h"
#include "fuzz_input.h"
#include "h264_parser.h"
#include "mpeg4_video_parser.h"
#include "mpeg_audio_parser.h"
#include "mpeg_video_parser.h"

namespace {

using castpoint::ParsedUnit;
using castpoint::ReferenceTime;

enum Kind { kH264, kMpeg4Video, kMpegVideo, kMpegAudio, kAc3, kAdts, kKinds };

volatile std::uint8_t g_sink;

void Touch(ParsedUnit const& unit) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < unit.size; ++i) sum = static_cast<std::uint8_t>(sum + unit.data[i]);
  g_sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const std::uint8_t choice = in.Byte();
  std::size_t sample = in.Byte();
  if (sample == 0) sample = in.size() ? in.size() : 1;
  const castpoint::UnitSink sink = Touch;

  castpoint::H264Parser h264;
  castpoint::MPEG4VideoParser mpeg4;
  castpoint::MPEGVideoParser mpegVideo;
  castpoint::MPEGAudioParser mpegAudio;
  castpoint::AC3Parser ac3;
  castpoint::ADTSParser adts;
  const int kind = (choice & 0x7F) % kKinds;
  // Annex B, or NAL units behind lengths of 1 to 4 bytes.
  const int framing = (choice & 0x7F) / kKinds % 5;
  if (kind == kH264) h264.Configure(framing == 0, framing);
  if (kind == kMpegVideo && choice & 0x80) {
    // A sequence header from the format block, as the pin may give one.
    const auto header = in.Take(in.Byte());
    mpegVideo.SetSequenceHeader(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
  }

  ReferenceTime start = 0;
  int samples = 0;
  while (!in.empty()) {
    const std::string_view piece = in.Take(sample);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
    // Some samples come without times, as a demultiplexer may send them.
    const ReferenceTime at = ++samples % 3 == 0 ? castpoint::kNoTime : start;
    const ReferenceTime stop = at == castpoint::kNoTime ? castpoint::kNoTime : at + 400000;
    switch (kind) {
      case kH264:
        h264.Parse(bytes, piece.size(), at, stop, sink);
        break;
      case kMpeg4Video:
        mpeg4.Parse(bytes, piece.size(), at, stop, sink);
        break;
      case kMpegVideo:
        mpegVideo.Parse(bytes, piece.size(), at, stop, sink);
        break;
      case kMpegAudio:
        mpegAudio.Parse(bytes, piece.size(), at, sink);
        break;
      case kAc3:
        ac3.Parse(bytes, piece.size(), at, sink);
        break;
      default:
        adts.Parse(bytes, piece.size(), at, sink);
        break;
    }
    start += 400000;
  }
  h264.EndOfStream(sink);
  mpeg4.EndOfStream(sink);
  mpegVideo.EndOfStream(sink);
  h264.TakeParameterSetsChanged();
  mpegVideo.FrameDuration();
  adts.Config();
  return 0;
}
