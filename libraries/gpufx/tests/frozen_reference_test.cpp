// Every effect, both projections and a few chains, run by the library and by the frozen copy of its
// first implementation on a table of sizes (widths of 4 and 8, one-row frames, sizes whose texel
// centres do not fall exactly where the sampler computes them, scaled first passes): no result moved.
// Every case must be byte for byte the same, but denoise: at equal sizes its 129 filtered taps are
// summed as the 5 × 5 filter they make, which may round the other way, by one step at most.
#include <gpufx/directx_filters.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "frozen_reference.h"

namespace {

std::vector<uint8_t> Pattern(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3);
  uint32_t s = seed;
  for (auto& b : frame) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(s >> 24);
  }
  return frame;
}

struct Size {
  uint32_t in_w, in_h, out_w, out_h;
};

const Size kSizes[] = {
    {4, 1, 4, 1},     {8, 1, 8, 1},     {4, 4, 4, 4},       {8, 3, 8, 3},       {12, 7, 12, 7},
    {16, 12, 16, 12}, {64, 33, 64, 33}, {1920, 2, 1920, 2}, {4, 1080, 4, 1080}, {640, 3, 640, 3},
    {8, 8, 16, 12},   {16, 12, 8, 4},   {4, 1, 8, 2},       {12, 5, 4, 1},
};

struct Case {
  const char* name;
  std::vector<filter_description> records;
  int tolerance;  // the most a byte may move
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

const Case kCases[] = {
    {"sharpen", {{0, 0, 0, 0, 0}}, 0},
    {"saturation", {{1, 1.7f, 0, 0, 0}}, 0},
    {"pixelate", {{2, 0, 3.0f, 0, 0}}, 0},
    {"pixelate_shifted_rows", {{2, 0, 4.0f, 1.0f, 0}}, 0},
    {"old_movie", {{3, 0, 0, 0, 0}}, 0},
    {"night_vision", {{4, 0, 0, 0, 0}}, 0},
    {"monochrome", {{5, 1.0f, 0.5f, 0.25f, 0}}, 0},
    {"invert", {{6, 0, 0, 0, 0}}, 0},
    {"greyscale", {{7, 0, 0, 0, 0}}, 0},
    {"emboss", {{8, 0.03f, 2.0f, 0, 0}}, 0},
    {"directional_blur", {{9, 0.2f, 30.0f, 0, 0}}, 0},
    {"directional_blur_left", {{9, 0.05f, 0, 0, 0}}, 0},
    {"denoise", {{10, 0, 0, 0, 0}}, 1},
    {"deinterlace_blend", {{11, 0, 0, 0, 0}}, 0},
    {"darkness", {{12, 0.3f, 0, 0, 0}}, 0},
    {"contrast", {{13, 1.5f, 0, 0, 0}}, 0},
    {"contour", {{14, 0, 0, 0, 0}}, 0},
    {"brightness", {{15, 0.06f, 0, 0, 0}}, 0},
    {"darkening_brightness", {{15, -0.2f, 0, 0, 0}}, 0},
    // Results half a step from a rounding edge, where a tap a hair off its texel moves bytes.
    {"brightness_half_step", {{15, 0.5f / 255, 0, 0, 0}}, 0},
    {"contrast_half_step", {{13, 254.0f / 255, 0, 0, 0}}, 0},
    {"contrast_identity", {{13, 1.0f, 0, 0, 0}}, 0},
    {"blur", {{16, 0.07f, 0, 0, 0}}, 0},
    {"blur_small", {{16, 0.002f, 0, 0, 0}}, 0},
    {"equirectangular_view", {{17, 30, 10, 0, 90}}, 0},
    {"equirectangular_wide_rolled", {{17, -100, -40, 25, 140}}, 0},
    {"cube_map_view", {{18, 200, 20, 5, 70}}, 0},
    {"cube_map_wide", {{18, 10, -60, 0, 150}}, 0},
    {"brightness_then_invert", {{15, 0.1f, 0, 0, 0}, {6, 0, 0, 0, 0}}, 0},
    {"sharpen_blur_contrast", {{0, 0, 0, 0, 0}, {16, 0.01f, 0, 0, 0}, {13, 1.2f, 0, 0, 0}}, 0},
    {"view_then_invert_then_denoise", {{17, 0, 0, 0, 80}, {6, 0, 0, 0, 0}, {10, 0, 0, 0, 0}}, 1},
    {"non_finite_parameters",
     {{16, NAN, 0, 0, 0}, {6, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {8, INFINITY, 1, 0, 0}},
     0},
};

class FrozenReferenceTest : public ::testing::TestWithParam<Case> {};

TEST_P(FrozenReferenceTest, EverySizeGivesTheFrozenResult) {
  const Case& c = GetParam();
  for (const Size& s : kSizes) {
    const auto in = Pattern(s.in_w, s.in_h, s.in_w * 31 + s.in_h);
    std::vector<uint8_t> out(static_cast<size_t>(s.out_w) * s.out_h * 3, 0xAB);
    ASSERT_EQ(DirectXFilters(s.in_w, s.in_h, s.out_w, s.out_h, c.records.data(),
                             static_cast<uint32_t>(c.records.size()), in.data(), out.data()),
              0);
    const auto want = frozen_reference::Run(s.in_w, s.in_h, s.out_w, s.out_h, c.records, in);
    int moved = 0;
    for (size_t i = 0; i < out.size(); ++i)
      if (std::abs(out[i] - want[i]) > c.tolerance && ++moved <= 3)
        ADD_FAILURE() << s.in_w << "x" << s.in_h << " -> " << s.out_w << "x" << s.out_h << ": byte " << i
                      << " (pixel " << i / 3 % s.out_w << "," << i / 3 / s.out_w << ") is " << int(out[i])
                      << ", was " << int(want[i]);
    EXPECT_EQ(moved, 0) << s.in_w << "x" << s.in_h << " -> " << s.out_w << "x" << s.out_h;
  }
}

INSTANTIATE_TEST_SUITE_P(Effects, FrozenReferenceTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The effects of one function per channel run a whole frame at once when every centre tap can be
// taken on its texel: at a full frame size (1920x1080 puts 51 columns and 42 rows a hair off), at a
// width of an odd number of four-pixel groups, and half a step from a rounding edge, where the taps
// a hair off must be mixed.
TEST(FrozenReferenceTableEffects, FullFramesGiveTheFrozenResult) {
  const filter_description invert{6, 0, 0, 0, 0}, brightness{15, 0.06f, 0, 0, 0},
      brightness_half_step{15, 0.5f / 255, 0, 0, 0}, darkness{12, 0.3f, 0, 0, 0}, contrast{13, 1.5f, 0, 0, 0};
  const struct {
    uint32_t w, h;
    std::vector<filter_description> effects;
  } cases[] = {
      {1920, 1080, {invert, brightness_half_step}},
      {636, 357, {invert, brightness, brightness_half_step, darkness, contrast}},
      {2048, 64, {invert, brightness, brightness_half_step, darkness, contrast}},
  };
  for (const auto& c : cases) {
    const auto in = Pattern(c.w, c.h, c.w ^ c.h);
    for (const filter_description& effect : c.effects) {
      std::vector<uint8_t> out(in.size(), 0xAB);
      ASSERT_EQ(DirectXFilters(c.w, c.h, c.w, c.h, &effect, 1, in.data(), out.data()), 0);
      const auto want = frozen_reference::Run(c.w, c.h, c.w, c.h, {effect}, in);
      EXPECT_TRUE(out == want) << c.w << "x" << c.h << ", type " << effect.type << " (" << effect.p0 << ")";
    }
  }
}

// Blur and sharpen run eight pixels at a time in strips of columns, each strip converting and mixing
// only the source columns its taps reach: frames several strips wide (widths not a multiple of eight,
// a full-frame width whose taps a hair off take their own axes), radii reaching past a strip's edge,
// first passes that enlarge and shrink, and at one size a radius reaching more rows than that path
// keeps and one that is not a number, which go pixel by pixel.
TEST(FrozenReferenceSeparableEffects, WideFramesGiveTheFrozenResult) {
  const filter_description blur{16, 0.002f, 0, 0, 0}, blur_wide{16, 0.15f, 0, 0, 0}, sharpen{0, 0, 0, 0, 0},
      blur_far{16, 0.4f, 0, 0, 0}, blur_nan{16, NAN, 0, 0, 0};
  const struct {
    uint32_t in_w, in_h, out_w, out_h;
    filter_description effect;
  } cases[] = {
      {1920, 24, 1920, 24, blur},     {1004, 37, 1004, 37, blur},   {700, 30, 700, 30, blur_wide},
      {300, 20, 708, 45, blur},       {1200, 40, 600, 20, blur},    {1500, 60, 500, 20, blur_wide},
      {1004, 37, 1004, 37, sharpen},  {300, 20, 708, 45, sharpen},  {1500, 60, 500, 20, sharpen},
      {640, 101, 640, 101, blur_far}, {260, 19, 260, 19, blur_nan},
  };
  for (const auto& c : cases) {
    const auto in = Pattern(c.in_w, c.in_h, c.in_w * 7 + c.in_h);
    std::vector<uint8_t> out(static_cast<size_t>(c.out_w) * c.out_h * 3, 0xAB);
    ASSERT_EQ(DirectXFilters(c.in_w, c.in_h, c.out_w, c.out_h, &c.effect, 1, in.data(), out.data()), 0);
    const auto want = frozen_reference::Run(c.in_w, c.in_h, c.out_w, c.out_h, {c.effect}, in);
    EXPECT_TRUE(out == want) << c.in_w << "x" << c.in_h << " -> " << c.out_w << "x" << c.out_h << ", type "
                             << c.effect.type << " (" << c.effect.p0 << ")";
  }
}

}  // namespace
