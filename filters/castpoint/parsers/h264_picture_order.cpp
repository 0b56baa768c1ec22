#include "h264_picture_order.h"

#include <algorithm>

#include "bit_reader.h"

namespace castpoint {

namespace {
// A slice header reaches the order count within its first few bytes; a parameter set may be long.
constexpr size_t kSliceHeaderBytes = 64;
constexpr size_t kParameterSetBytes = 4096;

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
  if (id >= fSPS.size()) return;
  SPS sps;
  if (HasChromaFormat(profile)) {
    uint32_t const chroma = bits.UE();
    if (chroma == 3) sps.separateColourPlane = bits.Bit();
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
    if (bits.Bit()) bits.Skip(65);  // timing
    bool const nalHRD = bits.Bit();
    if (nalHRD) SkipHRD(bits);
    bool const vclHRD = bits.Bit();
    if (vclHRD) SkipHRD(bits);
    if (nalHRD || vclHRD) bits.Skip(1);  // low_delay_hrd_flag
    bits.Skip(1);                        // pic_struct_present_flag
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
  if (bits.Overrun() || id >= fPPS.size() || pps.spsId >= fSPS.size()) return;
  fPPS[id] = pps;
}

bool H264PictureOrder::MayReorder() const {
  return std::any_of(fSPS.begin(), fSPS.end(),
                     [](auto const& sps) { return sps && sps->pocType != 2 && sps->maxReorder > 0; });
}

void H264PictureOrder::Reset() {
  fPrevPocMsb = fPrevPocLsb = 0;
  fPrevFrameNumOffset = 0;
  fPrevFrameNum = 0;
}

std::optional<H264PictureOrder::Picture> H264PictureOrder::Next(uint8_t const* nal, size_t size) {
  if (size < 2) return std::nullopt;
  uint8_t const type = nal[0] & 0x1F;
  bool const reference = (nal[0] & 0x60) != 0;
  bool const idr = type == 5;
  std::vector<uint8_t> const rbsp = Unescape(nal, size, kSliceHeaderBytes);
  GolombReader bits(rbsp.data(), rbsp.size());
  bits.UE();  // first_mb_in_slice
  bits.UE();  // slice_type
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

  int64_t top = 0, bottomCount = 0;
  if (sps.pocType == 0) {
    if (idr) fPrevPocMsb = fPrevPocLsb = 0;
    int64_t const maxLsb = int64_t{1} << sps.log2MaxPocLsb;
    int64_t msb = fPrevPocMsb;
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
      int64_t const count = idr ? 0 : 2 * (frameNumOffset + frameNum) - (reference ? 0 : 1);
      top = bottomCount = count;
    }
  }
  int64_t const order = field ? (bottom ? bottomCount : top) : std::min(top, bottomCount);
  // Type 2 gives the output order as the decoding order.
  return Picture{order, idr, sps.pocType != 2 && sps.maxReorder > 0, field};
}

}  // namespace castpoint
