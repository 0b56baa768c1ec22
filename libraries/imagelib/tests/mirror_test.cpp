/*
 * Tests the in-place mirror of 3- and 4-byte pixels at every runnable level. Axis 0 reverses the
 * row order, axis 1 reverses the pixels within each row, and axis 2 does both, as the expected
 * mapping in the second test spells out. Invalid calls must return a status and leave the picture
 * as it was, and a valid call must move whole pixels without touching the padding after each row.
 */
#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"

namespace imagelib {
namespace {

using testing::Layout;
using testing::LevelName;
using testing::Picture;
using testing::RunnableLevels;

// Any channel count other than 3 selects the 4-byte variant.
MirrorFn At(DispatchLevel level, int channels) {
  return channels == 3 ? VariantsFor(level).imageMirror8uC3 : VariantsFor(level).imageMirror8uC4;
}

TEST(ImageMirror, ChecksArgumentsInOrderAndLeavesThePictureOnError) {
  struct Case {
    const char* name;
    bool null;
    int32_t width, height, axis, status;
  };
  // The cases fix the order of checks: null first, then zero sizes, which win even over axis 3,
  // then the axis range, and last a single row or column that the axis would have to flip.
  const Case cases[] = {
      {"null picture", true, 4, 4, 0, StatusNullPointer},
      {"width 0 before a bad axis", false, 0, 4, 3, StatusBadSize},
      {"height 0", false, 4, 0, 0, StatusBadSize},
      {"axis 3", false, 4, 4, 3, StatusBadAxis},
      {"axis -1", false, 4, 4, -1, StatusBadAxis},
      {"one row, horizontal axis", false, 4, 1, 0, StatusBadSize},
      {"one row, both axes", false, 4, 1, 2, StatusBadSize},
      {"one column, vertical axis", false, 1, 4, 1, StatusBadSize},
      {"one column, both axes", false, 1, 4, 2, StatusBadSize},
      {"one column, horizontal axis", false, 1, 4, 0, StatusOk},
  };
  for (int channels : {3, 4}) {
    for (DispatchLevel level : RunnableLevels()) {
      for (const Case& c : cases) {
        std::vector<uint8_t> picture(64);
        for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i);
        const std::vector<uint8_t> before = picture;
        EXPECT_EQ(At(level, channels)(c.null ? nullptr : picture.data(), 16, c.width, c.height, c.axis),
                  c.status)
            << c.name << ", " << channels << " channels at " << LevelName(level);
        // Only refused calls are checked for no change; a one-column picture mirrored on axis 0
        // does move rows.
        if (c.status != StatusOk) {
          EXPECT_EQ(picture, before) << c.name;
        }
      }
    }
  }
}

// Every level against the pixel mapping of each axis, over many widths, heights and layouts;
// bytes after each row's last pixel must stay as they were.
TEST(ImageMirror, EveryLevelMovesWholePixelsAsTheAxisSays) {
  // Heights cycle 2, 3, 5, 1 with the layout index, which covers even, odd and single-row
  // pictures.
  const int32_t heights[] = {2, 3, 5, 1};
  for (int channels : {3, 4}) {
    for (int32_t width : testing::StandardWidths()) {
      for (size_t li = 0; li < testing::StandardLayouts().size(); ++li) {
        const Layout& layout = testing::StandardLayouts()[li];
        const int32_t height = heights[li % 4];
        for (int32_t axis = 0; axis <= 2; ++axis) {
          // Skips the combinations the first test shows are refused: one row unless axis is 1, and
          // one column unless axis is 0.
          if ((axis != 1 && height == 1) || (axis != 0 && width == 1)) continue;
          for (DispatchLevel level : RunnableLevels()) {
            std::mt19937 rng(static_cast<unsigned>(width * 7 + li));
            Picture p(int64_t{width} * channels, height, layout, rng);
            std::vector<uint8_t> expected = p.Bytes();
            const std::vector<uint8_t> before = p.Bytes();
            for (int32_t i = 0; i < height; ++i) {
              for (int32_t j = 0; j < width; ++j) {
                // Target pixel (i, j) comes from row height-1-i unless axis is 1, and from column
                // width-1-j unless axis is 0.
                const int32_t fromRow = axis == 1 ? i : height - 1 - i;
                const int32_t fromCol = axis == 0 ? j : width - 1 - j;
                for (int c = 0; c < channels; ++c) {
                  expected[p.Offset(i) + j * channels + c] =
                      before[p.Offset(fromRow) + fromCol * channels + c];
                }
              }
            }
            // expected began as a copy of the whole buffer, so any byte outside the pixels, such
            // as row padding, must come back unchanged.
            ASSERT_EQ(At(level, channels)(p.row0(), p.step(), width, height, axis), StatusOk);
            EXPECT_TRUE(p.Bytes() == expected)
                << channels << " channels, " << LevelName(level) << ", axis " << axis << ", " << width << "x"
                << height << ", " << testing::Describe(layout);
          }
        }
      }
    }
  }
}

TEST(ImageMirror, OddHeightKeepsTheMiddleRowForTheHorizontalAxisAndReversesItForBoth) {
  // 3 x 3 pixels of 3 bytes, each byte its own index.
  for (DispatchLevel level : RunnableLevels()) {
    std::vector<uint8_t> p(27);
    for (int i = 0; i < 27; ++i) p[i] = static_cast<uint8_t>(i);
    // Axis 0 swaps rows 0 and 2 and must leave the middle row, bytes 9 to 17, in place.
    ASSERT_EQ(VariantsFor(level).imageMirror8uC3(p.data(), 9, 3, 3, AxisHorizontal), StatusOk);
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 9, p.begin() + 18),
              (std::vector<uint8_t>{9, 10, 11, 12, 13, 14, 15, 16, 17}));
    for (int i = 0; i < 27; ++i) p[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(VariantsFor(level).imageMirror8uC3(p.data(), 9, 3, 3, AxisBoth), StatusOk);
    // Axis 2 keeps the middle row where it is but reverses its three pixels.
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 9, p.begin() + 18),
              (std::vector<uint8_t>{15, 16, 17, 12, 13, 14, 9, 10, 11}))
        << LevelName(level);
  }
}

}  // namespace
}  // namespace imagelib
