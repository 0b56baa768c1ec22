// Each effect, run through the one-shot entry point on small frames, against a scalar model of its
// formula with its own bilinear, edge-clamped sampler.
#include <gpufx/directx_filters.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Rgba = std::array<double, 4>;

// One linear congruential step per byte, wrapping modulo 2^32 in unsigned arithmetic. Each byte
// takes the top 8 bits of the state, so a given seed always gives the same frame.
std::vector<uint8_t> Pattern(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3);
  uint32_t s = seed;
  for (auto& b : frame) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(s >> 24);
  }
  return frame;
}

// The input as the device sees it after the upload: RGBA in [0, 1], alpha 1.
struct Picture {
  // Sizes of the input frame. Both must be at least 1 for the clamps in texel.
  uint32_t w, h;
  // A reference: a Picture must not outlive the frame it reads.
  const std::vector<uint8_t>& bytes;
  // Clamping to the edge texel plays the sampler's clamp addressing. The bytes are B, G, R, so
  // p[2] becomes the first channel, red.
  Rgba texel(int x, int y) const {
    x = std::clamp(x, 0, static_cast<int>(w) - 1);
    y = std::clamp(y, 0, static_cast<int>(h) - 1);
    const uint8_t* p = bytes.data() + (static_cast<size_t>(y) * w + static_cast<size_t>(x)) * 3;
    return {p[2] / 255.0, p[1] / 255.0, p[0] / 255.0, 1.0};
  }
  // Texel i has its centre at (i + 0.5) / w, hence the −0.5. With w = 16 and u = 3.5 / 16, x = 3
  // and ax = 0, so the result is texel 3 alone. Otherwise it is a bilinear mix of the four clamped
  // neighbours.
  Rgba sample(double u, double v) const {
    const double x = u * w - 0.5, y = v * h - 0.5;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double ax = x - x0, ay = y - y0;
    Rgba r{};
    for (int c = 0; c < 4; ++c) {
      const double top = texel(x0, y0)[c] * (1 - ax) + texel(x0 + 1, y0)[c] * ax;
      const double bottom = texel(x0, y0 + 1)[c] * (1 - ax) + texel(x0 + 1, y0 + 1)[c] * ax;
      r[c] = top * (1 - ay) + bottom * ay;
    }
    return r;
  }
};

// u and v are the output pixel's centre. px and py are one output pixel in texture coordinates (1
// / out_w, 1 / out_h), so for stretched cases the offsets are output pixels, not input pixels.
struct Tap {
  const Picture& pic;
  double u, v, px, py;
  Rgba at(double du, double dv) const { return pic.sample(u + du, v + dv); }
};

Rgba Add(Rgba a, Rgba b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]};
}
Rgba Sub(Rgba a, Rgba b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]};
}
Rgba Scale(Rgba a, double s) {
  return {a[0] * s, a[1] * s, a[2] * s, a[3] * s};
}
// Length over all four channels. Alpha is always 1 in the input, so it adds nothing to differences
// of taps.
double Len(Rgba a) {
  return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + a[3] * a[3]);
}

using Model = std::function<Rgba(const Tap&, double p0, double p1, double p2)>;

// Indexed by the record's type, 0..16, and given p0..p2 directly.
const Model kModels[17] = {
    // 0 sharpen
    [](const Tap& t, double, double, double) {
      // The 3 × 3 neighbourhood, one output pixel apart.
      const Rgba tl = t.at(-t.px, -t.py), tp = t.at(0, -t.py), tr = t.at(t.px, -t.py), l = t.at(-t.px, 0),
                 c = t.at(0, 0), r = t.at(t.px, 0), bl = t.at(-t.px, t.py), b = t.at(0, t.py),
                 br = t.at(t.px, t.py);
      Rgba e{};
      for (int i = 0; i < 4; ++i) {
        // Horizontal, vertical and both diagonal differences of the neighbourhood, taken per
        // channel.
        const double hz = tl[i] + l[i] + bl[i] - tr[i] - r[i] - br[i];
        const double vt = tl[i] + tp[i] + tr[i] - bl[i] - b[i] - br[i];
        const double d1 = tl[i] + tp[i] + l[i] - r[i] - br[i] - b[i];
        const double d2 = tp[i] + tr[i] + r[i] - l[i] - bl[i] - b[i];
        e[i] = std::fabs(hz) + std::fabs(vt) + std::fabs(d1) + std::fabs(d2);
      }
      // An edge strength of 1.2 or below keeps the centre. Above it, each colour becomes twice the
      // centre minus the mean of the eight neighbours.
      if (Len(e) <= 1.2) return Rgba{c[0], c[1], c[2], 1};
      Rgba out{};
      for (int i = 0; i < 3; ++i)
        out[i] = 2 * c[i] - (tl[i] + tp[i] + tr[i] + l[i] + r[i] + bl[i] + b[i] + br[i]) / 8;
      out[3] = 1;
      return out;
    },
    // 1 saturation
    [](const Tap& t, double p0, double, double) {
      const Rgba c = t.at(0, 0);
      // Luma weights. p0 = 1 returns the colour unchanged, 0 gives grey, and 2 doubles each
      // channel's distance from the luma.
      const double l = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
      return Rgba{l + p0 * (c[0] - l), l + p0 * (c[1] - l), l + p0 * (c[2] - l), c[3]};
    },
    // 2 pixelate
    [](const Tap& t, double, double p1, double p2) {
      // p1 is cells per unit of texture coordinate: 4 gives cells 0.25 wide, which are 8 × 4
      // pixels of a 32 × 16 frame. p0 is not read, so the 99 in pixelate_4_cells changes nothing.
      const double cell = 1 / p1;
      const double row = std::floor(t.v / cell);
      // Odd cell rows are shifted by p2 half cells before the column is chosen. Every pixel then
      // samples its cell's centre.
      const double u = static_cast<long>(row) % 2 ? t.u + p2 * cell / 2 : t.u;
      return t.pic.sample(std::floor(u / cell) * cell + cell / 2, row * cell + cell / 2);
    },
    // 3 old movie
    [](const Tap& t, double, double, double) {
      const Rgba c = t.at(0, 0);
      const double y = 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2];
      // The luma is scaled per channel by 0.9, 0.8 and 0.4.
      return Rgba{y * 0.9, y * 0.8, y * 0.4, c[3]};
    },
    // 4 night vision
    [](const Tap& t, double, double, double) {
      const Rgba c = t.at(0, 0);
      // Only green is nonzero, and alpha contributes 0.1 to it, so black input still gives green
      // 0.1.
      return Rgba{0, 0.2 * c[0] + 0.6 * c[1] + 0.1 * c[2] + 0.1 * c[3], 0, 1};
    },
    // 5 monochrome
    [](const Tap& t, double p0, double p1, double p2) {
      const Rgba c = t.at(0, 0);
      const double y = 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2];
      // p0, p1 and p2 scale the luma for red, green and blue.
      return Rgba{y * p0, y * p1, y * p2, c[3]};
    },
    // 6 invert
    [](const Tap& t, double, double, double) {
      const Rgba c = t.at(0, 0);
      // Subtracts from alpha, which is 1 here. A byte b becomes 255 − b exactly, since (1 − b /
      // 255) × 255 + 0.5 floors to 255 − b.
      return Rgba{c[3] - c[0], c[3] - c[1], c[3] - c[2], c[3]};
    },
    // 7 greyscale
    [](const Tap& t, double, double, double) {
      const Rgba c = t.at(0, 0);
      const double m = (c[0] + c[1] + c[2]) / 3;
      return Rgba{m, m, m, c[3]};
    },
    // 8 emboss
    [](const Tap& t, double p0, double p1, double) {
      // Difference of two taps p0 apart along the diagonal, both ways. m is 0.5 plus p1 times the
      // summed difference over 3, so p1 = 0 gives 0.5 everywhere.
      const Rgba d = Sub(t.at(p0, p0), t.at(-p0, -p0));
      const double m = (1.5 + p1 * (d[0] + d[1] + d[2])) / 3;
      return Rgba{m, m, m, 1 + p1 * d[3]};
    },
    // 9 directional blur
    [](const Tap& t, double p0, double p1, double) {
      // p1 is the angle in degrees and p0 the trail length. With p0 = 0.5 and angle 0, tap k sits
      // k / 32 to the left, which is one pixel per tap in a 32-wide frame. The centre tap is not
      // included.
      const double a = p1 * M_PI / 180;
      Rgba sum{};
      for (int k = 1; k <= 16; ++k)
        sum = Add(sum, t.at(-k * p0 / 16 * std::cos(a), -k * p0 / 16 * std::sin(a)));
      return Scale(sum, 1.0 / 16);
    },
    // 10 denoise: the centre and 16 rings, averaged
    [](const Tap& t, double, double, double) {
      Rgba sum = t.at(0, 0);
      for (int k = 1; k <= 16; ++k) {
        // Ring k lies 0.1 × k output pixels out. Its eight taps are averaged into a single term,
        // and the centre plus 16 such terms are divided by 17.
        const double dx = 0.1 * k * t.px, dy = 0.1 * k * t.py;
        Rgba ring{};
        for (int sx = -1; sx <= 1; ++sx)
          for (int sy = -1; sy <= 1; ++sy)
            if (sx || sy) ring = Add(ring, t.at(sx * dx, sy * dy));
        sum = Add(sum, Scale(ring, 1.0 / 8));
      }
      return Scale(sum, 1.0 / 17);
    },
    // 11 deinterlace blend
    [](const Tap& t, double, double, double) {
      // Weights 1, 2, 1 over the rows above, at and below, divided by 4.
      return Scale(Add(Add(t.at(0, -t.py), Scale(t.at(0, 0), 2)), t.at(0, t.py)), 0.25);
    },
    // 12 darkness
    [](const Tap& t, double p0, double, double) {
      const Rgba c = t.at(0, 0);
      return Rgba{c[0] - p0, c[1] - p0, c[2] - p0, c[3]};
    },
    // 13 contrast
    [](const Tap& t, double p0, double, double) {
      const Rgba c = t.at(0, 0);
      // A negative factor counts as 0, so every channel becomes 0.5: contrast_negative_is_flat.
      const double k = std::max(p0, 0.0);
      return Rgba{(c[0] - 0.5) * k + 0.5, (c[1] - 0.5) * k + 0.5, (c[2] - 0.5) * k + 0.5, c[3]};
    },
    // 14 contour
    [](const Tap& t, double, double, double) {
      // A Laplacian over taps four output pixels away. Alpha cancels (4 − 4), and a length below 1
      // gives black, anything else white.
      Rgba lap = Scale(t.at(0, 0), 4);
      for (auto d : {t.at(0, -4 * t.py), t.at(-4 * t.px, 0), t.at(4 * t.px, 0), t.at(0, 4 * t.py)})
        lap = Sub(lap, d);
      return Len(lap) < 1 ? Rgba{0, 0, 0, 1} : Rgba{1, 1, 1, 1};
    },
    // 15 brightness
    [](const Tap& t, double p0, double, double) {
      const Rgba c = t.at(0, 0);
      return Rgba{c[0] + p0, c[1] + p0, c[2] + p0, c[3]};
    },
    // 16 blur
    [](const Tap& t, double p0, double, double) {
      // The centre plus eight taps at distance p0 in 45-degree steps, divided by 9.
      Rgba sum = t.at(0, 0);
      for (int k = 0; k < 8; ++k)
        sum = Add(sum, t.at(-p0 * std::cos(k * M_PI / 4), -p0 * std::sin(k * M_PI / 4)));
      return Scale(sum, 1.0 / 9);
    },
};

// Clamps to [0, 1] and rounds half up: 0.5 gives floor(127.5 + 0.5) = 128.
uint8_t Byte(double v) {
  return static_cast<uint8_t>(std::floor(std::clamp(v, 0.0, 1.0) * 255 + 0.5));
}

// Runs the model at each output pixel's centre over the input picture. The sampler therefore also
// performs the resize for stretched cases. The record's type must be below 17 to index kModels,
// and every kCases entry is.
std::vector<uint8_t> Expected(const filter_description& r, uint32_t in_w, uint32_t in_h, uint32_t out_w,
                              uint32_t out_h, const std::vector<uint8_t>& in) {
  const Picture pic{in_w, in_h, in};
  std::vector<uint8_t> out(static_cast<size_t>(out_w) * out_h * 3);
  for (uint32_t y = 0; y < out_h; ++y)
    for (uint32_t x = 0; x < out_w; ++x) {
      const Tap t{pic, (x + 0.5) / out_w, (y + 0.5) / out_h, 1.0 / out_w, 1.0 / out_h};
      const Rgba c = kModels[r.type](t, r.p0, r.p1, r.p2);
      uint8_t* p = out.data() + (static_cast<size_t>(y) * out_w + x) * 3;
      // The result goes back in B, G, R order.
      p[0] = Byte(c[2]);
      p[1] = Byte(c[1]);
      p[2] = Byte(c[0]);
    }
  return out;
}

struct EffectCase {
  const char* name;
  filter_description record;
  uint32_t in_w, in_h, out_w, out_h;
};

// Sizes: 16 × 12 (a height that is not a multiple of the 8-row groups), 32 × 16, and an 8 × 8 input
// stretched to 16 × 12, which the first pass resamples.
const EffectCase kCases[] = {
    {"sharpen", {0, 0, 0, 0, 0}, 16, 12, 16, 12},
    {"saturation_half", {1, 0.5f, 0, 0, 0}, 16, 12, 16, 12},
    {"saturation_boost", {1, 2.0f, 0, 0, 0}, 32, 16, 32, 16},
    {"pixelate_4_cells", {2, 99.0f, 4.0f, 0, 0}, 32, 16, 32, 16},
    {"pixelate_shifted_rows", {2, 0, 4.0f, 1.0f, 0}, 32, 16, 32, 16},
    {"old_movie", {3, 0, 0, 0, 0}, 16, 12, 16, 12},
    {"night_vision", {4, 0, 0, 0, 0}, 16, 12, 16, 12},
    {"monochrome", {5, 1.0f, 0.5f, 0.25f, 0}, 16, 12, 16, 12},
    {"invert", {6, 0, 0, 0, 0}, 16, 12, 16, 12},
    {"invert_scaled", {6, 0, 0, 0, 0}, 8, 8, 16, 12},
    {"greyscale", {7, 0, 0, 0, 0}, 32, 16, 32, 16},
    {"emboss", {8, 1.0f / 16, 2.0f, 0, 0}, 16, 16, 16, 16},
    {"emboss_flat", {8, 0.05f, 0.0f, 0, 0}, 16, 12, 16, 12},
    {"directional_blur_left", {9, 16.0f / 32, 0.0f, 0, 0}, 32, 16, 32, 16},
    {"directional_blur_diagonal", {9, 0.2f, 30.0f, 0, 0}, 16, 12, 16, 12},
    {"denoise", {10, 0, 0, 0, 0}, 16, 12, 16, 12},
    {"deinterlace_blend", {11, 0, 0, 0, 0}, 16, 12, 16, 12},
    {"deinterlace_scaled", {11, 0, 0, 0, 0}, 8, 8, 16, 12},
    {"darkness", {12, 0.3f, 0, 0, 0}, 16, 12, 16, 12},
    {"contrast", {13, 1.5f, 0, 0, 0}, 16, 12, 16, 12},
    {"contrast_negative_is_flat", {13, -2.0f, 0, 0, 0}, 16, 12, 16, 12},
    {"contour", {14, 0, 0, 0, 0}, 16, 12, 16, 12},
    {"brightness", {15, 0.2f, 0, 0, 0}, 16, 12, 16, 12},
    {"brightness_scaled", {15, -0.1f, 0, 0, 0}, 8, 8, 16, 12},
    {"blur", {16, 0.07f, 0, 0, 0}, 16, 12, 16, 12},
};

// Lets gtest print a parameter by its name.
void PrintTo(const EffectCase& c, std::ostream* os) {
  *os << c.name;
}

class EffectTest : public ::testing::TestWithParam<EffectCase> {};

TEST_P(EffectTest, MatchesTheScalarModelWithinOneStep) {
  const EffectCase& c = GetParam();
  // The seed follows the effect type, so effects with several cases share a frame.
  const auto in = Pattern(c.in_w, c.in_h, c.record.type + 7);
  // The 0xAB fill makes any byte the library leaves unwritten show up as a mismatch.
  std::vector<uint8_t> out(static_cast<size_t>(c.out_w) * c.out_h * 3, 0xAB);
  ASSERT_EQ(DirectXFilters(c.in_w, c.in_h, c.out_w, c.out_h, &c.record, 1, in.data(), out.data()), 0);
  const auto expected = Expected(c.record, c.in_w, c.in_h, c.out_w, c.out_h, in);
  int off = 0;
  // Allows one step of difference per byte. Every mismatch is counted, but only the first five are
  // reported, given as row, column.
  for (size_t i = 0; i < out.size(); ++i)
    if (std::abs(out[i] - expected[i]) > 1 && ++off <= 5)
      ADD_FAILURE() << "byte " << i << " (pixel " << i / 3 / c.out_w << "," << i / 3 % c.out_w << "): got "
                    << int(out[i]) << " want " << int(expected[i]);
  EXPECT_EQ(off, 0);
}

INSTANTIATE_TEST_SUITE_P(Effects, EffectTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Input and output are both w × h. The output starts as 0xAB so unwritten bytes show.
std::vector<uint8_t> Chain(uint32_t w, uint32_t h, std::vector<filter_description> records,
                           const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3, 0xAB);
  EXPECT_EQ(DirectXFilters(w, h, w, h, records.data(), static_cast<uint32_t>(records.size()), in.data(),
                           out.data()),
            0);
  return out;
}

TEST(EffectProperties, BrightnessAddsToEachChannelAndClampsAtWhite) {
  // Serves only as the size of pixel.
  const std::vector<uint8_t> in(4 * 4 * 3, 0);
  std::vector<uint8_t> pixel = in;
  for (size_t i = 0; i < pixel.size(); i += 3) {
    pixel[i] = 0;  // blue
    pixel[i + 1] = 100;
    pixel[i + 2] = 200;  // red
  }
  std::vector<uint8_t> out(pixel.size());
  ASSERT_EQ(DirectXFilters_Brightness(4, 4, pixel.data(), out.data(), 0.2f), 0);
  // Each channel gains 0.2 × 255 = 51: 200 becomes 251, 100 becomes 151 and 0 becomes 51. With
  // 0.5, 200 + 127.5 is clamped to 255.
  EXPECT_EQ(out[2], 251);
  EXPECT_EQ(out[1], 151);
  EXPECT_EQ(out[0], 51);
  ASSERT_EQ(DirectXFilters_Brightness(4, 4, pixel.data(), out.data(), 0.5f), 0);
  EXPECT_EQ(out[2], 255);
}

TEST(EffectProperties, PackAndUnpackCarryEveryByteUnchanged) {
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{4, 1}, {12, 17}, {64, 33}}) {
    const auto in = Pattern(w, h, w * h);
    // Brightness 0 unpacks b to b / 255 and packs it back to floor(b + 0.5) = b. The odd sizes
    // cover widths and heights that are not multiples of a group.
    EXPECT_EQ(Chain(w, h, {{15, 0, 0, 0, 0}}, in), in) << w << "x" << h;
  }
}

TEST(EffectProperties, InvertTwiceGivesTheInputBack) {
  const auto in = Pattern(16, 12, 3);
  EXPECT_EQ(Chain(16, 12, {{6, 0, 0, 0, 0}, {6, 0, 0, 0, 0}}, in), in);
}

// Exact equality needs each step of a chain to pass on the same 8-bit values that packing and
// unpacking between separate calls give. Deinterlace reads neighbour rows, so the comparison
// covers an effect that reads neighbours of the previous step's output.
TEST(EffectProperties, AChainEqualsItsStepsOneAfterAnother) {
  const auto in = Pattern(16, 12, 5);
  const filter_description a{15, 0.1f, 0, 0, 0}, b{11, 0, 0, 0, 0}, c{1, 1.7f, 0, 0, 0};
  EXPECT_EQ(Chain(16, 12, {a, b}, in), Chain(16, 12, {b}, Chain(16, 12, {a}, in)));
  EXPECT_EQ(Chain(16, 12, {a, b, c}, in), Chain(16, 12, {c}, Chain(16, 12, {b}, Chain(16, 12, {a}, in))));
}

// Contour may give only pure black or pure white, and the pattern must produce both. Night vision
// must leave blue (byte 0) and red (byte 2) at zero.
TEST(EffectProperties, ContourAndNightVisionGiveOnlyTheirColours) {
  const auto in = Pattern(32, 16, 9);
  const auto contour = Chain(32, 16, {{14, 0, 0, 0, 0}}, in);
  bool black = false, white = false;
  for (size_t i = 0; i < contour.size(); i += 3) {
    ASSERT_TRUE(contour[i] == contour[i + 1] && contour[i] == contour[i + 2]);
    ASSERT_TRUE(contour[i] == 0 || contour[i] == 255);
    (contour[i] ? white : black) = true;
  }
  EXPECT_TRUE(black && white);
  const auto night = Chain(32, 16, {{4, 0, 0, 0, 0}}, in);
  for (size_t i = 0; i < night.size(); i += 3) {
    EXPECT_EQ(night[i], 0);
    EXPECT_EQ(night[i + 2], 0);
  }
}

// With 4 cells per axis, each pixel must equal its cell's top-left pixel. For 32 × 16 the cells
// are 8 × 4, so pixel (9, 5) is compared with pixel (8, 4).
TEST(EffectProperties, PixelateShowsUniformCellsWhateverTheFrameSize) {
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{32, 16}, {64, 64}}) {
    const auto out = Chain(w, h, {{2, 0, 4.0f, 0, 0}}, Pattern(w, h, 11));
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const size_t corner = ((y / (h / 4)) * (h / 4) * w + (x / (w / 4)) * (w / 4)) * 3;
        const size_t here = (static_cast<size_t>(y) * w + x) * 3;
        ASSERT_TRUE(std::equal(out.begin() + here, out.begin() + here + 3, out.begin() + corner))
            << x << "," << y;
      }
  }
}

TEST(EffectProperties, EmbossWithoutStrengthAndDenoiseOfAFlatPictureAreFlat) {
  // p1 = 0 removes the difference term, so every byte is 128.
  const auto emboss = Chain(16, 12, {{8, 0.1f, 0, 0, 0}}, Pattern(16, 12, 1));
  EXPECT_TRUE(std::all_of(emboss.begin(), emboss.end(), [](uint8_t b) { return b == 128; }));
  const std::vector<uint8_t> flat(16 * 12 * 3, 90);
  // Every tap of a flat picture is the same colour, so the average gives back 90.
  EXPECT_EQ(Chain(16, 12, {{10, 0, 0, 0, 0}}, flat), flat);
}

// Types 99 and 1234 are dropped. A chain with only unknown records returns the input unchanged,
// and unknown records inside a chain leave the other steps as they are.
TEST(EffectProperties, RecordsOfUnknownTypeAreSkipped) {
  const auto in = Pattern(16, 12, 4);
  EXPECT_EQ(Chain(16, 12, {{99, 0, 0, 0, 0}}, in), in);
  EXPECT_EQ(Chain(16, 12, {{99, 0, 0, 0, 0}, {6, 0, 0, 0, 0}}, in), Chain(16, 12, {{6, 0, 0, 0, 0}}, in));
  EXPECT_EQ(Chain(16, 12, {{6, 0, 0, 0, 0}, {1234, 0, 0, 0, 0}, {7, 0, 0, 0, 0}}, in),
            Chain(16, 12, {{6, 0, 0, 0, 0}, {7, 0, 0, 0, 0}}, in));
}

}  // namespace
