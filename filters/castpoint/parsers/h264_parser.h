// Cuts H.264 samples (Annex B start codes, or NAL units behind big-endian lengths) into NAL
// units. All units of an access unit carry the access unit's start time; only its last unit
// is marked as ending the picture and carries the stop time. The decision needs the header
// of the following NAL unit, so a unit goes out once that header has arrived (or at the end
// of the stream).
#pragma once

#include <deque>
#include <vector>

#include "parsed_unit.h"

namespace castpoint {

class H264Parser {
 public:
  // `nalLengthSize` 1 to 4 for length-prefixed input; 0 means 4.
  void Configure(bool startCodes, int nalLengthSize);
  void Parse(uint8_t const* data, size_t size, ReferenceTime start, ReferenceTime stop, UnitSink const& sink);
  void EndOfStream(UnitSink const& sink);
  void Reset();

  // Parameter sets seen in the stream (latest of each), and whether they changed since asked.
  std::vector<uint8_t> const& SPS() const { return fSPS; }
  std::vector<uint8_t> const& PPS() const { return fPPS; }
  bool TakeParameterSetsChanged() {
    bool changed = fParameterSetsChanged;
    fParameterSetsChanged = false;
    return changed;
  }
  // Length-prefixed units longer than this are taken for corruption: the held bytes are dropped.
  static constexpr size_t kMaxNalSize = 16 * 1024 * 1024;
  size_t DroppedBytes() const { return fDroppedBytes; }

 private:
  struct SampleMark {
    size_t offset;  // in fBuffer
    ReferenceTime start, stop;
  };
  SampleMark const& MarkAt(size_t offset) const;
  // Hands on one complete NAL unit; `nextHeader` holds the next unit's first bytes (null at the end).
  void Complete(uint8_t const* nal, size_t size, size_t offset, uint8_t const* nextHeader, size_t nextAvail,
                UnitSink const& sink);
  void ParseAnnexB(UnitSink const& sink);
  void ParseLengthPrefixed(UnitSink const& sink);
  void Compact(size_t keepFrom);

  bool fStartCodes = true;
  int fNalLengthSize = 4;
  std::vector<uint8_t> fBuffer;
  std::deque<SampleMark> fMarks;
  size_t fPos = 0;   // Annex B: first byte of the current unit (after its start code), or npos
  size_t fScan = 0;  // Annex B: where to look for the next start code
  bool fInUnit = false;
  ReferenceTime fAUStart = kNoTime, fAUDuration = 0;
  bool fAUHasVCL = false;
  bool fAUOpen = false;
  std::vector<uint8_t> fSPS, fPPS;
  bool fParameterSetsChanged = false;
  size_t fDroppedBytes = 0;
};

}  // namespace castpoint
