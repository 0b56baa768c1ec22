// Cuts MPEG-1/2 video into pictures: each unit is one picture with the headers that precede
// it (sequence header and extensions, group of pictures). Pictures run on a decoding clock: the
// time of the sample in which a picture's first header arrived when that is ahead, and that
// sample's duration or the frame rate's. Each picture is stamped with its presentation time, the
// clock at the start of its group plus its temporal reference in pictures (B-frames are shown
// before the pictures they follow in the stream). A sequence header
// known only from the format block is put in front of a group of pictures again every 5 seconds of stream
// time, so late joiners can decode.
#pragma once

#include <vector>

#include "start_code_splitter.h"

namespace castpoint {

class MPEGVideoParser {
 public:
  static constexpr ReferenceTime kRepeatInterval = 5 * kUnitsPerSecond;

  // A sequence header from the format block (00 00 01 B3 ...).
  void SetSequenceHeader(uint8_t const* data, size_t size);
  void Parse(uint8_t const* data, size_t size, ReferenceTime start, ReferenceTime stop, UnitSink const& sink);
  void EndOfStream(UnitSink const& sink);
  void Reset();

  std::vector<uint8_t> const& SequenceHeader() const { return fSequenceHeader; }
  // 100-ns units per picture from the sequence header's frame-rate code; 0 when unknown.
  ReferenceTime FrameDuration() const;

 private:
  void Unit(uint8_t const* unit, size_t size, StartCodeSplitter::SampleTimes times, UnitSink const& sink);
  void EmitPicture(UnitSink const& sink);

  StartCodeSplitter fSplitter;
  std::vector<uint8_t> fSequenceHeader;
  std::vector<uint8_t> fFrame;
  bool fCollectingSequence = false;
  bool fGroupHasSequence = false;  // the headers before the coming picture include one
  bool fInPicture = false;
  bool fSawSlice = false;
  ReferenceTime fClock = kNoTime;
  ReferenceTime fPendingSequenceTime = kNoTime;
  ReferenceTime fGroupStart = kNoTime;                           // presentation time of temporal reference 0
  bool fGroupStarting = true;                                    // the next picture opens a group
  int fTemporalReference = -1;                                   // of the picture being collected
  int fPictureType = 0;                                          // 1 I, 2 P, 3 B
  StartCodeSplitter::SampleTimes fFrameTimes{kNoTime, kNoTime};  // of the frame's first unit
};

}  // namespace castpoint
