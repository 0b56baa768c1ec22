// The per-format arithmetic of one routed channel: unity copies, gains, clamping and truncation,
// strides, and silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "channel_copy.h"

namespace chanroute {
namespace {

// Samples of any kind held as doubles and turned into the bytes of that kind.
std::vector<uint8_t> Encode(SampleKind kind, const std::vector<double>& values) {
  // Plain casts do the conversion, so values for integer kinds must be whole numbers within range;
  // 128, for instance, encodes as the unsigned 8-bit centre.
  std::vector<uint8_t> bytes(values.size() * SampleBytes(kind));
  for (size_t i = 0; i < values.size(); ++i) {
    uint8_t* p = bytes.data() + i * SampleBytes(kind);
    switch (kind) {
      case SampleKind::Unsigned8:
        *p = static_cast<uint8_t>(values[i]);
        break;
      case SampleKind::Signed16: {
        const auto v = static_cast<int16_t>(values[i]);
        std::memcpy(p, &v, sizeof(v));
        break;
      }
      case SampleKind::Signed32: {
        const auto v = static_cast<int32_t>(values[i]);
        std::memcpy(p, &v, sizeof(v));
        break;
      }
      case SampleKind::Float32: {
        const auto v = static_cast<float>(values[i]);
        std::memcpy(p, &v, sizeof(v));
        break;
      }
      case SampleKind::Unsupported:
        break;
    }
  }
  return bytes;
}

struct GainCase {
  std::string name;
  SampleKind kind;
  float gain;
  std::vector<double> in;
  std::vector<double> expected;
};

class ChannelCopyGain : public ::testing::TestWithParam<GainCase> {};

// Each case is one contiguous channel. Near-unity gains (1.005, 0.995, 1.0) expect the input back
// unchanged, so 12345 does not become 12406, and -2147483648 survives although its negation does
// not fit.
TEST_P(ChannelCopyGain, ScalesClampsAndTruncatesEachSample) {
  const GainCase& c = GetParam();
  const std::vector<uint8_t> in = Encode(c.kind, c.in);
  // Filled with 0xA5 so that any sample left unwritten shows up as a mismatch.
  std::vector<uint8_t> out(in.size(), 0xA5);
  CopyChannel(c.kind, in.data(), 1, out.data(), 1, c.in.size(), c.gain);
  EXPECT_EQ(out, Encode(c.kind, c.expected));
}

// The ends of the signed 32-bit range, both exact in a double.
constexpr double kMin32 = -2147483648.0;
constexpr double kMax32 = 2147483647.0;

// Traced cases: 16384 × 2 = 32768 clamps to 32767, while 16383 gives 32766. Unsigned 8-bit works
// around 128, so 200 at gain 2 is 72 × 2 = 144, clamped to 127, giving 255, and 131 at gain 0.5 is
// 1.5, truncated to 1, giving 129. The signed 32-bit low clamp stops at -2147483647, mirroring the
// top. 2147483647 × 0.5 truncates to 1073741823, a value that a 24-bit float mantissa could not
// keep.
INSTANTIATE_TEST_SUITE_P(
    EveryFormat, ChannelCopyGain,
    ::testing::Values(
        GainCase{"S16NearUnityCopies",
                 SampleKind::Signed16,
                 1.005f,
                 {12345, -32768, 32767},
                 {12345, -32768, 32767}},
        GainCase{"S16ClampsAbove", SampleKind::Signed16, 2.0f, {20000, 16384, 16383}, {32767, 32767, 32766}},
        GainCase{"S16ClampsBelow", SampleKind::Signed16, 2.0f, {-20000, -16384}, {-32768, -32768}},
        GainCase{"S16InvertingFullScaleClamps", SampleKind::Signed16, -1.0f, {-32768, 100}, {32767, -100}},
        GainCase{"S16TruncatesTowardZero", SampleKind::Signed16, 0.5f, {1001, -1001, 1}, {500, -500, 0}},
        GainCase{"S16ZeroGainMutes", SampleKind::Signed16, 0.0f, {30000, -5}, {0, 0}},
        GainCase{"U8SilenceStaysAtAnyGain", SampleKind::Unsigned8, 7.5f, {128, 128}, {128, 128}},
        GainCase{"U8SilenceStaysInverted", SampleKind::Unsigned8, -3.0f, {128}, {128}},
        GainCase{"U8ClampsAroundTheCentre", SampleKind::Unsigned8, 2.0f, {200, 10, 160}, {255, 0, 192}},
        GainCase{"U8TruncatesTowardTheCentre", SampleKind::Unsigned8, 0.5f, {129, 127, 131}, {128, 128, 129}},
        GainCase{"U8InvertsAroundTheCentre", SampleKind::Unsigned8, -1.0f, {0, 255, 138}, {255, 1, 118}},
        GainCase{"U8NearUnityCopies", SampleKind::Unsigned8, 0.995f, {0, 255, 77}, {0, 255, 77}},
        GainCase{"S32NearUnityCopiesEvenTheLowestValue",
                 SampleKind::Signed32,
                 1.0f,
                 {kMin32, kMax32},
                 {kMin32, kMax32}},
        GainCase{"S32ClampsSymmetrically",
                 SampleKind::Signed32,
                 2.0f,
                 {1073741824, -1500000000},
                 {kMax32, -kMax32}},
        GainCase{"S32KeepsFullPrecision",
                 SampleKind::Signed32,
                 0.5f,
                 {kMax32, -2147483647, 3},
                 {1073741823, -1073741823, 1}},
        GainCase{"F32ClampsToUnitRange", SampleKind::Float32, 2.0f, {0.75, -0.6, 0.25}, {1.0, -1.0, 0.5}},
        GainCase{"F32Scales", SampleKind::Float32, -0.5f, {0.5, -1.0}, {-0.25, 0.5}},
        GainCase{
            "F32UnityLeavesOutOfRangeSamplesAlone", SampleKind::Float32, 1.0f, {1.5, -3.0}, {1.5, -3.0}}),
    [](const ::testing::TestParamInfo<GainCase>& info) { return info.param.name; });

TEST(ChannelCopy, FloatNaNStaysNaN) {
  const uint32_t nanBits = 0x7FC01234u;  // a NaN with a payload
  std::vector<uint8_t> in(4), out(4, 0);
  std::memcpy(in.data(), &nanBits, 4);
  // Unity copies the bits; any other gain keeps it a NaN rather than a full-scale sample.
  CopyChannel(SampleKind::Float32, in.data(), 1, out.data(), 1, 1, 1.0f);
  EXPECT_EQ(out, in);
  // NaN times 2 is still NaN, so the result must not be clamped to a full-scale 1.0.
  CopyChannel(SampleKind::Float32, in.data(), 1, out.data(), 1, 1, 2.0f);
  float scaled = 0;
  std::memcpy(&scaled, out.data(), 4);
  EXPECT_TRUE(std::isnan(scaled));
}

TEST(ChannelCopy, WalksBothStridesAndLeavesTheOtherChannelsAlone) {
  // Three interleaved input channels (channel 2 taken), four output channels (channel 1 written).
  const std::vector<int16_t> in = {1, 2, 3, 11, 12, 13, 21, 22, 23};
  std::vector<int16_t> out(12, -7);
  // Offsets of 2 and 1 samples pick input channel 2 and output channel 1, so 3, 13 and 23,
  // doubled, land at output positions 1, 5 and 9.
  CopyChannel(SampleKind::Signed16, reinterpret_cast<const uint8_t*>(in.data()) + 2 * 2, 3,
              reinterpret_cast<uint8_t*>(out.data()) + 1 * 2, 4, 3, 2.0f);
  EXPECT_EQ(out, (std::vector<int16_t>{-7, 6, -7, -7, -7, 26, -7, -7, -7, 46, -7, -7}));
}

TEST(ChannelCopy, SilenceIsTheFormatsZeroAndKeepsNeighbours) {
  std::vector<uint8_t> u8(6, 9);
  // Starting at byte 1 with a step of 2, positions 1, 3 and 5 get the unsigned 8-bit silence of
  // 128 while the even positions keep 9.
  SilenceChannel(SampleKind::Unsigned8, u8.data() + 1, 2, 3);
  EXPECT_EQ(u8, (std::vector<uint8_t>{9, 128, 9, 128, 9, 128}));

  std::vector<int32_t> s32(4, 9);
  SilenceChannel(SampleKind::Signed32, reinterpret_cast<uint8_t*>(s32.data()), 2, 2);
  EXPECT_EQ(s32, (std::vector<int32_t>{0, 9, 0, 9}));

  std::vector<float> f32(4, 0.5f);
  // A byte offset of 4 is float element 1, so elements 1 and 3 become 0.
  SilenceChannel(SampleKind::Float32, reinterpret_cast<uint8_t*>(f32.data()) + 4, 2, 2);
  EXPECT_EQ(f32, (std::vector<float>{0.5f, 0.0f, 0.5f, 0.0f}));
}

TEST(ChannelCopy, UnsupportedKindWritesNothing) {
  std::vector<uint8_t> in(8, 1), out(8, 2);
  // Both calls are given eight frames, and out staying all 2s shows that neither wrote anything.
  CopyChannel(SampleKind::Unsupported, in.data(), 1, out.data(), 1, 8, 2.0f);
  SilenceChannel(SampleKind::Unsupported, out.data(), 1, 8);
  EXPECT_EQ(out, std::vector<uint8_t>(8, 2));
}

}  // namespace
}  // namespace chanroute
