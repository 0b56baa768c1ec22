// Each effect reads texture t0 through sampler s0 at the centre of its output pixel and writes u0;
// the constant block b0 holds the output size in floats 0 and 1 and the parameters after it.
#include "effect_kernels.h"

#include <array>
#include <cmath>
#include <mutex>
#include <string>
#include <string_view>

#include "effect_spans.h"

namespace directx_filters {
namespace {

using dxgi::compute::bindings;
using dxgi::compute::float4;

// Component-wise helpers; w is alpha in the effects, so each of them acts on alpha too.
float4 operator+(float4 a, float4 b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
float4 operator-(float4 a, float4 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
float4 operator*(float4 a, float s) {
  return {a.x * s, a.y * s, a.z * s, a.w * s};
}
float4 abs4(float4 a) {
  return {std::fabs(a.x), std::fabs(a.y), std::fabs(a.z), std::fabs(a.w)};
}
float length4(float4 a) {
  return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w);
}
float4 rgb(float r, float g, float b, float a) {
  return {r, g, b, a};
}

constexpr float kPi = 3.14159265358979f;

// What one effect thread knows: its uv, one pixel in uv units, the parameters and the source.
struct pixel {
  const bindings& b;
  float u, v, px, py;
  const float* c;  // the 84 constant floats
  // Offsets are in uv units, so the neighbour one pixel to the right is at(px, 0).
  float4 at(float du, float dv) const { return b.sample(0, 0, u + du, v + dv); }
  float4 centre() const { return at(0, 0); }
};

// Turns thread (x, y) into the uv of its pixel's centre; for w = 640, x = 0 gives u = 0.5 / 640
// and x = 639 gives 639.5 / 640.
template <float4 (*Effect)(const pixel&)>
void run_effect(const bindings& b, uint32_t x, uint32_t y, uint32_t) {
  const float* c = b.constant_floats(0);
  // Without a constant block the thread writes nothing.
  if (!c) return;
  const float w = c[0], h = c[1];
  // Dispatches come in whole groups of 8, so a width of 642 runs 648 threads and the last 6 return
  // here.
  if (static_cast<float>(x) >= w || static_cast<float>(y) >= h) return;
  const pixel p{b, (static_cast<float>(x) + 0.5f) / w, (static_cast<float>(y) + 0.5f) / h, 1.0f / w, 1.0f / h,
                c};
  b.store(0, x, y, Effect(p));
}

// Sums four directional differences of the 3 × 3 neighbourhood; flat areas keep the centre, and
// edges get twice the centre minus the mean of the eight neighbours. A uniform picture gives e = 0
// and stays as it was.
float4 sharpen(const pixel& p) {
  const float4 tl = p.at(-p.px, -p.py), t = p.at(0, -p.py), tr = p.at(p.px, -p.py);
  const float4 l = p.at(-p.px, 0), c = p.centre(), r = p.at(p.px, 0);
  const float4 bl = p.at(-p.px, p.py), bo = p.at(0, p.py), br = p.at(p.px, p.py);
  const float4 hz = (tl + l + bl) - (tr + r + br);
  const float4 vt = (tl + t + tr) - (bl + bo + br);
  const float4 d1 = (tl + t + l) - (r + br + bo);
  const float4 d2 = (t + tr + r) - (l + bl + bo);
  const float e = length4(abs4(hz) + abs4(vt) + abs4(d1) + abs4(d2));
  // The negated test also sends a NaN edge measure to the unchanged branch.
  if (!(e > 1.2f)) return {c.x, c.y, c.z, 1.0f};
  const float4 s = (tl + t + tr + l + r + bl + bo + br) * (1.0f / 8.0f);
  return {2 * c.x - s.x, 2 * c.y - s.y, 2 * c.z - s.z, 1.0f};
}

// Scales each channel's distance from the luma by c[2]: 0 gives grey, 1 leaves the pixel as it
// was, and above 1 pushes colours apart; for red (1, 0, 0) and k = 2 the red channel becomes
// 1.701.
float4 saturation(const pixel& p) {
  const float4 c = p.centre();
  const float l = 0.299f * c.x + 0.587f * c.y + 0.114f * c.z;
  const float k = p.c[2];
  return rgb(l + k * (c.x - l), l + k * (c.y - l), l + k * (c.z - l), c.w);
}

float4 pixelate(const pixel& p) {
  const float cell = 1.0f / p.c[2];
  const float row = std::floor(p.v / cell);
  float u = p.u;
  if (std::fabs(std::fmod(row, 2.0f)) == 1.0f) u += p.c[4] * cell / 2;
  return p.b.sample(0, 0, std::floor(u / cell) * cell + cell / 2, row * cell + cell / 2);
}

float4 old_movie(const pixel& p) {
  const float4 c = p.centre();
  const float y = 0.3f * c.x + 0.59f * c.y + 0.11f * c.z;
  return rgb(y * 0.9f, y * 0.8f, y * 0.4f, c.w);
}

// Only green is written and alpha is forced to 1, while the source alpha adds 0.1 of itself to the
// green.
float4 night_vision(const pixel& p) {
  const float4 c = p.centre();
  return rgb(0, 0.2f * c.x + 0.6f * c.y + 0.1f * c.z + 0.1f * c.w, 0, 1);
}

float4 monochrome(const pixel& p) {
  const float4 c = p.centre();
  const float y = 0.3f * c.x + 0.59f * c.y + 0.11f * c.z;
  return rgb(y * p.c[4], y * p.c[5], y * p.c[6], c.w);
}

// Subtracts each channel from alpha, so an opaque pixel becomes 1 − c.
float4 invert(const pixel& p) {
  const float4 c = p.centre();
  return rgb(c.w - c.x, c.w - c.y, c.w - c.z, c.w);
}

float4 greyscale(const pixel& p) {
  const float4 c = p.centre();
  const float m = (c.x + c.y + c.z) / 3;
  return rgb(m, m, m, c.w);
}

// Compares taps c[2] uv along the diagonal on both sides, scaled by c[3]; a uniform area gives
// grey 0.5 and alpha 1.
float4 emboss(const pixel& p) {
  const float o = p.c[2], k = p.c[3];
  const float4 d = p.at(o, o) - p.at(-o, -o);
  const float m = ((0.5f + k * d.x) + (0.5f + k * d.y) + (0.5f + k * d.z)) / 3;
  return rgb(m, m, m, 1 + k * d.w);
}

// 16 taps trail behind the pixel along angle c[3] degrees over a total distance of c[2] in uv; the
// first tap is one step out, so the centre itself is left out.
float4 directional_blur(const pixel& p) {
  const float step = p.c[2] / 16, angle = p.c[3] * kPi / 180;
  const float dx = std::cos(angle) * step, dy = std::sin(angle) * step;
  float4 sum{0, 0, 0, 0};
  for (int k = 1; k <= 16; ++k) sum = sum + p.at(-dx * k, -dy * k);
  return sum * (1.0f / 16);
}

// A ring of 8 taps at each of 16 distances around the centre. The centre and the 16 rings are 17
// terms, so their mean divides by 17: a uniform picture stays as it was.
float4 denoise(const pixel& p) {
  float4 sum = p.centre();
  for (int k = 1; k <= 16; ++k) {
    // Ring k lies 0.1 × k pixels out, from 0.1 to 1.6 pixels.
    const float dx = 0.1f * k * p.px, dy = 0.1f * k * p.py;
    const float4 ring = p.at(dx, 0) + p.at(-dx, 0) + p.at(0, dy) + p.at(0, -dy) + p.at(dx, dy) +
                        p.at(-dx, dy) + p.at(dx, -dy) + p.at(-dx, -dy);
    sum = sum + ring * (1.0f / 8);
  }
  return sum * (1.0f / 17);
}

float4 deinterlace_blend(const pixel& p) {
  // Vertical weights 1, 2, 1 add up to 4, hence the factor 0.25.
  return (p.at(0, -p.py) + p.centre() * 2 + p.at(0, p.py)) * 0.25f;
}

float4 darkness(const pixel& p) {
  const float4 c = p.centre();
  return rgb(c.x - p.c[2], c.y - p.c[2], c.z - p.c[2], c.w);
}

float4 contrast(const pixel& p) {
  const float4 c = p.centre();
  // A negative contrast is taken as 0, which makes every channel 0.5.
  const float k = std::fmax(p.c[2], 0.0f);
  return rgb((c.x - 0.5f) * k + 0.5f, (c.y - 0.5f) * k + 0.5f, (c.z - 0.5f) * k + 0.5f, c.w);
}

float4 contour(const pixel& p) {
  // Laplacian with taps 4 pixels away: a difference whose length is under 1 gives black, anything
  // else white.
  const float4 lap =
      p.centre() * 4 - p.at(0, -4 * p.py) - p.at(-4 * p.px, 0) - p.at(4 * p.px, 0) - p.at(0, 4 * p.py);
  return length4(lap) < 1 ? rgb(0, 0, 0, 1) : rgb(1, 1, 1, 1);
}

float4 brightness(const pixel& p) {
  const float4 c = p.centre();
  return rgb(c.x + p.c[2], c.y + p.c[2], c.z + p.c[2], c.w);
}

// The centre plus 8 taps at 45-degree steps on a circle of radius c[2] in uv, averaged over 9.
float4 blur(const pixel& p) {
  float4 sum = p.centre();
  for (int k = 0; k < 8; ++k) {
    const float a = static_cast<float>(k) * kPi / 4;
    sum = sum + p.at(-p.c[2] * std::cos(a), -p.c[2] * std::sin(a));
  }
  return sum * (1.0f / 9);
}

}  // namespace

// Thread (x, y) turns the 12 bytes of pixels 4x..4x+3 of row y into RGBA texels.
void unpack_thread(const bindings& b, uint32_t x, uint32_t y, uint32_t) {
  const uint32_t w = b.uav_texture[0].width;
  // Byte offset of pixel 4x in row y; with w = 640, x = 1 and y = 2 it is (1280 + 4) × 3 = 3852.
  // Widths that are a multiple of 4 keep a thread's 12 bytes within its row.
  const size_t offset = (static_cast<size_t>(y) * w + 4 * static_cast<size_t>(x)) * 3;
  uint8_t bytes[12];
  for (int i = 0; i < 3; ++i) {
    const uint32_t word = b.load_raw(0, offset + 4 * static_cast<size_t>(i));
    // Words are taken apart low byte first, and each pixel is stored as B, G, R, which is why red
    // comes from bytes[3k + 2].
    for (int k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<uint8_t>(word >> (8 * k));
  }
  for (uint32_t k = 0; k < 4; ++k)
    b.store(0, 4 * x + k, y,
            {bytes[3 * k + 2] / 255.0f, bytes[3 * k + 1] / 255.0f, bytes[3 * k] / 255.0f, 1.0f});
}

namespace {
// Rounds half up and clamps, so 0.5 gives 128 and 1.2 gives 255.
uint8_t to_byte(float v) {
  return static_cast<uint8_t>(std::fmin(std::fmax(std::floor(v * 255 + 0.5f), 0.0f), 255.0f));
}

}  // namespace

// Thread (x, y) packs pixels 4x..4x+3 of row y into three words of B, G, R bytes.
void pack_thread(const bindings& b, uint32_t x, uint32_t y, uint32_t) {
  const uint32_t w = b.srv_texture[0].width;
  const size_t i = static_cast<size_t>(y) * w + 4 * static_cast<size_t>(x);
  // Only when w is not a multiple of 4 can i fail this test; such threads fill their 12 bytes with
  // 0xFF.
  if (i % 4 != 0) {
    for (int k = 0; k < 3; ++k) b.store_raw(0, 3 * i + 4 * static_cast<size_t>(k), 0xFFFFFFFFu);
    return;
  }
  uint8_t bytes[12];
  for (uint32_t k = 0; k < 4; ++k) {
    // Pixels past the right edge repeat the last column; with w = 6 and x = 1, pixels 6 and 7 read
    // column 5.
    const int px = static_cast<int>(std::min(4 * x + k, w - 1));
    const float4 c = b.load(0, px, static_cast<int>(y));
    bytes[3 * k] = to_byte(c.z);
    bytes[3 * k + 1] = to_byte(c.y);
    bytes[3 * k + 2] = to_byte(c.x);
  }
  for (int k = 0; k < 3; ++k) {
    uint32_t word = 0;
    for (int j = 0; j < 4; ++j) word |= static_cast<uint32_t>(bytes[4 * k + j]) << (8 * j);
    b.store_raw(0, 3 * i + 4 * static_cast<size_t>(k), word);
  }
}

namespace {

// The index is the effect type, and it must stay in step with kEffects and the switch in
// effect_span.
constexpr const char* kEffectNames[kEffectCount] = {
    "gpufx.filter_sharpen",          "gpufx.filter_saturation",   "gpufx.filter_pixelate",
    "gpufx.filter_old_movie",        "gpufx.filter_night_vision", "gpufx.filter_monochrome",
    "gpufx.filter_invert",           "gpufx.filter_greyscale",    "gpufx.filter_emboss",
    "gpufx.filter_directional_blur", "gpufx.filter_denoise",      "gpufx.filter_deinterlace_blend",
    "gpufx.filter_darkness",         "gpufx.filter_contrast",     "gpufx.filter_contour",
    "gpufx.filter_brightness",       "gpufx.filter_blur"};

constexpr thread_kernel kEffects[kEffectCount] = {
    run_effect<sharpen>,          run_effect<saturation>,   run_effect<pixelate>,
    run_effect<old_movie>,        run_effect<night_vision>, run_effect<monochrome>,
    run_effect<invert>,           run_effect<greyscale>,    run_effect<emboss>,
    run_effect<directional_blur>, run_effect<denoise>,      run_effect<deinterlace_blend>,
    run_effect<darkness>,         run_effect<contrast>,     run_effect<contour>,
    run_effect<brightness>,       run_effect<blur>};

// The fused kernel of an effect is registered under its effect's name with "fused_" in place of
// "filter_"; a type that fused_span does not fuse has none (empty name).
const std::array<std::string, kEffectCount>& fused_names() {
  // Built once, on the first call; "gpufx.filter_invert" becomes "gpufx.fused_invert".
  static const std::array<std::string, kEffectCount> names = [] {
    std::array<std::string, kEffectCount> n;
    constexpr std::string_view kEffectPrefix = "gpufx.filter_";
    for (uint32_t t = 0; t < kEffectCount; ++t) {
      // In the shown switch, fused_span returns no rows for types 2, 8, 9, 10, 11 and 14, so their
      // names stay empty.
      if (!fused_span(t).rows) continue;
      n[t] = "gpufx.fused_" + std::string(std::string_view(kEffectNames[t]).substr(kEffectPrefix.size()));
    }
    return n;
  }();
  return names;
}

constexpr const char* kUnpackName = "gpufx.unpack";
constexpr const char* kPackName = "gpufx.pack";

}  // namespace

void register_kernels() {
  static std::once_flag once;
  // call_once makes repeated calls register nothing more. Effects run in 8 × 8 groups, and the
  // fused kernels have no per-thread kernel (nullptr), only their span functions.
  std::call_once(once, [] {
    for (uint32_t t = 0; t < kEffectCount; ++t) {
      const span_kernel span = effect_span(t);
      dxgi::compute::RegisterKernel(
          {kEffectNames[t], kGroupSize, kGroupSize, 1, kEffects[t], span.rows, span.prepare});
      const span_kernel fused = fused_span(t);
      if (!fused.rows) continue;
      // The string lives in the static array, so the pointer stays valid for the whole program.
      dxgi::compute::RegisterKernel({fused_names()[t].c_str(), kGroupSize, kGroupSize, 1, nullptr, fused.rows,
                                     fused.prepare, fused.finished});
    }
    dxgi::compute::RegisterKernel({kUnpackName, 1, 16, 1, unpack_thread, unpack_span().rows});
    dxgi::compute::RegisterKernel({kPackName, 1, 16, 1, pack_thread, pack_span().rows});
  });
}

// type must be below kEffectCount, since it indexes kEffectNames unchecked.
std::vector<uint8_t> effect_bytecode(uint32_t type) {
  return dxgi::compute::ShaderBytecode(kEffectNames[type]);
}
std::vector<uint8_t> fused_bytecode(uint32_t type) {
  // An empty blob means either an out-of-range type or a type with no fused kernel.
  if (type >= kEffectCount || fused_names()[type].empty()) return {};
  return dxgi::compute::ShaderBytecode(fused_names()[type].c_str());
}
thread_kernel effect_thread(uint32_t type) {
  return type < kEffectCount ? kEffects[type] : nullptr;
}
std::vector<uint8_t> unpack_bytecode() {
  return dxgi::compute::ShaderBytecode(kUnpackName);
}
std::vector<uint8_t> pack_bytecode() {
  return dxgi::compute::ShaderBytecode(kPackName);
}

}  // namespace directx_filters
