// The plain per-pixel arithmetic of every conversion: the whole of the generic level and the tails
// that the vector levels leave to scalar code. Everything here has internal linkage, so each level's
// translation unit compiles its own copy with its own instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imagelib {
namespace {

// Row r of a picture; the product is formed in 64 bits so that negative and large steps work.
template <typename T>
inline T* RowAt(T* base, int32_t step, int64_t row) {
  return base + static_cast<ptrdiff_t>(row) * step;
}

inline uint8_t Clamp255(int32_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}
inline uint8_t Clamp1To254(int32_t v) {
  return static_cast<uint8_t>(v >= 254 ? 254 : (v <= 0 ? 1 : v));
}

// ---- YUY2 (BT.601 studio range, unsigned 32-bit arithmetic) ----
inline uint8_t Yuy2Luma(uint32_t b, uint32_t g, uint32_t r) {
  return static_cast<uint8_t>((6423u * b + 33030u * g + 16843u * r + 0x108000u) >> 16);
}
inline uint8_t Yuy2PairU(uint32_t sb, uint32_t sg, uint32_t sr) {
  return static_cast<uint8_t>((28770u * sb - 19071u * sg - 9699u * sr - 0xFFC000u) >> 17);
}
inline uint8_t Yuy2PairV(uint32_t sb, uint32_t sg, uint32_t sr) {
  return static_cast<uint8_t>((28770u * sr - 24117u * sg - 4653u * sb - 0xFFC000u) >> 17);
}
inline uint8_t Yuy2SingleU(uint32_t b, uint32_t g, uint32_t r, uint32_t offset = 0x7FE000u) {
  return static_cast<uint8_t>((28770u * b - 19071u * g - 9699u * r - offset) >> 16);
}

// Pixels [first, last) of one row, first and last even; C bytes per source pixel.
template <int C>
inline void Yuy2PairsRef(const uint8_t* src, uint8_t* dst, int32_t first, int32_t last) {
  for (int32_t x = first; x < last; x += 2) {
    const uint8_t* p = src + static_cast<ptrdiff_t>(x) * C;
    uint8_t* o = dst + static_cast<ptrdiff_t>(x) * 2;
    const uint32_t sb = p[0] + p[C], sg = p[1] + p[C + 1], sr = p[2] + p[C + 2];
    o[0] = Yuy2Luma(p[0], p[1], p[2]);
    o[1] = Yuy2PairU(sb, sg, sr);
    o[2] = Yuy2Luma(p[C], p[C + 1], p[C + 2]);
    o[3] = Yuy2PairV(sb, sg, sr);
  }
}
template <int C>
inline void Yuy2OddLastRef(const uint8_t* src, uint8_t* dst, int32_t width, uint32_t offset = 0x7FE000u) {
  if ((width & 1) == 0) return;
  const uint8_t* p = src + static_cast<ptrdiff_t>(width - 1) * C;
  uint8_t* o = dst + static_cast<ptrdiff_t>(width - 1) * 2;
  o[0] = Yuy2Luma(p[0], p[1], p[2]);
  o[1] = Yuy2SingleU(p[0], p[1], p[2], offset);
}

// ---- HDYC (signed 32-bit arithmetic, every byte clamped to 1..254) ----
inline uint8_t HdycLuma(int32_t b, int32_t g, int32_t r) {
  return Clamp1To254((4719 * b + 46858 * g + 13959 * r + 0x8000) >> 16);
}
inline uint8_t HdycPairU(int32_t sb, int32_t sg, int32_t sr) {
  return Clamp1To254((33489 * sb - 25821 * sg - 7668 * sr + 0x1010000) >> 17);
}
inline uint8_t HdycPairV(int32_t sb, int32_t sg, int32_t sr) {
  return Clamp1To254((33489 * sr - 30409 * sg - 3080 * sb + 0x100FFFE) >> 17);
}
inline uint8_t HdycSingleU(int32_t b, int32_t g, int32_t r) {
  return Clamp1To254((33489 * b - 25821 * g - 7668 * r + 0x808000) >> 16);
}

template <int C>
inline void HdycPairsRef(const uint8_t* src, uint8_t* dst, int32_t first, int32_t last) {
  for (int32_t x = first; x < last; x += 2) {
    const uint8_t* p = src + static_cast<ptrdiff_t>(x) * C;
    uint8_t* o = dst + static_cast<ptrdiff_t>(x) * 2;
    const int32_t sb = p[0] + p[C], sg = p[1] + p[C + 1], sr = p[2] + p[C + 2];
    o[0] = HdycPairU(sb, sg, sr);
    o[1] = HdycLuma(p[0], p[1], p[2]);
    o[2] = HdycPairV(sb, sg, sr);
    o[3] = HdycLuma(p[C], p[C + 1], p[C + 2]);
  }
}
template <int C>
inline void HdycOddLastRef(const uint8_t* src, uint8_t* dst, int32_t width) {
  if ((width & 1) == 0) return;
  const uint8_t* p = src + static_cast<ptrdiff_t>(width - 1) * C;
  uint8_t* o = dst + static_cast<ptrdiff_t>(width - 1) * 2;
  o[0] = HdycSingleU(p[0], p[1], p[2]);
  o[1] = HdycLuma(p[0], p[1], p[2]);
}

// ---- R,G,B to planar 4:2:0 (BT.601 studio range) ----
inline uint8_t PlanarLuma(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint8_t>((16843u * r + 33030u * g + 6423u * b + 1081344u) >> 16);
}
inline uint8_t PlanarCb(uint32_t sr, uint32_t sg, uint32_t sb) {
  return static_cast<uint8_t>((28770u * sb - 9699u * sr - 19071u * sg - 33521664u) >> 18);
}
inline uint8_t PlanarCr(uint32_t sr, uint32_t sg, uint32_t sb) {
  return static_cast<uint8_t>((28770u * sr - 4653u * sb - 24117u * sg - 33521664u) >> 18);
}

// Pairs [first, last) of one row pair; R is the byte of red in a pixel (0, or 2 for B,G,R order)
// and C the bytes of a pixel (3, or 4 when a fourth byte follows, which is not read).
template <int R = 0, int C = 3>
inline void PlanarPairsRef(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                           uint8_t* cr, int32_t first, int32_t last) {
  constexpr int B = 2 - R;
  for (int32_t i = first; i < last; ++i) {
    const uint8_t* a = s0 + static_cast<ptrdiff_t>(i) * 2 * C;
    const uint8_t* b = s1 + static_cast<ptrdiff_t>(i) * 2 * C;
    y0[2 * i] = PlanarLuma(a[R], a[1], a[B]);
    y0[2 * i + 1] = PlanarLuma(a[C + R], a[C + 1], a[C + B]);
    y1[2 * i] = PlanarLuma(b[R], b[1], b[B]);
    y1[2 * i + 1] = PlanarLuma(b[C + R], b[C + 1], b[C + B]);
    const uint32_t sr = a[R] + a[C + R] + b[R] + b[C + R];
    const uint32_t sg = a[1] + a[C + 1] + b[1] + b[C + 1];
    const uint32_t sb = a[B] + a[C + B] + b[B] + b[C + B];
    cb[i] = PlanarCb(sr, sg, sb);
    cr[i] = PlanarCr(sr, sg, sb);
  }
}

// ---- planar 4:2:0 (full range) to R,G,B ----
// rounding is 32768 for the generic level and 0 for the tail of the SSE2 level.
inline void PackedPixelRef(int32_t y, int32_t u, int32_t v, int32_t rounding, uint8_t* o) {
  o[0] = Clamp255((65536 * y + 74711 * v + rounding) >> 16);
  o[1] = Clamp255((65536 * y - 25821 * u - 38076 * v) >> 16);
  o[2] = Clamp255((65536 * y + 133169 * u + rounding) >> 16);
}
inline void PackedPairsRef(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                           uint8_t* d0, uint8_t* d1, int32_t first, int32_t last, int32_t rounding) {
  for (int32_t i = first; i < last; ++i) {
    const int32_t uc = u[i] - 128, vc = v[i] - 128;
    PackedPixelRef(y0[2 * i], uc, vc, rounding, d0 + 6 * static_cast<ptrdiff_t>(i));
    PackedPixelRef(y0[2 * i + 1], uc, vc, rounding, d0 + 6 * static_cast<ptrdiff_t>(i) + 3);
    PackedPixelRef(y1[2 * i], uc, vc, rounding, d1 + 6 * static_cast<ptrdiff_t>(i));
    PackedPixelRef(y1[2 * i + 1], uc, vc, rounding, d1 + 6 * static_cast<ptrdiff_t>(i) + 3);
  }
}

// ---- YUY2 to B,G,R (studio range) ----
struct Yuv422Constants {
  int32_t ky, kvr, kug, kvg, kub, offset;
};
inline constexpr Yuv422Constants kYuv422Generic{76284, 104595, 25690, 53281, 132186, -1187776};
inline constexpr Yuv422Constants kYuv422Avx2{76282, 104593, 25689, 53279, 132184, -1187744};

inline void Yuv422PixelRef(int32_t y, int32_t u, int32_t v, const Yuv422Constants& k, uint8_t* o) {
  const int32_t uc = u - 128, vc = v - 128;
  o[0] = Clamp255((k.ky * y + k.kub * uc + k.offset) >> 16);
  o[1] = Clamp255((k.ky * y - k.kug * uc - k.kvg * vc + k.offset) >> 16);
  o[2] = Clamp255((k.ky * y + k.kvr * vc + k.offset) >> 16);
}
// Pixels [first, last) of a row, first and last even.
inline void Yuv422PairsRef(const uint8_t* src, uint8_t* dst, int32_t first, int32_t last,
                           const Yuv422Constants& k) {
  for (int32_t x = first; x < last; x += 2) {
    const uint8_t* p = src + static_cast<ptrdiff_t>(x) * 2;
    uint8_t* o = dst + static_cast<ptrdiff_t>(x) * 3;
    Yuv422PixelRef(p[0], p[1], p[3], k, o);
    Yuv422PixelRef(p[2], p[1], p[3], k, o + 3);
  }
}
// The odd last pixel: Y and U from its own two bytes, V from the byte before them.
inline void Yuv422OddLastRef(const uint8_t* src, uint8_t* dst, int32_t width, const Yuv422Constants& k) {
  if ((width & 1) == 0) return;
  const uint8_t* p = src + static_cast<ptrdiff_t>(width - 1) * 2;
  const int32_t v = width == 1 ? p[1] : p[-1];
  Yuv422PixelRef(p[0], p[1], v, k, dst + static_cast<ptrdiff_t>(width - 1) * 3);
}

// ---- UYVY to B,G,R (luma unscaled) ----
inline void UyvyPixelRef(int32_t y, int32_t u, int32_t v, uint8_t* o) {
  const int32_t uc = u - 128, vc = v - 128;
  o[0] = Clamp255((y * 65536 + 119013 * uc + 0x8000) >> 16);
  o[1] = Clamp255((y * 65536 - 11993 * uc - 30081 * vc + 0x8000) >> 16);
  o[2] = Clamp255((y * 65536 + 100925 * vc + 0x8000) >> 16);
}

}  // namespace
}  // namespace imagelib
