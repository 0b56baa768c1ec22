// Finds MPEG-1/2/2.5 audio frames (layers I to III) in a byte stream cut anywhere, keeps the
// last frame header's facts and times frames by their sample count.
#pragma once

#include <vector>

#include "sample_clock.h"

namespace castpoint {

class MPEGAudioParser {
 public:
  struct FrameHeader {
    int version;          // 1 (MPEG-1), 2 (MPEG-2), 25 (MPEG-2.5)
    int layer;            // 1, 2, 3
    unsigned bitRate;     // bits per second
    unsigned sampleRate;  // Hz
    unsigned channelMode, modeExtension, emphasis;
    unsigned flags;    // 0x10 MPEG-1, 2 copyright, 4 original
    unsigned length;   // bytes
    unsigned samples;  // per frame
  };
  static bool ReadHeader(uint8_t const* p, FrameHeader& header);

  void Parse(uint8_t const* data, size_t size, ReferenceTime start, UnitSink const& sink);
  void Reset();
  bool HasHeader() const { return fHaveHeader; }
  FrameHeader const& LastHeader() const { return fHeader; }
  ReferenceTime FrameDuration() const { return fFrameDuration; }

 private:
  std::vector<uint8_t> fBuffer;
  SampleClock fClock;
  FrameHeader fHeader{};
  bool fHaveHeader = false;
  ReferenceTime fFrameDuration = 0;
};

}  // namespace castpoint
