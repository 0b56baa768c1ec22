// Cuts H.264 samples (Annex B start codes, or NAL units behind big-endian lengths) into NAL
// units. All units of an access unit carry the access unit's time; only its last unit is
// marked as ending the picture and carries the stop time. The decision needs the header of the
// following NAL unit, so a unit goes out once that header has arrived (or at the end of the
// stream); the units before a picture's first slice wait for it, since its header gives the time.
//
// Samples come in decoding order, timed by the sample in which each picture began. Where the
// sequence lets pictures be shown out of that order (B-frames), each picture is stamped with its
// presentation time from its picture order count: a picture shown after every earlier one is
// stamped at its decoding time plus the pictures that will be shown before it (at most 16,
// the largest picture buffer), any other picture that many frame times before the latest such
// one. Streams in decoding order keep their times.
#pragma once

#include <deque>
#include <vector>

#include "h264_picture_order.h"
#include "parsed_unit.h"

namespace castpoint {

class H264Parser {
 public:
  // `nalLengthSize` 1 to 4 for length-prefixed input; 0 means 4.
  void Configure(bool startCodes, int nalLengthSize);
  void Parse(uint8_t const* data, size_t size, ReferenceTime start, ReferenceTime stop, UnitSink const& sink);
  void EndOfStream(UnitSink const& sink);
  void Reset();
  // Parameter sets known outside the stream (the format block), as NAL units.
  void SetParameterSets(std::vector<uint8_t> const& sps, std::vector<uint8_t> const& pps);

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
  // The presentation time of a picture decoded at `decoded`, from its first slice.
  ReferenceTime PresentationTime(uint8_t const* slice, size_t size, ReferenceTime decoded,
                                 ReferenceTime frame);
  // The same from the picture's order count, against the latest picture shown so far.
  ReferenceTime Stamp(H264PictureOrder::Picture const& picture, ReferenceTime decoded, ReferenceTime frame);
  void ReleaseHeld(ReferenceTime start, UnitSink const& sink);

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
  // Units after the last picture that wait for the next picture's first slice (copies).
  std::vector<std::vector<uint8_t>> fHeld;
  size_t fHeldBytes = 0;
  bool fInPicture = false;  // a slice of the current picture has gone out
  ReferenceTime fPictureTime = kNoTime;
  H264PictureOrder fOrder;
  bool fHaveLatest = false;  // the picture shown after every earlier one since the count began
  int64_t fLatestOrder = 0;
  ReferenceTime fLatestTime = 0;
  int fOrderStep = 2;  // order count per frame: 2 unless the stream counts in ones
  std::vector<uint8_t> fSPS, fPPS;
  bool fParameterSetsChanged = false;
  size_t fDroppedBytes = 0;
};

}  // namespace castpoint
