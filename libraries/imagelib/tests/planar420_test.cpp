#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "conversion_models.h"
#include "test_support.h"

namespace chromashift {
namespace {

using testing::Layout;
using testing::LevelName;
using testing::Picture;
using testing::RunnableLevels;

// Converts a picture of one colour at one level: {Y, Cb, Cr} of the first block.
std::array<uint8_t, 3> ConvertFlat(DispatchLevel level, uint8_t r, uint8_t g, uint8_t b) {
  const int32_t w = 16, h = 2;  // eight pairs: inside the vector steps of every vector level
  std::vector<uint8_t> src(w * h * 3);
  for (int i = 0; i < w * h; ++i) {
    src[3 * i] = r;
    src[3 * i + 1] = g;
    src[3 * i + 2] = b;
  }
  std::vector<uint8_t> y(w * h), cb(w / 2), cr(w / 2);
  uint8_t* planes[3] = {y.data(), cb.data(), cr.data()};
  const int32_t steps[3] = {w, w / 2, w / 2};
  EXPECT_EQ(VariantsFor(level).rgbToPlanar420(src.data(), w * 3, planes, steps, {w, h}), StatusOk);
  return {y[0], cb[0], cr[0]};
}

TEST(RgbToPlanar420, KnownColoursAtEveryLevel) {
  struct Case {
    const char* name;
    uint8_t r, g, b;
    std::array<uint8_t, 3> generic, sse2, others;
  };
  const Case cases[] = {
      {"black", 0, 0, 0, {16, 128, 128}, {16, 128, 128}, {16, 128, 128}},
      {"white", 255, 255, 255, {235, 128, 128}, {235, 128, 128}, {235, 128, 128}},
      {"red", 255, 0, 0, {82, 90, 240}, {81, 90, 240}, {81, 90, 239}},
      {"grey 100", 100, 100, 100, {102, 128, 128}, {102, 128, 128}, {101, 128, 128}},
  };
  for (DispatchLevel level : RunnableLevels()) {
    for (const Case& c : cases) {
      const std::array<uint8_t, 3>& expected =
          level == LevelGeneric ? c.generic : (level == LevelSse2 ? c.sse2 : c.others);
      EXPECT_EQ(ConvertFlat(level, c.r, c.g, c.b), expected) << c.name << " at " << LevelName(level);
    }
  }
}

TEST(RgbToPlanar420, ChecksPointersAndSizesInOrder) {
  std::vector<uint8_t> src(64, 7), y(64, 0x5A), cb(64, 0x5A), cr(64, 0x5A);
  uint8_t* planes[3] = {y.data(), cb.data(), cr.data()};
  uint8_t* noCr[3] = {y.data(), cb.data(), nullptr};
  uint8_t* noY[3] = {nullptr, cb.data(), cr.data()};
  const int32_t steps[3] = {4, 2, 2};
  struct Case {
    const char* name;
    const uint8_t* src;
    uint8_t* const* planes;
    ImageSize size;
    int32_t status;
  };
  const Case cases[] = {
      {"null source", nullptr, planes, {4, 4}, StatusNullPointer},
      {"null plane array", src.data(), nullptr, {0, 0}, StatusNullPointer},
      {"width 0", src.data(), planes, {0, 5}, StatusBadSize},
      {"size checked before a null plane", src.data(), noCr, {0, 5}, StatusBadSize},
      {"null Cr plane", src.data(), noCr, {4, 4}, StatusNullPointer},
      {"null Y plane", src.data(), noY, {4, 4}, StatusNullPointer},
      {"1 x 1 converts nothing", src.data(), planes, {1, 1}, StatusOddSize},
  };
  for (DispatchLevel level : RunnableLevels()) {
    for (const Case& c : cases) {
      EXPECT_EQ(VariantsFor(level).rgbToPlanar420(c.src, 12, c.planes, steps, c.size), c.status)
          << c.name << " at " << LevelName(level);
      EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](uint8_t v) { return v == 0x5A; })) << c.name;
      EXPECT_TRUE(std::all_of(cb.begin(), cb.end(), [](uint8_t v) { return v == 0x5A; })) << c.name;
    }
  }
}

// Runs one level on a random picture and checks all three planes, padding included, against the
// block model; returns the planes as written.
std::vector<std::vector<uint8_t>> CheckLevel(DispatchLevel level, int32_t w, int32_t h,
                                             const Layout& srcLayout, const Layout& planeLayout,
                                             unsigned seed) {
  std::mt19937 rng(seed);
  Picture src(int64_t{w} * 3, h, srcLayout, rng);
  // Chroma planes get at least one byte so that a picture without whole blocks still has planes.
  Picture y(w, h, planeLayout, rng);
  Picture cb(std::max(1, w / 2), std::max(1, h / 2), planeLayout, rng);
  Picture cr(std::max(1, w / 2), std::max(1, h / 2), planeLayout, rng);
  std::vector<uint8_t> ey = y.Bytes(), ecb = cb.Bytes(), ecr = cr.Bytes();
  const int32_t pairs = w / 2;
  for (int32_t j = 0; j < h / 2; ++j) {
    for (int32_t i = 0; i < pairs; ++i) {
      // The vector levels leave the pairs after the last whole group of four to the plain arithmetic.
      const int arithmetic = i < (pairs & ~3) ? std::min<int>(level, 2) : 0;
      const model::Planar m =
          model::PlanarBlockModel(arithmetic, src.row(2 * j) + 6 * i, src.row(2 * j + 1) + 6 * i);
      ey[y.Offset(2 * j) + 2 * i] = m.y[0];
      ey[y.Offset(2 * j) + 2 * i + 1] = m.y[1];
      ey[y.Offset(2 * j + 1) + 2 * i] = m.y[2];
      ey[y.Offset(2 * j + 1) + 2 * i + 1] = m.y[3];
      ecb[cb.Offset(j) + i] = m.cb;
      ecr[cr.Offset(j) + i] = m.cr;
    }
  }
  uint8_t* planes[3] = {y.row0(), cb.row0(), cr.row0()};
  const int32_t steps[3] = {y.step(), cb.step(), cr.step()};
  const int32_t status = VariantsFor(level).rgbToPlanar420(src.row0(), src.step(), planes, steps, {w, h});
  EXPECT_EQ(status, ((w | h) & 1) ? StatusOddSize : StatusOk);
  const std::string where = std::string(LevelName(level)) + " " + std::to_string(w) + "x" +
                            std::to_string(h) + ", " + testing::Describe(srcLayout) + " / " +
                            testing::Describe(planeLayout);
  EXPECT_TRUE(y.Bytes() == ey) << "luma plane, " << where;
  EXPECT_TRUE(cb.Bytes() == ecb) << "Cb plane, " << where;
  EXPECT_TRUE(cr.Bytes() == ecr) << "Cr plane, " << where;
  return {y.Bytes(), cb.Bytes(), cr.Bytes()};
}

TEST(RgbToPlanar420, EveryLevelFollowsItsArithmeticAndStaysWithinOneOfThePlainLevel) {
  std::vector<int32_t> widths = testing::StandardWidths();
  widths.push_back(46);  // 16 + 4 pairs by vector code, 3 plain
  const int32_t heights[] = {1, 2, 5, 4};
  for (int32_t w : widths) {
    for (size_t li = 0; li < testing::StandardLayouts().size(); ++li) {
      const Layout& srcLayout = testing::StandardLayouts()[li];
      const Layout& planeLayout = testing::StandardLayouts()[(li + 1) % testing::StandardLayouts().size()];
      const int32_t h = heights[li % 4];
      std::vector<std::vector<uint8_t>> plain;
      for (DispatchLevel level : RunnableLevels()) {
        const auto out = CheckLevel(level, w, h, srcLayout, planeLayout, static_cast<unsigned>(w * 31 + li));
        if (level == LevelGeneric) {
          plain = out;
          continue;
        }
        for (int p = 0; p < 3; ++p) {
          EXPECT_LE(testing::MaxDifference(out[p], plain[p]), 1) << "plane " << p << " " << LevelName(level);
        }
      }
    }
  }
}

// B,G,R input gives, at every level, exactly what R,G,B input with the same colours gives.
TEST(RgbToPlanar420, BgrOrderConvertsTheSameColours) {
  for (int32_t w : {2, 7, 16, 33, 46, 100}) {
    for (size_t li = 0; li < testing::StandardLayouts().size(); ++li) {
      const Layout& layout = testing::StandardLayouts()[li];
      const int32_t h = 2 + static_cast<int32_t>(li % 3);
      for (DispatchLevel level : RunnableLevels()) {
        std::vector<uint8_t> planes[2][3];
        for (int order = 0; order < 2; ++order) {
          std::mt19937 rng(static_cast<unsigned>(w * 5 + li));
          Picture src(int64_t{w} * 3, h, layout, rng);
          if (order == 1) {
            for (int32_t r = 0; r < h; ++r) {
              for (int32_t x = 0; x < w; ++x) std::swap(src.row(r)[3 * x], src.row(r)[3 * x + 2]);
            }
          }
          Picture y(w, h, layout, rng), cb(std::max(1, w / 2), h / 2, layout, rng),
              cr(std::max(1, w / 2), h / 2, layout, rng);
          uint8_t* dst[3] = {y.row0(), cb.row0(), cr.row0()};
          const int32_t steps[3] = {y.step(), cb.step(), cr.step()};
          const ToPlanarFn fn =
              order == 0 ? VariantsFor(level).rgbToPlanar420 : VariantsFor(level).bgrToPlanar420;
          ASSERT_EQ(fn(src.row0(), src.step(), dst, steps, {w, h}), (w | h) & 1 ? StatusOddSize : StatusOk);
          planes[order][0] = y.Bytes();
          planes[order][1] = cb.Bytes();
          planes[order][2] = cr.Bytes();
        }
        for (int p = 0; p < 3; ++p) {
          EXPECT_TRUE(planes[0][p] == planes[1][p]) << "plane " << p << ", " << LevelName(level) << ", " << w
                                                    << "x" << h << ", " << testing::Describe(layout);
        }
      }
    }
  }
}

TEST(RgbToPlanar420, AlignedAndUnalignedBuffersGiveTheSameResult) {
  const int32_t w = 64, h = 4;
  std::mt19937 rng(3);
  alignas(16) static uint8_t src[2][w * h * 3 + 16];
  for (uint8_t& b : src[0]) b = static_cast<uint8_t>(rng());
  // The same rows at an odd address and an odd step.
  for (int32_t j = 0; j < h; ++j) std::copy_n(src[0] + j * w * 3, w * 3, src[1] + 1 + j * (w * 3 + 1));
  for (DispatchLevel level : RunnableLevels()) {
    alignas(16) static uint8_t planes[2][3][w * h + 16];
    std::vector<uint8_t> results[2];
    for (int k = 0; k < 2; ++k) {
      uint8_t* dst[3] = {planes[k][0] + k, planes[k][1] + k, planes[k][2] + k};
      const int32_t steps[3] = {w + k, w / 2 + k, w / 2 + k};
      ASSERT_EQ(VariantsFor(level).rgbToPlanar420(src[k] + k, w * 3 + k, dst, steps, {w, h}), StatusOk);
      for (int32_t j = 0; j < h; ++j)
        results[k].insert(results[k].end(), dst[0] + j * steps[0], dst[0] + j * steps[0] + w);
      for (int p = 1; p < 3; ++p) {
        for (int32_t j = 0; j < h / 2; ++j) {
          results[k].insert(results[k].end(), dst[p] + j * steps[p], dst[p] + j * steps[p] + w / 2);
        }
      }
    }
    EXPECT_EQ(results[0], results[1]) << LevelName(level);
  }
}

}  // namespace
}  // namespace chromashift
