// Every effect but pixelate samples at fixed offsets from the pixel's uv, so where a tap lands along
// x depends on x alone and along y on y alone: the prepare step works out each tap's two axes for every
// column and every row once (the very float operations the sampler does per thread), and the span loop
// only mixes texels. Taps on texel centres load one texel; point effects whose channels do not mix go
// through a 256-entry table computed with the effect's own arithmetic. Denoise at equal sizes, whose
// 129 taps all fall within two texels of the centre, is the 5 × 5 filter they add up to (within one
// step of the tap-by-tap sum).
#include "effect_spans.h"

#include <dxgi/d3d11_compute_inline.h>
#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "effect_kernels.h"
#include "packed_rows.h"
#include "separable_taps.h"

namespace directx_filters {
namespace {

using dxgi::compute::axis_tap;
using dxgi::compute::bindings;
using dxgi::compute::f32x4;
using dxgi::compute::i32x4;
using dxgi::compute::linear_clamp_axis;
using dxgi::compute::sample_linear_clamp;
using dxgi::compute::store_unorm4;
using dxgi::compute::texels;
using dxgi::compute::thread_span;
using dxgi::compute::unorm4;

constexpr float kPi = 3.14159265358979f;
constexpr int kMaxTaps = 129;

f32x4 abs4(f32x4 v) {
  return reinterpret_cast<f32x4>(reinterpret_cast<i32x4>(v) & 0x7FFFFFFF);
}
float length4(f32x4 a) {
  return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + a[3] * a[3]);
}

// A tap's offset from the pixel's uv.
struct offset {
  float du, dv;
};

// What an effect does, in two halves: where its taps are, and how a pixel's taps make its colour. Each
// formula is the per-thread kernel's, operation for operation.
struct sharpen_fx {
  static constexpr int taps = 9;
  static void offsets(const float*, float px, float py, offset* o) {
    const offset all[9] = {{-px, -py}, {0, -py},  {px, -py}, {-px, 0}, {0, 0},
                           {px, 0},    {-px, py}, {0, py},   {px, py}};
    std::copy(all, all + 9, o);
  }
  static f32x4 combine(const f32x4* s, const float*) {
    const f32x4 tl = s[0], t = s[1], tr = s[2], l = s[3], c = s[4], r = s[5], bl = s[6], bo = s[7], br = s[8];
    const f32x4 hz = (tl + l + bl) - (tr + r + br);
    const f32x4 vt = (tl + t + tr) - (bl + bo + br);
    const f32x4 d1 = (tl + t + l) - (r + br + bo);
    const f32x4 d2 = (t + tr + r) - (l + bl + bo);
    const float e = length4(abs4(hz) + abs4(vt) + abs4(d1) + abs4(d2));
    if (!(e > 1.2f)) return f32x4{c[0], c[1], c[2], 1.0f};
    const f32x4 m = (tl + t + tr + l + r + bl + bo + br) * (1.0f / 8.0f);
    return f32x4{2 * c[0] - m[0], 2 * c[1] - m[1], 2 * c[2] - m[2], 1.0f};
  }
};

struct centre_tap {
  static constexpr int taps = 1;
  static void offsets(const float*, float, float, offset* o) { o[0] = {0, 0}; }
};

// Effects that change each of R, G and B by one function of itself (and alpha), lane by lane:
// Fx::channel on every lane, alpha kept.
template <class Fx>
f32x4 per_channel(f32x4 c, const float* k) {
  f32x4 v = Fx::channel(c, f32x4{c[3], c[3], c[3], c[3]}, k);
  v[3] = c[3];
  return v;
}

struct saturation_fx : centre_tap {
  static f32x4 combine(const f32x4* s, const float* k) {
    const f32x4 c = s[0];
    const float l = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
    return f32x4{l + k[2] * (c[0] - l), l + k[2] * (c[1] - l), l + k[2] * (c[2] - l), c[3]};
  }
};
struct old_movie_fx : centre_tap {
  static f32x4 combine(const f32x4* s, const float*) {
    const f32x4 c = s[0];
    const float y = 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
    return f32x4{y * 0.9f, y * 0.8f, y * 0.4f, c[3]};
  }
};
struct night_vision_fx : centre_tap {
  static f32x4 combine(const f32x4* s, const float*) {
    const f32x4 c = s[0];
    return f32x4{0, 0.2f * c[0] + 0.6f * c[1] + 0.1f * c[2] + 0.1f * c[3], 0, 1};
  }
};
struct monochrome_fx : centre_tap {
  static f32x4 combine(const f32x4* s, const float* k) {
    const f32x4 c = s[0];
    const float y = 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
    return f32x4{y * k[4], y * k[5], y * k[6], c[3]};
  }
};
struct invert_fx : centre_tap {
  static f32x4 channel(f32x4 c, f32x4 alpha, const float*) { return alpha - c; }
  static f32x4 combine(const f32x4* s, const float* k) { return per_channel<invert_fx>(s[0], k); }
};
struct greyscale_fx : centre_tap {
  static f32x4 combine(const f32x4* s, const float*) {
    const f32x4 c = s[0];
    const float m = (c[0] + c[1] + c[2]) / 3;
    return f32x4{m, m, m, c[3]};
  }
};
struct darkness_fx : centre_tap {
  static f32x4 channel(f32x4 c, f32x4, const float* k) { return c - k[2]; }
  static f32x4 combine(const f32x4* s, const float* k) { return per_channel<darkness_fx>(s[0], k); }
};
struct contrast_fx : centre_tap {
  static f32x4 channel(f32x4 c, f32x4, const float* p) { return (c - 0.5f) * std::fmax(p[2], 0.0f) + 0.5f; }
  static f32x4 combine(const f32x4* s, const float* k) { return per_channel<contrast_fx>(s[0], k); }
};
struct brightness_fx : centre_tap {
  static f32x4 channel(f32x4 c, f32x4, const float* k) { return c + k[2]; }
  static f32x4 combine(const f32x4* s, const float* k) { return per_channel<brightness_fx>(s[0], k); }
};

struct emboss_fx {
  static constexpr int taps = 2;
  static void offsets(const float* c, float, float, offset* o) {
    o[0] = {c[2], c[2]};
    o[1] = {-c[2], -c[2]};
  }
  static f32x4 combine(const f32x4* s, const float* c) {
    const float k = c[3];
    const f32x4 d = s[0] - s[1];
    const float m = ((0.5f + k * d[0]) + (0.5f + k * d[1]) + (0.5f + k * d[2])) / 3;
    return f32x4{m, m, m, 1 + k * d[3]};
  }
};

struct directional_blur_fx {
  static constexpr int taps = 16;
  static void offsets(const float* c, float, float, offset* o) {
    const float step = c[2] / 16, angle = c[3] * kPi / 180;
    const float dx = std::cos(angle) * step, dy = std::sin(angle) * step;
    for (int k = 1; k <= 16; ++k) o[k - 1] = {-dx * k, -dy * k};
  }
  static f32x4 combine(const f32x4* s, const float*) {
    f32x4 sum{0, 0, 0, 0};
    for (int k = 0; k < 16; ++k) sum = sum + s[k];
    return sum * (1.0f / 16);
  }
};

struct denoise_fx {
  static constexpr int taps = 129;
  static void offsets(const float*, float px, float py, offset* o) {
    o[0] = {0, 0};
    for (int k = 1; k <= 16; ++k) {
      const float dx = 0.1f * k * px, dy = 0.1f * k * py;
      const offset ring[8] = {{dx, 0},  {-dx, 0},  {0, dy},   {0, -dy},
                              {dx, dy}, {-dx, dy}, {dx, -dy}, {-dx, -dy}};
      std::copy(ring, ring + 8, o + 1 + 8 * (k - 1));
    }
  }
  static f32x4 combine(const f32x4* s, const float*) {
    f32x4 sum = s[0];
    for (int k = 0; k < 16; ++k) {
      const f32x4* r = s + 1 + 8 * k;
      const f32x4 ring = r[0] + r[1] + r[2] + r[3] + r[4] + r[5] + r[6] + r[7];
      sum = sum + ring * (1.0f / 8);
    }
    return sum * (1.0f / 17);
  }
};

struct deinterlace_blend_fx {
  static constexpr int taps = 3;
  static void offsets(const float*, float, float py, offset* o) {
    o[0] = {0, -py};
    o[1] = {0, 0};
    o[2] = {0, py};
  }
  static f32x4 combine(const f32x4* s, const float*) { return (s[0] + s[1] * 2 + s[2]) * 0.25f; }
};

struct contour_fx {
  static constexpr int taps = 5;
  static void offsets(const float*, float px, float py, offset* o) {
    const offset all[5] = {{0, 0}, {0, -4 * py}, {-4 * px, 0}, {4 * px, 0}, {0, 4 * py}};
    std::copy(all, all + 5, o);
  }
  static f32x4 combine(const f32x4* s, const float*) {
    const f32x4 lap = s[0] * 4 - s[1] - s[2] - s[3] - s[4];
    return length4(lap) < 1 ? f32x4{0, 0, 0, 1} : f32x4{1, 1, 1, 1};
  }
};

struct blur_fx {
  static constexpr int taps = 9;
  static void offsets(const float* c, float, float, offset* o) {
    o[0] = {0, 0};
    for (int k = 0; k < 8; ++k) {
      const float a = static_cast<float>(k) * kPi / 4;
      o[k + 1] = {-c[2] * std::cos(a), -c[2] * std::sin(a)};
    }
  }
  static f32x4 combine(const f32x4* s, const float*) {
    f32x4 sum = s[0];
    for (int k = 1; k < 9; ++k) sum = sum + s[k];
    return sum * (1.0f / 9);
  }
};

// What the prepare step leaves in the scratch memory, followed by the tap axes of every column
// (column-major: a column's taps side by side) and of every row.
struct plan {
  uint32_t width, height;  // the pixels stored
  uint32_t taps;
  bool reference;    // bindings the span loop does not cover: run the per-thread kernel
  bool table;        // centre taps on texels of alpha 255 through lut
  bool convolution;  // denoise as its 5 × 5 filter
  float c[8];        // the constant block's first two slots
  uint8_t lut[256];
  float weights[25];
  // Sharpen and blur eight pixels at a time: the taps' column axes grouped (separable_taps.h), held
  // after the rows' axes as first, second and weight arrays of padded_width entries per group.
  bool separable;
  uint8_t group_of[9];
  uint32_t groups, window, padded_width;
  uint8_t alpha;
  uint32_t exceptions;
  uint32_t exception_block[64];
  uint16_t exception_taps[64];
  axis_tap* columns() { return reinterpret_cast<axis_tap*>(this + 1); }
  axis_tap* rows() { return columns() + static_cast<size_t>(width) * taps; }
  const axis_tap* columns() const { return reinterpret_cast<const axis_tap*>(this + 1); }
  const axis_tap* rows() const { return columns() + static_cast<size_t>(width) * taps; }
  int32_t* group_axes() { return reinterpret_cast<int32_t*>(rows() + static_cast<size_t>(height) * taps); }
  separable_taps separable_view() const {
    const auto* axes = reinterpret_cast<const int32_t*>(rows() + static_cast<size_t>(height) * taps);
    const size_t n = static_cast<size_t>(groups) * padded_width;
    return {kind,           taps,       group_of,  groups,
            padded_width,   axes,       axes + n,  reinterpret_cast<const float*>(axes + 2 * n),
            rows(),         window,     alpha,     exception_block,
            exception_taps, exceptions, columns(), width};
  }
  separable_effect kind;
  // A fused dispatch's band (fused_band) and whether it has nothing to write.
  uint32_t out_first, out_rows, in_first, in_rows;
  bool done;
};
static_assert(sizeof(plan) % alignof(axis_tap) == 0);

// The pixels that the per-thread kernel would store: those below the constant block's size and
// inside the target.
uint32_t limit(float size, uint32_t target) {
  if (!(size > 0)) return 0;
  return static_cast<uint32_t>(std::min<double>(target, std::ceil(static_cast<double>(size))));
}

// Table effects: the same function of each of R, G and B at alpha 1, so one table serves all three.
template <class Fx>
constexpr bool kTableEffect = false;
template <>
constexpr bool kTableEffect<invert_fx> = true;
template <>
constexpr bool kTableEffect<darkness_fx> = true;
template <>
constexpr bool kTableEffect<contrast_fx> = true;
template <>
constexpr bool kTableEffect<brightness_fx> = true;

// Effects that also run eight pixels at a time (separable_taps.h).
template <class Fx>
constexpr bool kSeparable = false;
template <>
constexpr bool kSeparable<sharpen_fx> = true;
template <>
constexpr bool kSeparable<blur_fx> = true;

// Groups the taps by column axis, lays out each group's axis by column, and finds the window of
// source rows; leaves the plan off the eight-pixel path where a column is outside (non-finite).
template <class Fx>
void plan_separable(plan& p) {
  const uint32_t taps = Fx::taps;
  const axis_tap* columns = p.columns();
  for (uint32_t x = 0; x < p.width; ++x)
    for (uint32_t k = 0; k < taps; ++k)
      if (columns[x * taps + k].first < 0) return;
  auto same = [](const axis_tap& a, const axis_tap& b) {
    return a.first == b.first && a.second == b.second &&
           std::memcmp(&a.weight, &b.weight, sizeof(float)) == 0;
  };
  // A tap joins a group whose axis differs from its own in at most a few blocks of eight columns (a
  // hair's difference in offset moves a few columns near the left edge), taking its own axis there.
  constexpr uint32_t kMaxOwnBlocks = 24, kMaxExceptions = 64;
  uint32_t representative[Fx::taps];
  p.groups = 0;
  p.exceptions = 0;
  for (uint32_t k = 0; k < taps; ++k) {
    uint32_t g = 0;
    uint32_t blocks[kMaxOwnBlocks];
    uint32_t own = 0;
    for (; g < p.groups; ++g) {
      own = 0;
      bool fits = true;
      for (uint32_t x = 0; x < p.width && fits; ++x) {
        if (same(columns[x * taps + k], columns[x * taps + representative[g]])) continue;
        if (own > 0 && blocks[own - 1] == x / 8) continue;
        if (own == kMaxOwnBlocks) {
          fits = false;
        } else {
          blocks[own++] = x / 8;
        }
      }
      uint32_t added = 0;
      for (uint32_t i = 0; i < own && fits; ++i)
        added += std::find(p.exception_block, p.exception_block + p.exceptions, blocks[i]) ==
                 p.exception_block + p.exceptions;
      if (fits && p.exceptions + added <= kMaxExceptions) break;
    }
    if (g == p.groups) {
      representative[p.groups++] = k;
      own = 0;
    }
    p.group_of[k] = static_cast<uint8_t>(g);
    for (uint32_t i = 0; i < own; ++i) {
      uint32_t* end = p.exception_block + p.exceptions;
      uint32_t* at = std::lower_bound(p.exception_block, end, blocks[i]);
      const size_t n = static_cast<size_t>(at - p.exception_block);
      if (at == end || *at != blocks[i]) {
        std::copy_backward(at, end, end + 1);
        std::copy_backward(p.exception_taps + n, p.exception_taps + p.exceptions,
                           p.exception_taps + p.exceptions + 1);
        *at = blocks[i];
        p.exception_taps[n] = 0;
        ++p.exceptions;
      }
      p.exception_taps[n] = static_cast<uint16_t>(p.exception_taps[n] | 1u << k);
    }
  }
  p.padded_width = (p.width + 7) / 8 * 8;
  const size_t n = static_cast<size_t>(p.groups) * p.padded_width;
  int32_t* first = p.group_axes();
  int32_t* second = first + n;
  float* weight = reinterpret_cast<float*>(first + 2 * n);
  for (uint32_t g = 0; g < p.groups; ++g)
    for (uint32_t x = 0; x < p.padded_width; ++x) {
      const axis_tap& a = columns[std::min(x, p.width - 1) * taps + representative[g]];
      first[g * p.padded_width + x] = a.first;
      second[g * p.padded_width + x] = a.second;
      weight[g * p.padded_width + x] = a.weight;
    }
  p.window = 0;
  for (uint32_t y = 0; y < p.height; ++y) {
    int lo = INT32_MAX, hi = -1;
    for (uint32_t k = 0; k < taps; ++k) {
      const axis_tap& a = p.rows()[y * taps + k];
      if (a.first < 0) continue;
      lo = std::min(lo, a.first);
      hi = std::max(hi, a.second);
    }
    if (hi >= lo) p.window = std::max(p.window, static_cast<uint32_t>(hi - lo + 1));
  }
  // Every tap of an opaque texture has alpha 1, so the alpha stored is the same for every pixel.
  f32x4 ones[Fx::taps];
  std::fill(ones, ones + Fx::taps, f32x4{1, 1, 1, 1});
  p.alpha = dxgi::compute::store_unorm(Fx::combine(ones, p.c)[3]);
  p.kind = std::is_same_v<Fx, sharpen_fx> ? separable_effect::sharpen : separable_effect::blur;
  p.separable = p.window > 0;
}

template <class Fx>
void fill_table(uint8_t* lut, const float* c) {
  for (int i = 0; i < 256; ++i) {
    const float v = static_cast<float>(i) / 255.0f;
    const f32x4 s{v, v, v, 1.0f};
    lut[i] = dxgi::compute::store_unorm(Fx::combine(&s, c)[0]);
  }
}

// The 5 × 5 weights of denoise on texels at equal sizes: each tap's bilinear weights, added up.
void denoise_weights(float* w) {
  double acc[5][5] = {};
  auto add = [&](double ox, double oy, double weight) {
    const double fx = std::floor(ox), fy = std::floor(oy);
    const double ax = ox - fx, ay = oy - fy;
    const int ix = static_cast<int>(fx) + 2, iy = static_cast<int>(fy) + 2;
    acc[iy][ix] += weight * (1 - ax) * (1 - ay);
    if (ax > 0) acc[iy][ix + 1] += weight * ax * (1 - ay);
    if (ay > 0) acc[iy + 1][ix] += weight * (1 - ax) * ay;
    if (ax > 0 && ay > 0) acc[iy + 1][ix + 1] += weight * ax * ay;
  };
  add(0, 0, 1.0 / 17);
  for (int k = 1; k <= 16; ++k) {
    const double d = 0.1 * k;
    const double ring[8][2] = {{d, 0}, {-d, 0}, {0, d}, {0, -d}, {d, d}, {-d, d}, {d, -d}, {-d, -d}};
    for (const auto& o : ring) add(o[0], o[1], 1.0 / (8 * 17));
  }
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) w[j * 5 + i] = static_cast<float>(acc[j][i]);
}

// The tables and the taps' axes of a plan whose size and constants are set, for a source of
// src_width × src_height texels.
template <class Fx>
void plan_taps(plan& p, uint32_t src_width, uint32_t src_height) {
  const float* c = p.c;
  const float w = c[0], h = c[1];
  if constexpr (kTableEffect<Fx>) {
    p.table = true;
    fill_table<Fx>(p.lut, c);
  }
  offset o[kMaxTaps];
  Fx::offsets(c, 1.0f / w, 1.0f / h, o);
  axis_tap* columns = p.columns();
  for (uint32_t x = 0; x < p.width; ++x) {
    const float u = (static_cast<float>(x) + 0.5f) / w;
    for (int k = 0; k < Fx::taps; ++k) columns[x * Fx::taps + k] = linear_clamp_axis(u + o[k].du, src_width);
  }
  axis_tap* rows = p.rows();
  for (uint32_t y = 0; y < p.height; ++y) {
    const float v = (static_cast<float>(y) + 0.5f) / h;
    for (int k = 0; k < Fx::taps; ++k) rows[y * Fx::taps + k] = linear_clamp_axis(v + o[k].dv, src_height);
  }
  if constexpr (kSeparable<Fx>) {
    if (p.width && p.height && separable_taps_supported()) plan_separable<Fx>(p);
  }
}

// The scratch bytes of a plan of width × height pixels.
template <class Fx>
size_t plan_bytes(uint32_t width, uint32_t height) {
  return sizeof(plan) + (static_cast<size_t>(width) + height) * Fx::taps * sizeof(axis_tap) +
         (kSeparable<Fx> ? static_cast<size_t>(Fx::taps) * ((width + 7) / 8 * 8) * 12 : 0);
}

template <class Fx>
size_t prepare_effect(const bindings& b, void* scratch, size_t capacity) {
  const float* c = b.constant_floats(0);
  const auto& src = b.srv_texture[0];
  const auto& dst = b.uav_texture[0];
  const bool covered = c && src.texels && dst.texels && dxgi::compute::linear_clamp(b, 0);
  const uint32_t width = covered ? limit(c[0], dst.width) : 0;
  const uint32_t height = covered ? limit(c[1], dst.height) : 0;
  const size_t need = plan_bytes<Fx>(width, height);
  if (need > capacity) return need;
  plan& p = *static_cast<plan*>(scratch);
  p = plan{};
  p.reference = !covered;
  if (!covered) return need;
  p.width = width;
  p.height = height;
  p.taps = Fx::taps;
  std::copy(c, c + 8, p.c);
  if constexpr (std::is_same_v<Fx, denoise_fx>) {
    if (src.width == dst.width && src.height == dst.height && c[0] == static_cast<float>(dst.width) &&
        c[1] == static_cast<float>(dst.height)) {
      p.convolution = true;
      denoise_weights(p.weights);
      return need;
    }
  }
  plan_taps<Fx>(p, src.width, src.height);
  return need;
}

void run_reference(const bindings& b, const thread_span& s, thread_kernel run) {
  for (uint32_t y = s.y0; y < s.y1; ++y)
    for (uint32_t x = s.x0; x < s.x1; ++x) run(b, x, y, s.z);
}

// Each worker thread's converted rows, grown to the largest span it has run (bounded below).
thread_local std::vector<f32x4> t_rows;
constexpr size_t kMaxCachedBytes = 16u << 20;

// The source rows a span's taps read, as floats, when they are few enough to be worth converting
// once: (null data otherwise).
dxgi::compute::unorm_rows cached_rows(const texels& src, int lo, int hi, uint32_t span_rows) {
  if (hi < lo || static_cast<uint32_t>(hi - lo + 1) > 4 * span_rows + 64 ||
      static_cast<size_t>(hi - lo + 1) * src.width * sizeof(f32x4) > kMaxCachedBytes)
    return {};
  return dxgi::compute::convert_rows(src, lo, hi, t_rows);
}

void run_convolution(const plan& p, const texels& src, texels& dst, uint32_t y0, uint32_t y1) {
  const int w = static_cast<int>(p.width), h = static_cast<int>(p.height);
  const auto rows = dxgi::compute::convert_rows(src, std::max(0, static_cast<int>(y0) - 2),
                                                std::min(h - 1, static_cast<int>(y1) + 1), t_rows);
  for (uint32_t y = y0; y < y1; ++y) {
    const f32x4* line[5];
    for (int j = 0; j < 5; ++j) line[j] = rows.row(std::clamp(static_cast<int>(y) + j - 2, 0, h - 1));
    for (int x = 0; x < w; ++x) {
      int cols[5];
      for (int i = 0; i < 5; ++i) cols[i] = std::clamp(x + i - 2, 0, w - 1);
      f32x4 sum{0, 0, 0, 0};
      for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) sum += line[j][cols[i]] * p.weights[j * 5 + i];
      store_unorm4(dst.at(static_cast<uint32_t>(x), y), sum);
    }
  }
}

// The taps of a span from converted rows: each row's two source lines and weight per tap looked up
// once, and every tap mixed in full without a branch (on a texel centre the weights are 0 and the mix
// is the texel itself, exactly, as the sampler's short cut returns).
template <class Fx>
void run_cached_taps(const plan& p, const dxgi::compute::unorm_rows& src, texels& dst, uint32_t x0,
                     uint32_t x1, uint32_t y0, uint32_t y1) {
  const axis_tap* columns = p.columns();
  const axis_tap* rows = p.rows();
  f32x4 samples[Fx::taps];
  const f32x4* line_a[Fx::taps];
  const f32x4* line_b[Fx::taps];
  float ay[Fx::taps];
  bool outside[Fx::taps];
  for (uint32_t y = y0; y < y1; ++y) {
    const axis_tap* row = rows + static_cast<size_t>(y) * Fx::taps;
    bool any_outside = false;
    for (int k = 0; k < Fx::taps; ++k) {
      outside[k] = row[k].first < 0;
      any_outside = any_outside || outside[k];
      line_a[k] = outside[k] ? nullptr : src.row(row[k].first);
      line_b[k] = outside[k] ? nullptr : src.row(row[k].second);
      ay[k] = row[k].weight;
    }
    for (uint32_t x = x0; x < x1; ++x) {
      const axis_tap* col = columns + static_cast<size_t>(x) * Fx::taps;
      bool skip = any_outside;
      for (int k = 0; k < Fx::taps; ++k) skip = skip || col[k].first < 0;
      if (skip) {
        for (int k = 0; k < Fx::taps; ++k) samples[k] = sample_linear_clamp(src, col[k], row[k]);
      } else {
        for (int k = 0; k < Fx::taps; ++k) {
          const f32x4 p00 = line_a[k][col[k].first], p10 = line_a[k][col[k].second];
          const f32x4 p01 = line_b[k][col[k].first], p11 = line_b[k][col[k].second];
          const f32x4 top = p00 + (p10 - p00) * col[k].weight;
          const f32x4 bottom = p01 + (p11 - p01) * col[k].weight;
          samples[k] = top + (bottom - top) * ay[k];
        }
      }
      store_unorm4(dst.at(x, y), Fx::combine(samples, p.c));
    }
  }
}

template <class Fx, class Source>
void run_taps(const plan& p, const Source& src, const texels& raw, texels& dst, uint32_t x0, uint32_t x1,
              uint32_t y0, uint32_t y1) {
  const axis_tap* columns = p.columns();
  const axis_tap* rows = p.rows();
  f32x4 samples[Fx::taps];
  for (uint32_t y = y0; y < y1; ++y) {
    const axis_tap* row = rows + static_cast<size_t>(y) * Fx::taps;
    for (uint32_t x = x0; x < x1; ++x) {
      const axis_tap* col = columns + static_cast<size_t>(x) * Fx::taps;
      uint8_t* out = dst.at(x, y);
      if constexpr (kTableEffect<Fx>) {
        if (col[0].weight == 0.0f && row[0].weight == 0.0f && col[0].first >= 0 && row[0].first >= 0) {
          const uint8_t* in =
              raw.at(static_cast<uint32_t>(col[0].first), static_cast<uint32_t>(row[0].first));
          if (in[3] == 255) {
            out[0] = p.lut[in[0]];
            out[1] = p.lut[in[1]];
            out[2] = p.lut[in[2]];
            out[3] = 255;
            continue;
          }
        }
      }
      for (int k = 0; k < Fx::taps; ++k) samples[k] = sample_linear_clamp(src, col[k], row[k]);
      store_unorm4(out, Fx::combine(samples, p.c));
    }
  }
}

template <class Fx, uint32_t Type>
void effect_rows(const bindings& b, const thread_span& s) {
  const plan& p = *static_cast<const plan*>(b.prepared);
  if (p.reference) return run_reference(b, s, effect_thread(Type));
  const texels src = dxgi::compute::view_of(b.srv_texture[0]);
  texels dst = dxgi::compute::view_of(b.uav_texture[0]);
  const uint32_t y1 = std::min(s.y1, p.height), x1 = std::min(s.x1, p.width);
  if (s.y0 >= y1 || s.x0 >= x1) return;
  if (p.convolution) return run_convolution(p, src, dst, s.y0, y1);
  if constexpr (kSeparable<Fx>) {
    if (p.separable && run_separable_taps(p.separable_view(), src, dst, s.x0, x1, s.y0, y1)) return;
  }
  if (Fx::taps > 1) {
    int lo = INT32_MAX, hi = -1;
    for (uint32_t y = s.y0; y < y1; ++y)
      for (int k = 0; k < Fx::taps; ++k) {
        const axis_tap& r = p.rows()[static_cast<size_t>(y) * Fx::taps + k];
        if (r.first < 0) continue;
        lo = std::min({lo, r.first, r.second});
        hi = std::max({hi, r.first, r.second});
      }
    if (const auto rows = cached_rows(src, lo, hi, y1 - s.y0); rows.data)
      return run_cached_taps<Fx>(p, rows, dst, s.x0, x1, s.y0, y1);
  }
  run_taps<Fx>(p, src, src, dst, s.x0, x1, s.y0, y1);
}

// Pixelate samples each cell's centre: the column's axis depends on whether the row of cells is odd
// (shifted), so there are two column tables, and a row's entry says which one it takes.
size_t prepare_pixelate(const bindings& b, void* scratch, size_t capacity) {
  const float* c = b.constant_floats(0);
  const auto& src = b.srv_texture[0];
  const auto& dst = b.uav_texture[0];
  const bool covered = c && src.texels && dst.texels && dxgi::compute::linear_clamp(b, 0);
  const uint32_t width = covered ? limit(c[0], dst.width) : 0;
  const uint32_t height = covered ? limit(c[1], dst.height) : 0;
  const size_t need = sizeof(plan) + (static_cast<size_t>(width) + height) * 2 * sizeof(axis_tap);
  if (need > capacity) return need;
  plan& p = *static_cast<plan*>(scratch);
  p = plan{};
  p.reference = !covered;
  if (!covered) return need;
  p.width = width;
  p.height = height;
  p.taps = 2;
  const float w = c[0], h = c[1];
  const float cell = 1.0f / c[2];
  axis_tap* columns = p.columns();
  for (uint32_t x = 0; x < width; ++x) {
    const float u = (static_cast<float>(x) + 0.5f) / w;
    const float shifted = u + c[4] * cell / 2;
    columns[x * 2] = linear_clamp_axis(std::floor(u / cell) * cell + cell / 2, src.width);
    columns[x * 2 + 1] = linear_clamp_axis(std::floor(shifted / cell) * cell + cell / 2, src.width);
  }
  axis_tap* rows = p.rows();
  for (uint32_t y = 0; y < height; ++y) {
    const float v = (static_cast<float>(y) + 0.5f) / h;
    const float row = std::floor(v / cell);
    rows[y * 2] = linear_clamp_axis(row * cell + cell / 2, src.height);
    rows[y * 2 + 1] = {std::fabs(std::fmod(row, 2.0f)) == 1.0f ? 1 : 0, 0, 0.0f};
  }
  return need;
}

void pixelate_rows(const bindings& b, const thread_span& s) {
  const plan& p = *static_cast<const plan*>(b.prepared);
  if (p.reference) return run_reference(b, s, effect_thread(2));
  const texels src = dxgi::compute::view_of(b.srv_texture[0]);
  texels dst = dxgi::compute::view_of(b.uav_texture[0]);
  const uint32_t y1 = std::min(s.y1, p.height), x1 = std::min(s.x1, p.width);
  for (uint32_t y = s.y0; y < y1; ++y) {
    const axis_tap row = p.rows()[y * 2];
    const int odd = p.rows()[y * 2 + 1].first;
    for (uint32_t x = s.x0; x < x1; ++x)
      store_unorm4(dst.at(x, y), sample_linear_clamp(src, p.columns()[x * 2 + odd], row));
  }
}

// The fused point effect reads and writes packed B, G, R bytes; a texel of the upload is R, G, B of
// those bytes and alpha 1.
struct unorm_table {
  float value[256];
  unorm_table() {
    for (int i = 0; i < 256; ++i) value[i] = static_cast<float>(i) / 255.0f;
  }
};
const unorm_table kUnorm;

// The input of a fused dispatch: rows of a packed frame from row `first` on, the first of them at bytes.
struct packed_band {
  const uint8_t* bytes;
  size_t row_bytes;
  int32_t first;
  const uint8_t* row(int32_t y) const { return bytes + static_cast<size_t>(y - first) * row_bytes; }
};

f32x4 packed_texel(const packed_band& in, int x, int y) {
  const uint8_t* p = in.row(y) + static_cast<size_t>(x) * 3;
  return f32x4{kUnorm.value[p[2]], kUnorm.value[p[1]], kUnorm.value[p[0]], 1.0f};
}

f32x4 sample_packed(const packed_band& in, const axis_tap& x, const axis_tap& y) {
  if (x.first < 0 || y.first < 0) return f32x4{0, 0, 0, 0};
  const f32x4 p00 = packed_texel(in, x.first, y.first);
  if (x.weight == 0.0f && y.weight == 0.0f) return p00;
  const f32x4 p10 = packed_texel(in, x.second, y.first);
  const f32x4 p01 = packed_texel(in, x.first, y.second);
  const f32x4 p11 = packed_texel(in, x.second, y.second);
  const f32x4 top = p00 + (p10 - p00) * x.weight;
  const f32x4 bottom = p01 + (p11 - p01) * x.weight;
  return top + (bottom - top) * y.weight;
}

// How a table effect's bytes are best computed: tables that are 255 − v or v + d clamped are loops the
// compiler vectorises; any other goes through the table.
enum class table_form : uint32_t { lookup, negate, add };

table_form form_of(const uint8_t* lut, int* addend) {
  bool negate = true;
  for (int i = 0; i < 256; ++i) negate = negate && lut[i] == 255 - i;
  if (negate) return table_form::negate;
  // v + d, clamped, is known by its value at a byte that it does not clamp, if any.
  for (int d = -255; d <= 255; ++d) {
    bool all = true;
    for (int i = 0; i < 256 && all; ++i) all = lut[i] == std::clamp(i + d, 0, 255);
    if (all) {
      *addend = d;
      return table_form::add;
    }
    if (lut[128] != std::clamp(128 + d, 0, 255) && d > lut[128] - 128) break;
  }
  return table_form::lookup;
}

constexpr int kBandFloats = sizeof(fused_band) / sizeof(float);
static_assert(kFusedBandFloat >= 8, "after the effect's own floats");

// The fused plan: the centre tap's axes per column and per row, and the columns whose centre the
// sampler does not put exactly on their own texel (a hair off, at some sizes), listed once; made again
// only when the constant block's size or parameters change, so that a frame fed in bands makes it once.
struct fused_plan {
  uint32_t width, height;
  uint32_t off_columns;  // how many listed
  table_form form;
  int32_t addend;
  bool table;
  bool exact;  // every centre tap on its own texel
  bool done;   // this dispatch's rows written by the prepare step
  float c[8];
  uint8_t lut[256];
  uint32_t out_first, out_rows, in_first, in_rows;  // this dispatch's band
  axis_tap* columns() { return reinterpret_cast<axis_tap*>(this + 1); }
  const axis_tap* columns() const { return reinterpret_cast<const axis_tap*>(this + 1); }
  axis_tap* rows() { return columns() + width; }
  const axis_tap* rows() const { return columns() + width; }
  uint32_t* off() { return reinterpret_cast<uint32_t*>(rows() + height); }
  const uint32_t* off() const { return reinterpret_cast<const uint32_t*>(rows() + height); }
};
static_assert(sizeof(fused_plan) % alignof(axis_tap) == 0);

// How far a centre tap lies from texel i when i is the nearer of its two, else a negative value.
float hair_off(const axis_tap& t, uint32_t i) {
  if (t.first < 0) return -1.0f;
  const bool first_nearer = t.weight < 0.5f;
  if ((first_nearer ? t.first : t.second) != static_cast<int>(i)) return -1.0f;
  return first_nearer ? t.weight : 1.0f - t.weight;
}

// At equal sizes a float rounding puts the centre tap of some columns and rows a hair off its own
// texel (51 columns and 42 rows at 1920x1080), so that the sampler mixes in a neighbour by a weight
// near 0. A table effect's result is a monotonic function of the sample (each step of it rounds
// monotonically, and contrast's factor is at least 0), so where it gives every byte's own result
// both a whole margin below and above the byte's value, no mix within the margin moves a byte: such
// taps are then taken on their own texel, exactly as the sampler's result. The margin covers the
// hair along both axes and the mix's float roundings (a few units in the last place of 1).
template <class Fx>
void settle_hair_taps(fused_plan& p) {
  float hair = 0.0f;
  auto widen = [&hair](const axis_tap* taps, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      if (taps[i].weight == 0.0f && taps[i].first == static_cast<int>(i)) continue;
      const float off = hair_off(taps[i], i);
      if (off < 0.0f) return false;
      hair = std::max(hair, off);
    }
    return true;
  };
  if (!widen(p.columns(), p.width) || !widen(p.rows(), p.height) || hair == 0.0f || !(hair < 1.0f / 512))
    return;
  const float margin = 2.0f * hair + 4e-6f;
  for (int i = 0; i < 256; ++i) {
    const float v = static_cast<float>(i) / 255.0f;
    for (const float edge : {v - margin, v + margin}) {
      const f32x4 s{edge, edge, edge, 1.0f};
      if (dxgi::compute::store_unorm(Fx::combine(&s, p.c)[0]) != p.lut[i]) return;
    }
  }
  auto settle = [](axis_tap* taps, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
      taps[i] = {static_cast<int>(i), static_cast<int>(std::min(i + 1, n - 1)), 0.0f};
  };
  settle(p.columns(), p.width);
  settle(p.rows(), p.height);
}

// The frame size of the constant block, when it is whole (0 otherwise).
uint32_t whole_size(float v) {
  return v > 0 && v <= 16384 && v == std::floor(v) ? static_cast<uint32_t>(v) : 0;
}

// The band that fused_band's floats name (out_first, out_rows, in_first, in_rows, zero rows made up
// to the frame's last row); false when it is not a band of a width × height frame that the buffers hold.
bool band_of(const float* band, uint32_t width, uint32_t height, size_t in_size, size_t out_size,
             uint32_t (&rows)[kBandFloats]) {
  uint32_t v[kBandFloats];
  for (int i = 0; i < kBandFloats; ++i) {
    if (!(band[i] >= 0 && band[i] <= 16384 && band[i] == std::floor(band[i]))) return false;
    v[i] = static_cast<uint32_t>(band[i]);
  }
  if (v[0] >= height || v[2] >= height) return false;
  rows[0] = v[0];
  rows[1] = v[1] ? std::min(v[1], height - v[0]) : height - v[0];
  rows[2] = v[2];
  rows[3] = v[3] ? std::min(v[3], height - v[2]) : height - v[2];
  const size_t row_bytes = static_cast<size_t>(width) * 3;
  return in_size / row_bytes >= rows[3] && out_size / row_bytes >= rows[1];
}

// Reads the band (fused_band's floats) into the plan; false when it is not a band of the frame that the
// buffers hold, or when its input lacks a row that a tap of its output rows reads.
bool read_band(fused_plan& p, const float* band, size_t in_size, size_t out_size) {
  uint32_t v[kBandFloats];
  if (!band_of(band, p.width, p.height, in_size, out_size, v)) return false;
  p.out_first = v[0];
  p.out_rows = v[1];
  p.in_first = v[2];
  p.in_rows = v[3];
  const uint32_t in_end = p.in_first + p.in_rows;
  for (uint32_t y = p.out_first; y < p.out_first + p.out_rows; ++y) {
    const axis_tap& row = p.rows()[y];
    if (row.first < 0) continue;  // reads nothing
    const uint32_t lo = static_cast<uint32_t>(std::min(row.first, row.second));
    const uint32_t hi = static_cast<uint32_t>(std::max(row.first, row.second));
    // The row itself too: a column on its texel reads it whatever the row's taps.
    if (std::min(lo, y) < p.in_first || std::max(hi, y) >= in_end) return false;
  }
  return true;
}

template <class Fx>
void fused_band_rows(const fused_plan& p, const uint8_t* in, uint8_t* out, uint32_t y0, uint32_t y1,
                     uint32_t x0, uint32_t x1);

// The constant floats of a fused dispatch and the frame size they give: 0 × 0 where the bindings are not
// those of a fused dispatch (no constant block of a band, or no byte buffers).
const float* fused_frame(const bindings& b, uint32_t* width, uint32_t* height) {
  const float* c = b.constant_floats(0);
  const bool usable = c && b.constants[0].size >= (kFusedBandFloat + kBandFloats) * sizeof(float) &&
                      b.srv_raw[0].bytes && b.uav_raw[0].bytes;
  *width = usable ? whole_size(c[0]) : 0;
  *height = usable ? whole_size(c[1]) : 0;
  return c;
}

template <class Fx>
size_t prepare_fused(const bindings& b, void* scratch, size_t capacity) {
  const auto& in = b.srv_raw[0];
  const auto& out = b.uav_raw[0];
  uint32_t width, height;
  const float* c = fused_frame(b, &width, &height);
  const size_t need = sizeof(fused_plan) + (static_cast<size_t>(width) + height) * sizeof(axis_tap) +
                      static_cast<size_t>(width) * sizeof(uint32_t);
  if (need > capacity) return need;
  fused_plan& p = *static_cast<fused_plan*>(scratch);
  if (!width || !height) {
    p = fused_plan{};
    p.done = true;  // nothing to write
    return need;
  }
  if (p.width != width || p.height != height || std::memcmp(p.c, c, sizeof(p.c)) != 0) {
    p = fused_plan{};
    p.width = width;
    p.height = height;
    std::copy(c, c + 8, p.c);
    if constexpr (kTableEffect<Fx>) {
      p.table = true;
      fill_table<Fx>(p.lut, c);
      p.form = form_of(p.lut, &p.addend);
    }
    const float w = c[0], h = c[1];
    for (uint32_t x = 0; x < width; ++x)
      p.columns()[x] = linear_clamp_axis((static_cast<float>(x) + 0.5f) / w, width);
    for (uint32_t y = 0; y < height; ++y)
      p.rows()[y] = linear_clamp_axis((static_cast<float>(y) + 0.5f) / h, height);
    if constexpr (kTableEffect<Fx>) settle_hair_taps<Fx>(p);
    for (uint32_t x = 0; x < width; ++x)
      if (p.columns()[x].weight != 0.0f || p.columns()[x].first != static_cast<int>(x))
        p.off()[p.off_columns++] = x;
    p.exact = p.off_columns == 0;
    for (uint32_t y = 0; y < height && p.exact; ++y)
      p.exact = p.rows()[y].weight == 0.0f && p.rows()[y].first == static_cast<int>(y);
  }
  p.done = false;
  if (!read_band(p, c + kFusedBandFloat, in.size, out.size)) {
    // Nothing to write: no span runs.
    p.out_rows = 0;
    p.done = true;
    return need;
  }
  if constexpr (kTableEffect<Fx>) {
    // One table per byte is bound by memory, not arithmetic: the dispatching thread has just written the
    // input and reads the output next, so it runs the rows while those bytes are in its own cache.
    fused_band_rows<Fx>(p, in.bytes, out.bytes, p.out_first, p.out_first + p.out_rows, 0, width);
    p.done = true;
  }
  return need;
}

bool fused_finished(const void* prepared) {
  return static_cast<const fused_plan*>(prepared)->done;
}

// v + d clamped to a byte (−255 <= d <= 255), sixteen bytes at a time with the saturating byte adds that
// every x86-64 processor has.
void add_clamped(const uint8_t* from, uint8_t* to, size_t n, int d) {
  const __m128i k = _mm_set1_epi8(static_cast<char>(static_cast<uint8_t>(std::abs(d))));
  size_t i = 0;
  if (d >= 0)
    for (; i + 16 <= n; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                       _mm_adds_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)), k));
  else
    for (; i + 16 <= n; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                       _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)), k));
  for (; i < n; ++i) to[i] = static_cast<uint8_t>(std::clamp(from[i] + d, 0, 255));
}

// Bytes first..last (pixels × 3) of a row whose texels are exactly the input's.
template <class Fx>
void fused_run(const fused_plan& p, const uint8_t* from, uint8_t* to, size_t first, size_t last) {
  if constexpr (kTableEffect<Fx>) {
    switch (p.form) {
      case table_form::negate:
        for (size_t i = first; i < last; ++i) to[i] = static_cast<uint8_t>(255 - from[i]);
        return;
      case table_form::add:
        add_clamped(from + first, to + first, last - first, p.addend);
        return;
      case table_form::lookup:
        for (size_t i = first; i < last; ++i) to[i] = p.lut[from[i]];
        return;
    }
  } else {
    for (size_t i = first; i < last; i += 3) {
      const f32x4 c{kUnorm.value[from[i + 2]], kUnorm.value[from[i + 1]], kUnorm.value[from[i]], 1.0f};
      const f32x4 v = Fx::combine(&c, p.c);
      to[i] = dxgi::compute::store_unorm(v[2]);
      to[i + 1] = dxgi::compute::store_unorm(v[1]);
      to[i + 2] = dxgi::compute::store_unorm(v[0]);
    }
  }
}

template <class Fx>
void fused_pixel(const fused_plan& p, const packed_band& in, uint8_t* row_out, uint32_t x,
                 const axis_tap& row) {
  // Mixed with its neighbours as the sampler mixes them.
  const f32x4 c = sample_packed(in, p.columns()[x], row);
  const f32x4 v = Fx::combine(&c, p.c);
  row_out[3 * x] = dxgi::compute::store_unorm(v[2]);
  row_out[3 * x + 1] = dxgi::compute::store_unorm(v[1]);
  row_out[3 * x + 2] = dxgi::compute::store_unorm(v[0]);
}

// Bytes first..last of a row whose every byte mixes the byte of input row a with that of row b by
// weight w (a row a hair off its texels), for a table effect: Fx::channel is the same function of
// each channel at alpha 1, so the bytes go four at a time whatever channel each is.
template <class Fx>
void fused_mixed_run(const fused_plan& p, const uint8_t* a, const uint8_t* b, float w, uint8_t* to,
                     size_t first, size_t last) {
  const f32x4 one{1.0f, 1.0f, 1.0f, 1.0f};
  auto mix = [&](const uint8_t* x, const uint8_t* y) {
    // i / 255 in float, correctly rounded, as the table holds it.
    const f32x4 ta = __builtin_convertvector((i32x4{x[0], x[1], x[2], x[3]}), f32x4) / 255.0f;
    const f32x4 tb = __builtin_convertvector((i32x4{y[0], y[1], y[2], y[3]}), f32x4) / 255.0f;
    return Fx::channel(ta + (tb - ta) * w, one, p.c);
  };
  size_t i = first;
  for (; i + 4 <= last; i += 4) store_unorm4(to + i, mix(a + i, b + i));
  if (i < last) {
    uint8_t xa[4] = {}, xb[4] = {}, v[4];
    std::memcpy(xa, a + i, last - i);
    std::memcpy(xb, b + i, last - i);
    store_unorm4(v, mix(xa, xb));
    std::memcpy(to + i, v, last - i);
  }
}

// A pixel whose centre tap mixes two texels along one axis only, pa and pb by weight w: the sampler's
// mix along the other axis has weight 0 and gives this one back exactly, so a + (b − a) × w per channel
// is its sample, bit for bit.
template <class Fx>
void fused_mixed_pixel(const fused_plan& p, const uint8_t* pa, const uint8_t* pb, float w, uint8_t* out) {
  // i / 255 in float, correctly rounded, as the table holds it.
  const f32x4 ta = __builtin_convertvector((i32x4{pa[2], pa[1], pa[0], 255}), f32x4) / 255.0f;
  const f32x4 tb = __builtin_convertvector((i32x4{pb[2], pb[1], pb[0], 255}), f32x4) / 255.0f;
  const f32x4 c = ta + (tb - ta) * w;
  const f32x4 v = Fx::combine(&c, p.c);
  uint8_t bgra[4];
  dxgi::compute::store_unorm4(bgra, __builtin_shufflevector(v, v, 2, 1, 0, 3));
  std::memcpy(out, bgra, 3);
}

// Output rows y0..y1 − 1 (of the frame, within the plan's band), pixels x0..x1 − 1, from the buffers'
// band layout.
template <class Fx>
void fused_band_rows(const fused_plan& p, const uint8_t* in_bytes, uint8_t* out, uint32_t y0, uint32_t y1,
                     uint32_t x0, uint32_t x1) {
  const size_t row_bytes = static_cast<size_t>(p.width) * 3;
  const packed_band in{in_bytes, row_bytes, static_cast<int32_t>(p.in_first)};
  auto out_row = [&](uint32_t y) { return out + static_cast<size_t>(y - p.out_first) * row_bytes; };
  if (p.exact && x0 == 0 && x1 == p.width) {
    // The rows are one run of bytes.
    if (y1 > y0) fused_run<Fx>(p, in.row(static_cast<int32_t>(y0)), out_row(y0), 0, (y1 - y0) * row_bytes);
    return;
  }
  const size_t first = 3 * static_cast<size_t>(x0), last = 3 * static_cast<size_t>(x1);
  // The listed columns of the span, each put right after its row's run.
  const uint32_t* off = std::lower_bound(p.off(), p.off() + p.off_columns, x0);
  const uint32_t* off_end = std::lower_bound(off, p.off() + p.off_columns, x1);
  for (uint32_t y = y0; y < y1; ++y) {
    const axis_tap row = p.rows()[y];
    uint8_t* to = out_row(y);
    if (row.weight != 0.0f || row.first != static_cast<int>(y)) {
      // A row a hair off its texels: a column on its own texel mixes this row's two texel rows.
      const uint8_t* a = row.first >= 0 ? in.row(row.first) : nullptr;
      const uint8_t* b = row.first >= 0 ? in.row(row.second) : nullptr;
      if constexpr (kTableEffect<Fx>) {
        if (a) {
          fused_mixed_run<Fx>(p, a, b, row.weight, to, first, last);
          for (const uint32_t* x = off; x != off_end; ++x) fused_pixel<Fx>(p, in, to, *x, row);
          continue;
        }
      }
      for (uint32_t x = x0; x < x1; ++x) {
        const axis_tap& column = p.columns()[x];
        if (a && column.weight == 0.0f && column.first == static_cast<int>(x))
          fused_mixed_pixel<Fx>(p, a + 3 * static_cast<size_t>(x), b + 3 * static_cast<size_t>(x), row.weight,
                                to + 3 * static_cast<size_t>(x));
        else
          fused_pixel<Fx>(p, in, to, x, row);
      }
      continue;
    }
    // The whole run as if every column sat on its texel, then the listed ones mixed along x.
    const uint8_t* from = in.row(static_cast<int32_t>(y));
    if (last > first) fused_run<Fx>(p, from, to, first, last);
    for (const uint32_t* x = off; x != off_end; ++x) {
      const axis_tap& column = p.columns()[*x];
      if (column.first >= 0)
        fused_mixed_pixel<Fx>(p, from + 3 * static_cast<size_t>(column.first),
                              from + 3 * static_cast<size_t>(column.second), column.weight,
                              to + 3 * static_cast<size_t>(*x));
      else
        fused_pixel<Fx>(p, in, to, *x, row);
    }
  }
}

// Thread rows of the dispatch are the band's output rows from its first.
template <class Fx>
void fused_rows(const bindings& b, const thread_span& s) {
  const fused_plan& p = *static_cast<const fused_plan*>(b.prepared);
  if (p.done) return;
  const uint32_t y0 = p.out_first + std::min(s.y0, p.out_rows), y1 = p.out_first + std::min(s.y1, p.out_rows);
  const uint32_t x1 = std::min(s.x1, p.width);
  if (s.x0 < x1) fused_band_rows<Fx>(p, b.srv_raw[0].bytes, b.uav_raw[0].bytes, y0, y1, s.x0, x1);
}

// Sharpen and blur from the packed input bytes to the packed output bytes of the same size: the texture
// path's plan for a source of the frame's size, its taps sampling the packed texels, each pixel stored
// as the texture's UNORM bytes, which the pack copies. The plan is made again only when the constant
// block's size or parameters change, so that a frame fed in bands makes it once.
template <class Fx>
size_t prepare_fused_taps(const bindings& b, void* scratch, size_t capacity) {
  const auto& in = b.srv_raw[0];
  const auto& out = b.uav_raw[0];
  uint32_t width, height;
  const float* c = fused_frame(b, &width, &height);
  const size_t need = plan_bytes<Fx>(width, height);
  if (need > capacity) return need;
  plan& p = *static_cast<plan*>(scratch);
  if (!width || !height) {
    p = plan{};
    p.done = true;  // nothing to write
    return need;
  }
  if (p.taps != Fx::taps || p.width != width || p.height != height || std::memcmp(p.c, c, sizeof(p.c)) != 0) {
    p = plan{};
    p.width = width;
    p.height = height;
    p.taps = Fx::taps;
    std::copy(c, c + 8, p.c);
    plan_taps<Fx>(p, width, height);
  }
  uint32_t band[kBandFloats];
  p.done = !band_of(c + kFusedBandFloat, width, height, in.size, out.size, band);
  if (p.done) return need;
  p.out_first = band[0];
  p.out_rows = band[1];
  p.in_first = band[2];
  p.in_rows = band[3];
  // Every row that a tap of the band's output rows reads must be in its input.
  const uint32_t in_end = p.in_first + p.in_rows;
  for (uint32_t y = p.out_first; y < p.out_first + p.out_rows && !p.done; ++y)
    for (uint32_t k = 0; k < Fx::taps; ++k) {
      const axis_tap& row = p.rows()[static_cast<size_t>(y) * Fx::taps + k];
      if (row.first < 0) continue;  // reads nothing
      const uint32_t lo = static_cast<uint32_t>(std::min(row.first, row.second));
      const uint32_t hi = static_cast<uint32_t>(std::max(row.first, row.second));
      if (lo < p.in_first || hi >= in_end) p.done = true;
    }
  return need;
}

bool fused_taps_finished(const void* prepared) {
  return static_cast<const plan*>(prepared)->done;
}

template <class Fx>
void fused_taps_rows(const bindings& b, const thread_span& s) {
  const plan& p = *static_cast<const plan*>(b.prepared);
  if (p.done) return;
  const uint32_t y0 = p.out_first + std::min(s.y0, p.out_rows), y1 = p.out_first + std::min(s.y1, p.out_rows);
  const uint32_t x1 = std::min(s.x1, p.width);
  if (s.x0 >= x1 || y0 >= y1) return;
  const uint8_t* in = b.srv_raw[0].bytes;
  uint8_t* out = b.uav_raw[0].bytes;
  if (p.separable &&
      run_separable_packed(p.separable_view(), {in, p.in_first, p.in_rows, out, p.out_first, p.width}, s.x0,
                           x1, y0, y1))
    return;
  const size_t row_bytes = static_cast<size_t>(p.width) * 3;
  const packed_band from{in, row_bytes, static_cast<int32_t>(p.in_first)};
  f32x4 samples[Fx::taps];
  for (uint32_t y = y0; y < y1; ++y) {
    const axis_tap* row = p.rows() + static_cast<size_t>(y) * Fx::taps;
    uint8_t* to = out + static_cast<size_t>(y - p.out_first) * row_bytes;
    for (uint32_t x = s.x0; x < x1; ++x) {
      const axis_tap* col = p.columns() + static_cast<size_t>(x) * Fx::taps;
      for (int k = 0; k < Fx::taps; ++k) samples[k] = sample_packed(from, col[k], row[k]);
      const f32x4 v = Fx::combine(samples, p.c);
      to[3 * x] = dxgi::compute::store_unorm(v[2]);
      to[3 * x + 1] = dxgi::compute::store_unorm(v[1]);
      to[3 * x + 2] = dxgi::compute::store_unorm(v[0]);
    }
  }
}

// Unpack and pack: thread x of a row moves pixels 4x..4x+3. Rows the raw buffer does not wholly hold
// go through the per-thread kernel, which reads zero and drops writes out of range.
void unpack_rows(const bindings& b, const thread_span& s) {
  const texels t = dxgi::compute::view_of(b.uav_texture[0]);
  const auto& raw = b.srv_raw[0];
  const uint32_t pixels = std::min(s.x1 * 4, t.width);
  for (uint32_t y = s.y0; y < std::min(s.y1, t.height); ++y) {
    const size_t first = static_cast<size_t>(y) * t.width * 3;
    if (!raw.bytes || !t.data || first + static_cast<size_t>(s.x1) * 12 > raw.size) {
      for (uint32_t x = s.x0; x < s.x1; ++x) unpack_thread(b, x, y, s.z);
      continue;
    }
    const uint8_t* from = raw.bytes + first;
    uint8_t* to = t.data + static_cast<size_t>(y) * t.width * 4;
    const uint32_t x0 = s.x0 * 4;
    if (pixels > x0)
      unpack_pixels(from + 3 * static_cast<size_t>(x0), to + 4 * static_cast<size_t>(x0), pixels - x0);
  }
}

void pack_rows(const bindings& b, const thread_span& s) {
  const texels t = dxgi::compute::view_of(b.srv_texture[0]);
  const auto& raw = b.uav_raw[0];
  for (uint32_t y = s.y0; y < s.y1; ++y) {
    const size_t first = static_cast<size_t>(y) * t.width * 3;
    if (!raw.bytes || !t.data || t.width % 4 != 0 || y >= t.height || s.x1 * 4 > t.width ||
        first + static_cast<size_t>(s.x1) * 12 > raw.size) {
      for (uint32_t x = s.x0; x < s.x1; ++x) pack_thread(b, x, y, s.z);
      continue;
    }
    const uint8_t* from = t.data + static_cast<size_t>(y) * t.width * 4;
    uint8_t* to = raw.bytes + first;
    pack_pixels(from + 16 * static_cast<size_t>(s.x0), to + 12 * static_cast<size_t>(s.x0),
                4 * static_cast<size_t>(s.x1 - s.x0));
  }
}

template <class Fx, uint32_t Type>
constexpr span_kernel effect_of() {
  return {effect_rows<Fx, Type>, prepare_effect<Fx>};
}

}  // namespace

span_kernel effect_span(uint32_t type) {
  switch (type) {
    case 0:
      return effect_of<sharpen_fx, 0>();
    case 1:
      return effect_of<saturation_fx, 1>();
    case 2:
      return {pixelate_rows, prepare_pixelate};
    case 3:
      return effect_of<old_movie_fx, 3>();
    case 4:
      return effect_of<night_vision_fx, 4>();
    case 5:
      return effect_of<monochrome_fx, 5>();
    case 6:
      return effect_of<invert_fx, 6>();
    case 7:
      return effect_of<greyscale_fx, 7>();
    case 8:
      return effect_of<emboss_fx, 8>();
    case 9:
      return effect_of<directional_blur_fx, 9>();
    case 10:
      return effect_of<denoise_fx, 10>();
    case 11:
      return effect_of<deinterlace_blend_fx, 11>();
    case 12:
      return effect_of<darkness_fx, 12>();
    case 13:
      return effect_of<contrast_fx, 13>();
    case 14:
      return effect_of<contour_fx, 14>();
    case 15:
      return effect_of<brightness_fx, 15>();
    case 16:
      return effect_of<blur_fx, 16>();
    default:
      return {nullptr, nullptr};
  }
}

span_kernel fused_span(uint32_t type) {
  switch (type) {
    case 0:
      return {fused_taps_rows<sharpen_fx>, prepare_fused_taps<sharpen_fx>, fused_taps_finished};
    case 1:
      return {fused_rows<saturation_fx>, prepare_fused<saturation_fx>, fused_finished};
    case 3:
      return {fused_rows<old_movie_fx>, prepare_fused<old_movie_fx>, fused_finished};
    case 4:
      return {fused_rows<night_vision_fx>, prepare_fused<night_vision_fx>, fused_finished};
    case 5:
      return {fused_rows<monochrome_fx>, prepare_fused<monochrome_fx>, fused_finished};
    case 6:
      return {fused_rows<invert_fx>, prepare_fused<invert_fx>, fused_finished};
    case 7:
      return {fused_rows<greyscale_fx>, prepare_fused<greyscale_fx>, fused_finished};
    case 12:
      return {fused_rows<darkness_fx>, prepare_fused<darkness_fx>, fused_finished};
    case 13:
      return {fused_rows<contrast_fx>, prepare_fused<contrast_fx>, fused_finished};
    case 15:
      return {fused_rows<brightness_fx>, prepare_fused<brightness_fx>, fused_finished};
    case 16:
      return {fused_taps_rows<blur_fx>, prepare_fused_taps<blur_fx>, fused_taps_finished};
    default:
      return {nullptr, nullptr};
  }
}

bool fused_per_channel(uint32_t type) {
  switch (type) {
    case 6:
      return kTableEffect<invert_fx>;
    case 12:
      return kTableEffect<darkness_fx>;
    case 13:
      return kTableEffect<contrast_fx>;
    case 15:
      return kTableEffect<brightness_fx>;
    default:
      return false;
  }
}

span_kernel unpack_span() {
  return {unpack_rows, nullptr};
}
span_kernel pack_span() {
  return {pack_rows, nullptr};
}

}  // namespace directx_filters
