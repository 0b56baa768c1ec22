#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "conversion_models.h"
#include "test_support.h"

namespace imagelib {
namespace {

using testing::LevelName;
using testing::RunnableLevels;

// A row of `width` pixels of one Y, U, V, converted at one level.
std::vector<uint8_t> ConvertFlat(DispatchLevel level, int32_t width, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> src(2 * width);
  for (int32_t x = 0; x < width; ++x) {
    src[2 * x] = y;
    src[2 * x + 1] = (x & 1) ? v : u;
  }
  std::vector<uint8_t> dst(3 * width, 0xEE);
  EXPECT_EQ(VariantsFor(level).yuv422ToBgr(src.data(), 2 * width, dst.data(), 3 * width, width, 1), StatusOk);
  return dst;
}

TEST(Yuv422ToBgr, BlackWhiteAndClampingAtEveryLevel) {
  for (DispatchLevel level : RunnableLevels()) {
    const int32_t width = 33;  // 32 vector pixels and an odd last one
    EXPECT_EQ(ConvertFlat(level, width, 16, 128, 128), std::vector<uint8_t>(3 * width, 0))
        << LevelName(level);
    EXPECT_EQ(ConvertFlat(level, width, 0, 128, 128), std::vector<uint8_t>(3 * width, 0)) << LevelName(level);
    EXPECT_EQ(ConvertFlat(level, width, 255, 128, 128), std::vector<uint8_t>(3 * width, 255))
        << LevelName(level);
    // White: the odd last pixel of the SSE2..AVX levels uses uncentred chroma and comes out 254.
    std::vector<uint8_t> white(3 * width, 255);
    if (level >= LevelSse2 && level <= LevelAvx) std::fill(white.end() - 3, white.end(), 254);
    EXPECT_EQ(ConvertFlat(level, width, 235, 128, 128), white) << LevelName(level);
  }
}

TEST(Yuv422ToBgr, StatusCodesAndTheOnePixelWidth) {
  std::vector<uint8_t> src(16, 128), dst(16, 0x5A);
  for (DispatchLevel level : RunnableLevels()) {
    const PackedFn fn = VariantsFor(level).yuv422ToBgr;
    EXPECT_EQ(fn(nullptr, 4, dst.data(), 6, 0, 0), StatusNullPointer);
    EXPECT_EQ(fn(src.data(), 4, nullptr, 6, 2, 1), StatusNullPointer);
    EXPECT_EQ(fn(src.data(), 4, dst.data(), 6, 0, 1), StatusBadSize);
    EXPECT_EQ(fn(src.data(), 4, dst.data(), 6, 2, 0), StatusBadSize);
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 0x5A));
    // Only the AVX2 variant converts a picture one pixel wide (its U standing in for V).
    EXPECT_EQ(fn(src.data(), 4, dst.data(), 6, 1, 1), level == LevelAvx2 ? StatusOk : StatusBadSize)
        << LevelName(level);
  }
}

TEST(Yuv422ToBgr, OddLastPixelTakesTheVOfThePairBefore) {
  // Width 3: pixels 0 and 1 share U 128, V 255; the last pixel has U 128 and no V of its own.
  const uint8_t src[] = {128, 128, 128, 255, 128, 128};
  for (DispatchLevel level : RunnableLevels()) {
    std::array<uint8_t, 9> dst{};
    ASSERT_EQ(VariantsFor(level).yuv422ToBgr(src, 6, dst.data(), 9, 3, 1), StatusOk);
    EXPECT_GT(dst[8], 200) << "red follows the V of the pair before, at " << LevelName(level);
  }
}

TEST(Yuv422ToBgr, EveryLevelFollowsItsArithmeticAndStaysWithinOneOfThePlainLevel) {
  auto model = [](int level, const uint8_t* src, int, int32_t width, uint8_t* dst) {
    model::Yuv422RowModel(level, src, width, dst);
  };
  for (int32_t width : testing::StandardWidths()) {
    for (size_t li = 0; li < testing::StandardLayouts().size(); ++li) {
      const testing::Layout& srcLayout = testing::StandardLayouts()[li];
      const testing::Layout& dstLayout =
          testing::StandardLayouts()[(li + 1) % testing::StandardLayouts().size()];
      std::vector<uint8_t> plain;
      for (DispatchLevel level : RunnableLevels()) {
        if (width == 1 && level != LevelAvx2) continue;
        std::mt19937 picture(static_cast<unsigned>(width * 3 + li));
        const auto out =
            testing::CheckPackedConversion(VariantsFor(level).yuv422ToBgr, level, 2, 3, model, width,
                                           1 + static_cast<int32_t>(li % 3), srcLayout, dstLayout, picture);
        if (level == LevelGeneric) {
          plain = out;
        } else if (!plain.empty()) {
          EXPECT_LE(testing::MaxDifference(out, plain), 1) << LevelName(level) << " width " << width;
        }
      }
    }
  }
}

}  // namespace
}  // namespace imagelib
