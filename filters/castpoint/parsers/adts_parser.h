// Takes AAC in ADTS framing apart into raw access units (the RTP payload wants them without
// the ADTS header), whatever the cuts, timed at 1024 samples per unit.
#pragma once

#include <vector>

#include "sample_clock.h"

namespace castpoint {

class ADTSParser {
 public:
  struct FrameHeader {
    unsigned headerSize;   // 7, or 9 with CRC
    unsigned frameLength;  // header included
    unsigned profile;      // audio object type - 1
    unsigned sampleRateIndex, sampleRate, channels;
  };
  static bool ReadHeader(uint8_t const* p, FrameHeader& header);  // 7 bytes at p
  static bool LooksLikeADTS(uint8_t const* p, size_t size);

  void Parse(uint8_t const* data, size_t size, ReferenceTime start, UnitSink const& sink);
  void Reset();
  // AudioSpecificConfig (2 bytes) from the last header; empty before one was seen.
  std::vector<uint8_t> Config() const;

 private:
  std::vector<uint8_t> fBuffer;
  SampleClock fClock;
  FrameHeader fHeader{};
  bool fHaveHeader = false;
};

}  // namespace castpoint
