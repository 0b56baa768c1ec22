/*
 * Tests the BGR and BGRA to HDYC packers at every dispatch level the machine can run. It checks
 * flat colours against known output bytes, argument errors that must leave the destination
 * untouched, how odd widths end, random pictures against a row model, and how far each level may
 * stray from the plain one. One table of pointers to LevelVariants members sends both pixel sizes
 * through the same loops. In the expected bytes each pixel pair packs as chroma, luma, chroma,
 * luma. The comparisons with the plain level rely on RunnableLevels listing LevelGeneric first,
 * because the plain output is only filled when that level comes round.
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

// One packer under test: the name printed on failure, the source bytes per pixel (3 or 4), and
// which member of LevelVariants holds it.
struct Operation {
  const char* name;
  int channels;
  PackedFn LevelVariants::*fn;
};
const Operation kOperations[] = {{"BgrToHdyc", 3, &LevelVariants::bgrToHdyc},
                                 {"BgraToHdyc", 4, &LevelVariants::bgraToHdyc}};

// Takes an int so callers can pass a DispatchLevel straight through; the pointer to member then
// picks this operation's function from that level's table.
PackedFn At(int level, const Operation& op) {
  return VariantsFor(static_cast<DispatchLevel>(level)).*op.fn;
}

TEST(HdycConversion, KnownColoursAtEveryLevel) {
  struct Case {
    const char* name;
    uint8_t b, g, r;
    std::array<uint8_t, 4> bytes;
  };
  // Expected first four output bytes for a row of one colour; b, g and r are written in that order
  // into each source pixel.
  const Case cases[] = {
      {"black", 0, 0, 0, {128, 1, 128, 1}},      {"white", 255, 255, 255, {128, 254, 128, 254}},
      {"red", 0, 0, 255, {98, 54, 254, 54}},     {"blue", 255, 0, 0, {254, 18, 116, 18}},
      {"green", 0, 255, 0, {28, 182, 10, 182}},  {"yellow", 0, 255, 255, {1, 237, 140, 237}},
      {"cyan", 255, 255, 0, {158, 201, 1, 201}},
  };
  for (const Operation& op : kOperations) {
    for (DispatchLevel level : RunnableLevels()) {
      for (const Case& c : cases) {
        // Width 24 keeps the first pair inside the vector part of every vector level.
        std::vector<uint8_t> src(24 * op.channels), dst(48);
        for (int x = 0; x < 24; ++x) {
          src[x * op.channels] = c.b;
          src[x * op.channels + 1] = c.g;
          src[x * op.channels + 2] = c.r;
        }
        // Both steps are tight: 24 pixels times the pixel size in, 24 times 2 bytes out.
        ASSERT_EQ(At(level, op)(src.data(), 24 * op.channels, dst.data(), 48, 24, 1), StatusOk);
        // Only the first pair is compared; a flat row makes every pair the same, so one pair
        // stands for the row.
        EXPECT_EQ((std::array<uint8_t, 4>{dst[0], dst[1], dst[2], dst[3]}), c.bytes)
            << op.name << " " << c.name << " at " << LevelName(level);
      }
    }
  }
}

TEST(HdycConversion, RefusesBadArgumentsWithoutWriting) {
  struct Case {
    const char* name;
    bool nullSrc, nullDst;
    int32_t width, height, status;
  };
  // The first case pairs a null source with a zero size and still expects the null pointer status,
  // so pointers are checked before sizes.
  const Case cases[] = {
      {"null source before bad sizes", true, false, 0, 0, StatusNullPointer},
      {"null destination", false, true, 4, 2, StatusNullPointer},
      {"width 0", false, false, 0, 2, StatusBadSize},
      {"height 0", false, false, 4, 0, StatusBadSize},
      {"negative width", false, false, -2, 2, StatusBadSize},
  };
  std::vector<uint8_t> src(64, 200);
  for (const Operation& op : kOperations) {
    for (DispatchLevel level : RunnableLevels()) {
      for (const Case& c : cases) {
        // Refilled before each case so that a write from an earlier case cannot hide one from this
        // case.
        std::vector<uint8_t> dst(64, 0x5A);
        EXPECT_EQ(At(level, op)(c.nullSrc ? nullptr : src.data(), 16, c.nullDst ? nullptr : dst.data(), 16,
                                c.width, c.height),
                  c.status)
            << op.name << " " << c.name << " at " << LevelName(level);
        // Every refused call must leave all 64 bytes at their fill value.
        EXPECT_EQ(dst, std::vector<uint8_t>(64, 0x5A)) << op.name << " " << c.name;
      }
    }
  }
}

TEST(HdycConversion, OddWidthsEndWithUAndLumaOfTheLastPixel) {
  // A pure red last pixel gives U 98 and Y 54 for both pixel sizes; width 1 writes only those two.
  const uint8_t bgr[] = {0, 0, 0, 0, 0, 0, 0, 0, 255};
  // The fourth byte of each BGRA pixel is 9 and must have no effect; in both arrays the third
  // pixel is pure red.
  const uint8_t bgra[] = {0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 255, 9};
  for (const Operation& op : kOperations) {
    for (DispatchLevel level : RunnableLevels()) {
      const uint8_t* src = op.channels == 3 ? bgr : bgra;
      std::array<uint8_t, 8> dst;
      dst.fill(0xEE);
      // Width 3: a black pair gives 128, 1, 128, 1, then the lone red pixel adds 98, 54, and the
      // last two bytes keep 0xEE.
      ASSERT_EQ(At(level, op)(src, 12, dst.data(), 8, 3, 1), StatusOk);
      EXPECT_EQ(dst, (std::array<uint8_t, 8>{128, 1, 128, 1, 98, 54, 0xEE, 0xEE}))
          << op.name << " " << LevelName(level);
      dst.fill(0xEE);
      // Step 0: both rows read the same single pixel.
      ASSERT_EQ(At(level, op)(src + 2 * op.channels, 0, dst.data(), 2, 1, 2), StatusOk);
      // With a destination step of 2, the second row starts right after the first row's two bytes.
      EXPECT_EQ(dst, (std::array<uint8_t, 8>{98, 54, 98, 54, 0xEE, 0xEE, 0xEE, 0xEE}))
          << op.name << " width 1";
    }
  }
}

TEST(HdycConversion, EveryLevelFollowsItsArithmeticAndStaysWithinOneOfThePlainLevel) {
  const int32_t heights[] = {1, 2, 3};
  for (const Operation& op : kOperations) {
    for (int32_t width : testing::StandardWidths()) {
      for (size_t li = 0; li < testing::StandardLayouts().size(); ++li) {
        const testing::Layout& srcLayout = testing::StandardLayouts()[li];
        // The destination layout is taken three places after the source layout, so source and
        // destination never share a layout.
        const testing::Layout& dstLayout =
            testing::StandardLayouts()[(li + 3) % testing::StandardLayouts().size()];
        // Heights cycle 1, 2, 3 with the layout index.
        const int32_t height = heights[li % 3];
        const unsigned seed = static_cast<unsigned>(width * 104729 + li);
        std::vector<uint8_t> plain;
        for (DispatchLevel level : RunnableLevels()) {
          // Reseeded for each level so that every level converts the same picture.
          std::mt19937 picture(seed);
          const std::vector<uint8_t> out =
              CheckPackedConversion(At(level, op), level, op.channels, 2, model::HdycRowModel, width, height,
                                    srcLayout, dstLayout, picture);
          // The generic level's output becomes the reference; every later level may differ from it
          // by at most one per byte.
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

TEST(HdycConversion, FourByteInputMatchesThreeByteInputWhereTheArithmeticIsShared) {
  std::mt19937 rng(91);
  const int32_t width = 37, height = 2;
  std::vector<uint8_t> bgr(width * height * 3), bgra(width * height * 4);
  for (int i = 0; i < width * height; ++i) {
    // Both sources share their first three bytes per pixel; only the BGRA fourth byte is extra
    // random data.
    for (int c = 0; c < 3; ++c) bgr[3 * i + c] = bgra[4 * i + c] = static_cast<uint8_t>(rng());
    bgra[4 * i + 3] = static_cast<uint8_t>(rng());
  }
  for (DispatchLevel level : RunnableLevels()) {
    std::vector<uint8_t> a(width * height * 2), b(a.size());
    const LevelVariants& v = VariantsFor(level);
    ASSERT_EQ(v.bgrToHdyc(bgr.data(), width * 3, a.data(), width * 2, width, height), StatusOk);
    ASSERT_EQ(v.bgraToHdyc(bgra.data(), width * 4, b.data(), width * 2, width, height), StatusOk);
    // The generic and AVX2 levels must give identical bytes for both pixel sizes, while the other
    // levels may differ by one.
    if (level == LevelGeneric || level == LevelAvx2) {
      EXPECT_EQ(a, b) << LevelName(level);
    } else {
      EXPECT_LE(testing::MaxDifference(a, b), 1) << LevelName(level);
    }
  }
}

// Sweeps every 24-bit colour through each level and compares the result with the generic level
// byte by byte.
TEST(HdycConversion, AllColoursStayWithinOneOfThePlainLevel) {
  const int32_t width = 4096, rows = 256;
  std::vector<uint8_t> src(static_cast<size_t>(width) * rows * 3),
      plain(static_cast<size_t>(width) * rows * 2), out(plain.size());
  const std::vector<DispatchLevel> levels = RunnableLevels();
  std::vector<std::array<int64_t, 2>> lumaOff(levels.size(), {0, 0});
  std::vector<int> worst(levels.size(), 0);
  // 4096 x 256 is 2^20 pixels per chunk, so 16 chunks cover all 2^24 colours once.
  for (uint32_t chunk = 0; chunk < (1u << 24) / (width * rows); ++chunk) {
    for (int32_t i = 0; i < width * rows; ++i) {
      // Pixel i of chunk c holds colour c * 2^20 + i: the low byte is blue, the middle byte green,
      // the high byte red.
      const uint32_t colour = chunk * width * rows + i;
      src[3 * i] = static_cast<uint8_t>(colour);
      src[3 * i + 1] = static_cast<uint8_t>(colour >> 8);
      src[3 * i + 2] = static_cast<uint8_t>(colour >> 16);
    }
    ASSERT_EQ(
        VariantsFor(LevelGeneric).bgrToHdyc(src.data(), width * 3, plain.data(), width * 2, width, rows),
        StatusOk);
    // Starts at index 1 because index 0 is taken to be the generic level whose result is already
    // in plain.
    for (size_t li = 1; li < levels.size(); ++li) {
      ASSERT_EQ(VariantsFor(levels[li]).bgrToHdyc(src.data(), width * 3, out.data(), width * 2, width, rows),
                StatusOk);
      for (size_t k = 0; k < out.size(); k += 2) {
        // Even bytes are chroma and odd bytes luma, so k walks pairs of one chroma and one luma
        // byte.
        const int dy = out[k + 1] - plain[k + 1], dc = out[k] - plain[k];
        // Counts luma bytes one below and one above the plain level, kept separately for each
        // level.
        if (dy == -1) ++lumaOff[li][0];
        if (dy == 1) ++lumaOff[li][1];
        worst[li] = std::max({worst[li], std::abs(dy), std::abs(dc)});
      }
    }
  }
  for (size_t li = 1; li < levels.size(); ++li) {
    EXPECT_LE(worst[li], 1) << LevelName(levels[li]);
    // The counts are pinned exactly and must match for every non-generic level, so any change in
    // rounding shows up here.
    EXPECT_EQ(lumaOff[li][0], 129940) << LevelName(levels[li]);
    EXPECT_EQ(lumaOff[li][1], 171) << LevelName(levels[li]);
  }
}

}  // namespace
}  // namespace imagelib
