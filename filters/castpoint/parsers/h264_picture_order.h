// The picture order count of H.264 pictures (ISO/IEC 14496-10 8.2.1, pic_order_cnt_type 0, 1
// and 2), worked out from the sequence and picture parameter sets and the first slice header of
// each picture, in decoding order. A picture whose reference marking holds
// memory_management_control_operation 5 ends the count: the pictures after it count from it as
// from 0 (8.2.1), which its `restarts` says.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace castpoint {

class GolombReader;

class H264PictureOrder {
 public:
  // Parameter sets as NAL units (header byte first, emulation prevention bytes in place).
  void ReadSPS(uint8_t const* nal, size_t size);
  void ReadPPS(uint8_t const* nal, size_t size);

  struct Picture {
    int64_t order;    // PicOrderCnt: the smaller field count of a frame
    bool idr;         // the count starts again here
    bool mayReorder;  // the sequence allows pictures out of presentation order
    bool field;       // a field picture
    bool restarts;    // memory_management_control_operation 5: later pictures count from 0 here
  };
  // The count of the picture whose first slice (type 1 or 5) this is, advancing the state;
  // nothing when its parameter sets are unknown or the header is cut short.
  std::optional<Picture> Next(uint8_t const* nal, size_t size);
  // Whether any known sequence may have pictures out of presentation order.
  bool MayReorder() const;
  // Starts counting again (a flush); the parameter sets are kept.
  void Reset();

  // Exposed for tests: the units without emulation prevention bytes, at most `limit` bytes.
  static std::vector<uint8_t> Unescape(uint8_t const* nal, size_t size, size_t limit);

 private:
  struct SPS {
    uint32_t log2MaxFrameNum = 4;
    uint32_t pocType = 0;
    uint32_t log2MaxPocLsb = 4;
    bool deltaAlwaysZero = false;
    int32_t offsetForNonRefPic = 0;
    int32_t offsetForTopToBottom = 0;
    std::vector<int32_t> offsetForRefFrame;
    bool frameMbsOnly = true;
    bool separateColourPlane = false;
    uint32_t chromaArrayType = 1;
    int maxReorder = 16;  // max_num_reorder_frames when the VUI gives it
  };
  struct PPS {
    uint32_t spsId = 0;
    bool bottomFieldPicOrderPresent = false;
    // For reading a slice header to its reference marking.
    bool marksKnown = false;  // the fields below were read (no slice groups)
    uint32_t refIdxDefault[2] = {1, 1};
    bool weightedPred = false;
    uint32_t weightedBipred = 0;
    bool redundantPicCnt = false;
  };
  // Whether the rest of the slice header, read from after its order count fields, marks
  // memory_management_control_operation 5.
  static bool MarksRestart(GolombReader& bits, SPS const& sps, PPS const& pps, uint32_t sliceType, bool idr,
                           bool reference);

  std::array<std::optional<SPS>, 32> fSPS;
  std::array<std::optional<PPS>, 256> fPPS;
  // State of the previous pictures (8.2.1).
  int64_t fPrevPocMsb = 0, fPrevPocLsb = 0;  // of the previous reference picture (type 0)
  int64_t fPrevFrameNumOffset = 0;
  uint32_t fPrevFrameNum = 0;
};

}  // namespace castpoint
