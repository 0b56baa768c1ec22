// Cuts MPEG-4 visual streams into units: each picture (VOP) with the headers that precede it
// (sequence, object, layer and group headers, repeated or not), on the picture's time. Collects the headers
// up to the first picture as the stream's configuration and keeps the profile-and-level byte of the visual
// object sequence. Pictures run on a decoding clock: the time and duration of the sample in which each began
// (when ahead), untimed ones following the previous one. Each picture is stamped with its presentation time
// from its VOP time (B-VOPs are shown before the VOPs they follow in the stream), anchored on the clock.
#pragma once

#include <vector>

#include "start_code_splitter.h"

namespace castpoint {

class MPEG4VideoParser {
 public:
  void Parse(uint8_t const* data, size_t size, ReferenceTime start, ReferenceTime stop, UnitSink const& sink);
  void EndOfStream(UnitSink const& sink);
  void Reset();

  uint8_t ProfileAndLevel() const { return fProfileAndLevel; }
  std::vector<uint8_t> const& Config() const { return fConfig; }
  bool TakeConfigChanged() {
    bool changed = fConfigChanged;
    fConfigChanged = false;
    return changed;
  }

 private:
  void Unit(uint8_t const* unit, size_t size, StartCodeSplitter::SampleTimes times, UnitSink const& sink);
  void Emit(UnitSink const& sink, bool final = false);

  StartCodeSplitter fSplitter;
  int fState = 0;
  std::vector<uint8_t> fHeaders;  // headers collected since the sequence start
  std::vector<uint8_t> fFrame;    // the unit being built
  bool fFrameHasPicture = false;  // it holds a VOP (after a group header, if any)
  std::vector<uint8_t> fConfig;
  uint8_t fProfileAndLevel = 0;
  bool fConfigChanged = false;
  ReferenceTime fClock = kNoTime;
  // VOP times, in ticks of the layer's resolution.
  void ReadLayer(uint8_t const* unit, size_t size);
  void ReadGroup(uint8_t const* unit, size_t size);
  void ReadPicture(uint8_t const* unit, size_t size);
  uint32_t fTickRate = 0;  // vop_time_increment_resolution; 0 unknown
  unsigned fIncrementBits = 1;
  int64_t fTimeBase = 0, fLastTimeBase = 0;  // seconds
  int64_t fVopTicks = -1;                    // of the picture being collected
  bool fVopIsB = false;
  int64_t fAnchorTicks = 0;
  ReferenceTime fAnchor = kNoTime;                               // presentation time of fAnchorTicks
  StartCodeSplitter::SampleTimes fFrameTimes{kNoTime, kNoTime};  // of the frame's first unit
};

}  // namespace castpoint
