/*
 * Tests the colour-space converter, which turns one video frame of a given subtype into 32-bit
 * pixels with opaque alpha. Solid I420 frames pin down studio-range values and clamping exactly.
 * Random frames of several sizes, odd ones included, are compared with libyuv's converters within
 * a small tolerance, or bit for bit for YV12 against I420 and for RGB24. The constructor takes
 * height before width, which the non-square sizes and the negative-height test rely on.
 * ConvertFrame returns a pointer to an output buffer the converter keeps, and InputFrameSize gives
 * the bytes a frame of the subtype must hold.
 */
#include "color_space_converter.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include <framekit.h>
#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>

namespace paintview {
namespace {

// Sample values for one pixel, held as int and narrowed to bytes only when SolidI420 fills a
// frame.
struct Yuv {
  int y, u, v;
};
struct Bgra {
  int b, g, r;
};

// One I420 frame of a single colour.
std::vector<BYTE> SolidI420(int w, int h, Yuv c) {
  // Chroma planes are a quarter of the size, with odd dimensions rounded up: a 5x3 frame has 15
  // luma bytes and 3 x 2 = 6 bytes in each of U and V.
  const size_t n = static_cast<size_t>(w) * h, chroma = static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
  std::vector<BYTE> frame(n + 2 * chroma);
  std::fill_n(frame.begin(), n, c.y);
  std::fill_n(frame.begin() + n, chroma, c.u);
  std::fill_n(frame.begin() + n + chroma, chroma, c.v);
  return frame;
}

// The fixed seed gives the same buffer on every run, so a failure repeats.
std::vector<BYTE> RandomBytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<BYTE> bytes(size);
  for (auto& b : bytes) b = static_cast<BYTE>(rng());
  return bytes;
}

// Largest absolute difference over all bytes, alpha included; 0 means identical.
int MaxDifference(const BYTE* a, const BYTE* b, size_t size) {
  int worst = 0;
  for (size_t i = 0; i < size; ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// Y 16 gives black, 235 reaches only 254, and from 236 up the output clamps at 255; values below
// 16 clamp to 0. Each chroma extreme on mid grey leaves one channel at that grey's 130, because U
// feeds only blue and green and V only red and green.
TEST(ColorSpaceConverter, StudioRangeValuesAndClamping) {
  const struct {
    Yuv in;
    Bgra out;
  } cases[] = {
      {{16, 128, 128}, {0, 0, 0}},        {{235, 128, 128}, {254, 254, 254}},
      {{236, 128, 128}, {255, 255, 255}}, {{255, 128, 128}, {255, 255, 255}},
      {{0, 128, 128}, {0, 0, 0}},         {{128, 255, 128}, {255, 80, 130}},
      {{128, 0, 128}, {0, 180, 130}},     {{128, 128, 255}, {130, 27, 255}},
      {{128, 128, 0}, {130, 234, 0}},
  };
  for (const auto& c : cases) {
    // Arguments are height, width and subtype; a 2x2 I420 frame has one chroma sample shared by
    // all four pixels.
    CColorSpaceConverter converter(2, 2, MEDIASUBTYPE_I420);
    const auto frame = SolidI420(2, 2, c.in);
    const BYTE* out = converter.ConvertFrame(frame.data());
    for (int p = 0; p < 4; ++p) {
      SCOPED_TRACE(testing::Message()
                   << "Y " << c.in.y << " U " << c.in.u << " V " << c.in.v << " pixel " << p);
      // Each output pixel is four bytes: blue, green, red, then alpha.
      EXPECT_EQ(out[p * 4 + 0], c.out.b);
      EXPECT_EQ(out[p * 4 + 1], c.out.g);
      EXPECT_EQ(out[p * 4 + 2], c.out.r);
      EXPECT_EQ(out[p * 4 + 3], 255);
    }
  }
}

// libyuv keeps fewer fraction bits than our 16.16 tables and rounds where we truncate: up to three
// steps per channel apart.
constexpr int kReferenceTolerance = 3;

struct Size {
  int w, h;
};

class AgainstLibyuv : public testing::TestWithParam<Size> {};

TEST_P(AgainstLibyuv, PlanarSemiPlanarAndPackedFormatsMatchTheReference) {
  const int w = GetParam().w, h = GetParam().h;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const size_t n = static_cast<size_t>(w) * h, chroma = static_cast<size_t>(cw) * ch;
  std::vector<BYTE> expected(n * 4);

  // Exactly sized input buffers, so that a read past a frame's end shows under the sanitizer.
  const auto i420 = RandomBytes(n + 2 * chroma, 1);
  // libyuv's ARGB is stored in memory as blue, green, red, alpha, the same order the converter
  // writes, so the two buffers compare byte for byte.
  libyuv::I420ToARGB(i420.data(), w, i420.data() + n, cw, i420.data() + n + chroma, cw, expected.data(),
                     w * 4, w, h);
  {
    // Height comes first; with the 7x2 and 5x3 sizes, swapped arguments would misplace every row.
    CColorSpaceConverter converter(h, w, MEDIASUBTYPE_I420);
    EXPECT_LE(MaxDifference(converter.ConvertFrame(i420.data()), expected.data(), n * 4),
              kReferenceTolerance);
    // IYUV has I420's plane order and must match the same reference.
    CColorSpaceConverter iyuv(h, w, MEDIASUBTYPE_IYUV);
    EXPECT_LE(MaxDifference(iyuv.ConvertFrame(i420.data()), expected.data(), n * 4), kReferenceTolerance);
  }
  {
    // The same picture as YV12 (V plane first) gives the same output as I420, bit for bit.
    std::vector<BYTE> yv12(i420);
    // The chroma planes are swapped into YV12 order, V before U.
    std::copy_n(i420.begin() + n + chroma, chroma, yv12.begin() + n);
    std::copy_n(i420.begin() + n, chroma, yv12.begin() + n + chroma);
    CColorSpaceConverter a(h, w, MEDIASUBTYPE_I420), b(h, w, MEDIASUBTYPE_YV12);
    const BYTE* from_i420 = a.ConvertFrame(i420.data());
    EXPECT_EQ(MaxDifference(b.ConvertFrame(yv12.data()), from_i420, n * 4), 0);
  }
  {
    // NV12 has a full luma plane, then one plane of interleaved U,V pairs. Its size therefore
    // equals I420's, and the UV row stride is cw * 2.
    const auto nv12 = RandomBytes(n + 2 * chroma, 2);
    libyuv::NV12ToARGB(nv12.data(), w, nv12.data() + n, cw * 2, expected.data(), w * 4, w, h);
    CColorSpaceConverter converter(h, w, MEDIASUBTYPE_NV12);
    EXPECT_EQ(converter.InputFrameSize(), nv12.size());
    EXPECT_LE(MaxDifference(converter.ConvertFrame(nv12.data()), expected.data(), n * 4),
              kReferenceTolerance);
  }
  {
    // YUY2 packs each pair of pixels into four bytes, Y0 U Y1 V, so an odd width still takes a
    // whole pair: 5 wide is 3 * 4 = 12 bytes a row.
    const auto yuy2 = RandomBytes(static_cast<size_t>(cw) * 4 * h, 3);
    libyuv::YUY2ToARGB(yuy2.data(), cw * 4, expected.data(), w * 4, w, h);
    CColorSpaceConverter converter(h, w, MEDIASUBTYPE_YUY2);
    EXPECT_EQ(converter.InputFrameSize(), yuy2.size());
    EXPECT_LE(MaxDifference(converter.ConvertFrame(yuy2.data()), expected.data(), n * 4),
              kReferenceTolerance);
  }
  {
    // DIB rows: padded to whole DWORDs when width x 3 is not a multiple of 4.
    const int stride = (w * 3 + 3) & ~3;
    // The stride rounds up to whole DWORDs: 5 wide is 15 bytes padded to 16, and 1 wide is 3
    // padded to 4.
    const auto rgb24 = RandomBytes(static_cast<size_t>(stride) * h, 4);
    libyuv::RGB24ToARGB(rgb24.data(), stride, expected.data(), w * 4, w, h);
    CColorSpaceConverter converter(h, w, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(converter.InputFrameSize(), rgb24.size());
    // RGB24 needs only a byte reorder plus alpha, so no tolerance is allowed.
    EXPECT_EQ(MaxDifference(converter.ConvertFrame(rgb24.data()), expected.data(), n * 4), 0);
  }
}

// Odd widths (5, 7, 1) and odd heights (3, 1) exercise the rounded-up chroma and packed sizes;
// each case is named like "5x3".
INSTANTIATE_TEST_SUITE_P(Sizes, AgainstLibyuv,
                         testing::Values(Size{64, 48}, Size{5, 3}, Size{1, 1}, Size{7, 2}),
                         [](const auto& info) {
                           return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                         });

// RGB32 is a subtype this converter does not convert. It never writes its output buffer and
// reports no input size.
TEST(ColorSpaceConverter, UnknownSubtypeKeepsThePreviousFrameAndNullConvertsNothing) {
  CColorSpaceConverter converter(2, 2, MEDIASUBTYPE_RGB32);
  // A null frame converts nothing and still returns the output buffer.
  BYTE* out = converter.ConvertFrame(nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(std::all_of(out, out + 16, [](BYTE b) { return b == 0; }));  // zero-filled at construction
  // Marker bytes written through the returned pointer show whether a later call overwrites them.
  std::fill_n(out, 16, BYTE{0x5A});
  const std::vector<BYTE> frame(16, 0xFF);
  // The same buffer comes back on every call.
  EXPECT_EQ(converter.ConvertFrame(frame.data()), out);
  EXPECT_TRUE(std::all_of(out, out + 16, [](BYTE b) { return b == 0x5A; }));
  EXPECT_EQ(converter.InputFrameSize(), 0u);
}

TEST(ColorSpaceConverter, NegativeHeightUsesItsMagnitude) {
  // With height -2 read as 2 and width 4, the frame is cw * 4 * h = 2 * 4 * 2 = 16 bytes.
  CColorSpaceConverter converter(-2, 4, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(converter.InputFrameSize(), 16u);
  // Every four-byte group is Y0 16, U 128, Y1 235, V 128, so black and 254-grey pixels alternate.
  const std::vector<BYTE> frame = {16, 128, 235, 128, 16, 128, 235, 128,
                                   16, 128, 235, 128, 16, 128, 235, 128};
  const BYTE* out = converter.ConvertFrame(frame.data());
  // out[4] is the blue byte of pixel 1, and out[28] that of pixel 7, the last pixel of the second
  // row, so both rows were converted.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[4], 254);
  EXPECT_EQ(out[7 * 4], 254);
}

}  // namespace
}  // namespace paintview
