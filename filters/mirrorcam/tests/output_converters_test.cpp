// Output conversions of the camera source's frame buffers.
#include <gtest/gtest.h>

#include <vector>

#include "output_converters.h"

namespace {

using namespace mirrorcam;

// Bytes are numbered 0 to 23, so each output row r must equal input row h - 1 - r byte for byte,
// flipping the picture vertically.
TEST(OutputConverters, Yuy2MirrorReversesTheRows) {
  const int w = 4, h = 3;
  std::vector<BYTE> frame(w * h * 2), sample(frame.size());
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<BYTE>(i);
  ConvertYuy2Mirror(frame.data(), sample.data(), w, h, w, 0);
  for (int r = 0; r < h; ++r)
    EXPECT_TRUE(std::equal(sample.begin() + r * w * 2, sample.begin() + (r + 1) * w * 2,
                           frame.begin() + (h - 1 - r) * w * 2));
}

// Luma is copied unchanged. Each chroma value averages the two rows of a 2 x 2 block, with the V
// plane before U. For example, V (200 + 210) / 2 = 205 and U (120 + 124) / 2 = 122, making 8 + 2 +
// 2 = 12 bytes.
TEST(OutputConverters, Yuy2ToYv12KeepsLumaAndHalvesChromaOfRowPairs) {
  const int w = 4, h = 2;
  // Row 0: Y 10 11 12 13, U 100 / 120, V 200 / 220; row 1: Y 20..23, U 102 / 124, V 210 / 230.
  const std::vector<BYTE> frame = {10, 100, 11, 200, 12, 120, 13, 220, 20, 102, 21, 210, 22, 124, 23, 230};
  // Filled with 0xEE so any byte left unwritten would show in the comparison.
  std::vector<BYTE> sample(w * h * 3 / 2, 0xEE);
  ConvertYuy2ToYv12(frame.data(), sample.data(), w, h, w, 0);
  const std::vector<BYTE> expected = {10, 11, 12, 13, 20, 21, 22, 23, /* V */ 205, 225, /* U */ 101, 122};
  EXPECT_EQ(sample, expected);
}

// The fourth byte of each pixel is dropped. With the last argument 1 rows keep their order, and
// with 0 they come out reversed.
TEST(OutputConverters, Rgb32ToRgb24DropsTheFourthByteAndOrdersRowsByTheFlag) {
  const std::vector<BYTE> frame = {1, 2, 3, 9, 4, 5, 6, 9};  // one column, two rows
  std::vector<BYTE> sample(6);
  ConvertRgb32ToRgb24(frame.data(), sample.data(), 1, 2, 1, 1);
  EXPECT_EQ(sample, (std::vector<BYTE>{1, 2, 3, 4, 5, 6}));
  ConvertRgb32ToRgb24(frame.data(), sample.data(), 1, 2, 1, 0);
  EXPECT_EQ(sample, (std::vector<BYTE>{4, 5, 6, 1, 2, 3}));
}

// Studio range means luma 16 is black and 235 white at neutral chroma 128, and Y 81, U 90, V 240
// gives red, each within 2. Only the first of the two pixels is checked, and its fourth byte must
// keep its 0x77 fill.
TEST(OutputConverters, Yuy2ToRgb32UsesStudioRangeAndLeavesTheFourthByte) {
  struct Case {
    BYTE y, u, v;
    BYTE b, g, r;
  };
  const Case cases[] = {{16, 128, 128, 0, 0, 0}, {235, 128, 128, 255, 255, 255}, {81, 90, 240, 0, 0, 255}};
  for (const Case& c : cases) {
    const std::vector<BYTE> src = {c.y, c.u, c.y, c.v};
    std::vector<BYTE> dst(8, 0x77);
    ConvertYuy2ToRgb32(src.data(), dst.data(), 2, 1, 1);
    EXPECT_NEAR(dst[0], c.b, 2) << int(c.y);
    EXPECT_NEAR(dst[1], c.g, 2) << int(c.y);
    EXPECT_NEAR(dst[2], c.r, 2) << int(c.y);
    EXPECT_EQ(dst[3], 0x77);
  }
}

}  // namespace
