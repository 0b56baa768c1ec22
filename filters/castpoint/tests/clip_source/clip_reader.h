// Reads an elementary stream file for the clip source: finds its kind (by content, by the
// file name's extension where content is ambiguous), the facts its headers give (picture size,
// frame rate, sample rate, channels) and cuts it into timed units, one picture or audio frame
// each, in stream order.
#pragma once

#include <string>
#include <vector>

#include "castpoint_test_graph.h"

namespace castpoint_test {

enum class ClipKind { Unknown, H264, MPEG4Video, MPEGVideo, ADTS, AC3, MPEGAudio };

struct ClipFacts {
  ClipKind kind = ClipKind::Unknown;
  int width = 0, height = 0;
  REFERENCE_TIME frameTime = 0;  // video
  int sampleRate = 0, channels = 0, layer = 0;
  int64_t bytesPerSecond = 0;  // the stream's bytes over the time they span; 0 when unknown
};

ClipKind ClipKindOf(Bytes const& es, std::string const& fileName);

// The facts and the units; false when the stream is not one of the kinds or has no unit.
bool ReadClip(Bytes const& es, std::string const& fileName, ClipFacts& facts, std::vector<Unit>& units);

// The media type the source announces for the clip.
CMediaType ClipMediaType(ClipFacts const& facts);

}  // namespace castpoint_test
