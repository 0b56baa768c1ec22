// The parsers on small hand-made streams: the cases real clips do not reach.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <random>

#include "ac3_parser.h"
#include "adts_parser.h"
#include "h264_parser.h"
#include "h264_picture_order.h"
#include "mpeg4_video_parser.h"
#include "mpeg_audio_parser.h"
#include "mpeg_video_parser.h"

namespace castpoint {
namespace {

// Keeps its own copy of a unit's bytes and times, so a test can compare them with Bytes vectors
// after Parse has returned.
struct Unit {
  std::vector<uint8_t> bytes;
  ReferenceTime start, stop;
  bool sync;
};

// The sink captures this, so a Collector must stay where it was built: a copy or move would keep a
// sink that still pushes into the original's units.
struct Collector {
  std::vector<Unit> units;
  UnitSink sink = [this](ParsedUnit const& u) {
    // Copies the half-open range [data, data + size) together with the unit's times and sync
    // marker.
    units.push_back({{u.data, u.data + u.size}, u.start, u.stop, u.sync});
  };
};

using Bytes = std::vector<uint8_t>;

TEST(CastpointH264Parser, AnnexBAccessUnitGivesParameterSetsAndSliceOnOneTimeWithTheMarkerOnTheSlice) {
  Bytes sps = {0x67, 0x42, 0xC0, 0x1E}, pps = {0x68, 0xCE, 0x3C}, idr = {0x65, 0x88, 0x84, 0x21};
  Bytes au = {0, 0, 0, 1};
  au.insert(au.end(), sps.begin(), sps.end());
  au.insert(au.end(), {0, 0, 0, 1});
  au.insert(au.end(), pps.begin(), pps.end());
  au.insert(au.end(), {0, 0, 1});
  au.insert(au.end(), idr.begin(), idr.end());
  H264Parser parser;
  parser.Configure(true, 0);
  Collector c;
  // The sample's own times are 1000 and 401000; every unit of this access unit is stamped with the
  // start, and only the slice that ends the picture gets the stop.
  parser.Parse(au.data(), au.size(), 1000, 401000, c.sink);
  // The slice waits for the next unit's header to know whether the picture ends with it.
  ASSERT_EQ(c.units.size(), 2u);
  // A second access unit, timed 401000 to 801000, lets the parser close the first picture; its own
  // slice is held back in turn until EndOfStream.
  Bytes next = {0, 0, 0, 1, 0x41, 0x9A};
  parser.Parse(next.data(), next.size(), 401000, 801000, c.sink);
  ASSERT_EQ(c.units.size(), 3u);
  EXPECT_EQ(c.units[0].bytes, sps) << "no zero byte of the next start code at the end";
  EXPECT_EQ(c.units[1].bytes, pps);
  EXPECT_EQ(c.units[2].bytes, idr);
  for (auto const& u : c.units) EXPECT_EQ(u.start, 1000) << "one time for the whole access unit";
  // Parameter sets carry no marker and no stop time (0); only the picture's last slice does.
  EXPECT_FALSE(c.units[0].sync);
  EXPECT_EQ(c.units[0].stop, 0);
  EXPECT_TRUE(c.units[2].sync);
  EXPECT_EQ(c.units[2].stop, 401000) << "start + the sample's duration";
  EXPECT_EQ(parser.SPS(), sps);
  EXPECT_EQ(parser.PPS(), pps);
  // EndOfStream flushes the held slice of the second sample, which keeps that sample's start of
  // 401000.
  parser.EndOfStream(c.sink);
  ASSERT_EQ(c.units.size(), 4u);
  EXPECT_EQ(c.units[3].start, 401000);
  EXPECT_TRUE(c.units[3].sync) << "the end of the stream ends the last picture";
}

TEST(CastpointH264Parser, SecondSliceOfAPictureMovesTheMarker) {
  // Slice with first_mb_in_slice 0 (first bit 1), then one with a later macroblock (first bit 0).
  Bytes au = {0, 0, 1, 0x65, 0x88, 0x11, 0, 0, 1, 0x65, 0x40, 0x22, 0, 0, 1, 0x41, 0x9A};
  H264Parser parser;
  parser.Configure(true, 4);
  Collector c;
  // Both times go to all three slices; the expectations show the marker landing on the last slice
  // of each picture, which for the third slice comes only from EndOfStream.
  parser.Parse(au.data(), au.size(), 0, 400000, c.sink);
  parser.EndOfStream(c.sink);
  ASSERT_EQ(c.units.size(), 3u);
  EXPECT_FALSE(c.units[0].sync);
  EXPECT_TRUE(c.units[1].sync);
  EXPECT_TRUE(c.units[2].sync);
}

TEST(CastpointH264Parser, LengthPrefixedUnitsAndBadLengths) {
  struct Case {
    char const* name;
    int lengthSize;
    Bytes stream;
    // Expected number of units handed to the sink, counted after EndOfStream.
    size_t units;
    // Expected DroppedBytes. In the oversized-length case it equals the whole 6-byte stream; the
    // other cases drop nothing.
    size_t dropped;
  } cases[] = {
      {"two units, 4-byte lengths", 4, {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 3, 0x41, 0x9A, 0x01}, 2, 0},
      {"two units, 2-byte lengths", 2, {0, 2, 0x65, 0x88, 0, 3, 0x41, 0x9A, 0x01}, 2, 0},
      {"an empty unit is skipped", 4, {0, 0, 0, 0, 0, 0, 0, 2, 0x65, 0x88}, 1, 0},
      {"a length past any sane size drops the held bytes", 4, {0x7F, 0xFF, 0xFF, 0xFF, 0x65, 0x88}, 0, 6},
      {"a unit cut short at the end is not sent", 4, {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 9, 0x41}, 1, 0},
  };
  // Each case gets a fresh parser, so DroppedBytes counts only that case's stream. In the first
  // case 4 + 2 + 4 + 3 = 13 bytes give two units. In the cut-short case the second length is 9 but
  // only one byte follows, so one unit comes out.
  for (auto const& c : cases) {
    H264Parser parser;
    parser.Configure(false, c.lengthSize);
    Collector out;
    parser.Parse(c.stream.data(), c.stream.size(), 0, 400000, out.sink);
    parser.EndOfStream(out.sink);
    EXPECT_EQ(out.units.size(), c.units) << c.name;
    EXPECT_EQ(parser.DroppedBytes(), c.dropped) << c.name;
  }
}

// H.264 headers written bit by bit, with emulation prevention bytes and the stop bit.
class NalWriter {
 public:
  // The header byte is written first, as given, and is not counted toward the zero run used for
  // emulation prevention.
  explicit NalWriter(uint8_t header) : fHeader(header) {}
  // Appends the low count bits of value, most significant first; for example Bits(5, 3) gives 1,
  // 0, 1.
  NalWriter& Bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) fBits.push_back((value >> i) & 1);
    return *this;
  }
  // Unsigned Exp-Golomb: length is floor(log2(value + 1)), written as that many zeros followed by
  // value + 1 in length + 1 bits. For UE(3), 4 >> 1 and 4 >> 2 are nonzero but 4 >> 3 is 0, so
  // length is 2 and the bits are 00100.
  NalWriter& UE(uint32_t value) {
    int length = 0;
    while ((value + 1) >> (length + 1)) ++length;
    return Bits(0, length).Bits(value + 1, length + 1);
  }
  // Signed Exp-Golomb maps a positive v to 2v - 1 and any other v to -2v; for example SE(3) writes
  // UE(5), SE(-2) writes UE(4) and SE(0) writes UE(0).
  NalWriter& SE(int32_t value) { return UE(value > 0 ? 2 * uint32_t(value) - 1 : 2 * uint32_t(-value)); }
  Bytes Nal() const {
    // Adds the stop bit and pads to a whole byte with zeros, so the last byte is never zero and no
    // trailing zero run needs protecting.
    std::vector<int> bits = fBits;
    bits.push_back(1);
    while (bits.size() % 8) bits.push_back(0);
    Bytes out{fHeader};
    int zeros = 0;
    for (size_t i = 0; i < bits.size(); i += 8) {
      uint8_t byte = 0;
      for (size_t j = 0; j < 8; ++j) byte = uint8_t(byte << 1 | bits[i + j]);
      // After two zero bytes, a byte of 0 to 3 gets a 3 inserted before it and the run restarts.
      // The byte itself is then counted, so 0, 0, 0, 0 comes out as 0, 0, 3, 0, 0, 3, 0, 0.
      if (zeros >= 2 && byte <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      zeros = byte == 0 ? zeros + 1 : 0;
      out.push_back(byte);
    }
    return out;
  }

 private:
  uint8_t fHeader;
  // One int per bit, 0 or 1, in writing order; Nal copies it, so a writer can be turned into bytes
  // more than once.
  std::vector<int> fBits;
};

// Picture order counts of the three kinds, worked by hand from ISO/IEC 14496-10 8.2.1.
TEST(CastpointH264PictureOrder, CountsOfEachTypeInDecodingOrder) {
  struct Picture {
    bool reference;
    uint32_t frameNum, lsb;
  };
  struct Case {
    char const* name;
    uint32_t pocType;
    std::vector<Picture> pictures;  // the first is an IDR picture
    // Expected order count for each picture, in the same decoding order as pictures.
    std::vector<int64_t> orders;
    // Expected MayReorder after reading the parameter sets; only type 2, whose output follows
    // decoding order, expects false.
    bool mayReorder;
  } const cases[] = {
      // 4-bit counter: 14 then 2 wraps forward (+16).
      {"type 0, lsb wrapping",
       0,
       {{true, 0, 0}, {true, 1, 8}, {false, 2, 4}, {true, 2, 14}, {true, 3, 2}},
       {0, 8, 4, 14, 18},
       true},
      // One reference frame per cycle, 4 apart; non-reference pictures 2 before.
      {"type 1, expected counts",
       1,
       {{true, 0, 0}, {true, 1, 0}, {false, 2, 0}, {true, 2, 0}, {false, 3, 0}},
       {0, 4, 2, 8, 6},
       true},
      // Output order is decoding order; frame_num wraps at 16.
      {"type 2, frame numbers",
       2,
       {{true, 0, 0}, {true, 1, 0}, {false, 2, 0}, {true, 15, 0}, {true, 0, 0}},
       {0, 2, 3, 30, 32},
       false},
  };
  for (auto const& c : cases) {
    NalWriter sps(0x67);
    // profile 66, constraint flags 0 and level 30 in 8 bits each, then the SPS id and
    // log2_max_frame_num_minus4, both 0, and the order count type.
    sps.Bits(66, 8).Bits(0, 8).Bits(30, 8).UE(0).UE(0).UE(c.pocType);  // log2_max_frame_num 4
    if (c.pocType == 0) sps.UE(0);                                     // log2_max_poc_lsb 4
    // Type 1 fields: delta_pic_order_always_zero_flag 1, non-reference offset -2, top-to-bottom
    // offset 0, a one-frame cycle of offset 4. The non-reference picture with frame_num 2 has
    // absolute number 2 - 1 = 1, so its expected count is 4; with -2 added it becomes 2.
    if (c.pocType == 1) sps.Bits(1, 1).SE(-2).SE(0).UE(1).SE(4);
    // max_num_ref_frames 2, no frame_num gaps, 10 by 8 macroblocks, frame_mbs_only 1,
    // direct_8x8_inference 1, no cropping and no VUI.
    sps.UE(2).Bits(0, 1).UE(9).UE(7).Bits(1, 1).Bits(1, 1).Bits(0, 1).Bits(0, 1);
    NalWriter pps(0x68);
    // PPS and SPS ids 0, then entropy_coding_mode_flag and
    // bottom_field_pic_order_in_frame_present_flag, both 0.
    pps.UE(0).UE(0).Bits(0, 1).Bits(0, 1);
    H264PictureOrder order;
    Bytes const spsNal = sps.Nal(), ppsNal = pps.Nal();
    order.ReadSPS(spsNal.data(), spsNal.size());
    order.ReadPPS(ppsNal.data(), ppsNal.size());
    EXPECT_EQ(order.MayReorder(), c.mayReorder) << c.name;
    for (size_t i = 0; i < c.pictures.size(); ++i) {
      Picture const& p = c.pictures[i];
      bool const idr = i == 0;
      // A nonzero nal_ref_idc only for reference pictures; NAL type 5 for the IDR picture and 1
      // for the rest.
      NalWriter slice(uint8_t((p.reference ? 0x60 : 0) | (idr ? 5 : 1)));
      // first_mb_in_slice 0, slice_type 7, 5 or 6 (I, P or B), PPS id 0, then frame_num in the 4
      // bits the SPS declared.
      slice.UE(0).UE(idr ? 7 : p.reference ? 5 : 6).UE(0).Bits(p.frameNum, 4);
      if (idr) slice.UE(0);
      // Type 0 worked case: after lsb 14, lsb 2 drops by 12, at least half of 16, so the most
      // significant part grows by 16 and the count is 18. Type 2 gives 2 × frame_num, minus 1 for
      // non-reference pictures, so frame 15 gives 30 and the wrap to 0 adds 16 frames, giving 32.
      if (c.pocType == 0) slice.Bits(p.lsb, 4);
      slice.Bits(0xA5, 8);  // the rest of the header, unread
      Bytes const nal = slice.Nal();
      auto const picture = order.Next(nal.data(), nal.size());
      ASSERT_TRUE(picture.has_value()) << c.name << ", picture " << i;
      EXPECT_EQ(picture->order, c.orders[i]) << c.name << ", picture " << i;
      EXPECT_EQ(picture->idr, idr);
    }
  }
  // A slice whose picture parameter set is unknown, or cut short, gives no count.
  H264PictureOrder empty;
  // empty has read no parameter sets, so even a complete header from slice_type to a PPS id yields
  // no count; the one-byte NAL has no header bits at all.
  Bytes const slice = NalWriter(0x65).UE(0).UE(7).UE(3).Nal();
  EXPECT_FALSE(empty.Next(slice.data(), slice.size()).has_value());
  Bytes const cut = {0x65};
  EXPECT_FALSE(empty.Next(cut.data(), cut.size()).has_value());
}

// Slice headers read to their reference marking (7.3.3): memory_management_control_operation 5
// found past list modifications, prediction weights and other operations, in P and B slices;
// the pictures after it count from 0 (8.2.1), with frame_num taken as 0.
TEST(CastpointH264PictureOrder, AMarkingOfOperation5CountsTheNextPicturesFromZero) {
  enum Kind { kP, kB };
  struct Picture {
    Kind kind;
    bool reference;
    uint32_t frameNum, lsb;
    std::function<void(NalWriter&)> rest;  // from after the order count to the marking's end
    int64_t order;
    bool restarts;
  };
  // Used only for reference P pictures: no list override, no list modification, no adaptive
  // marking.
  auto plainP = [](NalWriter& w) { w.Bits(0, 1).Bits(0, 1).Bits(0, 1); };  // override, list, marking
  // direct_spatial_mv_pred, no override and no changes to either list; it has no marking bits
  // because it is only used for non-reference pictures.
  auto plainB = [](NalWriter& w) { w.Bits(1, 1).Bits(0, 1).Bits(0, 1).Bits(0, 1); };  // no marking
  // One reference's weights, none of them given, then no marking.
  auto weightedP = [](NalWriter& w) { w.Bits(0, 1).Bits(0, 1).UE(0).UE(0).Bits(0, 1).Bits(0, 1).Bits(0, 1); };
  struct Case {
    char const* name;
    uint32_t pocType;
    bool weighted, redundant;
    std::vector<Picture> pictures;  // after an IDR picture of count 0
  } const cases[] = {
      // 4-bit counter; the count has passed 16 when the operation comes.
      {"type 0, P slices with list changes, weights and other operations",
       0,
       true,
       false,
       {{kP, true, 1, 8, weightedP, 8, false},
        {kP, true, 2, 14,
         [](NalWriter& w) {
           // Two references, the list changed, weights for the first, then operations 1 and 3.
           w.Bits(1, 1).UE(1).Bits(1, 1).UE(0).UE(0).UE(2).UE(1).UE(3);
           // pred_weight_table: luma and chroma log2 denominators 1; the first reference has luma
           // weight 3 and offset -2 and chroma pairs (1, 0) and (-1, 2); the second reference has
           // none.
           w.UE(1).UE(1).Bits(1, 1).SE(3).SE(-2).Bits(1, 1).SE(1).SE(0).SE(-1).SE(2).Bits(0, 1).Bits(0, 1);
           // Adaptive marking on: operation 1 with difference 0, operation 3 with difference 1 and
           // long-term index 0, then 0 to end.
           w.Bits(1, 1).UE(1).UE(0).UE(3).UE(1).UE(0).UE(0);
         },
         14, false},
        {kP, true, 3, 2, weightedP, 18, false},
        {kP, true, 4, 6,
         [](NalWriter& w) {
           // With one default reference, the weights are only the two denominators and two
           // absent-weight flags.
           w.Bits(0, 1).Bits(0, 1).UE(0).UE(0).Bits(0, 1).Bits(0, 1);
           // Counts: lsb 6 after lsb 2, on top of 16, gives 22, reported as is with restarts set.
           // After it the counter starts from zero: lsb 4 is 4, then lsb 14 is 10 above it, at
           // least 8, so 16 is taken off and it gives -2.
           w.Bits(1, 1).UE(1).UE(0).UE(5).UE(0);  // operations 1 and 5
         },
         22, true},
        {kP, true, 1, 4, weightedP, 4, false},
        {kP, true, 2, 14, weightedP, -2, false}}},
      // B slices as references, both lists changed, a redundant count first.
      {"type 0, B reference slices",
       0,
       false,
       true,
       {{kB, true, 1, 8,
         [](NalWriter& w) {
           // redundant_pic_cnt 0, direct_spatial 1, override with two references on each list;
           // list 0 changed by operation 2 (long-term 5), list 1 by operation 1 (difference 0),
           // each ended by 3.
           w.UE(0).Bits(1, 1).Bits(1, 1).UE(0).UE(1).Bits(1, 1).UE(2).UE(5).UE(3).Bits(1, 1).UE(1).UE(0).UE(
               3);
           // Marking: operation 6 with long-term index 2, operation 4 with maximum 1, then
           // operation 5 and the 0 that ends the list.
           w.Bits(1, 1).UE(6).UE(2).UE(4).UE(1).UE(5).UE(0);
         },
         8, true},
        {kB, true, 1, 4, [](NalWriter& w) { w.UE(0).Bits(1, 1).Bits(0, 1).Bits(0, 1).Bits(0, 1).Bits(0, 1); },
         4, false}}},
      {"type 2",
       2,
       false,
       false,
       {{kP, true, 1, 0, plainP, 2, false},
        {kP, true, 2, 0, [](NalWriter& w) { w.Bits(0, 1).Bits(0, 1).Bits(1, 1).UE(5).UE(0); }, 4, true},
        {kP, true, 1, 0, plainP, 2, false},
        {kB, false, 2, 0, plainB, 3, false}}},
      // Operation 5 in a non-reference picture's bits is no marking: there is none.
      {"non-reference",
       0,
       false,
       false,
       {{kP, true, 1, 8, plainP, 8, false},
        {kB, false, 2, 4,
         [](NalWriter& w) { w.Bits(1, 1).Bits(0, 1).Bits(0, 1).Bits(0, 1).Bits(1, 1).UE(5); }, 4, false},
        {kP, true, 2, 12, plainP, 12, false}}},
  };
  for (auto const& c : cases) {
    NalWriter sps(0x67);
    sps.Bits(66, 8).Bits(0, 8).Bits(30, 8).UE(0).UE(0).UE(c.pocType);  // log2_max_frame_num 4
    if (c.pocType == 0) sps.UE(0);                                     // log2_max_poc_lsb 4
    sps.UE(2).Bits(0, 1).UE(9).UE(7).Bits(1, 1).Bits(1, 1).Bits(0, 1).Bits(0, 1);
    NalWriter pps(0x68);
    // PPS up to weighted_pred_flag: both ids, entropy and bottom-field flags, one slice group, one
    // default reference per list, then the case's weighted flag and weighted_bipred_idc 0.
    pps.UE(0).UE(0).Bits(0, 1).Bits(0, 1).UE(0).UE(0).UE(0).Bits(c.weighted, 1).Bits(0, 2);
    // QP, QS and chroma offsets 0, deblocking control and constrained intra 0, then
    // redundant_pic_cnt_present_flag from the case.
    pps.SE(0).SE(0).SE(0).Bits(0, 2).Bits(c.redundant, 1);
    H264PictureOrder order;
    Bytes const spsNal = sps.Nal(), ppsNal = pps.Nal();
    order.ReadSPS(spsNal.data(), spsNal.size());
    order.ReadPPS(ppsNal.data(), ppsNal.size());
    NalWriter idr(0x65);
    // first_mb 0, slice_type 7, PPS 0, frame_num 0, idr_pic_id 0; then the lsb and redundant count
    // where the case's sets call for them.
    idr.UE(0).UE(7).UE(0).Bits(0, 4).UE(0);
    if (c.pocType == 0) idr.Bits(0, 4);
    if (c.redundant) idr.UE(0);
    // The IDR marking's two flags, no_output_of_prior_pics and long_term_reference, both 0.
    idr.Bits(0, 2).Bits(0xA5, 8);
    Bytes const idrNal = idr.Nal();
    // Every case starts its counting from this IDR picture at 0.
    ASSERT_EQ(order.Next(idrNal.data(), idrNal.size())->order, 0) << c.name;
    for (size_t i = 0; i < c.pictures.size(); ++i) {
      Picture const& p = c.pictures[i];
      // Both headers have NAL type 1; only the reference one has a nonzero nal_ref_idc.
      NalWriter slice(uint8_t(p.reference ? 0x41 : 0x01));
      slice.UE(0).UE(p.kind == kP ? 5 : 6).UE(0).Bits(p.frameNum, 4);
      if (c.pocType == 0) slice.Bits(p.lsb, 4);
      p.rest(slice);
      slice.Bits(0xA5, 8);  // the rest of the header, unread
      Bytes const nal = slice.Nal();
      auto const picture = order.Next(nal.data(), nal.size());
      ASSERT_TRUE(picture.has_value()) << c.name << ", picture " << i;
      EXPECT_EQ(picture->order, p.order) << c.name << ", picture " << i;
      EXPECT_EQ(picture->restarts, p.restarts) << c.name << ", picture " << i;
    }
  }
}

// Through the parser: pictures with B-frames on either side of a picture marked with operation 5
// are stamped one frame time apart in presentation order.
TEST(CastpointH264Parser, PicturesAroundAMarkingOfOperation5AreStampedInPresentationOrder) {
  NalWriter sps(0x67);
  sps.Bits(66, 8).Bits(0, 8).Bits(30, 8).UE(0).UE(0).UE(0).UE(4);  // 4-bit frame_num, 8-bit count
  sps.UE(2).Bits(0, 1).UE(9).UE(7).Bits(1, 1).Bits(1, 1).Bits(0, 1).Bits(0, 1);
  NalWriter pps(0x68);
  pps.UE(0).UE(0).Bits(0, 1).Bits(0, 1).UE(0).UE(0).UE(0).Bits(0, 1).Bits(0, 2).SE(0).SE(0).SE(0).Bits(0, 3);
  struct Picture {
    char kind;  // I (IDR), P (reference), B (not), M (reference, operation 5)
    uint32_t frameNum, lsb;
  };
  // Counts 0 6 2 4 12 8 10 18; then, counted from 0 at 18: -4 -2 6 2 4.
  Picture const pictures[] = {{'I', 0, 0}, {'P', 1, 6},  {'B', 2, 2},  {'B', 2, 4},   {'P', 2, 12},
                              {'B', 3, 8}, {'B', 3, 10}, {'M', 3, 18}, {'B', 1, 252}, {'B', 1, 254},
                              {'P', 1, 6}, {'B', 2, 2},  {'B', 2, 4}};
  H264Parser parser;
  parser.Configure(true, 0);
  std::vector<ReferenceTime> stamps;
  UnitSink sink = [&](ParsedUnit const& u) {
    // Each picture is one slice and parameter sets carry no marker, so exactly one stamp is
    // recorded per picture.
    if (u.sync) stamps.push_back(u.start);
  };
  ReferenceTime const frame = 400000;
  for (size_t i = 0; i < std::size(pictures); ++i) {
    Picture const& p = pictures[i];
    NalWriter slice(p.kind == 'I' ? 0x65 : p.kind == 'B' ? 0x01 : 0x41);
    slice.UE(0).UE(p.kind == 'I' ? 7 : p.kind == 'B' ? 6 : 5).UE(0).Bits(p.frameNum, 4);
    if (p.kind == 'I') slice.UE(0);
    // The SPS declared an 8-bit lsb, so 252 and 254 after the restart read as -4 and -2.
    slice.Bits(p.lsb, 8);
    if (p.kind == 'I') slice.Bits(0, 2);
    if (p.kind == 'P') slice.Bits(0, 3);
    // No override, no list change, adaptive marking with operation 5, then 0.
    if (p.kind == 'M') slice.Bits(0, 2).Bits(1, 1).UE(5).UE(0);
    if (p.kind == 'B') slice.Bits(1, 1).Bits(0, 3);
    slice.Bits(0xA5, 8);
    Bytes au;
    // Only the first sample carries the SPS and PPS, each NAL after a 4-byte start code.
    for (Bytes const& nal :
         i == 0 ? std::vector<Bytes>{sps.Nal(), pps.Nal(), slice.Nal()} : std::vector<Bytes>{slice.Nal()}) {
      au.insert(au.end(), {0, 0, 0, 1});
      au.insert(au.end(), nal.begin(), nal.end());
    }
    // Samples are timed one frame apart in decoding order; the parser has to restamp them in
    // presentation order.
    parser.Parse(au.data(), au.size(), ReferenceTime(i) * frame, ReferenceTime(i + 1) * frame, sink);
  }
  parser.EndOfStream(sink);
  // Ranks times one frame: counts 0 to 12 of the first period take 0 to 6. The marked picture
  // counts as 0 of the next period, after -4 and -2 (7 and 8), so it is 9, and 2, 4 and 6 follow
  // as 10, 11 and 12.
  std::vector<ReferenceTime> const expected = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 12, 10, 11};
  ASSERT_EQ(stamps.size(), expected.size());
  for (size_t i = 0; i < stamps.size(); ++i) EXPECT_EQ(stamps[i], expected[i] * frame) << "picture " << i;
}

// The frame rate code is ORed into the low bits of the eighth byte; the header is 12 bytes long,
// as used below.
Bytes SequenceHeader(uint8_t frameRateCode) {
  return {0,    0,    1,    0xB3, 0x0A, 0x00, 0x78, static_cast<uint8_t>(0x10 | frameRateCode),
          0xFF, 0xFF, 0xE0, 0x18};
}
Bytes Gop() {
  return {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00};
}
// 14 bytes: a picture header and one slice, each after its own start code.
Bytes Picture() {
  return {0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0, 0, 1, 0x01, 0x12, 0x34};
}

TEST(CastpointMPEGVideoParser, UntimedSamplesAreTimedByTheFrameRateCode) {
  MPEGVideoParser parser;
  Collector c;
  Bytes stream = SequenceHeader(3);  // 25 frames per second
  auto gop = Gop();
  stream.insert(stream.end(), gop.begin(), gop.end());
  for (int i = 0; i < 3; ++i) {
    auto p = Picture();
    stream.insert(stream.end(), p.begin(), p.end());
  }
  // With kNoTime on both ends the parser times pictures from the frame rate: at 25 per second each
  // frame lasts 400000 units.
  parser.Parse(stream.data(), stream.size(), kNoTime, kNoTime, c.sink);
  parser.EndOfStream(c.sink);
  ASSERT_EQ(c.units.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(c.units[i].start, ReferenceTime(i) * 400000);
    EXPECT_EQ(c.units[i].stop, ReferenceTime(i + 1) * 400000);
    EXPECT_TRUE(c.units[i].sync);
  }
  // 12 bytes of sequence header and 8 of group header precede the first 14-byte picture.
  EXPECT_EQ(c.units[0].bytes.size(), 12u + 8u + 14u) << "headers travel with the picture they precede";
}

TEST(CastpointMPEGVideoParser, SequenceHeaderOfTheFormatIsRepeatedEveryFiveSecondsAfterThePicture) {
  MPEGVideoParser parser;
  Bytes header = SequenceHeader(3);
  // The sequence header comes only from here, never in the samples.
  parser.SetSequenceHeader(header.data(), header.size());
  Collector c;
  // A group of pictures every second, one picture of 1 s each, samples timed.
  for (int second = 0; second < 8; ++second) {
    Bytes sample = Gop();
    auto p = Picture();
    sample.insert(sample.end(), p.begin(), p.end());
    parser.Parse(sample.data(), sample.size(), second * kUnitsPerSecond, (second + 1) * kUnitsPerSecond,
                 c.sink);
  }
  parser.EndOfStream(c.sink);
  ASSERT_EQ(c.units.size(), 8u);
  for (size_t i = 0; i < c.units.size(); ++i) {
    bool repeated = std::equal(header.begin(), header.end(), c.units[i].bytes.begin());
    // The header appears at the start of the unit at 0 s and again at 5 s, the first picture at
    // least five seconds after it was last sent.
    EXPECT_EQ(repeated, i == 0 || i == 5) << "picture " << i;
    EXPECT_TRUE(c.units[i].sync);
    EXPECT_EQ(c.units[i].start, ReferenceTime(i) * kUnitsPerSecond);
  }
}

TEST(CastpointAC3Parser, FrameHeaderFacts) {
  struct Case {
    Bytes header;
    bool valid;
    // length is the frame in bytes: 192 kbit/s over 1536 samples at 48000 Hz is 6144 bits, or 768
    // bytes; at 32000 Hz it is 1152 bytes.
    unsigned rate, bitRate, length;
  } cases[] = {
      {{0x0B, 0x77, 0, 0, 0x14, 0x40}, true, 48000, 192, 768},   // fscod 0, frame size code 20
      {{0x0B, 0x77, 0, 0, 0x55, 0x40}, true, 44100, 192, 836},   // fscod 1, code 21: 418 words
      {{0x0B, 0x77, 0, 0, 0x94, 0x40}, true, 32000, 192, 1152},  // fscod 2
      {{0x0B, 0x77, 0, 0, 0xD4, 0x40}, false, 0, 0, 0},          // reserved sample rate
      {{0x0B, 0x77, 0, 0, 0x26, 0x40}, false, 0, 0, 0},          // frame size code 38
      {{0x0B, 0x77, 0, 0, 0x14, 0x80}, false, 0, 0, 0},          // E-AC-3 (bsid 16)
      {{0x0B, 0x78, 0, 0, 0x14, 0x40}, false, 0, 0, 0},          // no sync word
  };
  for (auto const& c : cases) {
    AC3Parser::FrameHeader h{};
    EXPECT_EQ(AC3Parser::ReadHeader(c.header.data(), h), c.valid) << int(c.header[4]);
    // For a rejected header, nothing about h is checked.
    if (!c.valid) continue;
    EXPECT_EQ(h.sampleRate, c.rate);
    EXPECT_EQ(h.bitRate, c.bitRate);
    EXPECT_EQ(h.length, c.length);
  }
}

TEST(CastpointMPEGAudioParser, FrameHeaderFacts) {
  struct Case {
    Bytes header;
    bool valid;
    int version = 0, layer = 0;
    // Defaults let the rejected cases list only the header and false; version 25 stands for
    // MPEG-2.5.
    unsigned bitRate = 0, rate = 0, length = 0, samples = 0;
  } cases[] = {
      {{0xFF, 0xFB, 0x90, 0x00}, true, 1, 3, 128000, 44100, 417, 1152},  // MPEG-1 layer III
      {{0xFF, 0xFB, 0x92, 0x00}, true, 1, 3, 128000, 44100, 418, 1152},  // with padding
      {{0xFF, 0xFD, 0x84, 0x00}, true, 1, 2, 128000, 48000, 384, 1152},  // MPEG-1 layer II
      {{0xFF, 0xFF, 0x84, 0x00}, true, 1, 1, 256000, 48000, 256, 384},   // MPEG-1 layer I
      {{0xFF, 0xF3, 0x84, 0x00}, true, 2, 3, 64000, 24000, 192, 576},    // MPEG-2 layer III
      {{0xFF, 0xE3, 0x84, 0x00}, true, 25, 3, 64000, 12000, 384, 576},   // MPEG-2.5 layer III
      {{0xFF, 0xFB, 0x90, 0x01}, true, 1, 3, 128000, 44100, 417, 1152},  // 50/15 us emphasis is valid
      {{0xFF, 0xFB, 0x90, 0x02}, false},                                 // reserved emphasis
      {{0xFF, 0xEB, 0x90, 0x00}, false},                                 // reserved version
      {{0xFF, 0xF9, 0x90, 0x00}, false},                                 // reserved layer
      {{0xFF, 0xFB, 0xF0, 0x00}, false},                                 // bit-rate index 15
      {{0xFF, 0xFB, 0x00, 0x00}, false},                                 // free format
      {{0xFF, 0xFB, 0x9C, 0x00}, false},                                 // reserved sample rate
  };
  for (auto const& c : cases) {
    MPEGAudioParser::FrameHeader h{};
    EXPECT_EQ(MPEGAudioParser::ReadHeader(c.header.data(), h), c.valid)
        << int(c.header[1]) << " " << int(c.header[2]);
    if (!c.valid) continue;
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.layer, c.layer);
    EXPECT_EQ(h.bitRate, c.bitRate);
    EXPECT_EQ(h.sampleRate, c.rate);
    EXPECT_EQ(h.length, c.length);
    EXPECT_EQ(h.samples, c.samples);
  }
}

TEST(CastpointMPEGAudioParser, KeepsAPartialFrameForTheNextSampleAndSkipsJunk) {
  // One MPEG-1 layer III frame without padding at 128 kbit/s and 44100 Hz, which is 417 bytes, as
  // in the table above.
  Bytes frame(417, 0x11);
  frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = 0x90, frame[3] = 0x00;
  Bytes stream = {0x00, 0x12};  // junk before the first frame
  stream.insert(stream.end(), frame.begin(), frame.end());
  stream.insert(stream.end(), frame.begin(), frame.end());
  MPEGAudioParser parser;
  Collector c;
  // 519 bytes: the junk, one whole frame, and the first 100 bytes of the second frame, which the
  // parser must hold.
  parser.Parse(stream.data(), 2 + 417 + 100, 0, c.sink);
  ASSERT_EQ(c.units.size(), 1u);
  // The remaining 317 bytes complete the second frame; kNoTime makes the parser time it 1152
  // samples at 44100 Hz after the first frame's 0.
  parser.Parse(stream.data() + 519, stream.size() - 519, kNoTime, c.sink);
  ASSERT_EQ(c.units.size(), 2u);
  EXPECT_EQ(c.units[1].bytes, frame);
  EXPECT_EQ(c.units[1].start, 1152 * kUnitsPerSecond / 44100);
}

}  // namespace
}  // namespace castpoint

namespace castpoint {
namespace {

// Garbage and streams that start or stop anywhere: every parser survives them (the sanitizer
// build checks the memory side) and hands on only units inside what it was given.
TEST(CastpointParsersOnGarbage, NeverReadOutsideTheirInput) {
  // A fixed seed makes the garbage and the chunk sizes the same on every run.
  std::mt19937 random(42);
  std::vector<uint8_t> garbage(1 << 16);
  for (auto& b : garbage) b = static_cast<uint8_t>(random());
  // Sprinkle sync words and start codes so the parsers get past their first checks.
  for (size_t i = 0; i + 4 < garbage.size(); i += 97) {
    uint8_t const patterns[][4] = {{0, 0, 1, 0xB3}, {0xFF, 0xFB, 0x90, 0}, {0x0B, 0x77, 0, 0}, {0, 0, 0, 1}};
    std::copy_n(patterns[i % 4], 4, garbage.begin() + static_cast<std::ptrdiff_t>(i));
  }
  size_t units = 0;
  UnitSink sink = [&](ParsedUnit const& u) {
    ++units;
    // A unit can only come from the parser's input, so no unit may be longer than all the garbage.
    EXPECT_LE(u.size, garbage.size());
  };
  H264Parser annexB, lengths;
  annexB.Configure(true, 4);
  lengths.Configure(false, 2);
  MPEG4VideoParser mpeg4;
  MPEGVideoParser mpv;
  AC3Parser ac3;
  MPEGAudioParser mpa;
  ADTSParser adts;
  for (size_t at = 0; at < garbage.size();) {
    // Chunks of 1 to 700 bytes, clipped so the last one ends exactly at the buffer's end.
    size_t n = std::min<size_t>(random() % 700 + 1, garbage.size() - at);
    uint8_t const* d = garbage.data() + at;
    annexB.Parse(d, n, kNoTime, kNoTime, sink);
    lengths.Parse(d, n, kNoTime, kNoTime, sink);
    mpeg4.Parse(d, n, kNoTime, kNoTime, sink);
    mpv.Parse(d, n, kNoTime, kNoTime, sink);
    // The audio parsers take a single time per sample rather than a start and a stop.
    ac3.Parse(d, n, kNoTime, sink);
    mpa.Parse(d, n, kNoTime, sink);
    adts.Parse(d, n, kNoTime, sink);
    at += n;
  }
  // Only the video parsers are given an end of stream here.
  annexB.EndOfStream(sink);
  lengths.EndOfStream(sink);
  mpeg4.EndOfStream(sink);
  mpv.EndOfStream(sink);
  // At least one parser must find a unit somewhere in the sprinkled patterns.
  EXPECT_GT(units, 0u);
}

}  // namespace
}  // namespace castpoint
