/*
 * Tests the BGR and BGRA to YUY2 conversions at each runnable level, reaching both through member
 * pointers into a level's LevelVariants. The tests check fixed colours, the refusal of bad
 * arguments without writing, how an odd width ends, and agreement with Yuy2RowModel within one of
 * the generic level. They also check that the fourth BGRA byte is ignored and that a negative
 * source step reads a picture bottom-up. A final sweep converts all 2^24 colours and requires
 * exact counts of luma results off by one.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "conversion_models.h"
#include "test_support.h"

namespace imagelib {
namespace {

using testing::CheckPackedConversion;
using testing::LevelName;
using testing::RunnableLevels;

// channels is the number of source bytes per pixel (3 or 4); fn selects the same conversion from
// the table of whichever level is asked.
struct Operation {
  const char* name;
  int channels;
  PackedFn LevelVariants::*fn;
};
const Operation kOperations[] = {{"BgrToYuy2", 3, &LevelVariants::bgrToYuy2},
                                 {"BgraToYuy2", 4, &LevelVariants::bgraToYuy2}};

PackedFn At(int level, const Operation& op) {
  return VariantsFor(static_cast<DispatchLevel>(level)).*op.fn;
}

// Two pixels of one colour, converted at one level.
std::array<uint8_t, 4> ConvertPair(int level, const Operation& op, uint8_t b, uint8_t g, uint8_t r) {
  // Width 24 puts the first 8 pixels in the vector part of every vector level.
  std::vector<uint8_t> src(24 * op.channels);
  // Only B, G and R are set; in the BGRA source the fourth byte of each pixel stays 0.
  for (int x = 0; x < 24; ++x) {
    src[x * op.channels] = b;
    src[x * op.channels + 1] = g;
    src[x * op.channels + 2] = r;
  }
  // 24 pixels at two bytes each.
  std::vector<uint8_t> dst(48);
  EXPECT_EQ(At(level, op)(src.data(), 24 * op.channels, dst.data(), 48, 24, 1), StatusOk);
  // The first four bytes are Y of pixel 0, U, Y of pixel 1 and V, as the red case shows with U 90
  // and V 240.
  return {dst[0], dst[1], dst[2], dst[3]};
}

TEST(Yuy2Conversion, KnownColoursAtEveryLevel) {
  struct Case {
    const char* name;
    uint8_t b, g, r;
    std::array<uint8_t, 4> bytes, avx2Bytes;
  };
  // Only green's U differs at the AVX2 level, by one (53 against 54).
  const Case cases[] = {
      {"black", 0, 0, 0, {16, 128, 16, 128}, {16, 128, 16, 128}},
      {"white", 255, 255, 255, {235, 128, 235, 128}, {235, 128, 235, 128}},
      {"red", 0, 0, 255, {82, 90, 82, 240}, {82, 90, 82, 240}},
      {"blue", 255, 0, 0, {41, 240, 41, 110}, {41, 240, 41, 110}},
      {"green", 0, 255, 0, {145, 53, 145, 34}, {145, 54, 145, 34}},
  };
  for (const Operation& op : kOperations) {
    for (DispatchLevel level : RunnableLevels()) {
      for (const Case& c : cases) {
        EXPECT_EQ(ConvertPair(level, op, c.b, c.g, c.r), level == LevelAvx2 ? c.avx2Bytes : c.bytes)
            << op.name << " " << c.name << " at " << LevelName(level);
      }
    }
  }
}

TEST(Yuy2Conversion, RefusesBadArgumentsWithoutWriting) {
  struct Case {
    const char* name;
    bool nullSrc, nullDst;
    int32_t width, height, status;
  };
  // A null pointer is reported before bad sizes; width 1 is refused as a bad size rather than
  // converted.
  const Case cases[] = {
      {"null source", true, false, 4, 2, StatusNullPointer},
      {"null destination before bad sizes", false, true, 0, 0, StatusNullPointer},
      {"width 1", false, false, 1, 2, StatusBadSize},
      {"width 0", false, false, 0, 2, StatusBadSize},
      {"height 0", false, false, 4, 0, StatusBadSize},
      {"negative height", false, false, 4, -3, StatusBadSize},
  };
  std::vector<uint8_t> src(64, 200);
  for (const Operation& op : kOperations) {
    for (DispatchLevel level : RunnableLevels()) {
      for (const Case& c : cases) {
        // The destination is refilled for each case, so a write by any one call shows up in its
        // own case.
        std::vector<uint8_t> dst(64, 0x5A);
        EXPECT_EQ(At(level, op)(c.nullSrc ? nullptr : src.data(), 16, c.nullDst ? nullptr : dst.data(), 16,
                                c.width, c.height),
                  c.status)
            << op.name << " " << c.name << " at " << LevelName(level);
        EXPECT_EQ(dst, std::vector<uint8_t>(64, 0x5A)) << op.name << " " << c.name;
      }
    }
  }
}

TEST(Yuy2Conversion, OddWidthEndsWithLumaAndUOfTheLastPixel) {
  // Width 3: one group of four bytes, then Y and U of the third pixel; bytes 6 and 7 untouched.
  const uint8_t bgr[] = {0, 0, 0, 0, 0, 0, 0, 0, 255};
  const uint8_t bgra[] = {0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 255, 9};
  for (const Operation& op : kOperations) {
    for (DispatchLevel level : RunnableLevels()) {
      std::array<uint8_t, 8> dst;
      dst.fill(0xEE);
      ASSERT_EQ(At(level, op)(op.channels == 3 ? bgr : bgra, 12, dst.data(), 8, 3, 1), StatusOk);
      // Pure red alone: Y 82, U floor(-9699 * 255 / 65536 + 128.125) = 90.
      EXPECT_EQ(dst, (std::array<uint8_t, 8>{16, 128, 16, 128, 82, 90, 0xEE, 0xEE}))
          << op.name << " " << LevelName(level);
    }
  }
}

TEST(Yuy2Conversion, EveryLevelFollowsItsArithmeticAndStaysWithinOneOfThePlainLevel) {
  const int32_t heights[] = {1, 2, 3};
  for (const Operation& op : kOperations) {
    for (int32_t width : testing::StandardWidths()) {
      // Width 1 is skipped because these conversions refuse it.
      if (width < 2) continue;
      for (size_t li = 0; li < testing::StandardLayouts().size(); ++li) {
        const testing::Layout& srcLayout = testing::StandardLayouts()[li];
        const testing::Layout& dstLayout =
            testing::StandardLayouts()[(li + 2) % testing::StandardLayouts().size()];
        // The destination layout is two places after the source layout, and heights cycle through
        // 1, 2 and 3.
        const int32_t height = heights[li % 3];
        std::vector<uint8_t> plain;
        // Every level on the same picture: seed each run identically.
        const unsigned seed = static_cast<unsigned>(width * 7919 + li);
        for (DispatchLevel level : RunnableLevels()) {
          std::mt19937 picture(seed);
          const std::vector<uint8_t> out =
              CheckPackedConversion(At(level, op), level, op.channels, 2, model::Yuy2RowModel, width, height,
                                    srcLayout, dstLayout, picture);
          if (level == LevelGeneric) {
            plain = out;
          } else {
            EXPECT_LE(testing::MaxDifference(out, plain), 1)
                << op.name << " width " << width << " at " << LevelName(level);
          }
        }
      }
    }
  }
}

TEST(Yuy2Conversion, FourthByteNeverMatters) {
  std::mt19937 rng(77);
  // The odd width 45 includes a last pixel converted on its own.
  const int32_t width = 45, height = 3;
  std::vector<uint8_t> bgr(width * height * 3), bgraA(width * height * 4), bgraB(width * height * 4);
  for (int i = 0; i < width * height; ++i) {
    for (int c = 0; c < 3; ++c)
      bgr[3 * i + c] = bgraA[4 * i + c] = bgraB[4 * i + c] = static_cast<uint8_t>(rng());
    bgraA[4 * i + 3] = 0;
    bgraB[4 * i + 3] = 255;
  }
  for (DispatchLevel level : RunnableLevels()) {
    std::vector<uint8_t> fromBgr(width * height * 2), fromA(fromBgr.size()), fromB(fromBgr.size());
    const LevelVariants& v = VariantsFor(level);
    ASSERT_EQ(v.bgrToYuy2(bgr.data(), width * 3, fromBgr.data(), width * 2, width, height), StatusOk);
    ASSERT_EQ(v.bgraToYuy2(bgraA.data(), width * 4, fromA.data(), width * 2, width, height), StatusOk);
    ASSERT_EQ(v.bgraToYuy2(bgraB.data(), width * 4, fromB.data(), width * 2, width, height), StatusOk);
    // Changing the fourth byte from 0 to 255 must not change any output byte.
    EXPECT_EQ(fromA, fromB) << LevelName(level);
    for (int32_t r = 0; r < height; ++r) {
      for (int32_t i = 0; i < width * 2; ++i) {
        const size_t k = static_cast<size_t>(r) * width * 2 + i;
        // The odd last pixel's U is rounded by half a step at the AVX2 level for 4-byte input.
        const bool lastU = i == width * 2 - 1;
        if (level == LevelAvx2 && lastU) {
          // The bytes are promoted to int, so a result below the BGR one would show as a negative
          // difference and fail the second check.
          EXPECT_LE(fromA[k] - fromBgr[k], 1);
          EXPECT_GE(fromA[k] - fromBgr[k], 0);
        } else {
          EXPECT_EQ(fromA[k], fromBgr[k]) << LevelName(level) << " row " << r << " byte " << i;
        }
      }
    }
  }
}

TEST(Yuy2Conversion, NegativeSourceStepTurnsABottomUpPictureTopDown) {
  const int32_t width = 40, height = 4;
  std::mt19937 rng(5);
  std::vector<uint8_t> src(width * height * 3), flipped(src.size());
  for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
  for (int32_t r = 0; r < height; ++r) {
    std::copy_n(src.begin() + r * width * 3, width * 3, flipped.begin() + (height - 1 - r) * width * 3);
  }
  for (DispatchLevel level : RunnableLevels()) {
    std::vector<uint8_t> a(width * height * 2), b(a.size());
    const LevelVariants& v = VariantsFor(level);
    // The source pointer starts at the last row and the step is negative, so rows are read
    // bottom-up; this must match converting a copy with the rows swapped in memory.
    ASSERT_EQ(
        v.bgrToYuy2(src.data() + (height - 1) * width * 3, -width * 3, a.data(), width * 2, width, height),
        StatusOk);
    ASSERT_EQ(v.bgrToYuy2(flipped.data(), width * 3, b.data(), width * 2, width, height), StatusOk);
    EXPECT_EQ(a, b) << LevelName(level);
  }
}

// Every 8-bit colour through the vector luma of each level: the known counts of colours one below
// and one above the plain result (the vector luma truncates three products where the plain one
// rounds once), and chroma within one step (never below at the AVX2 level, which rounds up more).
TEST(Yuy2Conversion, AllColoursStayWithinTheStatedBoundsOfThePlainLevel) {
  const int32_t width = 4096, rows = 256;  // width a multiple of 32: every pixel goes through vector code
  std::vector<uint8_t> src(static_cast<size_t>(width) * rows * 3),
      plain(static_cast<size_t>(width) * rows * 2), out(plain.size());
  std::vector<DispatchLevel> levels = RunnableLevels();
  std::vector<std::array<int64_t, 2>> lumaOff(levels.size(), {0, 0});
  std::vector<int> lumaWorst(levels.size(), 0);
  std::vector<int> chromaMin(levels.size(), 0), chromaMax(levels.size(), 0);
  // Each chunk holds 4096 x 256 colours, so 16 chunks cover all 2^24. The colour index puts blue
  // in the low byte, green in the next and red in the third.
  for (uint32_t chunk = 0; chunk < (1u << 24) / (width * rows); ++chunk) {
    for (int32_t i = 0; i < width * rows; ++i) {
      const uint32_t colour = chunk * width * rows + i;
      src[3 * i] = static_cast<uint8_t>(colour);
      src[3 * i + 1] = static_cast<uint8_t>(colour >> 8);
      src[3 * i + 2] = static_cast<uint8_t>(colour >> 16);
    }
    ASSERT_EQ(
        VariantsFor(LevelGeneric).bgrToYuy2(src.data(), width * 3, plain.data(), width * 2, width, rows),
        StatusOk);
    // Index 0 is the generic level, whose output is the reference, so comparisons start at index
    // 1.
    for (size_t li = 1; li < levels.size(); ++li) {
      ASSERT_EQ(VariantsFor(levels[li]).bgrToYuy2(src.data(), width * 3, out.data(), width * 2, width, rows),
                StatusOk);
      // Even bytes are Y; the odd bytes alternate between U and V, so both chroma bytes feed one
      // minimum and maximum.
      for (size_t k = 0; k < out.size(); k += 2) {
        const int dy = out[k] - plain[k], dc = out[k + 1] - plain[k + 1];
        if (dy == -1) ++lumaOff[li][0];
        if (dy == 1) ++lumaOff[li][1];
        lumaWorst[li] = std::max(lumaWorst[li], std::abs(dy));
        // The minimum and maximum start at 0, so a level that never differs reports 0 for both.
        chromaMin[li] = std::min(chromaMin[li], dc);
        chromaMax[li] = std::max(chromaMax[li], dc);
      }
    }
  }
  for (size_t li = 1; li < levels.size(); ++li) {
    EXPECT_LE(lumaWorst[li], 1) << LevelName(levels[li]);
    // Every vector level must give exactly these counts of luma bytes one below and one above the
    // generic result over the whole sweep.
    EXPECT_EQ(lumaOff[li][0], 68429) << LevelName(levels[li]);
    EXPECT_EQ(lumaOff[li][1], 4276) << LevelName(levels[li]);
    EXPECT_GE(chromaMin[li], levels[li] == LevelAvx2 ? 0 : -1) << LevelName(levels[li]);
    EXPECT_LE(chromaMax[li], 1) << LevelName(levels[li]);
  }
}

}  // namespace
}  // namespace imagelib
