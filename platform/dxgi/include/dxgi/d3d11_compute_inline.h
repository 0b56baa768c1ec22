// What a span kernel (dxgi::compute::kernel::rows) uses in its inner loops, inline: texel loads and
// UNORM stores on four channels at once, and the linear-clamp sampler split into its two axes. Each
// computes exactly what bindings::sample / load / store compute, lane by lane in the same order, so a
// kernel built on them gives the same bytes as one built on the out-of-line calls; the vectors are
// the compiler's own (SSE on x86-64), with no instruction-set level beyond the target's.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dxgi/d3d11_compute.h"

namespace dxgi::compute {

// R, G, B, A as four float lanes.
typedef float f32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));

inline float4 to_float4(f32x4 v) {
  return {v[0], v[1], v[2], v[3]};
}
inline f32x4 from_float4(float4 v) {
  return f32x4{v.x, v.y, v.z, v.w};
}

// Four UNORM bytes to [0, 1]: a division, as the out-of-line table holds (a multiplication by 1/255
// rounds differently for half of the bytes).
inline f32x4 unorm4(const uint8_t* p) {
  const i32x4 i{p[0], p[1], p[2], p[3]};
  return __builtin_convertvector(i, f32x4) / 255.0f;
}

// The UNORM store: NaN and values at or below 0 to 0, values at or above 1 to 255, else rounded.
inline void store_unorm4(uint8_t* p, f32x4 v) {
  const f32x4 zero{0, 0, 0, 0}, one{1, 1, 1, 1};
  v = v > zero ? v : zero;
  v = v < one ? v : one;
  const i32x4 i = __builtin_convertvector(v * 255.0f + 0.5f, i32x4);
#if defined(__SSE2__)
  // Every lane is 0..255 here, so the saturating packs only narrow.
  typedef short i16x8 __attribute__((vector_size(16)));
  typedef char i8x16 __attribute__((vector_size(16)));
  const i16x8 words = __builtin_ia32_packssdw128(i, i);
  const i8x16 bytes = reinterpret_cast<i8x16>(__builtin_ia32_packuswb128(words, words));
  const int32_t four = __builtin_ia32_vec_ext_v4si(reinterpret_cast<i32x4>(bytes), 0);
  std::memcpy(p, &four, 4);
#else
  p[0] = static_cast<uint8_t>(i[0]);
  p[1] = static_cast<uint8_t>(i[1]);
  p[2] = static_cast<uint8_t>(i[2]);
  p[3] = static_cast<uint8_t>(i[3]);
#endif
}

inline uint8_t store_unorm(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<uint8_t>(v * 255.0f + 0.5f);
}

// One axis of a linear-clamp sample at a normalised coordinate: the two texels it mixes and the weight
// of the second. A non-finite coordinate samples zero on both axes (first < 0).
struct axis_tap {
  int32_t first, second;
  float weight;
};

inline axis_tap linear_clamp_axis(float coordinate, uint32_t size) {
  const int n = static_cast<int>(size);
  const float f = coordinate * static_cast<float>(n);
  if (!std::isfinite(f)) return {-1, -1, 0.0f};
  const float p = f - 0.5f;
  const float p0 = std::floor(p);
  const int i0 = static_cast<int>(std::clamp(p0, -2.0f * n - 2.0f, 2.0f * n + 2.0f));
  return {std::clamp(i0, 0, n - 1), std::clamp(i0 + 1, 0, n - 1), p - p0};
}

// A texture as a span kernel reads and writes it.
struct texels {
  uint8_t* data = nullptr;
  uint32_t width = 0, height = 0;
  const uint8_t* at(uint32_t x, uint32_t y) const { return data + (static_cast<size_t>(y) * width + x) * 4; }
  uint8_t* at(uint32_t x, uint32_t y) { return data + (static_cast<size_t>(y) * width + x) * 4; }
};

inline texels view_of(const texture_binding& t) {
  return {t.texels, t.width, t.height};
}

// The linear-clamp sample whose axes are x and y: on a texel centre it is the texel itself, else the
// mix of four, rows first, as the sampler mixes them.
inline f32x4 sample_linear_clamp(const texels& t, const axis_tap& x, const axis_tap& y) {
  if (x.first < 0 || y.first < 0) return f32x4{0, 0, 0, 0};
  const uint8_t* row_a = t.data + static_cast<size_t>(y.first) * t.width * 4;
  if (x.weight == 0.0f && y.weight == 0.0f) return unorm4(row_a + static_cast<size_t>(x.first) * 4);
  const uint8_t* row_b = t.data + static_cast<size_t>(y.second) * t.width * 4;
  const f32x4 p00 = unorm4(row_a + static_cast<size_t>(x.first) * 4);
  const f32x4 p10 = unorm4(row_a + static_cast<size_t>(x.second) * 4);
  const f32x4 p01 = unorm4(row_b + static_cast<size_t>(x.first) * 4);
  const f32x4 p11 = unorm4(row_b + static_cast<size_t>(x.second) * 4);
  const f32x4 top = p00 + (p10 - p00) * x.weight;
  const f32x4 bottom = p01 + (p11 - p01) * x.weight;
  return top + (bottom - top) * y.weight;
}

// Rows first..last of a texture converted to [0, 1] once, for kernels whose taps read each texel many
// times: a span kernel fills it for the rows its span reads and samples from it as from the texture.
struct unorm_rows {
  const f32x4* data = nullptr;
  int first = 0;
  uint32_t width = 0;
  const f32x4* row(int y) const { return data + static_cast<size_t>(y - first) * width; }
};

// Converts rows first..last of t into storage (any container of f32x4 with resize/data).
template <class Storage>
unorm_rows convert_rows(const texels& t, int first, int last, Storage& storage) {
  const size_t count = static_cast<size_t>(last - first + 1) * t.width;
  if (storage.size() < count) storage.resize(count);
  f32x4* out = storage.data();
  const uint8_t* in = t.data + static_cast<size_t>(first) * t.width * 4;
  for (size_t i = 0; i < count; ++i) out[i] = unorm4(in + 4 * i);
  return {storage.data(), first, t.width};
}

inline f32x4 sample_linear_clamp(const unorm_rows& t, const axis_tap& x, const axis_tap& y) {
  if (x.first < 0 || y.first < 0) return f32x4{0, 0, 0, 0};
  const f32x4* row_a = t.row(y.first);
  if (x.weight == 0.0f && y.weight == 0.0f) return row_a[x.first];
  const f32x4* row_b = t.row(y.second);
  const f32x4 p00 = row_a[x.first], p10 = row_a[x.second];
  const f32x4 p01 = row_b[x.first], p11 = row_b[x.second];
  const f32x4 top = p00 + (p10 - p00) * x.weight;
  const f32x4 bottom = p01 + (p11 - p01) * x.weight;
  return top + (bottom - top) * y.weight;
}

// True when sampler slot s filters linearly and clamps: what the inline sample computes.
inline bool linear_clamp(const bindings& b, unsigned s) {
  return b.samplers[s].linear && !b.samplers[s].wrap;
}

}  // namespace dxgi::compute
