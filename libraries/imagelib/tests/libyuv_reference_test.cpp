// The routines against libyuv where the two define the same thing: moves and copies must be
// byte-equal; colour conversions with the same matrix may differ by the rounding of each library.
#include <gtest/gtest.h>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include <vector>

#include "test_support.h"

namespace imagelib {
namespace {

using testing::LevelName;
using testing::RunnableLevels;

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

const int32_t kWidths[] = {2, 7, 32, 33, 100, 641};
constexpr int32_t kHeight = 6;

TEST(LibyuvReference, MirrorsAreByteEqual) {
  for (int32_t w : kWidths) {
    const std::vector<uint8_t> argb = RandomBytes(w * kHeight * 4, w),
                               rgb = RandomBytes(w * kHeight * 3, w + 1);
    std::vector<uint8_t> argbLeftRight(argb.size()), rgbLeftRight(rgb.size()), argbUpsideDown(argb.size());
    libyuv::ARGBMirror(argb.data(), w * 4, argbLeftRight.data(), w * 4, w, kHeight);
    libyuv::RGB24Mirror(rgb.data(), w * 3, rgbLeftRight.data(), w * 3, w, kHeight);
    libyuv::CopyPlane(argb.data(), w * 4, argbUpsideDown.data(), w * 4, w * 4, -kHeight);  // flips
    for (DispatchLevel level : RunnableLevels()) {
      std::vector<uint8_t> a = argb, b = rgb, c = argb;
      ASSERT_EQ(VariantsFor(level).imageMirror8uC4(a.data(), w * 4, w, kHeight, AxisVertical), StatusOk);
      ASSERT_EQ(VariantsFor(level).imageMirror8uC3(b.data(), w * 3, w, kHeight, AxisVertical), StatusOk);
      ASSERT_EQ(VariantsFor(level).imageMirror8uC4(c.data(), w * 4, w, kHeight, AxisHorizontal), StatusOk);
      EXPECT_EQ(a, argbLeftRight) << "width " << w << " at " << LevelName(level);
      EXPECT_EQ(b, rgbLeftRight) << "width " << w << " at " << LevelName(level);
      EXPECT_EQ(c, argbUpsideDown) << "width " << w << " at " << LevelName(level);
    }
  }
}

TEST(LibyuvReference, DroppingTheFourthByteIsByteEqual) {
  for (int32_t w : kWidths) {
    const std::vector<uint8_t> argb = RandomBytes(w * kHeight * 4, w);
    std::vector<uint8_t> expected(w * kHeight * 3);
    libyuv::ARGBToRGB24(argb.data(), w * 4, expected.data(), w * 3, w, kHeight);
    for (DispatchLevel level : RunnableLevels()) {
      std::vector<uint8_t> out(expected.size());
      ASSERT_EQ(VariantsFor(level).copyAC4ToC3(argb.data(), w * 4, out.data(), w * 3, w, kHeight), StatusOk);
      EXPECT_EQ(out, expected) << "width " << w << " at " << LevelName(level);
    }
  }
}

// libyuv rounds its 8-bit studio-range coefficients differently and averages the pair before the
// chroma matrix; both define BT.601 studio range. Agreement within one step per sample, two at the
// AVX2 level, whose chroma rounds by half a step where the others round by an eighth. (libyuv
// completes the last group of an odd row, so only whole pairs are compared.)
TEST(LibyuvReference, Yuy2AgreesWithinOneStep) {
  for (int32_t odd : kWidths) {
    const int32_t w = odd & ~1;
    const std::vector<uint8_t> argb = RandomBytes(w * kHeight * 4, w + 2);
    std::vector<uint8_t> expected(w * kHeight * 2);
    libyuv::ARGBToYUY2(argb.data(), w * 4, expected.data(), w * 2, w, kHeight);
    for (DispatchLevel level : RunnableLevels()) {
      std::vector<uint8_t> out(expected.size());
      ASSERT_EQ(VariantsFor(level).bgraToYuy2(argb.data(), w * 4, out.data(), w * 2, w, kHeight), StatusOk);
      EXPECT_LE(testing::MaxDifference(out, expected), level == LevelAvx2 ? 2 : 1)
          << "width " << w << " at " << LevelName(level);
    }
  }
}

TEST(LibyuvReference, Planar420AgreesWithinOneStep) {
  for (int32_t w : kWidths) {
    const int32_t even = w & ~1;
    const std::vector<uint8_t> rgb = RandomBytes(w * kHeight * 3, w + 3);  // R,G,B order: libyuv's RAW
    std::vector<uint8_t> ey(even * kHeight), eu(even / 2 * kHeight / 2), ev(eu.size());
    libyuv::RAWToI420(rgb.data(), w * 3, ey.data(), even, eu.data(), even / 2, ev.data(), even / 2, even,
                      kHeight);
    for (DispatchLevel level : RunnableLevels()) {
      std::vector<uint8_t> y(ey.size()), u(eu.size()), v(ev.size());
      uint8_t* planes[3] = {y.data(), u.data(), v.data()};
      const int32_t steps[3] = {even, even / 2, even / 2};
      ASSERT_EQ(VariantsFor(level).rgbToPlanar420(rgb.data(), w * 3, planes, steps, {even, kHeight}),
                StatusOk);
      EXPECT_LE(testing::MaxDifference(y, ey), 1) << "luma, width " << w << " at " << LevelName(level);
      EXPECT_LE(testing::MaxDifference(u, eu), 1) << "Cb, width " << w << " at " << LevelName(level);
      EXPECT_LE(testing::MaxDifference(v, ev), 1) << "Cr, width " << w << " at " << LevelName(level);
    }
  }
}

// libyuv's inverse works with 6-bit fractions of its coefficients; within three steps.
TEST(LibyuvReference, Yuv422ToBgrAgreesWithinThreeSteps) {
  for (int32_t w : kWidths) {
    const int32_t even = w & ~1;
    const std::vector<uint8_t> yuy2 = RandomBytes(even * kHeight * 2, w + 4);
    std::vector<uint8_t> argb(even * kHeight * 4), expected(even * kHeight * 3);
    libyuv::YUY2ToARGB(yuy2.data(), even * 2, argb.data(), even * 4, even, kHeight);
    libyuv::ARGBToRGB24(argb.data(), even * 4, expected.data(), even * 3, even, kHeight);
    for (DispatchLevel level : RunnableLevels()) {
      std::vector<uint8_t> out(expected.size());
      ASSERT_EQ(VariantsFor(level).yuv422ToBgr(yuy2.data(), even * 2, out.data(), even * 3, even, kHeight),
                StatusOk);
      EXPECT_LE(testing::MaxDifference(out, expected), 3) << "width " << w << " at " << LevelName(level);
    }
  }
}

}  // namespace
}  // namespace imagelib
