// Finds AC-3 sync frames in a byte stream cut anywhere and times them by their sample count.
#pragma once

#include <vector>

#include "sample_clock.h"

namespace castpoint {

class AC3Parser {
 public:
  struct FrameHeader {
    unsigned sampleRate;  // Hz
    unsigned bitRate;     // kbit/s
    unsigned length;      // bytes
  };
  // Reads the header at `p` (at least 6 bytes); false when it is no valid AC-3 sync frame.
  static bool ReadHeader(uint8_t const* p, FrameHeader& header);

  void Parse(uint8_t const* data, size_t size, ReferenceTime start, UnitSink const& sink);
  void Reset();
  size_t SkippedBytes() const { return fSkipped; }

 private:
  std::vector<uint8_t> fBuffer;
  SampleClock fClock;
  size_t fSkipped = 0;
};

}  // namespace castpoint
