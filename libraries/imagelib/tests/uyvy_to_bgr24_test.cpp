/*
 * Tests ConvertUyvyToBgr24 and each level's variant against a floating-point reference of the
 * conversion formulas. The cases cover fixed pixels, odd widths where the last pixel has no V of
 * its own, and status codes that must leave the destination unwritten. Whole rows in guarded
 * layouts are run through CheckPackedConversion with a per-pixel model built on the same
 * reference.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "test_support.h"

namespace imagelib {
namespace {

using testing::RunnableLevels;

// B, G, R of one pixel from the formulas: luma unscaled, rounding to nearest, clamped.
std::array<uint8_t, 3> Reference(int y, int u, int v) {
  // Values are already floored before the clamp, so the cast only narrows a whole number.
  auto clamp = [](double x) { return static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x)); };
  const double uc = u - 128, vc = v - 128;
  // Coefficients are in 1/65536 steps and the added 32768 rounds to nearest. For example, Y 0, U
  // 128, V 0 gives green (3850368 + 32768) / 65536 ≈ 59.25, which floors to 59, and red ≈ -197.1,
  // which clamps to 0.
  return {clamp(std::floor((y * 65536.0 + 119013 * uc + 32768) / 65536)),
          clamp(std::floor((y * 65536.0 - 11993 * uc - 30081 * vc + 32768) / 65536)),
          clamp(std::floor((y * 65536.0 + 100925 * vc + 32768) / 65536))};
}

TEST(ConvertUyvyToBgr24, KnownPixels) {
  struct Case {
    uint8_t u, y, v;
    std::array<uint8_t, 3> bgr;
  };
  const Case cases[] = {
      {128, 128, 128, {128, 128, 128}},
      {128, 255, 255, {255, 197, 255}},  // red clamps at 255
      {128, 0, 0, {0, 59, 0}},           // red clamps at 0 from about -197
      {0, 100, 128, {0, 123, 100}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Reference(c.y, c.u, c.v), c.bgr);
    // One UYVY group of two pixels with the same Y, so both output pixels must equal the
    // reference.
    const uint8_t src[4] = {c.u, c.y, c.v, c.y};
    std::array<uint8_t, 6> dst{};
    ASSERT_EQ(ConvertUyvyToBgr24(src, 4, dst.data(), 6, 2, 1), StatusOk);
    EXPECT_EQ((std::array<uint8_t, 3>{dst[0], dst[1], dst[2]}), c.bgr)
        << int(c.u) << "," << int(c.y) << "," << int(c.v);
    EXPECT_EQ((std::array<uint8_t, 3>{dst[3], dst[4], dst[5]}), c.bgr);
  }
}

TEST(ConvertUyvyToBgr24, OddWidthsBorrowTheirV) {
  // Width 1: the pixel's own U stands in for V.
  const uint8_t one[2] = {200, 100};
  std::array<uint8_t, 3> dst{};
  // A source of two bytes (U, then Y) with width 1; the expected colour passes U 200 as both U and
  // V.
  ASSERT_EQ(ConvertUyvyToBgr24(one, 2, dst.data(), 3, 1, 1), StatusOk);
  EXPECT_EQ(dst, Reference(100, 200, 200));
  // Width 3: the third pixel takes the V of the first pair.
  const uint8_t three[6] = {90, 50, 240, 60, 30, 70};
  std::array<uint8_t, 9> out{};
  ASSERT_EQ(ConvertUyvyToBgr24(three, 6, out.data(), 9, 3, 1), StatusOk);
  EXPECT_EQ((std::array<uint8_t, 3>{out[6], out[7], out[8]}), Reference(70, 30, 240));
}

TEST(ConvertUyvyToBgr24, StatusCodes) {
  std::vector<uint8_t> src(16, 128), dst(16, 0x5A);
  // A null destination is reported even with a 0 x 0 size; then come a null source, width 0 and a
  // negative height, none of which may write.
  EXPECT_EQ(ConvertUyvyToBgr24(src.data(), 4, nullptr, 6, 0, 0), StatusNullPointer);
  EXPECT_EQ(ConvertUyvyToBgr24(nullptr, 4, dst.data(), 6, 2, 1), StatusNullPointer);
  EXPECT_EQ(ConvertUyvyToBgr24(src.data(), 4, dst.data(), 6, 0, 1), StatusBadSize);
  EXPECT_EQ(ConvertUyvyToBgr24(src.data(), 4, dst.data(), 6, 2, -1), StatusBadSize);
  EXPECT_EQ(dst, std::vector<uint8_t>(16, 0x5A));
}

TEST(ConvertUyvyToBgr24, EveryLevelConvertsWholeRowsWithinTheirBytes) {
  auto model = [](int, const uint8_t* src, int, int32_t width, uint8_t* dst) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* group = src + 4 * (x / 2);
      const int u = group[0], y = group[1 + 2 * (x & 1)];
      // A pixel takes its group's V unless it is the last pixel of an odd width. That pixel takes
      // group[-2], the V of the group before, or its own U when the width is 1 and there is no
      // earlier group.
      int v = (x & 1) || x + 1 < width ? group[2] : (width == 1 ? group[0] : group[-2]);
      const auto bgr = Reference(y, u, v);
      std::copy(bgr.begin(), bgr.end(), dst + 3 * x);
    }
  };
  for (int32_t width : testing::StandardWidths()) {
    for (size_t li = 0; li < testing::StandardLayouts().size(); ++li) {
      for (DispatchLevel level : RunnableLevels()) {
        // The generator is reseeded for each level, so every level converts the same random
        // picture.
        std::mt19937 rng(static_cast<unsigned>(width + li));
        // Two source bytes and three destination bytes per pixel, two rows each, with the
        // destination layout three places after the source layout.
        testing::CheckPackedConversion(
            VariantsFor(level).convertUyvyToBgr24, level, 2, 3, model, width, 2,
            testing::StandardLayouts()[li],
            testing::StandardLayouts()[(li + 3) % testing::StandardLayouts().size()], rng);
      }
    }
  }
}

}  // namespace
}  // namespace imagelib
