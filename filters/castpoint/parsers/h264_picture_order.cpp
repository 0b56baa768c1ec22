/*
 * Reads H.264 sequence and picture parameter sets into tables by id, and from a picture's first
 * slice works out its picture order count by the counting type its sequence uses. A parameter set
 * must be read before any slice that names it. Next must see pictures in decoding order, because
 * the previous counts carry over from one call to the next. MarksRestart reads further into the
 * slice header for a marking that restarts the count, and Next applies that restart to the carried
 * state. Reset clears only this state, never the tables.
 */
#include "h264_picture_order.h"

#include <algorithm>

#include "bit_reader.h"

namespace castpoint {

namespace {
// A slice header reaches its reference marking within a few hundred bytes (its longest part, the
// prediction weights, takes at most 64 references of a few codes each); a parameter set may be long.
constexpr size_t kSliceHeaderBytes = 1024;
// Past these limits the unescaped copy ends, and the reader reports an overrun.
constexpr size_t kParameterSetBytes = 4096;

// Profiles whose sequence set carries chroma format, bit depths and scaling matrices. For the
// others ReadSPS goes straight to log2_max_frame_num.
bool HasChromaFormat(unsigned profile) {
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
      return true;
    default:
      return false;
  }
}

// A scaling list has no length, so it is skipped by decoding its deltas: 16 entries for each of
// the first six lists and 64 for the rest. Once a value reaches 0, the rest of that list is not
// coded and no more deltas are read.
void SkipScalingLists(GolombReader& bits, int count) {
  for (int i = 0; i < count && !bits.Overrun(); ++i) {
    if (!bits.Bit()) continue;
    int last = 8, next = 8;
    for (int j = 0; j < (i < 6 ? 16 : 64); ++j) {
      if (next != 0) next = (last + bits.SE() + 256) % 256;
      last = next == 0 ? last : next;
    }
  }
}

// Skips per-buffer entries of two codes and a flag each, at most 32 of them, and then the four
// 5-bit length fields.
void SkipHRD(GolombReader& bits) {
  uint32_t const count = bits.UE() + 1;
  bits.Skip(8);  // bit_rate_scale, cpb_size_scale
  for (uint32_t i = 0; i < count && i < 32 && !bits.Overrun(); ++i) {
    bits.UE();
    bits.UE();
    bits.Skip(1);
  }
  bits.Skip(20);
}
}  // namespace

// Removes emulation prevention bytes, so 00 00 03 01 reads as 00 00 01. The zero count restarts
// after a dropped 3. The header byte is left out and output stops at `limit`.
std::vector<uint8_t> H264PictureOrder::Unescape(uint8_t const* nal, size_t size, size_t limit) {
  std::vector<uint8_t> rbsp;
  rbsp.reserve(std::min(size, limit));
  int zeros = 0;
  for (size_t i = 1; i < size && rbsp.size() < limit; ++i) {  // after the NAL header byte
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    rbsp.push_back(nal[i]);
  }
  return rbsp;
}

void H264PictureOrder::ReadSPS(uint8_t const* nal, size_t size) {
  std::vector<uint8_t> const rbsp = Unescape(nal, size, kParameterSetBytes);
  GolombReader bits(rbsp.data(), rbsp.size());
  unsigned const profile = bits.Read(8);
  bits.Skip(16);  // constraint flags, level
  uint32_t const id = bits.UE();
  // An id outside the table leaves the stored sets alone. The same holds for every later early
  // return, since the new set is stored only at the end.
  if (id >= fSPS.size()) return;
  SPS sps;
  if (HasChromaFormat(profile)) {
    uint32_t const chroma = bits.UE();
    if (chroma == 3) sps.separateColourPlane = bits.Bit();
    sps.chromaArrayType = sps.separateColourPlane ? 0 : chroma;
    bits.UE();     // bit_depth_luma_minus8
    bits.UE();     // bit_depth_chroma_minus8
    bits.Skip(1);  // qpprime_y_zero_transform_bypass_flag
    if (bits.Bit()) SkipScalingLists(bits, chroma != 3 ? 8 : 12);
  }
  sps.log2MaxFrameNum = bits.UE() + 4;
  sps.pocType = bits.UE();
  if (sps.pocType == 0) {
    sps.log2MaxPocLsb = bits.UE() + 4;
  } else if (sps.pocType == 1) {
    sps.deltaAlwaysZero = bits.Bit();
    sps.offsetForNonRefPic = bits.SE();
    sps.offsetForTopToBottom = bits.SE();
    uint32_t const cycle = bits.UE();
    if (cycle > 255) return;
    for (uint32_t i = 0; i < cycle; ++i) sps.offsetForRefFrame.push_back(bits.SE());
  }
  // A counting type above 2, or more than 16 bits of frame_num or count, is not stored. The same
  // goes for a cycle longer than 255 above.
  if (sps.pocType > 2 || sps.log2MaxFrameNum > 16 || sps.log2MaxPocLsb > 16) return;
  bits.UE();     // max_num_ref_frames
  bits.Skip(1);  // gaps_in_frame_num_value_allowed_flag
  bits.UE();     // pic_width_in_mbs_minus1
  bits.UE();     // pic_height_in_map_units_minus1
  sps.frameMbsOnly = bits.Bit();
  if (!sps.frameMbsOnly) bits.Skip(1);
  bits.Skip(1);  // direct_8x8_inference_flag
  if (bits.Bit()) {
    for (int i = 0; i < 4; ++i) bits.UE();  // cropping
  }
  // A set cut before its VUI is dropped. A cut inside the VUI keeps the set, with maxReorder as
  // SPS starts it.
  if (bits.Overrun()) return;
  if (bits.Bit()) {                                        // VUI: only its bitstream restriction is wanted
    if (bits.Bit() && bits.Read(8) == 255) bits.Skip(32);  // aspect ratio
    if (bits.Bit()) bits.Skip(1);                          // overscan
    if (bits.Bit()) {                                      // video signal type
      bits.Skip(4);
      if (bits.Bit()) bits.Skip(24);
    }
    if (bits.Bit()) {  // chroma location
      bits.UE();
      bits.UE();
    }
    // 65 bits: num_units_in_tick and time_scale at 32 bits each, then fixed_frame_rate_flag.
    if (bits.Bit()) bits.Skip(65);  // timing
    bool const nalHRD = bits.Bit();
    if (nalHRD) SkipHRD(bits);
    bool const vclHRD = bits.Bit();
    if (vclHRD) SkipHRD(bits);
    if (nalHRD || vclHRD) bits.Skip(1);  // low_delay_hrd_flag
    bits.Skip(1);                        // pic_struct_present_flag
    // A flag and four codes come before max_num_reorder_frames. That value is kept, capped at 16,
    // only when it was read whole.
    if (bits.Bit()) {
      bits.Skip(1);
      for (int i = 0; i < 4; ++i) bits.UE();
      uint32_t const reorder = bits.UE();
      if (!bits.Overrun()) sps.maxReorder = static_cast<int>(std::min<uint32_t>(reorder, 16));
    }
  }
  fSPS[id] = std::move(sps);
}

void H264PictureOrder::ReadPPS(uint8_t const* nal, size_t size) {
  std::vector<uint8_t> const rbsp = Unescape(nal, size, kSliceHeaderBytes);
  GolombReader bits(rbsp.data(), rbsp.size());
  uint32_t const id = bits.UE();
  PPS pps;
  pps.spsId = bits.UE();
  bits.Skip(1);  // entropy_coding_mode_flag
  pps.bottomFieldPicOrderPresent = bits.Bit();
  // The set is refused when it is cut, when its id is out of range, or when it names a sequence id
  // outside the table. A sequence not yet read is allowed here and is checked when a slice uses
  // it.
  if (bits.Overrun() || id >= fPPS.size() || pps.spsId >= fSPS.size()) return;
  // What the rest of a slice header needs to be read as far as its reference marking; slice
  // groups (whose maps come first) leave it unknown.
  if (bits.UE() == 0) {  // num_slice_groups_minus1
    pps.refIdxDefault[0] = bits.UE() + 1;
    pps.refIdxDefault[1] = bits.UE() + 1;
    pps.weightedPred = bits.Bit();
    pps.weightedBipred = bits.Read(2);
    bits.SE();     // pic_init_qp_minus26
    bits.SE();     // pic_init_qs_minus26
    bits.SE();     // chroma_qp_index_offset
    bits.Skip(2);  // deblocking_filter_control_present_flag, constrained_intra_pred_flag
    pps.redundantPicCnt = bits.Bit();
    // Only a set read whole, with at most 32 default references in each list, lets MarksRestart
    // continue.
    pps.marksKnown = !bits.Overrun() && pps.refIdxDefault[0] <= 32 && pps.refIdxDefault[1] <= 32;
  }
  fPPS[id] = pps;
}

// True when any stored sequence allows reordering: its count is not type 2 and it reorders at
// least one picture.
bool H264PictureOrder::MayReorder() const {
  return std::any_of(fSPS.begin(), fSPS.end(),
                     [](auto const& sps) { return sps && sps->pocType != 2 && sps->maxReorder > 0; });
}

void H264PictureOrder::Reset() {
  fPrevPocMsb = fPrevPocLsb = 0;
  fPrevFrameNumOffset = 0;
  fPrevFrameNum = 0;
}

// Returns nothing, and changes no carried state, when the slice is under two bytes, is cut before
// its count fields, or names a set not read.
std::optional<H264PictureOrder::Picture> H264PictureOrder::Next(uint8_t const* nal, size_t size) {
  if (size < 2) return std::nullopt;
  uint8_t const type = nal[0] & 0x1F;
  bool const reference = (nal[0] & 0x60) != 0;
  bool const idr = type == 5;
  std::vector<uint8_t> const rbsp = Unescape(nal, size, kSliceHeaderBytes);
  GolombReader bits(rbsp.data(), rbsp.size());
  bits.UE();  // first_mb_in_slice
  uint32_t const sliceType = bits.UE() % 5;
  uint32_t const ppsId = bits.UE();
  if (bits.Overrun() || ppsId >= fPPS.size() || !fPPS[ppsId] || !fSPS[fPPS[ppsId]->spsId])
    return std::nullopt;
  PPS const& pps = *fPPS[ppsId];
  SPS const& sps = *fSPS[pps.spsId];
  if (sps.separateColourPlane) bits.Skip(2);
  uint32_t const frameNum = bits.Read(sps.log2MaxFrameNum);
  bool field = false, bottom = false;
  if (!sps.frameMbsOnly) {
    field = bits.Bit();
    if (field) bottom = bits.Bit();
  }
  if (idr) bits.UE();  // idr_pic_id
  int64_t lsb = 0, deltaBottom = 0, delta0 = 0, delta1 = 0;
  if (sps.pocType == 0) {
    lsb = bits.Read(sps.log2MaxPocLsb);
    if (pps.bottomFieldPicOrderPresent && !field) deltaBottom = bits.SE();
  } else if (sps.pocType == 1 && !sps.deltaAlwaysZero) {
    delta0 = bits.SE();
    if (pps.bottomFieldPicOrderPresent && !field) delta1 = bits.SE();
  }
  if (bits.Overrun()) return std::nullopt;
  // MarksRestart continues from where the count fields end, so it has to run after they are read.
  bool const restarts = pps.marksKnown && MarksRestart(bits, sps, pps, sliceType, idr, reference);

  int64_t top = 0, bottomCount = 0;
  if (sps.pocType == 0) {
    if (idr) fPrevPocMsb = fPrevPocLsb = 0;
    int64_t const maxLsb = int64_t{1} << sps.log2MaxPocLsb;
    int64_t msb = fPrevPocMsb;
    // The high part follows a wrap of the low bits. With maxLsb 256, a previous 250 and a new 4
    // differ by 246 ≥ 128, so msb grows by 256 and the count is 260.
    if (lsb < fPrevPocLsb && fPrevPocLsb - lsb >= maxLsb / 2) {
      msb += maxLsb;
    } else if (lsb > fPrevPocLsb && lsb - fPrevPocLsb > maxLsb / 2) {
      msb -= maxLsb;
    }
    top = msb + lsb;
    bottomCount = field ? msb + lsb : top + deltaBottom;
    if (reference) {
      fPrevPocMsb = msb;
      fPrevPocLsb = lsb;
    }
  } else {
    int64_t const maxFrameNum = int64_t{1} << sps.log2MaxFrameNum;
    int64_t frameNumOffset = 0;
    // A backward frame_num means it wrapped: with 4 bits, 15 followed by 0 adds 16 to the offset.
    if (!idr) frameNumOffset = fPrevFrameNumOffset + (fPrevFrameNum > frameNum ? maxFrameNum : 0);
    fPrevFrameNumOffset = frameNumOffset;
    fPrevFrameNum = frameNum;
    if (sps.pocType == 1) {
      int64_t const cycle = static_cast<int64_t>(sps.offsetForRefFrame.size());
      int64_t absFrameNum = cycle != 0 ? frameNumOffset + frameNum : 0;
      if (!reference && absFrameNum > 0) --absFrameNum;
      // Unsigned: a hostile stream may count past 64 bits; the count then wraps, never traps.
      uint64_t expected = 0;
      if (absFrameNum > 0) {
        uint64_t perCycle = 0;
        for (int32_t offset : sps.offsetForRefFrame) perCycle += static_cast<uint64_t>(int64_t{offset});
        // With offsets {2, 2} and absFrameNum 3, one whole cycle gives 4 and the next cycle's
        // first offset adds 2, for 6.
        int64_t const cycles = (absFrameNum - 1) / cycle, inCycle = (absFrameNum - 1) % cycle;
        expected = static_cast<uint64_t>(cycles) * perCycle;
        for (int64_t i = 0; i <= inCycle; ++i)
          expected += static_cast<uint64_t>(int64_t{sps.offsetForRefFrame[static_cast<size_t>(i)]});
      }
      if (!reference) expected += static_cast<uint64_t>(int64_t{sps.offsetForNonRefPic});
      auto const at = [&](int64_t delta) {
        return static_cast<int64_t>(expected + static_cast<uint64_t>(delta));
      };
      if (!field) {
        top = at(delta0);
        bottomCount = at(delta0 + sps.offsetForTopToBottom + delta1);
      } else {
        top = bottomCount = bottom ? at(sps.offsetForTopToBottom + delta0) : at(delta0);
      }
    } else {
      // Two counts per frame, in decoding order: frame_num 3 counts 6 for a reference picture and
      // 5 for any other.
      int64_t const count = idr ? 0 : 2 * (frameNumOffset + frameNum) - (reference ? 0 : 1);
      top = bottomCount = count;
    }
  }
  // A field takes its own field's count, and a frame takes the smaller of its two counts.
  int64_t const order = field ? (bottom ? bottomCount : top) : std::min(top, bottomCount);
  if (restarts) {
    // The picture's own count becomes 0 (its top field's the difference of its two fields), and
    // the pictures after it count from there, with frame_num taken as 0.
    fPrevPocMsb = 0;
    fPrevPocLsb = field && bottom ? 0 : top - order;
    fPrevFrameNumOffset = 0;
    fPrevFrameNum = 0;
  }
  // Type 2 gives the output order as the decoding order.
  return Picture{order, idr, sps.pocType != 2 && sps.maxReorder > 0, field, restarts};
}

// Reads on through list sizes, list changes and prediction weights to the reference marking, and
// reports whether it holds operation 5, which restarts the count. Anything cut or out of range
// gives false.
bool H264PictureOrder::MarksRestart(GolombReader& bits, SPS const& sps, PPS const& pps, uint32_t sliceType,
                                    bool idr, bool reference) {
  // Only a reference picture's header carries a marking; an IDR picture's has no operations.
  if (!reference || idr) return false;
  bool const b = sliceType == 1, p = sliceType == 0 || sliceType == 3;  // I and SI use no list
  if (pps.redundantPicCnt) bits.UE();
  if (b) bits.Skip(1);  // direct_spatial_mv_pred_flag
  uint32_t refs[2] = {pps.refIdxDefault[0], pps.refIdxDefault[1]};
  if ((p || b) && bits.Bit()) {  // num_ref_idx_active_override_flag
    refs[0] = bits.UE() + 1;
    if (b) refs[1] = bits.UE() + 1;
  }
  // With more than 32 references the weight table cannot be skipped safely, so the marking stays
  // unknown.
  if (refs[0] > 32 || refs[1] > 32) return false;
  int const lists = b ? 2 : p ? 1 : 0;
  for (int list = 0; list < lists; ++list) {  // ref_pic_list_modification
    if (!bits.Bit()) continue;
    // Changes continue until code 3. An unknown code, or a run past 2 × 32 changes, ends the
    // search.
    for (int n = 0;; ++n) {
      uint32_t const idc = bits.UE();
      if (idc == 3) break;
      if (idc > 3 || n > 2 * 32 || bits.Overrun()) return false;
      bits.UE();  // abs_diff_pic_num_minus1 or long_term_pic_num
    }
  }
  // Weights are coded for P slices when weightedPred is set, and for B slices when
  // weighted_bipred_idc is 1. Each reference has a luma entry and, with chroma, a chroma entry.
  if ((pps.weightedPred && p) || (pps.weightedBipred == 1 && b)) {  // pred_weight_table
    bits.UE();                                                      // luma_log2_weight_denom
    if (sps.chromaArrayType != 0) bits.UE();                        // chroma_log2_weight_denom
    for (int list = 0; list < lists; ++list) {
      for (uint32_t i = 0; i < refs[list] && !bits.Overrun(); ++i) {
        if (bits.Bit()) {  // luma weight and offset
          bits.SE();
          bits.SE();
        }
        if (sps.chromaArrayType != 0 && bits.Bit()) {
          for (int k = 0; k < 4; ++k) bits.SE();
        }
      }
    }
  }
  if (!bits.Bit()) return false;  // adaptive_ref_pic_marking_mode_flag
  // Each operation once at most, but for 1 to 3 and 6 once for each picture the count allows.
  for (int n = 0; n < 4 * 32 + 4 && !bits.Overrun(); ++n) {
    switch (bits.UE()) {
      case 0:
        return false;
      case 5:
        return !bits.Overrun();
      case 1:  // difference_of_pic_nums_minus1
      case 2:  // long_term_pic_num
      case 4:  // max_long_term_frame_idx_plus1
      case 6:  // long_term_frame_idx
        bits.UE();
        break;
      case 3:
        bits.UE();
        bits.UE();
        break;
      default:
        return false;
    }
  }
  return false;
}

}  // namespace castpoint
