// Audio time kept as a count of samples since a base time, so frame times do not drift by
// rounding (1152 samples at 44.1 kHz is no whole number of 100-ns units).
#pragma once

#include "parsed_unit.h"

namespace castpoint {

class SampleClock {
 public:
  bool IsSet() const { return fBase != kNoTime; }
  void Set(ReferenceTime base) {
    fBase = base;
    fSamples = 0;
  }
  void Reset() { Set(kNoTime); }
  // The time of the next frame, then advances by `samples` at `rate`; gives the frame's stop.
  ReferenceTime Advance(unsigned samples, unsigned rate, ReferenceTime& stop) {
    if (fBase == kNoTime) fBase = 0;
    if (rate != fRate) {
      fBase = Now();
      fSamples = 0;
      fRate = rate;
    }
    ReferenceTime start = Now();
    fSamples += samples;
    stop = Now();
    return start;
  }

 private:
  ReferenceTime Now() const {
    return fRate ? fBase + static_cast<ReferenceTime>(fSamples * kUnitsPerSecond / fRate) : fBase;
  }
  ReferenceTime fBase = kNoTime;
  uint64_t fSamples = 0;
  unsigned fRate = 0;
};

}  // namespace castpoint
