/*
 * Tests the planar 4:2:0 to packed three-byte-per-pixel conversion at each dispatch level this
 * processor can run. It checks fixed colours on a flat picture and the order of the argument
 * checks, expecting no byte to be written when a check fails. It then converts random pictures in
 * guarded layouts and compares every destination byte against a per-pixel model from
 * conversion_models.h. Each vector level must also stay within one of the generic level's output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "conversion_models.h"
#include "test_support.h"

namespace imagelib {
namespace {

using testing::Layout;
using testing::LevelName;
using testing::Picture;
using testing::RunnableLevels;

// A flat picture 16 pixels wide (eight pairs: the vector steps of every vector level).
std::array<uint8_t, 3> ConvertFlat(DispatchLevel level, uint8_t yv, uint8_t uv, uint8_t vv) {
  // Height 2 gives one chroma row covering both luma rows; the planes are contiguous, so each step
  // equals its row width.
  const int32_t w = 16, h = 2;
  std::vector<uint8_t> y(w * h, yv), u(w / 2, uv), v(w / 2, vv), dst(w * h * 3);
  const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
  const int32_t steps[3] = {w, w / 2, w / 2};
  // The destination step is w * 3, three bytes per pixel with no padding.
  EXPECT_EQ(VariantsFor(level).planar420ToPacked(planes, steps, dst.data(), w * 3, {w, h}), StatusOk);
  // Only the first pixel is returned, and at 16 pixels wide it lies in the vector part of every
  // vector level.
  return {dst[0], dst[1], dst[2]};
}

TEST(Planar420ToPacked, KnownColoursAtEveryLevel) {
  struct Case {
    uint8_t y, u, v;
    std::array<uint8_t, 3> plain, vector;
  };
  // Each colour has one result for the generic level and one for all vector levels; these differ
  // by at most one per channel, as in the last case (209 against 208).
  const Case cases[] = {
      {128, 128, 128, {128, 128, 128}, {128, 128, 128}},
      {0, 0, 0, {0, 124, 0}, {0, 124, 0}},
      {255, 255, 255, {255, 131, 255}, {255, 130, 255}},
      {81, 90, 240, {209, 30, 4}, {208, 30, 3}},
  };
  for (DispatchLevel level : RunnableLevels()) {
    for (const Case& c : cases) {
      EXPECT_EQ(ConvertFlat(level, c.y, c.u, c.v), level == LevelGeneric ? c.plain : c.vector)
          << int(c.y) << "," << int(c.u) << "," << int(c.v) << " at " << LevelName(level);
    }
  }
}

// Every case below must leave the 0x5A fill untouched, so a refused call may not write even part
// of a row.
TEST(Planar420ToPacked, ChecksPointersAndSizesInOrder) {
  std::vector<uint8_t> y(64, 7), u(64, 7), v(64, 7), dst(256, 0x5A);
  const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
  const uint8_t* noV[3] = {y.data(), u.data(), nullptr};
  // Steps fit a 4 x 4 luma plane with 2-byte chroma rows; the destination step passed below is 12,
  // that is 4 pixels times 3 bytes.
  const int32_t steps[3] = {4, 2, 2};
  struct Case {
    const char* name;
    const uint8_t* const* planes;
    uint8_t* dst;
    ImageSize size;
    int32_t status;
  };
  // The cases fix the order of the checks. A null destination is reported even when the size is 0
  // x 0, and a negative width is reported before the null V plane. A 1 x 1 picture returns
  // StatusOddSize because it has no complete 2 x 2 block.
  const Case cases[] = {
      {"null destination before the size", planes, nullptr, {0, 0}, StatusNullPointer},
      {"null plane array", nullptr, dst.data(), {4, 4}, StatusNullPointer},
      {"height 0", planes, dst.data(), {4, 0}, StatusBadSize},
      {"size checked before a null plane", noV, dst.data(), {-1, 4}, StatusBadSize},
      {"null V plane", noV, dst.data(), {4, 4}, StatusNullPointer},
      {"1 x 1 writes nothing", planes, dst.data(), {1, 1}, StatusOddSize},
  };
  for (DispatchLevel level : RunnableLevels()) {
    for (const Case& c : cases) {
      EXPECT_EQ(VariantsFor(level).planar420ToPacked(c.planes, steps, c.dst, 12, c.size), c.status)
          << c.name << " at " << LevelName(level);
      EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == 0x5A; })) << c.name;
    }
  }
}

// The expected buffer starts as a copy of the random destination, padding included. Only the
// pixels of complete 2 x 2 blocks are overwritten by the model, so an odd last column or row must
// be left as it was even though the call returns StatusOddSize.
std::vector<uint8_t> CheckLevel(DispatchLevel level, int32_t w, int32_t h, const Layout& planeLayout,
                                const Layout& dstLayout, unsigned seed) {
  std::mt19937 rng(seed);
  Picture y(w, h, planeLayout, rng);
  // With max(1, ...) a picture 1 wide or 1 high still gets a one-pixel chroma plane; a zero-sized
  // Picture would make its byte count negative.
  Picture u(std::max(1, w / 2), std::max(1, h / 2), planeLayout, rng);
  Picture v(std::max(1, w / 2), std::max(1, h / 2), planeLayout, rng);
  Picture dst(int64_t{w} * 3, h, dstLayout, rng);
  std::vector<uint8_t> expected = dst.Bytes();
  const int32_t pairs = w / 2;
  for (int32_t j = 0; j < h / 2; ++j) {
    for (int32_t i = 0; i < pairs; ++i) {
      // The arithmetic used for pair i depends on the level and on where i lies among the pairs,
      // so a level's vector part and its plain tail are modelled separately.
      const int kind = model::PackedKind(level, i, pairs);
      for (int row = 0; row < 2; ++row) {
        for (int k = 0; k < 2; ++k) {
          // Each U and V sample covers rows 2j and 2j+1 and pixels 2i and 2i+1. Pixel k of pair i
          // starts at byte 6i + 3k of its row; for example, i = 3, k = 1 gives byte 21.
          model::PackedPixelModel(kind, y.row(2 * j + row)[2 * i + k], u.row(j)[i], v.row(j)[i],
                                  expected.data() + dst.Offset(2 * j + row) + 6 * i + 3 * k);
        }
      }
    }
  }
  const uint8_t* planes[3] = {y.row0(), u.row0(), v.row0()};
  const int32_t steps[3] = {y.step(), u.step(), v.step()};
  EXPECT_EQ(VariantsFor(level).planar420ToPacked(planes, steps, dst.row0(), dst.step(), {w, h}),
            ((w | h) & 1) ? StatusOddSize : StatusOk);
  EXPECT_TRUE(dst.Bytes() == expected)
      << LevelName(level) << " " << w << "x" << h << ", " << testing::Describe(planeLayout) << " / "
      << testing::Describe(dstLayout);
  return dst.Bytes();
}

// Each plane layout is paired with the layout four places on, and heights cycle through 2, 1, 5
// and 4. Height 1 gives no block rows, and 5 leaves an odd last row. The generic level comes first
// in RunnableLevels, so plain is filled before any vector level is compared.
TEST(Planar420ToPacked, EveryLevelFollowsItsArithmeticAndStaysWithinOneOfThePlainLevel) {
  std::vector<int32_t> widths = testing::StandardWidths();
  widths.push_back(46);  // at the SSE2 level 8 vector pairs, then 15 plain ones
  const int32_t heights[] = {2, 1, 5, 4};
  for (int32_t w : widths) {
    for (size_t li = 0; li < testing::StandardLayouts().size(); ++li) {
      const Layout& planeLayout = testing::StandardLayouts()[li];
      const Layout& dstLayout = testing::StandardLayouts()[(li + 4) % testing::StandardLayouts().size()];
      std::vector<uint8_t> plain;
      for (DispatchLevel level : RunnableLevels()) {
        const auto out =
            CheckLevel(level, w, heights[li % 4], planeLayout, dstLayout, static_cast<unsigned>(w + 97 * li));
        if (level == LevelGeneric) {
          plain = out;
        } else {
          EXPECT_LE(testing::MaxDifference(out, plain), 1) << LevelName(level) << " width " << w;
        }
      }
    }
  }
}

}  // namespace
}  // namespace imagelib
