/*
 * Tests conversion of R,G,B, B,G,R and B,G,R,X pixels into separate Y, Cb and Cr planes with one
 * chroma sample per 2 x 2 block, at every runnable level. It checks flat colours whose expected
 * values differ by level, the order of argument checks, and random pictures in the standard
 * layouts against a block model that knows which pairs each level's vector code covers. It also
 * requires channel order and a fourth byte to make no difference. Plane buffers start out filled
 * with random bytes, so padding and any unconverted odd row or column must come back unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "conversion_models.h"
#include "test_support.h"

namespace imagelib {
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
  // A 16 x 2 picture holds one row of 8 blocks, so each chroma plane needs only 8 bytes.
  std::vector<uint8_t> y(w * h), cb(w / 2), cr(w / 2);
  uint8_t* planes[3] = {y.data(), cb.data(), cr.data()};
  const int32_t steps[3] = {w, w / 2, w / 2};
  // A failed status is reported but still returns the first samples.
  EXPECT_EQ(VariantsFor(level).rgbToPlanar420(src.data(), w * 3, planes, steps, {w, h}), StatusOk);
  return {y[0], cb[0], cr[0]};
}

// The expected values are split three ways: generic, SSE2, and every other level; red and grey 100
// show one-step differences among the three.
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
      // Relies on the levels not named here sharing one set of rounding results.
      const std::array<uint8_t, 3>& expected =
          level == LevelGeneric ? c.generic : (level == LevelSse2 ? c.sse2 : c.others);
      EXPECT_EQ(ConvertFlat(level, c.r, c.g, c.b), expected) << c.name << " at " << LevelName(level);
    }
  }
}

// Checks both rgbToPlanar420 and bgraToPlanar420 with the same cases; y and cb must keep their
// 0x5A fill after every call, including the 1 x 1 one that returns StatusOddSize.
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
  // Null source and null plane array are reported even with zero sizes, while a zero width beats a
  // null Cr plane, so sizes are checked before the individual planes.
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
    for (const ToPlanarFn fn : {VariantsFor(level).rgbToPlanar420, VariantsFor(level).bgraToPlanar420}) {
      for (const Case& c : cases) {
        EXPECT_EQ(fn(c.src, 16, c.planes, steps, c.size), c.status) << c.name << " at " << LevelName(level);
        EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](uint8_t v) { return v == 0x5A; })) << c.name;
        EXPECT_TRUE(std::all_of(cb.begin(), cb.end(), [](uint8_t v) { return v == 0x5A; })) << c.name;
      }
    }
  }
}

// Runs one level on a random picture and checks all three planes, padding included, against the
// block model; returns the planes as written. pixelBytes 3: R,G,B pixels (RgbToPlanar420); 4:
// B,G,R,X pixels (BgraToPlanar420).
std::vector<std::vector<uint8_t>> CheckLevel(DispatchLevel level, int32_t w, int32_t h,
                                             const Layout& srcLayout, const Layout& planeLayout,
                                             unsigned seed, int pixelBytes = 3) {
  // One generator fills the source and then the three planes, so a given seed fixes the picture
  // and the starting bytes of the planes.
  std::mt19937 rng(seed);
  Picture src(int64_t{w} * pixelBytes, h, srcLayout, rng);
  // The block of pairs i in rows 2j and 2j + 1 as R,G,B pixels, the order the model reads.
  auto rgbBlock = [&](int32_t j, int32_t i, std::array<uint8_t, 12>& rgb) {
    for (int k = 0; k < 4; ++k) {
      // k = 0, 1 are pixels 2i and 2i + 1 of row 2j; k = 2, 3 are the same pixels in row 2j + 1.
      const uint8_t* p = src.row(2 * j + k / 2) + pixelBytes * (2 * i + k % 2);
      // Four-byte pixels are B,G,R,X, so the bytes are read in reverse as R,G,B and the fourth is
      // skipped.
      for (int c = 0; c < 3; ++c) rgb[3 * k + c] = pixelBytes == 3 ? p[c] : p[2 - c];
    }
  };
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
      std::array<uint8_t, 12> rgb;
      rgbBlock(j, i, rgb);
      // The model takes the block's top row at rgb and its bottom row six bytes on.
      const model::Planar m = model::PlanarBlockModel(arithmetic, rgb.data(), rgb.data() + 6);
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
  const ToPlanarFn fn =
      pixelBytes == 3 ? VariantsFor(level).rgbToPlanar420 : VariantsFor(level).bgraToPlanar420;
  const std::vector<uint8_t> srcBefore = src.Bytes();
  const int32_t status = fn(src.row0(), src.step(), planes, steps, {w, h});
  // An odd width or height is reported as StatusOddSize, yet the whole blocks are still written
  // and checked; the odd column or row keeps its random bytes.
  EXPECT_EQ(status, ((w | h) & 1) ? StatusOddSize : StatusOk);
  EXPECT_TRUE(src.Bytes() == srcBefore) << "the source is only read";
  const std::string where = std::string(LevelName(level)) + " " + std::to_string(pixelBytes) + "-byte " +
                            std::to_string(w) + "x" + std::to_string(h) + ", " +
                            testing::Describe(srcLayout) + " / " + testing::Describe(planeLayout);
  EXPECT_TRUE(y.Bytes() == ey) << "luma plane, " << where;
  EXPECT_TRUE(cb.Bytes() == ecb) << "Cb plane, " << where;
  EXPECT_TRUE(cr.Bytes() == ecr) << "Cr plane, " << where;
  return {y.Bytes(), cb.Bytes(), cr.Bytes()};
}

// Widths add 46 to the standard set and heights cycle 1, 2, 5, 4; height 1 has no whole block, so
// every plane must stay exactly as filled.
TEST(RgbToPlanar420, EveryLevelFollowsItsArithmeticAndStaysWithinOneOfThePlainLevel) {
  std::vector<int32_t> widths = testing::StandardWidths();
  widths.push_back(46);  // 16 + 4 pairs by vector code, 3 plain
  const int32_t heights[] = {1, 2, 5, 4};
  for (int pixelBytes : {3, 4}) {
    for (int32_t w : widths) {
      for (size_t li = 0; li < testing::StandardLayouts().size(); ++li) {
        const Layout& srcLayout = testing::StandardLayouts()[li];
        // The planes use the layout after the source's, so source and planes differ in layout.
        const Layout& planeLayout = testing::StandardLayouts()[(li + 1) % testing::StandardLayouts().size()];
        const int32_t h = heights[li % 4];
        std::vector<std::vector<uint8_t>> plain;
        // As in CheckLevel, the generic result is kept as plain, and this assumes it is the first
        // runnable level.
        for (DispatchLevel level : RunnableLevels()) {
          const auto out =
              CheckLevel(level, w, h, srcLayout, planeLayout, static_cast<unsigned>(w * 31 + li), pixelBytes);
          if (level == LevelGeneric) {
            plain = out;
            continue;
          }
          for (int p = 0; p < 3; ++p) {
            EXPECT_LE(testing::MaxDifference(out[p], plain[p]), 1)
                << "plane " << p << " " << LevelName(level);
          }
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
          // Reseeded for each order so both orders start from the same picture and the same plane
          // bytes, which lets the padding compare equal too.
          std::mt19937 rng(static_cast<unsigned>(w * 5 + li));
          Picture src(int64_t{w} * 3, h, layout, rng);
          // Swapping bytes 0 and 2 of each pixel turns R,G,B into B,G,R with the same colours.
          if (order == 1) {
            for (int32_t r = 0; r < h; ++r) {
              for (int32_t x = 0; x < w; ++x) std::swap(src.row(r)[3 * x], src.row(r)[3 * x + 2]);
            }
          }
          // Chroma heights use h / 2 directly; h here is 2 to 4, so it is never zero.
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

// Converts B,G,R,X pixels with BgraToPlanar420 and the same pixels with the fourth byte dropped
// with BgrToPlanar420 at one level, into planes that start with the same bytes; every byte of the
// planes, padding included, must agree.
void ExpectFourBytePathEqualsThreeBytePath(DispatchLevel level, const Picture& bgra, int32_t w, int32_t h,
                                           const Layout& planeLayout, unsigned seed,
                                           const std::string& where) {
  std::mt19937 bgrRng(seed);
  // Random fill first, then each pixel's three bytes are copied over it, so the padding of the
  // three-byte source stays random.
  Picture bgr(int64_t{w} * 3, h, planeLayout, bgrRng);
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t x = 0; x < w; ++x) std::copy_n(bgra.row(r) + 4 * x, 3, bgr.row(r) + 3 * x);
  }
  std::vector<uint8_t> planes[2][3];
  for (int path = 0; path < 2; ++path) {
    // Same seed on both paths, so the planes begin with identical bytes and any difference must
    // come from the conversion.
    std::mt19937 rng(seed);
    Picture y(w, h, planeLayout, rng), cb(std::max(1, w / 2), std::max(1, h / 2), planeLayout, rng),
        cr(std::max(1, w / 2), std::max(1, h / 2), planeLayout, rng);
    uint8_t* dst[3] = {y.row0(), cb.row0(), cr.row0()};
    const int32_t steps[3] = {y.step(), cb.step(), cr.step()};
    const int32_t status =
        path == 0 ? VariantsFor(level).bgrToPlanar420(bgr.row0(), bgr.step(), dst, steps, {w, h})
                  : VariantsFor(level).bgraToPlanar420(bgra.row0(), bgra.step(), dst, steps, {w, h});
    EXPECT_EQ(status, (w | h) & 1 ? StatusOddSize : StatusOk) << where;
    planes[path][0] = y.Bytes();
    planes[path][1] = cb.Bytes();
    planes[path][2] = cr.Bytes();
  }
  for (int p = 0; p < 3; ++p) {
    EXPECT_TRUE(planes[0][p] == planes[1][p]) << "plane " << p << ", " << LevelName(level) << ", " << where;
  }
}

TEST(BgraToPlanar420, GivesTheBytesOfTheThreeBytePathOnRandomPictures) {
  const int32_t heights[] = {2, 3, 1, 6, 5, 4};
  std::vector<int32_t> widths = testing::StandardWidths();
  for (int32_t w : {46, 63, 64, 65, 90, 127, 641}) widths.push_back(w);
  for (int32_t w : widths) {
    for (size_t li = 0; li < testing::StandardLayouts().size(); ++li) {
      const Layout& layout = testing::StandardLayouts()[li];
      // Adding w to the index spreads the six heights, including 1 and odd ones, across widths and
      // layouts.
      const int32_t h = heights[(li + static_cast<size_t>(w)) % 6];
      std::mt19937 rng(static_cast<unsigned>(w * 17 + li));
      const Picture bgra(int64_t{w} * 4, h, layout, rng);
      const std::string where =
          std::to_string(w) + "x" + std::to_string(h) + ", " + testing::Describe(layout);
      for (DispatchLevel level : RunnableLevels()) {
        // The planes use the layout two places on, indexed modulo 6, so this needs at least six
        // standard layouts.
        ExpectFourBytePathEqualsThreeBytePath(level, bgra, w, h, testing::StandardLayouts()[(li + 2) % 6],
                                              static_cast<unsigned>(w + li), where);
      }
    }
  }
}

// Every colour once, scattered so that the four of a block are unrelated, with random fourth bytes.
TEST(BgraToPlanar420, AllColoursGiveTheBytesOfTheThreeBytePath) {
  // Sixteen chunks of 2^20 pixels cover all 2^24 colours, as in the HDYC sweep.
  const int32_t width = 4096, rows = 256;
  std::vector<uint8_t> bgra(static_cast<size_t>(width) * rows * 4),
      bgr(static_cast<size_t>(width) * rows * 3);
  std::vector<uint8_t> planes[2][3];
  for (auto& path : planes) {
    path[0].resize(static_cast<size_t>(width) * rows);
    path[1].resize(static_cast<size_t>(width) * rows / 4);
    path[2].resize(static_cast<size_t>(width) * rows / 4);
  }
  const int32_t steps[3] = {width, width / 2, width / 2};
  std::mt19937 rng(11);
  const std::vector<DispatchLevel> levels = RunnableLevels();
  for (uint32_t chunk = 0; chunk < (1u << 24) / (width * rows); ++chunk) {
    for (int32_t i = 0; i < width * rows; ++i) {
      // 2654435761 is odd, so multiplying by it modulo 2^20 permutes the indices: each colour of
      // the chunk appears once, but neighbours in a block are not related.
      const uint32_t colour = chunk * width * rows + static_cast<uint32_t>(i) * 2654435761u % (width * rows);
      // Byte c holds bits 8c to 8c + 7 of the colour, so B is the low byte and R the high byte.
      for (int c = 0; c < 3; ++c) bgra[4 * i + c] = bgr[3 * i + c] = static_cast<uint8_t>(colour >> (8 * c));
      bgra[4 * i + 3] = static_cast<uint8_t>(rng());
    }
    // The same plane buffers are reused across levels and paths; even dimensions and tight steps
    // mean each call overwrites every byte.
    for (DispatchLevel level : levels) {
      for (int path = 0; path < 2; ++path) {
        uint8_t* dst[3] = {planes[path][0].data(), planes[path][1].data(), planes[path][2].data()};
        const int32_t status =
            path == 0 ? VariantsFor(level).bgrToPlanar420(bgr.data(), width * 3, dst, steps, {width, rows})
                      : VariantsFor(level).bgraToPlanar420(bgra.data(), width * 4, dst, steps, {width, rows});
        ASSERT_EQ(status, StatusOk);
      }
      for (int p = 0; p < 3; ++p) {
        // ASSERT stops the sweep at the first plane that differs, rather than reporting every
        // chunk.
        ASSERT_TRUE(planes[0][p] == planes[1][p])
            << "plane " << p << ", " << LevelName(level) << ", chunk " << chunk;
      }
    }
  }
}

TEST(RgbToPlanar420, AlignedAndUnalignedBuffersGiveTheSameResult) {
  const int32_t w = 64, h = 4;
  std::mt19937 rng(3);
  // Static and 16-byte aligned; the 16 spare bytes leave room for the one-byte offset and the
  // longer rows of the second copy.
  alignas(16) static uint8_t src[2][w * h * 3 + 16];
  for (uint8_t& b : src[0]) b = static_cast<uint8_t>(rng());
  // The same rows at an odd address and an odd step.
  for (int32_t j = 0; j < h; ++j) std::copy_n(src[0] + j * w * 3, w * 3, src[1] + 1 + j * (w * 3 + 1));
  for (DispatchLevel level : RunnableLevels()) {
    alignas(16) static uint8_t planes[2][3][w * h + 16];
    std::vector<uint8_t> results[2];
    for (int k = 0; k < 2; ++k) {
      // k = 1 shifts each plane start by one byte and widens each step by one, so rows start at
      // odd addresses.
      uint8_t* dst[3] = {planes[k][0] + k, planes[k][1] + k, planes[k][2] + k};
      const int32_t steps[3] = {w + k, w / 2 + k, w / 2 + k};
      ASSERT_EQ(VariantsFor(level).rgbToPlanar420(src[k] + k, w * 3 + k, dst, steps, {w, h}), StatusOk);
      // Only the visible bytes of each row are gathered, so the different steps and padding drop
      // out of the comparison.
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
}  // namespace imagelib
