// framekit's frame routines against hand-built pictures and, for colour conversion, libyuv.
#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "framekit.h"

namespace {

using Bytes = std::vector<BYTE>;

// A 32-bit picture whose every pixel says where it came from.
std::uint32_t tag(int x, int y) {
  // Alpha is 0xFF, the row sits in bits 12 and up and the column in the low bits, so tags stay
  // distinct while x is below 4096; the tagged tests use at most 300.
  return 0xFF000000u | static_cast<std::uint32_t>(y) << 12 | x;
}

Bytes tagged32(int w, int h) {
  Bytes out(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t v = tag(x, y);
      std::memcpy(&out[(static_cast<std::size_t>(y) * w + x) * 4], &v, 4);
    }
  return out;
}

std::uint32_t pixel32(const Bytes& b, int w, int x, int y) {
  std::uint32_t v;
  std::memcpy(&v, &b[(static_cast<std::size_t>(y) * w + x) * 4], 4);
  return v;
}

// A fixed linear congruential sequence: the same seed always gives the same bytes, so failures
// repeat. Each byte is taken from bits 16 to 23 of the state.
Bytes noise(std::size_t n, unsigned seed) {
  Bytes out(n);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<BYTE>(seed >> 16);
  }
  return out;
}

// Matches the library's pair-rounded row size, so buffers are exactly as large as the routines
// write.
std::size_t yuy2_row(int w) {
  return static_cast<std::size_t>((w + 1) / 2) * 4;
}

TEST(FramekitTest, InitCanBeCalledRepeatedly) {
  EXPECT_EQ(FRKInit(), FRK_OK);
  EXPECT_EQ(FRKInit(), FRK_OK);
}

struct CropCase {
  const char* name;
  RECT crop;
};

TEST(FramekitTest, Crop32CopiesTheRectangleAndBlacksOutWhatLiesOutsideTheSource) {
  const int w = 7, h = 5;
  const Bytes src = tagged32(w, h);
  // Covers a rectangle fully inside, the whole picture, the single last pixel, overhangs at either
  // corner, and a rectangle entirely past the source, which must come out all black.
  const CropCase cases[] = {
      {"inside", {1, 1, 4, 3}},
      {"whole", {0, 0, w, h}},
      {"one pixel", {6, 4, 7, 5}},
      {"over top-left", {-2, -1, 3, 2}},
      {"over bottom-right", {5, 3, 9, 8}},
      {"beyond", {8, 6, 10, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int cw = c.crop.right - c.crop.left, ch = c.crop.bottom - c.crop.top;
    // Prefilled with 0xAB, so a byte the routine leaves unwritten fails the check instead of
    // passing as zero.
    Bytes dst(static_cast<std::size_t>(cw) * ch * 4, 0xAB);
    ASSERT_EQ(Crop32(src.data(), w, h, c.crop, dst.data()), FRK_OK);
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        const int sx = c.crop.left + x, sy = c.crop.top + y;
        // Expected pixel: its own tag when the source coordinate lies on the 7x5 picture, black
        // otherwise.
        const bool inside = sx >= 0 && sx < w && sy >= 0 && sy < h;
        ASSERT_EQ(pixel32(dst, cw, x, y), inside ? tag(sx, sy) : 0u) << x << "," << y;
      }
  }
}

TEST(FramekitTest, Crop32RefusesAnEmptyOrInvertedRectangle) {
  const Bytes src = tagged32(4, 4);
  Bytes dst(64, 0xAB);
  // Zero width, right before left, and bottom above top.
  for (RECT r : {RECT{2, 2, 2, 3}, RECT{3, 1, 1, 2}, RECT{0, 3, 2, 1}}) {
    EXPECT_EQ(Crop32(src.data(), 4, 4, r, dst.data()), FRK_E_ARG);
  }
  // A refused call must leave dst as it was.
  EXPECT_EQ(dst, Bytes(64, 0xAB));
}

TEST(FramekitTest, FlipHorizontalRGB32ReversesTheRowOrder) {
  // 300 pixels make a row longer than the routine's swap chunk.
  for (auto [w, h] : {std::pair{1, 1}, {3, 1}, {5, 4}, {7, 3}, {300, 3}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Bytes pic = tagged32(w, h);
    ASSERT_EQ(FlipHorizontalRGB32(pic.data(), w, h), FRK_OK);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(pixel32(pic, w, x, y), tag(x, h - 1 - y));
  }
}

TEST(FramekitTest, RGB32AndRGB24ConvertAsLibyuvDoes) {
  for (auto [w, h] : {std::pair{1, 1}, {3, 5}, {1366, 2}, {17, 9}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const Bytes argb = noise(static_cast<std::size_t>(w) * h * 4, w * 31 + h);
    Bytes ours24(static_cast<std::size_t>(w) * h * 3), ref24(ours24.size());
    ASSERT_EQ(RGB32ToRGB24(argb.data(), ours24.data(), w, h), FRK_OK);
    libyuv::ARGBToRGB24(argb.data(), w * 4, ref24.data(), w * 3, w, h);
    EXPECT_EQ(ours24, ref24);

    Bytes ours32(argb.size()), ref32(argb.size());
    // Round trip: the 24-bit result is widened again, so the 0xFF fourth byte is compared with
    // libyuv as well.
    ASSERT_EQ(RGB24ToRGB32(ours24.data(), ours32.data(), w, h), FRK_OK);
    libyuv::RGB24ToARGB(ours24.data(), w * 3, ref32.data(), w * 4, w, h);
    EXPECT_EQ(ours32, ref32);
  }
}

TEST(FramekitTest, RGB24ToYUY2StaysWithinOneStepOfLibyuv) {
  for (auto [w, h] : {std::pair{2, 1}, {6, 3}, {64, 4}, {1366, 2}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const Bytes rgb = noise(static_cast<std::size_t>(w) * h * 3, w + 7 * h);
    Bytes ours(yuy2_row(w) * h), argb(static_cast<std::size_t>(w) * h * 4), ref(ours.size());
    ASSERT_EQ(RGB24ToYUY2(rgb.data(), ours.data(), w, h), FRK_OK);
    // The reference goes from RGB24 to ARGB to YUY2; each output byte may differ from it by at
    // most one.
    libyuv::RGB24ToARGB(rgb.data(), w * 3, argb.data(), w * 4, w, h);
    libyuv::ARGBToYUY2(argb.data(), w * 4, ref.data(), static_cast<int>(yuy2_row(w)), w, h);
    for (std::size_t i = 0; i < ours.size(); ++i) ASSERT_NEAR(ours[i], ref[i], 1) << "byte " << i;
  }
}

TEST(FramekitTest, RGB24ToYUY2GivesStudioRangeAndCompletesAnOddRow) {
  // Width 3: white, black, then a lone red pixel whose pair repeats it.
  const Bytes rgb = {255, 255, 255, 0, 0, 0, 0, 0, 255};
  Bytes yuy2(8, 0xAB);
  ASSERT_EQ(RGB24ToYUY2(rgb.data(), yuy2.data(), 3, 1), FRK_OK);
  // White's luma of 235 and black's of 16 show the studio range; the pair's mean colour is grey,
  // so U and V are 128.
  EXPECT_EQ(yuy2[0], 235);
  EXPECT_EQ(yuy2[2], 16);
  EXPECT_EQ(yuy2[1], 128);
  EXPECT_EQ(yuy2[3], 128);
  EXPECT_EQ(yuy2[4], 82);  // red's luma, twice
  EXPECT_EQ(yuy2[6], 82);
  // Red's U and V, from the library's fixed-point formulas: 90 and 240.
  EXPECT_EQ(yuy2[5], 90);
  EXPECT_EQ(yuy2[7], 240);
}

Bytes tagged_yuy2(int w, int h) {
  Bytes out(yuy2_row(w) * h);
  // Each byte is i * 7 plus its row index, so rows differ from one another and a misplaced row
  // shows up.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<BYTE>(i * 7 + i / yuy2_row(w));
  return out;
}

TEST(FramekitTest, YUY2FlipsReverseTheRowOrderInAndOutOfPlace) {
  for (auto [w, h] : {std::pair{2, 1}, {3, 2}, {5, 5}, {640, 3}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const std::size_t row = yuy2_row(w);
    const Bytes src = tagged_yuy2(w, h);
    Bytes in_place = src, out(src.size(), 0xAB);
    ASSERT_EQ(FlipHorizontalYUY2(in_place.data(), w, h), FRK_OK);
    ASSERT_EQ(FlipHorizontalYUY2Ex(src.data(), out.data(), w, h), FRK_OK);
    for (int y = 0; y < h; ++y) {
      // Destination row y must equal source row h - 1 - y, for both the in-place and the
      // out-of-place flip.
      const Bytes expected(src.begin() + row * (h - 1 - y), src.begin() + row * (h - y));
      EXPECT_EQ(Bytes(in_place.begin() + row * y, in_place.begin() + row * (y + 1)), expected);
      EXPECT_EQ(Bytes(out.begin() + row * y, out.begin() + row * (y + 1)), expected);
    }
  }
}

TEST(FramekitTest, FlipHorizontalYUY2ExRefusesOverlappingBuffers) {
  Bytes buf = tagged_yuy2(4, 4);
  const Bytes before = buf;
  // Identical pointers and a 4-byte offset both overlap; buf being unchanged shows nothing was
  // written.
  EXPECT_EQ(FlipHorizontalYUY2Ex(buf.data(), buf.data(), 4, 4), FRK_E_ARG);
  EXPECT_EQ(FlipHorizontalYUY2Ex(buf.data(), buf.data() + 4, 2, 2), FRK_E_ARG);
  EXPECT_EQ(buf, before);
}

TEST(FramekitTest, ResizeYUY2KeepsTheSameSizeAndReplicatesOnEnlarging) {
  const Bytes src = tagged_yuy2(6, 3);
  Bytes same(src.size());
  // At the same size every pixel and pair maps to itself, so the output equals the input.
  ASSERT_EQ(ResizeYUY2(src.data(), same.data(), 6, 3, 6, 3), FRK_OK);
  EXPECT_EQ(same, src);

  // One pair (Y0 U Y1 V) doubled in both directions: each luma twice, the chroma on both pairs.
  const Bytes pair = {10, 20, 30, 40};
  Bytes big(yuy2_row(4) * 2);
  ASSERT_EQ(ResizeYUY2(pair.data(), big.data(), 2, 1, 4, 2), FRK_OK);
  const Bytes row = {10, 20, 10, 40, 30, 20, 30, 40};
  EXPECT_EQ(Bytes(big.begin(), big.begin() + 8), row);
  EXPECT_EQ(Bytes(big.begin() + 8, big.end()), row);

  // Halving keeps every other pixel and row; odd sizes stay inside the buffers.
  Bytes small(yuy2_row(3) * 2, 0xAB);
  // 6x3 to 3x2: destination pixels 0 and 1 read source pixels 0 and 2 (bytes 0 and 4), and the
  // last pair of the odd row repeats its pixel.
  ASSERT_EQ(ResizeYUY2(src.data(), small.data(), 6, 3, 3, 2), FRK_OK);
  EXPECT_EQ(small[0], src[0]);
  EXPECT_EQ(small[2], src[4]);
}

struct LetterboxCase {
  const char* name;
  int sw, sh;
  RECT source;
  int dw, dh;
  RECT picture;  // where the scaled picture lands; black elsewhere
};

TEST(FramekitTest, ResizeRGB32LBKeepsTheAspectRatioBetweenBlackBars) {
  // The picture rectangles follow the routine's integer fitting; 3x1 into 7x5, for example, gives
  // a 7x2 picture one row down.
  const LetterboxCase cases[] = {
      {"wide into square", 4, 2, {0, 0, 4, 2}, 8, 8, {0, 2, 8, 6}},
      {"tall into square", 2, 4, {0, 0, 2, 4}, 8, 8, {2, 0, 6, 8}},
      {"same ratio", 4, 3, {0, 0, 4, 3}, 8, 6, {0, 0, 8, 6}},
      {"odd sizes", 3, 1, {0, 0, 3, 1}, 7, 5, {0, 1, 7, 3}},
      {"a part of the source", 8, 8, {2, 2, 6, 4}, 8, 8, {0, 2, 8, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes src = tagged32(c.sw, c.sh);
    // temp is passed sized as the header asks, although the routine never reads it.
    Bytes dst(static_cast<std::size_t>(c.dw) * c.dh * 4, 0xAB), temp(dst.size());
    ASSERT_EQ(
        ResizeRGB32LB(src.data(), c.sw, c.sh, c.source, dst.data(), temp.data(), c.dw, c.dh, 4, nullptr, 0),
        FRK_OK);
    const int pw = c.picture.right - c.picture.left, ph = c.picture.bottom - c.picture.top;
    const int rw = c.source.right - c.source.left, rh = c.source.bottom - c.source.top;
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) {
        const bool in =
            x >= c.picture.left && x < c.picture.right && y >= c.picture.top && y < c.picture.bottom;
        // Uses the same flooring scale as the routine, offset by the source rectangle's corner.
        const std::uint32_t want = in ? tag(c.source.left + (x - c.picture.left) * rw / pw,
                                            c.source.top + (y - c.picture.top) * rh / ph)
                                      : 0u;
        ASSERT_EQ(pixel32(dst, c.dw, x, y), want) << x << "," << y;
      }
  }
}

TEST(FramekitTest, EveryRoutineRefusesNullBuffersAndEmptySizes) {
  Bytes a(256, 1), b(256, 2);
  const Bytes b_before = b;
  BYTE* n = nullptr;
  const RECT r{0, 0, 2, 2};
  // Each call breaks one rule: a null buffer, a size of zero or less, bytesPerPixel of 3, or a
  // source rectangle lying wholly outside the 2x2 picture.
  const int results[] = {
      Crop32(n, 2, 2, r, b.data()),
      Crop32(a.data(), 0, 2, r, b.data()),
      FlipHorizontalRGB32(n, 2, 2),
      FlipHorizontalRGB32(b.data(), 2, -1),
      RGB32ToRGB24(a.data(), n, 2, 2),
      RGB32ToRGB24(a.data(), b.data(), 0, 2),
      RGB24ToRGB32(n, b.data(), 2, 2),
      RGB24ToYUY2(a.data(), b.data(), -2, 2),
      ResizeYUY2(a.data(), b.data(), 2, 2, 0, 2),
      ResizeYUY2(n, b.data(), 2, 2, 2, 2),
      FlipHorizontalYUY2(b.data(), 0, 0),
      FlipHorizontalYUY2Ex(a.data(), n, 2, 2),
      ResizeRGB32LB(a.data(), 2, 2, r, b.data(), nullptr, 2, 2, 3, nullptr, 0),
      ResizeRGB32LB(a.data(), 2, 2, RECT{3, 3, 4, 4}, b.data(), nullptr, 2, 2, 4, nullptr, 0),
  };
  for (int result : results) EXPECT_EQ(result, FRK_E_ARG);
  // Any write made before a refusal would change b.
  EXPECT_EQ(b, b_before);
}

}  // namespace
