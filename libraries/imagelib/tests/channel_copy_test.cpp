/*
 * Tests the two channel-copy entry points at every runnable dispatch level, reaching each through
 * a member pointer into LevelVariants. One test checks that arguments are checked in order and
 * that a refused call leaves the destination untouched. Another builds the expected destination
 * byte by byte over many widths, heights and padding layouts. The last checks runs and rows longer
 * than 32,767 pixels with packed and padded destinations, and a copy back to four channels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "test_support.h"

namespace imagelib {
namespace {

using testing::Layout;
using testing::LevelName;
using testing::Picture;
using testing::RunnableLevels;

// Pairs a name and channel counts with the LevelVariants member to call, so each test body covers
// both directions; (VariantsFor(level).*fn) picks that member for one level.
struct Direction {
  const char* name;
  int srcChannels, dstChannels;
  PackedFn LevelVariants::*fn;
};
const Direction kDirections[] = {{"CopyAC4ToC3", 4, 3, &LevelVariants::copyAC4ToC3},
                                 {"CopyC3ToAC4", 3, 4, &LevelVariants::copyC3ToAC4}};

TEST(ChannelCopy, ChecksPointersThenWidthThenHeight) {
  struct Case {
    const char* name;
    bool nullSrc, nullDst;
    int32_t width, height, status;
  };
  // The null-source case has width 0, so it passes only if the pointer check comes before the size
  // checks.
  const Case cases[] = {
      {"null source", true, false, 0, 0, StatusNullPointer},
      {"null destination", false, true, 2, 2, StatusNullPointer},
      {"width 0", false, false, 0, -1, StatusBadSize},
      {"height 0", false, false, 2, 0, StatusBadSize},
      {"negative width", false, false, -4, 2, StatusBadSize},
  };
  // Both pictures use a stride of 16 bytes in a 64-byte buffer, which is enough for the 2x2 cases.
  std::vector<uint8_t> src(64, 1);
  for (const Direction& d : kDirections) {
    for (DispatchLevel level : RunnableLevels()) {
      for (const Case& c : cases) {
        // Refilled with 0x5A for each case, so the comparison after the call shows that a refused
        // call wrote nothing.
        std::vector<uint8_t> dst(64, 0x5A);
        EXPECT_EQ((VariantsFor(level).*d.fn)(c.nullSrc ? nullptr : src.data(), 16,
                                             c.nullDst ? nullptr : dst.data(), 16, c.width, c.height),
                  c.status)
            << d.name << " " << c.name << " at " << LevelName(level);
        EXPECT_EQ(dst, std::vector<uint8_t>(64, 0x5A));
      }
    }
  }
}

// Every level moves channels 0..2 of each pixel and nothing else: the fourth destination byte of
// CopyC3ToAC4 and every byte after a row's last pixel keep their content.
TEST(ChannelCopy, EveryLevelCopiesTheThreeChannelsExactly) {
  // Widths sit on and around multiples of 8, 16 and 32, plus 1 and 1921, so exact multiples and
  // every kind of remainder are covered.
  const int32_t widths[] = {1, 2, 7, 8, 12, 13, 15, 16, 17, 31, 32, 33, 100, 1921};
  const int32_t heights[] = {1, 3, 2};
  for (const Direction& d : kDirections) {
    for (int32_t width : widths) {
      for (size_t li = 0; li < testing::StandardLayouts().size(); ++li) {
        const Layout& srcLayout = testing::StandardLayouts()[li];
        // Same padding on both sides half of the time, so that packed pictures run as one long row.
        const Layout& dstLayout = testing::StandardLayouts()[li % 2 == 0 ? li : (li + 1) % 6];
        // Heights cycle through 1, 3 and 2 with the layout index.
        const int32_t height = heights[li % 3];
        for (DispatchLevel level : RunnableLevels()) {
          // Reseeded for each level, so every level converts the same pixels for a given width and
          // layout.
          std::mt19937 rng(static_cast<unsigned>(width * 13 + li));
          Picture src(int64_t{width} * d.srcChannels, height, srcLayout, rng);
          Picture dst(int64_t{width} * d.dstChannels, height, dstLayout, rng);
          // Starts as the whole destination, padding and fourth channel included, so any byte the
          // copy should not touch but does shows up as a mismatch.
          std::vector<uint8_t> expected = dst.Bytes();
          for (int32_t r = 0; r < height; ++r) {
            for (int32_t x = 0; x < width; ++x) {
              for (int c = 0; c < 3; ++c) {
                // For CopyAC4ToC3 at x = 2, source bytes 8..10 land in destination bytes 6..8 of
                // the row.
                expected[dst.Offset(r) + x * d.dstChannels + c] = src.row(r)[x * d.srcChannels + c];
              }
            }
          }
          ASSERT_EQ((VariantsFor(level).*d.fn)(src.row0(), src.step(), dst.row0(), dst.step(), width, height),
                    StatusOk);
          EXPECT_TRUE(dst.Bytes() == expected)
              << d.name << " at " << LevelName(level) << ", " << width << "x" << height << ", "
              << testing::Describe(srcLayout) << " / " << testing::Describe(dstLayout);
        }
      }
    }
  }
}

// Packed pictures run as one long row; rows and runs longer than 32,767 pixels are no exception.
TEST(ChannelCopy, RunsLongerThan32767PixelsAreCopiedWhole) {
  // Packed, the three rows form one run of 60,000 pixels, beyond the signed 16-bit limit; each row
  // alone has 20,000.
  const int32_t width = 20000, height = 3;  // one run of 60,000 pixels, and rows of 20,000
  std::mt19937 rng(8);
  std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4),
      bgr(static_cast<size_t>(width) * height * 3);
  for (uint8_t& b : bgra) b = static_cast<uint8_t>(rng());
  // The three-channel reference is the first three bytes of each four-byte pixel.
  for (size_t i = 0; i < bgr.size() / 3; ++i) std::copy_n(&bgra[4 * i], 3, &bgr[3 * i]);
  for (DispatchLevel level : RunnableLevels()) {
    // padded has two spare bytes per row, so its stride differs from width * 3 and the row-by-row
    // loop runs; back starts at zero so its fourth bytes can be checked.
    std::vector<uint8_t> packed(bgr.size()), padded(bgr.size() + 2 * height, 0), back(bgra.size(), 0);
    ASSERT_EQ(VariantsFor(level).copyAC4ToC3(bgra.data(), width * 4, packed.data(), width * 3, width, height),
              StatusOk);
    EXPECT_EQ(packed, bgr) << LevelName(level);
    ASSERT_EQ(
        VariantsFor(level).copyAC4ToC3(bgra.data(), width * 4, padded.data(), width * 3 + 2, width, height),
        StatusOk);
    // Only the pixel bytes of each padded row are compared; the two spare bytes are not checked.
    for (int32_t r = 0; r < height; ++r) {
      EXPECT_TRUE(std::equal(bgr.begin() + r * width * 3, bgr.begin() + (r + 1) * width * 3,
                             padded.begin() + r * (width * 3 + 2)))
          << LevelName(level) << " row " << r;
    }
    ASSERT_EQ(VariantsFor(level).copyC3ToAC4(bgr.data(), width * 3, back.data(), width * 4, width, height),
              StatusOk);
    // Every fourth byte must still be the 0 it started with; the other bytes must match bgra,
    // since bgr was cut from it.
    for (size_t i = 0; i < back.size(); ++i) {
      ASSERT_EQ(back[i], i % 4 == 3 ? 0 : bgra[i]) << LevelName(level) << " byte " << i;
    }
  }
}

}  // namespace
}  // namespace imagelib
