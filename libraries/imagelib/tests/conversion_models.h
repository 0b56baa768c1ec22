// Scalar models of the arithmetic each level is meant to do, written from the formulas rather than
// from the library's code: 16-bit lanes are emulated with plain integers, high products as floor
// division, saturations and wrap-arounds explicitly.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imagelib/image_library.h"

namespace imagelib::model {

// Integer division truncates toward zero, so the quotient is stepped down when there is a
// remainder and the signs differ: FloorDiv(-7, 2) gives -3 first, then -4.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
// High half of a 16 x 16-bit product (signed or unsigned operands, as the values say).
inline int32_t Hi(int32_t a, int32_t k) {
  // Dividing by 65536 with floor copies an arithmetic shift right by 16, so Hi(-1, 1) is -1, not
  // 0.
  return static_cast<int32_t>(FloorDiv(static_cast<int64_t>(a) * k, 65536));
}
// Rounding high product of the form (a * k + 2^14) >> 15.
inline int32_t HiRound(int32_t a, int32_t k) {
  // FloorDiv(16384, 32768) is 0 while FloorDiv(16384 + 16384, 32768) is 1, so a product of exactly
  // 2^14 rounds up.
  return static_cast<int32_t>(FloorDiv(static_cast<int64_t>(a) * k + 16384, 32768));
}
inline int32_t Wrap16(int32_t v) {
  // Keeps the low 16 bits and reads them as signed: 40000 becomes -25536.
  return static_cast<int16_t>(static_cast<uint16_t>(v));
}
inline int32_t SatS16(int32_t v) {
  return std::clamp(v, -32768, 32767);
}
inline int32_t SatU16(int32_t v) {
  // Only the upper bound is applied; a negative value passes through unchanged.
  return std::min(v, 65535);
}
inline uint8_t Sat8(int32_t v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}
inline uint8_t Clip1To254(int32_t v) {
  // Results fall in 1..254: 0 becomes 1 and 255 becomes 254.
  return static_cast<uint8_t>(v >= 254 ? 254 : (v <= 0 ? 1 : v));
}

// ------------------------------------------------------------ YUY2
struct Bgr {
  int32_t b, g, r;
};

// floor(x / 65536 + 16.5)
inline uint8_t Yuy2LumaRef(Bgr p) {
  // Black (0, 0, 0) gives floor(16.5) = 16; the extra 0.5 makes floor round to nearest.
  return static_cast<uint8_t>(std::floor((6423.0 * p.b + 33030.0 * p.g + 16843.0 * p.r) / 65536.0 + 16.5));
}
// Chroma of a pair sum: floor(x / 2^17 + 128.125).
inline uint8_t Yuy2ChromaRef(int32_t x) {
  // The pair sum is halved and scaled in one step: x = 0 gives 128.
  return static_cast<uint8_t>(std::floor(x / 131072.0 + 128.125));
}
// Chroma of a single pixel: floor(x / 2^16 + offset).
inline uint8_t Yuy2SingleRef(int32_t x, double offset) {
  return static_cast<uint8_t>(std::floor(x / 65536.0 + offset));
}

inline uint8_t Yuy2LumaVec(Bgr p) {
  // Each channel is widened by 256 into a 16-bit lane; r and g are added and saturated before b is
  // added, then 2112 and a shift by 7 give 16 for black (2112 / 128 = 16.5).
  int32_t y = SatU16(Hi(p.r * 256, 8422) + Hi(p.g * 256, 16515));
  y = SatU16(y + Hi(p.b * 256, 3212));
  return static_cast<uint8_t>(SatU16(y + 2112) >> 7);
}
// Arithmetic of the SSE2..AVX levels: unsigned products, negative terms subtracted.
inline uint8_t Yuy2ChromaA(int32_t sPos, int32_t sNeg1, int32_t sNeg2, int32_t kPos, int32_t kNeg1,
                           int32_t kNeg2) {
  // The negative terms are added with unsigned saturation, subtracted from the positive one,
  // wrapped to 16 bits, offset by 8200 with signed saturation and shifted by 6; zero sums give
  // 8200 >> 6 = 128.
  const int32_t pos = Hi(sPos * 32, kPos);
  const int32_t neg = SatU16(Hi(sNeg1 * 32, kNeg1) + Hi(sNeg2 * 32, kNeg2));
  return static_cast<uint8_t>(SatS16(Wrap16(pos - neg) + 8200) >> 6);
}
// Arithmetic of the AVX2 level: signed products.
inline uint8_t Yuy2ChromaB(int32_t sb, int32_t sg, int32_t sr, int32_t kb, int32_t kg, int32_t kr) {
  // All three signed products are summed in one wrapped 16-bit lane; zero sums give 16448 >> 7 =
  // 128.
  return static_cast<uint8_t>(Wrap16(Hi(sb * 64, kb) + Hi(sg * 64, kg) + Hi(sr * 64, kr) + 16448) >> 7);
}

// One row of a packed 4:2:2 result as the given level should produce it.
inline void Yuy2RowModel(int level, const uint8_t* src, int channels, int32_t width, uint8_t* dst) {
  // Number of leading pixels that take the vector arithmetic: none at level 0, every pair at level
  // 6, otherwise width rounded down to 32 plus 8 when bit 3 is set, e.g. width 45 gives 32 + 8 =
  // 40.
  const int32_t vector = level == 0 ? 0 : (level == 6 ? (width & ~1) : (width & ~31) + (width & 8));
  auto px = [&](int32_t x) { return Bgr{src[x * channels], src[x * channels + 1], src[x * channels + 2]}; };
  // Only whole pairs are handled here; both chroma bytes of a pair come from the channel sums of
  // its two pixels.
  for (int32_t x = 0; x + 1 < width; x += 2) {
    const Bgr a = px(x), b = px(x + 1);
    const int32_t sb = a.b + b.b, sg = a.g + b.g, sr = a.r + b.r;
    // Each pair fills four bytes: luma of each pixel at 0 and 2, chroma at 1 and 3.
    uint8_t* o = dst + 2 * x;
    if (x < vector) {
      o[0] = Yuy2LumaVec(a);
      o[2] = Yuy2LumaVec(b);
      if (level == 6) {
        o[1] = Yuy2ChromaB(sb, sg, sr, 28770, -19071, -9699);
        o[3] = Yuy2ChromaB(sb, sg, sr, -4653, -24117, 28770);
      } else {
        // Same magnitudes as the level 6 coefficients, but the positive sum comes first and the
        // two negative terms are passed as plain magnitudes to be subtracted.
        o[1] = Yuy2ChromaA(sb, sr, sg, 28770, 9699, 19071);
        o[3] = Yuy2ChromaA(sr, sg, sb, 28770, 24117, 4653);
      }
    } else {
      o[0] = Yuy2LumaRef(a);
      o[2] = Yuy2LumaRef(b);
      o[1] = Yuy2ChromaRef(28770 * sb - 19071 * sg - 9699 * sr);
      o[3] = Yuy2ChromaRef(28770 * sr - 24117 * sg - 4653 * sb);
    }
  }
  // An odd last pixel gets reference luma and a single chroma byte from the first chroma formula;
  // its offset is 128.5 only at level 6 with four-byte pixels.
  if (width & 1) {
    const Bgr p = px(width - 1);
    dst[2 * (width - 1)] = Yuy2LumaRef(p);
    dst[2 * (width - 1) + 1] =
        Yuy2SingleRef(28770 * p.b - 19071 * p.g - 9699 * p.r, level == 6 && channels == 4 ? 128.5 : 128.125);
  }
}

// ------------------------------------------------------------ HDYC
inline uint8_t HdycLumaRef(Bgr p) {
  return Clip1To254(static_cast<int32_t>(FloorDiv(4719 * p.b + 46858 * p.g + 13959 * p.r + 32768, 65536)));
}
inline uint8_t HdycChromaRef(int64_t x, int64_t constant, int shift) {
  return Clip1To254(static_cast<int32_t>(FloorDiv(x + constant, int64_t{1} << shift)));
}
inline uint8_t HdycLumaVec(Bgr p) {
  int32_t y = SatU16(Hi(p.r * 256, 6980) + Hi(p.g * 256, 23429));
  y = SatU16(y + Hi(p.b * 256, 2359));
  return Clip1To254(SatU16(y + 64) >> 7);
}
// C: unsigned products with the negative terms subtracted (3-byte pixels, SSE2..AVX).
inline uint8_t HdycChromaC(int32_t sPos, int32_t sNeg1, int32_t sNeg2, int32_t kNeg1, int32_t kNeg2) {
  const int32_t pos = Hi(sPos * 64, 16744);
  const int32_t neg = SatU16(Hi(sNeg1 * 64, kNeg1) + Hi(sNeg2 * 64, kNeg2));
  return Clip1To254(SatS16(Wrap16(pos - neg) + 8224) >> 6);
}
// D: signed coefficients.
inline uint8_t HdycChromaD(int32_t sb, int32_t sg, int32_t sr, int32_t kb, int32_t kg, int32_t kr) {
  return Clip1To254(Wrap16(Hi(sb * 64, kb) + Hi(sg * 64, kg) + Hi(sr * 64, kr) + 8224) >> 6);
}

inline void HdycRowModel(int level, const uint8_t* src, int channels, int32_t width, uint8_t* dst) {
  int32_t vector = 0;
  // Level 6 covers every pair; the other vector levels use the 32-plus-8 rule for three-byte
  // pixels and multiples of 8 for four-byte ones, e.g. width 13 with four channels gives 8.
  if (level == 6) {
    vector = width & ~1;
  } else if (level >= 1) {
    vector = channels == 3 ? (width & ~31) + (width & 8) : (width & ~7);
  }
  // Signed coefficients (D) at level 6 or with four-byte pixels; three-byte pixels below level 6
  // use the unsigned form (C).
  const bool signedChroma = level == 6 || channels == 4;
  auto px = [&](int32_t x) { return Bgr{src[x * channels], src[x * channels + 1], src[x * channels + 2]}; };
  for (int32_t x = 0; x + 1 < width; x += 2) {
    const Bgr a = px(x), b = px(x + 1);
    const int32_t sb = a.b + b.b, sg = a.g + b.g, sr = a.r + b.r;
    uint8_t* o = dst + 2 * x;
    if (x < vector) {
      // The byte order is the reverse of YUY2: chroma at 0 and 2, luma at 1 and 3.
      o[1] = HdycLumaVec(a);
      o[3] = HdycLumaVec(b);
      if (signedChroma) {
        o[0] = HdycChromaD(sb, sg, sr, 16744, -12911, -3834);
        o[2] = HdycChromaD(sb, sg, sr, -1540, -15204, 16744);
      } else {
        o[0] = HdycChromaC(sb, sr, sg, 3834, 12911);
        o[2] = HdycChromaC(sr, sg, sb, 15204, 1540);
      }
    } else {
      o[1] = HdycLumaRef(a);
      o[3] = HdycLumaRef(b);
      // The two reference chroma bytes use different constants before the shift by 17 that halves
      // the pair sum.
      o[0] = HdycChromaRef(33489LL * sb - 25821LL * sg - 7668LL * sr, 0x1010000, 17);
      o[2] = HdycChromaRef(33489LL * sr - 30409LL * sg - 3080LL * sb, 0x100FFFE, 17);
    }
  }
  if (width & 1) {
    const Bgr p = px(width - 1);
    // An odd last pixel gets its chroma at the even byte from its own value with a shift of 16,
    // followed by its luma.
    dst[2 * (width - 1)] = HdycChromaRef(33489LL * p.b - 25821LL * p.g - 7668LL * p.r, 0x808000, 16);
    dst[2 * (width - 1) + 1] = HdycLumaRef(p);
  }
}

// ------------------------------------------------------------ R,G,B to planar 4:2:0
struct Planar {
  // Order of the four luma values in the 2x2 block.
  uint8_t y[4];  // (0,0), (1,0), (0,1), (1,1)
  uint8_t cb, cr;
};

// A 2x2 block of R,G,B pixels: a0 a1 on the upper row, b0 b1 on the lower.
inline Planar PlanarBlockModel(int level, const uint8_t* a, const uint8_t* b) {
  // Pixels are three bytes apart, so a + 3 is the second pixel of the upper row.
  const uint8_t* px[4] = {a, a + 3, b, b + 3};
  // Sums over all four pixels; level 0 divides them by 2^18, four pixels times the 2^16 scale.
  int32_t sr = 0, sg = 0, sb = 0;
  for (const uint8_t* p : px) {
    sr += p[0];
    sg += p[1];
    sb += p[2];
  }
  Planar out{};
  for (int k = 0; k < 4; ++k) {
    const int32_t r = px[k][0], g = px[k][1], bl = px[k][2];
    // Three arithmetics: exact at level 0, one set of high products at level 1, rounded high
    // products above; black gives 16 in each (1081344 / 65536, 132 >> 3, 1026 >> 6).
    if (level == 0) {
      out.y[k] = static_cast<uint8_t>(FloorDiv(16843 * r + 33030 * g + 6423 * bl + 1081344, 65536));
    } else if (level == 1) {
      out.y[k] = Sat8(SatS16(Hi(r * 128, 1052) + Hi(g * 128, 2064) + Hi(bl * 128, 401) + 132) >> 3);
    } else {
      out.y[k] =
          Sat8(Wrap16(HiRound(r * 128, 4211) + HiRound(g * 128, 8258) + HiRound(bl * 128, 1606) + 1026) >> 6);
    }
  }
  if (level == 0) {
    // 32768 rounds before the division and 128 is added after; black gives 128.
    out.cb = static_cast<uint8_t>(FloorDiv(28770 * sb - 9699 * sr - 19071 * sg + 32768, 1 << 18) + 128);
    out.cr = static_cast<uint8_t>(FloorDiv(28770 * sr - 4653 * sb - 24117 * sg + 32768, 1 << 18) + 128);
  } else if (level == 1) {
    // For black the offsets alone remain: 1028 >> 3 = 128.
    out.cb = Sat8(SatS16(Hi(sr * 32, -607) + Hi(sg * 32, -1192) + Hi(sb * 32, 1798) + 1028) >> 3);
    out.cr = Sat8(SatS16(Hi(sr * 32, 1798) + Hi(sg * 32, -1508) + Hi(sb * 32, -291) + 1028) >> 3);
  } else {
    // For black the offsets alone remain: 8194 >> 6 = 128.
    out.cb =
        Sat8(Wrap16(HiRound(sb * 32, 7193) - HiRound(sr * 32, 2425) - HiRound(sg * 32, 4768) + 8194) >> 6);
    out.cr =
        Sat8(Wrap16(HiRound(sr * 32, 7193) - HiRound(sb * 32, 1163) - HiRound(sg * 32, 6029) + 8194) >> 6);
  }
  return out;
}

// ------------------------------------------------------------ planar 4:2:0 to R,G,B
// kind: 0 plain with rounding, 1 plain without rounding, 2 vector arithmetic.
inline void PackedPixelModel(int kind, int32_t y, int32_t u, int32_t v, uint8_t* rgb) {
  const int32_t uc = u - 128, vc = v - 128;
  if (kind == 2) {
    // Luma is doubled and chroma scaled by 16 so the products keep a fractional bit that the final
    // shift by 1 drops; y = 100 with neutral chroma gives 200 >> 1 = 100.
    const int32_t uu = 16 * uc, vv = 16 * vc;
    rgb[0] = Sat8(SatS16(2 * y + Hi(vv, 9338)) >> 1);
    rgb[1] = Sat8(SatS16(2 * y + SatS16(Hi(vv, -4759) + Hi(uu, -3227))) >> 1);
    rgb[2] = Sat8(SatS16(2 * y + Hi(uu, 16645)) >> 1);
    return;
  }
  // Rounding is added only for red and blue at kind 0; green is never rounded.
  const int64_t round = kind == 0 ? 32768 : 0;
  rgb[0] = Sat8(static_cast<int32_t>(FloorDiv(65536LL * y + 74711LL * vc + round, 65536)));
  rgb[1] = Sat8(static_cast<int32_t>(FloorDiv(65536LL * y - 25821LL * uc - 38076LL * vc, 65536)));
  rgb[2] = Sat8(static_cast<int32_t>(FloorDiv(65536LL * y + 133169LL * uc + round, 65536)));
}
// Which arithmetic pair i of n pairs gets at a level.
inline int PackedKind(int level, int32_t pair, int32_t pairs) {
  if (level == 0) return 0;
  // At level 1 pairs below pairs rounded down to 8 take vector arithmetic and the rest plain
  // without rounding: with 13 pairs, 0..7 get kind 2 and 8..12 kind 1.
  if (level == 1) return pair < (pairs & ~7) ? 2 : 1;
  return 2;
}

// ------------------------------------------------------------ YUY2 to B,G,R
inline void Yuv422PixelPlain(int32_t y, int32_t u, int32_t v, bool avx2Constants, uint8_t* bgr) {
  // Two slightly different constant sets; avx2Constants selects the one used at level 6.
  const int64_t ky = avx2Constants ? 76282 : 76284, kvr = avx2Constants ? 104593 : 104595,
                kug = avx2Constants ? 25689 : 25690, kvg = avx2Constants ? 53279 : 53281,
                kub = avx2Constants ? 132184 : 132186, off = avx2Constants ? -1187744 : -1187776;
  const int64_t uc = u - 128, vc = v - 128;
  bgr[0] = Sat8(static_cast<int32_t>(FloorDiv(ky * y + kub * uc + off, 65536)));
  bgr[1] = Sat8(static_cast<int32_t>(FloorDiv(ky * y - kug * uc - kvg * vc + off, 65536)));
  bgr[2] = Sat8(static_cast<int32_t>(FloorDiv(ky * y + kvr * vc + off, 65536)));
}
inline void Yuv422PixelVec(int32_t y, int32_t u, int32_t v, uint8_t* bgr) {
  // Luma has 16 removed and each chroma 128; terms are added one at a time with signed saturation,
  // then 8 rounds the shift by 4, so y = 16 with neutral chroma gives 0.
  const int32_t luma = Hi((y - 16) * 128, 9535);
  auto term = [](int32_t c, int32_t k) { return Hi((c - 128) * 128, k); };
  bgr[0] = Sat8(SatS16(SatS16(luma + term(u, 16523)) + 8) >> 4);
  bgr[1] = Sat8(SatS16(SatS16(SatS16(luma + term(v, -6660)) + term(u, -3211)) + 8) >> 4);
  bgr[2] = Sat8(SatS16(SatS16(luma + term(v, 13074)) + 8) >> 4);
}
// The odd last pixel of the SSE2..AVX levels: chroma not centred.
inline void Yuv422PixelOddVec(int32_t y, int32_t u, int32_t v, uint8_t* bgr) {
  // Chroma is used uncentred here; the centring is folded into the constant offsets.
  bgr[0] = Sat8(static_cast<int32_t>(FloorDiv(76284LL * y + 132186LL * u - 18140365, 65536)));
  bgr[1] = Sat8(static_cast<int32_t>(FloorDiv(76284LL * y - 25690LL * u - 53281LL * v + 8887730, 65536)));
  bgr[2] = Sat8(static_cast<int32_t>(FloorDiv(76284LL * y + 104595LL * v - 14608761, 65536)));
}

inline void Yuv422RowModel(int level, const uint8_t* src, int32_t width, uint8_t* dst) {
  for (int32_t x = 0; x + 1 < width; x += 2) {
    const uint8_t* p = src + 2 * x;
    for (int k = 0; k < 2; ++k) {
      uint8_t* o = dst + 3 * (x + k);
      const int32_t y = p[2 * k];
      if (level == 0) {
        Yuv422PixelPlain(y, p[1], p[3], false, o);
      } else if (level <= 5 || x < (width & ~7)) {
        Yuv422PixelVec(y, p[1], p[3], o);
      } else {
        Yuv422PixelPlain(y, p[1], p[3], true, o);
      }
    }
  }
  if (width & 1) {
    const uint8_t* p = src + 2 * (width - 1);
    // The last pixel takes V from the previous pair's fourth byte; a picture one pixel wide has no
    // previous pair, so its own chroma byte serves as both.
    const int32_t v = width == 1 ? p[1] : p[-1];
    uint8_t* o = dst + 3 * (width - 1);
    // Levels 1..5 use the uncentred formula; levels 0 and 6 use the plain one, with the second
    // constant set only at level 6.
    if (level >= 1 && level <= 5) {
      Yuv422PixelOddVec(p[0], p[1], v, o);
    } else {
      Yuv422PixelPlain(p[0], p[1], v, level == 6, o);
    }
  }
}

}  // namespace imagelib::model
