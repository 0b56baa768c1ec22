// The AVX2 level: the packed 4:2:2 converters on 256-bit registers with their own chroma
// arithmetic, and the 4:2:0 conversion and YUY2 unpacking on 256-bit registers with the arithmetic
// of the AVX level; mirror, channel copies and planar-to-packed come from the shared vector source
// compiled for AVX2.
#define CHROMASHIFT_LEVEL 6
#define CHROMASHIFT_LEVEL_NS level_avx2
#include "level_vector128.inc"

namespace imagelib::level_avx2 {
namespace {

// Steps are always inlined into their row loops, so that their constants are loaded once per row
// and held in registers rather than built again for every step.
#define CHROMASHIFT_STEP inline __attribute__((always_inline))

// Whole frames come from far caches or memory, and the hardware prefetchers, following several
// streams at once, start each 4 KiB page late. The row loops ask for what they will read and
// write some way ahead, about once per cache line: 1 KiB ahead on one source row, half that on
// two (the 4:2:0 steps, which also write four streams).
constexpr int kReadAhead = 1024;
inline void PrefetchRead(const uint8_t* p, int ahead = kReadAhead) {
  _mm_prefetch(reinterpret_cast<const char*>(p + ahead), _MM_HINT_T0);
}
inline void PrefetchWrite(const uint8_t* p, int ahead) {
  __builtin_prefetch(p + ahead, 1);
}

inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline __m256i Load2x128(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(lo)), Load(hi), 1);
}
inline __m256i Set16x2(int16_t even, int16_t odd) {
  return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(odd)) << 16) |
                                                static_cast<uint16_t>(even)));
}
// Byte masks are spelled out over both lanes: a full 32-byte constant is a memory operand of the
// shuffle, where a broadcast would cost a load of its own in every step.
inline __m256i Mask256(const int8_t* mask) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(mask));
}

// Eight 3-byte pixels per lane are read as two windows eight bytes apart (a: bytes 0..15, b: bytes
// 8..23). For each channel one word blend of the two holds all eight of its bytes, which one byte
// shuffle then spreads to 16-bit lanes, in the low byte or the high byte of each.
constexpr int kWordsFromSecond[3] = {0b01100100, 0b10110010, 0b11011001};
// The blend's mask must be a literal to the compiler, also without optimisation.
template <int Words>
inline __m256i BlendWords(__m256i a, __m256i b) {
  return _mm256_blend_epi16(a, b, Words);
}
struct ChannelSpreadMasks {
  alignas(32) int8_t low[3][32];
  alignas(32) int8_t high[3][32];
};
constexpr ChannelSpreadMasks MakeChannelSpreadMasks() {
  ChannelSpreadMasks m{};
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 32; ++k) m.low[c][k] = m.high[c][k] = -128;
    for (int pixel = 0; pixel < 8; ++pixel) {
      int8_t slot = -1;
      for (int i = 0; i < 16; ++i) {
        const bool second = (kWordsFromSecond[c] >> (i / 2)) & 1;
        if ((second ? i + 8 : i) == 3 * pixel + c) slot = static_cast<int8_t>(i);
      }
      for (int lane = 0; lane < 2; ++lane) {
        m.low[c][16 * lane + 2 * pixel] = slot;
        m.high[c][16 * lane + 2 * pixel + 1] = slot;
      }
    }
  }
  return m;
}
constexpr ChannelSpreadMasks kChannelSpread = MakeChannelSpreadMasks();

// Sixteen 3-byte pixels, eight from lo in lane 0 and eight from hi in lane 1, channels 0, 1, 2 in
// 16-bit lanes: the value itself, or the value times 256 when High.
template <bool High>
CHROMASHIFT_STEP void Spread3(const uint8_t* lo, const uint8_t* hi, __m256i& c0, __m256i& c1, __m256i& c2) {
  const __m256i a = Load2x128(lo, hi), b = Load2x128(lo + 8, hi + 8);
  const auto& m = High ? kChannelSpread.high : kChannelSpread.low;
  c0 = _mm256_shuffle_epi8(BlendWords<kWordsFromSecond[0]>(a, b), Mask256(m[0]));
  c1 = _mm256_shuffle_epi8(BlendWords<kWordsFromSecond[1]>(a, b), Mask256(m[1]));
  c2 = _mm256_shuffle_epi8(BlendWords<kWordsFromSecond[2]>(a, b), Mask256(m[2]));
}

// Four 4-byte pixels in each lane of a and of b, channels 0, 1, 2 in 16-bit lanes (the value, or
// the value times 256 when High): each lane holds a's four pixels, then b's four. One byte shuffle
// puts channels 0 and 1 of a lane's four pixels in its low and high four words, another channel 2,
// and quadword unpacks join a's and b's.
struct FourByteSpreadMasks {
  alignas(32) int8_t first[2][32];
  alignas(32) int8_t third[2][32];
};
constexpr FourByteSpreadMasks MakeFourByteSpreadMasks() {
  FourByteSpreadMasks m{};
  for (int high = 0; high < 2; ++high) {
    for (int k = 0; k < 32; ++k) m.first[high][k] = m.third[high][k] = -128;
    for (int lane = 0; lane < 2; ++lane) {
      for (int word = 0; word < 8; ++word) {
        const int at = 16 * lane + 2 * word + high, pixel = word % 4;
        m.first[high][at] = static_cast<int8_t>(4 * pixel + word / 4);
        if (word < 4) m.third[high][at] = static_cast<int8_t>(4 * pixel + 2);
      }
    }
  }
  return m;
}
constexpr FourByteSpreadMasks kFourByteSpread = MakeFourByteSpreadMasks();

template <bool High>
CHROMASHIFT_STEP void Spread4(__m256i a, __m256i b, __m256i& c0, __m256i& c1, __m256i& c2) {
  const __m256i first = Mask256(kFourByteSpread.first[High]), third = Mask256(kFourByteSpread.third[High]);
  const __m256i a01 = _mm256_shuffle_epi8(a, first), b01 = _mm256_shuffle_epi8(b, first);
  c0 = _mm256_unpacklo_epi64(a01, b01);
  c1 = _mm256_unpackhi_epi64(a01, b01);
  c2 = _mm256_unpacklo_epi64(_mm256_shuffle_epi8(a, third), _mm256_shuffle_epi8(b, third));
}

// Sixteen pixels, channels 0, 1, 2 in 16-bit lanes in pixel order.
template <int C>
CHROMASHIFT_STEP void Load16(const uint8_t* p, __m256i& c0, __m256i& c1, __m256i& c2) {
  if constexpr (C == 4) {
    const __m256i lo = Load256(p), hi = Load256(p + 32), m = _mm256_set1_epi32(0xFF);
    auto pack = [&](int shift) {
      const __m256i a = _mm256_and_si256(_mm256_srli_epi32(lo, shift), m);
      const __m256i b = _mm256_and_si256(_mm256_srli_epi32(hi, shift), m);
      return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    };
    c0 = pack(0);
    c1 = pack(8);
    c2 = pack(16);
  } else {
    Spread3<false>(p, p + 24, c0, c1, c2);
  }
}

// Lanes 2k and 2k+1 both get their sum; one byte shuffle swaps the lanes of every pair.
inline __m256i PairSum256(__m256i x) {
  const __m256i swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6,
                                        7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  return _mm256_add_epi16(x, _mm256_shuffle_epi8(x, swap));
}

// Sixteen pixels for the packed 4:2:2 converters: channels 0, 1, 2 in the high byte of 16-bit
// lanes (the value times 256, as the luma products take it). 3-byte pixels arrive in pixel order;
// 4-byte pixels with lane 0 holding pixels 0..3 and 8..11 and lane 1 pixels 4..7 and 12..15, which
// keeps every pair in neighbouring lanes and is put right once, on the result (PixelOrder).
template <int C>
CHROMASHIFT_STEP void Load16High(const uint8_t* p, __m256i& c0, __m256i& c1, __m256i& c2) {
  if constexpr (C == 4) {
    Spread4<true>(Load256(p), Load256(p + 32), c0, c1, c2);
  } else {
    Spread3<true>(p, p + 24, c0, c1, c2);
  }
}
template <int C>
inline __m256i PixelOrder(__m256i v) {
  return C == 4 ? _mm256_permute4x64_epi64(v, 0xD8) : v;
}

// Sums of each pair times 64, from channel values times 256.
inline __m256i PairSum64(__m256i high) {
  return PairSum256(_mm256_srli_epi16(high, 2));
}

// Luma with unsigned high products of v * 256, offset and shift per format.
inline __m256i Luma256(__m256i b, __m256i g, __m256i r, int16_t kr, int16_t kg, int16_t kb, int16_t offset) {
  __m256i y = _mm256_mulhi_epu16(r, _mm256_set1_epi16(kr));
  y = _mm256_adds_epu16(y, _mm256_mulhi_epu16(g, _mm256_set1_epi16(kg)));
  y = _mm256_adds_epu16(y, _mm256_mulhi_epu16(b, _mm256_set1_epi16(kb)));
  return _mm256_srli_epi16(_mm256_adds_epu16(y, _mm256_set1_epi16(offset)), 7);
}

// Chroma from pair sums * 64 with signed coefficients (first chroma in even lanes, second in odd).
inline __m256i Chroma256(__m256i sb, __m256i sg, __m256i sr, __m256i kb, __m256i kg, __m256i kr,
                         int16_t offset, int shift) {
  __m256i c = _mm256_mulhi_epi16(sb, kb);
  c = _mm256_add_epi16(c, _mm256_mulhi_epi16(sg, kg));
  c = _mm256_add_epi16(c, _mm256_mulhi_epi16(sr, kr));
  c = _mm256_add_epi16(c, _mm256_set1_epi16(offset));
  return shift == 7 ? _mm256_srai_epi16(c, 7) : _mm256_srai_epi16(c, 6);
}

inline __m256i Clamp256(__m256i v, int16_t lo, int16_t hi) {
  return _mm256_max_epi16(_mm256_min_epi16(v, _mm256_set1_epi16(hi)), _mm256_set1_epi16(lo));
}

template <int C>
CHROMASHIFT_STEP void Yuy2Step16(const uint8_t* src, uint8_t* dst) {
  __m256i b, g, r;
  Load16High<C>(src, b, g, r);
  const __m256i y = Luma256(b, g, r, 8422, 16515, 3212, 2112);
  const __m256i c = Chroma256(PairSum64(b), PairSum64(g), PairSum64(r), Set16x2(28770, -4653),
                              Set16x2(-19071, -24117), Set16x2(-9699, 28770), 16448, 7);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                      PixelOrder<C>(_mm256_or_si256(y, _mm256_slli_epi16(c, 8))));
}

template <int C>
CHROMASHIFT_STEP void HdycStep16(const uint8_t* src, uint8_t* dst) {
  __m256i b, g, r;
  Load16High<C>(src, b, g, r);
  const __m256i y = Luma256(b, g, r, 6980, 23429, 2359, 64);
  const __m256i c = Chroma256(PairSum64(b), PairSum64(g), PairSum64(r), Set16x2(16744, -1540),
                              Set16x2(-12911, -15204), Set16x2(-3834, 16744), 8224, 6);
  // Chroma and luma packed to bytes side by side (saturating to 0..255), clamped to 1..254 in one
  // go, then each pixel's chroma byte put before its luma byte.
  const __m256i bytes = _mm256_packus_epi16(c, y);
  const __m256i clamped = _mm256_min_epu8(_mm256_max_epu8(bytes, _mm256_set1_epi8(1)), _mm256_set1_epi8(-2));
  const __m256i pixels =
      _mm256_shuffle_epi8(clamped, _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0,
                                                    8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), PixelOrder<C>(pixels));
}

// Every pair of the row by vector code: whole steps of 16 pixels, then the remaining pairs through a
// scratch block so that no byte outside the row is read or written.
template <int C, class Step>
inline void VectorPairs(const uint8_t* src, uint8_t* dst, int32_t width, Step step) {
  const int32_t pairs = width & ~1;
  int32_t x = 0;
  for (; x + 16 <= pairs; x += 16) {
    PrefetchRead(src + C * x);
    step(src + C * x, dst + 2 * x);
  }
  const int32_t rest = pairs - x;
  if (rest > 0) {
    alignas(32) uint8_t ts[16 * C] = {}, td[32];
    std::memcpy(ts, src + C * x, static_cast<size_t>(C) * rest);
    step(ts, td);
    std::memcpy(dst + 2 * x, td, 2 * static_cast<size_t>(rest));
  }
}

template <int C>
inline void Yuy2Row256(const uint8_t* src, uint8_t* dst, int32_t width) {
  VectorPairs<C>(src, dst, width, [](const uint8_t* s, uint8_t* d) { Yuy2Step16<C>(s, d); });
  // The odd last pixel of 4-byte input rounds its U by a half step.
  Yuy2OddLastRef<C>(src, dst, width, C == 4 ? 0x7F8000u : 0x7FE000u);
}

template <int C>
inline void HdycRow256(const uint8_t* src, uint8_t* dst, int32_t width) {
  VectorPairs<C>(src, dst, width, [](const uint8_t* s, uint8_t* d) { HdycStep16<C>(s, d); });
  HdycOddLastRef<C>(src, dst, width);
}

// The 16-bit results of 16 pixels (lane 0: pixels 0..7, lane 1: 8..15) as 16 bytes in order.
inline __m128i Bytes16(__m256i v) {
  return _mm256_castsi256_si128(
      _mm256_permute4x64_epi64(_mm256_packus_epi16(v, _mm256_setzero_si256()), 0x08));
}

// The 16-bit blue, green and red of the sixteen pixels in x (four per 64-bit quarter, in order),
// with the arithmetic of the 128-bit levels. The chroma bytes, their top bit flipped, are moved to
// the high byte of each of their pixels' lanes, which reads as (c - 128) * 256: U is halved to the
// (c - 128) * 128 the products take, and V's products use halved (even) coefficients instead. The
// rounding 8 is added to the luma once; no sum here comes near saturation, so the order of the
// saturating adds does not matter.
CHROMASHIFT_STEP void Yuv422Compute16(__m256i x, __m256i& blue, __m256i& green, __m256i& red) {
  const __m256i flipped = _mm256_xor_si256(x, _mm256_set1_epi16(static_cast<int16_t>(0x8000)));
  const int z = -128;
  const __m256i u = _mm256_srai_epi16(
      _mm256_shuffle_epi8(flipped, _mm256_setr_epi8(z, 1, z, 1, z, 5, z, 5, z, 9, z, 9, z, 13, z, 13, z, 1, z,
                                                    1, z, 5, z, 5, z, 9, z, 9, z, 13, z, 13)),
      1);
  const __m256i v2 =
      _mm256_shuffle_epi8(flipped, _mm256_setr_epi8(z, 3, z, 3, z, 7, z, 7, z, 11, z, 11, z, 15, z, 15, z, 3,
                                                    z, 3, z, 7, z, 7, z, 11, z, 11, z, 15, z, 15));
  // (Y - 16) * 128 * 9535 as (Y - 16) * 64 * 19070: a byte multiply-add weighs Y by 64 and its
  // chroma neighbour by 0.
  const __m256i y64 = _mm256_maddubs_epi16(x, _mm256_set1_epi16(64));
  const __m256i luma = _mm256_adds_epi16(
      _mm256_mulhi_epi16(_mm256_sub_epi16(y64, _mm256_set1_epi16(1024)), _mm256_set1_epi16(19070)),
      _mm256_set1_epi16(8));
  blue = _mm256_srai_epi16(_mm256_adds_epi16(luma, _mm256_mulhi_epi16(u, _mm256_set1_epi16(16523))), 4);
  green = _mm256_srai_epi16(
      _mm256_adds_epi16(_mm256_adds_epi16(luma, _mm256_mulhi_epi16(v2, _mm256_set1_epi16(-3330))),
                        _mm256_mulhi_epi16(u, _mm256_set1_epi16(-3211))),
      4);
  red = _mm256_srai_epi16(_mm256_adds_epi16(luma, _mm256_mulhi_epi16(v2, _mm256_set1_epi16(6537))), 4);
}

// Sixteen pixels (32 source bytes) to 48 bytes B,G,R.
CHROMASHIFT_STEP void Yuv422Step16Wide(const uint8_t* src, uint8_t* dst) {
  __m256i blue, green, red;
  Yuv422Compute16(Load256(src), blue, green, red);
  Interleave16(Bytes16(blue), Bytes16(green), Bytes16(red), dst);
}

// Interleaving sixteen pixels a lane: channels 0 and 1 are first paired by byte unpacks (pixels
// 0..7 and 8..15), and a byte-aligned join of the two gives the pairs of pixels 5..12. Each third
// of a lane's 48 output bytes then takes its channel 0 and 1 bytes from one of these three and its
// channel 2 bytes from the third register: two shuffles and an or. The masks are repeated in both
// lanes, so that each is one memory operand.
constexpr int kPairsFirstPixel[3] = {0, 5, 8};
struct PairInterleaveMasks {
  alignas(32) int8_t pairs[3][32];
  alignas(32) int8_t third[3][32];
};
constexpr PairInterleaveMasks MakePairInterleave() {
  PairInterleaveMasks m{};
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 16; ++k) {
      const int pixel = (16 * j + k) / 3, channel = (16 * j + k) % 3;
      const int8_t pair =
          channel == 2 ? -128 : static_cast<int8_t>(2 * (pixel - kPairsFirstPixel[j]) + channel);
      const int8_t third = channel == 2 ? static_cast<int8_t>(pixel) : -128;
      m.pairs[j][k] = m.pairs[j][16 + k] = pair;
      m.third[j][k] = m.third[j][16 + k] = third;
    }
  }
  return m;
}
constexpr PairInterleaveMasks kPairInterleave = MakePairInterleave();

template <int Bytes>
inline __m256i AlignBytes(__m256i high, __m256i low) {
  return _mm256_alignr_epi8(high, low, Bytes);
}

// Interleaves three registers of bytes, one channel each with sixteen pixels per lane, into 96
// bytes of 3-byte pixels (lane 0 first).
CHROMASHIFT_STEP void Interleave32(const __m256i in[3], uint8_t* dst) {
  const __m256i low = _mm256_unpacklo_epi8(in[0], in[1]), high = _mm256_unpackhi_epi8(in[0], in[1]);
  constexpr int middle = 2 * kPairsFirstPixel[1];
  const __m256i pairs[3] = {low, AlignBytes<middle>(high, low), high};
  static_assert(kPairsFirstPixel[2] == 8, "the high unpack starts at pixel 8");
  for (int j = 0; j < 3; ++j) {
    const __m256i out = _mm256_or_si256(_mm256_shuffle_epi8(pairs[j], Mask256(kPairInterleave.pairs[j])),
                                        _mm256_shuffle_epi8(in[2], Mask256(kPairInterleave.third[j])));
    Store(dst + 16 * j, _mm256_castsi256_si128(out));
    Store(dst + 48 + 16 * j, _mm256_extracti128_si256(out, 1));
  }
}

// Thirty-two pixels (64 source bytes) to 96 bytes B,G,R. Each half register is loaded with the
// pixels that let one pack give sixteen whole pixels per lane, which are then interleaved within
// their lanes, both lanes at once.
CHROMASHIFT_STEP void Yuv422Step32(const uint8_t* src, uint8_t* dst) {
  __m256i b0, g0, r0, b1, g1, r1;
  Yuv422Compute16(Load2x128(src, src + 32), b0, g0, r0);
  Yuv422Compute16(Load2x128(src + 16, src + 48), b1, g1, r1);
  const __m256i in[3] = {_mm256_packus_epi16(b0, b1), _mm256_packus_epi16(g0, g1),
                         _mm256_packus_epi16(r0, r1)};
  Interleave32(in, dst);
}

inline void Yuv422Row256(const uint8_t* src, uint8_t* dst, int32_t width) {
  int32_t vector = 0;
  for (; vector + 32 <= width; vector += 32) {
    PrefetchRead(src + 2 * vector);
    if ((vector & 63) == 0) PrefetchWrite(dst + 3 * vector, 3 * kReadAhead / 4);
    Yuv422Step32(src + 2 * vector, dst + 3 * vector);
  }
  if (width - vector >= 16) {
    Yuv422Step16Wide(src + 2 * vector, dst + 3 * vector);
    vector += 16;
  }
  if (width - vector >= 8) {
    Yuv422Step8(src + 2 * vector, dst + 3 * vector);
    vector += 8;
  }
  Yuv422PairsRef(src, dst, vector, width & ~1, kYuv422Avx2);
  Yuv422OddLastRef(src, dst, width, kYuv422Avx2);
}

// Sixteen pixels of C bytes, eight from lo in lane 0 and eight from hi in lane 1, channels 0, 1, 2
// in 16-bit lanes in pixel order.
template <int C>
CHROMASHIFT_STEP void Spread8x2(const uint8_t* lo, const uint8_t* hi, __m256i& c0, __m256i& c1, __m256i& c2) {
  if constexpr (C == 4) {
    Spread4<false>(Load2x128(lo, hi), Load2x128(lo + 16, hi + 16), c0, c1, c2);
  } else {
    Spread3<false>(lo, hi, c0, c1, c2);
  }
}

// The 16-bit luma of sixteen pixels from their 16-bit red, green and blue.
inline __m256i PlanarLuma256(__m256i r, __m256i g, __m256i b) {
  __m256i y = _mm256_mulhrs_epi16(_mm256_slli_epi16(r, 7), _mm256_set1_epi16(4211));
  y = _mm256_add_epi16(y, _mm256_mulhrs_epi16(_mm256_slli_epi16(g, 7), _mm256_set1_epi16(8258)));
  y = _mm256_add_epi16(y, _mm256_mulhrs_epi16(_mm256_slli_epi16(b, 7), _mm256_set1_epi16(1606)));
  return _mm256_srai_epi16(_mm256_add_epi16(y, _mm256_set1_epi16(1026)), 6);
}

// Sixteen pixels of a row pair with the arithmetic of the AVX level (rounding high products), on
// 256-bit registers: the 16-bit luma of each row (lane 0 the eight pixels from s0 and s1, lane 1
// the eight from laneStep bytes on) and the chroma of the eight pairs, Cb in even lanes and Cr in
// odd lanes, before saturation to bytes. C bytes per pixel (3, or 4 with the fourth ignored).
struct PlanarBlock {
  __m256i y0, y1, c;
};
template <int R, int C>
CHROMASHIFT_STEP PlanarBlock PlanarCompute16(const uint8_t* s0, const uint8_t* s1, int laneStep) {
  __m256i r0, g0, b0, r1, g1, b1;
  if constexpr (R == 0) {
    Spread8x2<C>(s0, s0 + laneStep, r0, g0, b0);
    Spread8x2<C>(s1, s1 + laneStep, r1, g1, b1);
  } else {
    Spread8x2<C>(s0, s0 + laneStep, b0, g0, r0);
    Spread8x2<C>(s1, s1 + laneStep, b1, g1, r1);
  }
  // The 2x2 sums times 32, one per 32-bit lane (what a pairwise multiply-add by 32 gives), then
  // placed in the 16-bit lanes the coefficients want: Cb's weight in even lanes, Cr's in odd.
  const __m256i by32 = _mm256_set1_epi16(32);
  const __m256i sr = _mm256_madd_epi16(_mm256_add_epi16(r0, r1), by32);
  const __m256i sg = _mm256_madd_epi16(_mm256_add_epi16(g0, g1), by32);
  const __m256i sb = _mm256_madd_epi16(_mm256_add_epi16(b0, b1), by32);
  // Each sum fits the low half of its 32-bit lane: B,R is blue below red, R,B the same with its
  // halves swapped, and G green in both halves.
  const __m256i blueRed = _mm256_or_si256(sb, _mm256_slli_epi32(sr, 16));
  const __m256i redBlue =
      _mm256_shuffle_epi8(blueRed, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2,
                                                    3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
  const __m256i green =
      _mm256_shuffle_epi8(sg, _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1,
                                               4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13));
  __m256i c = _mm256_mulhrs_epi16(blueRed, _mm256_set1_epi16(7193));
  c = _mm256_sub_epi16(c, _mm256_mulhrs_epi16(redBlue, Set16x2(2425, 1163)));
  c = _mm256_sub_epi16(c, _mm256_mulhrs_epi16(green, Set16x2(4768, 6029)));
  return {PlanarLuma256(r0, g0, b0), PlanarLuma256(r1, g1, b1),
          _mm256_srai_epi16(_mm256_add_epi16(c, _mm256_set1_epi16(8194)), 6)};
}

// Sixteen pairs: 32 luma bytes per row and 16 bytes of each chroma plane, every store a whole
// register. Block a holds pixels 0..7 and 16..23, block b 8..15 and 24..31, so that one byte pack
// puts each row's luma in order. The chroma pack gives Cb,Cr byte pairs (pairs 0..3 and 4..7 in
// lane 0, 8..15 in lane 1), which one byte shuffle splits within each lane and one quadword
// permute gathers into sixteen Cb then sixteen Cr. The packs saturate to 0..255.
template <int R, int C>
CHROMASHIFT_STEP void PlanarStep16(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
                                   uint8_t* cb, uint8_t* cr) {
  const PlanarBlock a = PlanarCompute16<R, C>(s0, s1, 16 * C),
                    b = PlanarCompute16<R, C>(s0 + 8 * C, s1 + 8 * C, 16 * C);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0), _mm256_packus_epi16(a.y0, b.y0));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1), _mm256_packus_epi16(a.y1, b.y1));
  const __m256i split = _mm256_shuffle_epi8(
      _mm256_packus_epi16(a.c, b.c), _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0,
                                                      2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
  const __m256i both = _mm256_permute4x64_epi64(split, 0xD8);
  Store(cb, _mm256_castsi256_si128(both));
  Store(cr, _mm256_extracti128_si256(both, 1));
}

// Sixteen pairs of 4-byte pixels. Each row's 32 pixels are four whole-register loads, spread two
// at a time: lane 0 gets pixels 0..3 and 8..11 of the sixteen, lane 1 pixels 4..7 and 12..15, so
// every pair stays within a 32-bit lane and no load is split between lanes. One dword permute a
// row puts the luma bytes in order. The 2x2 sums of both spreads (times 32, what a pairwise
// multiply-add by 32 gives) are packed into one register per channel, sixteen pairs in the order
// 0, 1, 4, 5, 8, 9, 12, 13 in lane 0 and 2, 3, 6, 7, ... in lane 1, and Cb and Cr are computed
// there; a quadword permute and a byte shuffle put each plane's sixteen bytes in order.
template <int R>
CHROMASHIFT_STEP void PlanarStep16Four(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
                                       uint8_t* cb, uint8_t* cr) {
  const uint8_t* rows[2] = {s0, s1};
  uint8_t* lumaRows[2] = {y0, y1};
  __m256i red[2][2], green[2][2], blue[2][2];
  const __m256i lumaOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (int row = 0; row < 2; ++row) {
    __m256i luma[2];
    for (int half = 0; half < 2; ++half) {
      const uint8_t* p = rows[row] + 64 * half;
      __m256i& c0 = R == 0 ? red[row][half] : blue[row][half];
      __m256i& c2 = R == 0 ? blue[row][half] : red[row][half];
      Spread4<false>(Load256(p), Load256(p + 32), c0, green[row][half], c2);
      luma[half] = PlanarLuma256(red[row][half], green[row][half], blue[row][half]);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lumaRows[row]),
                        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(luma[0], luma[1]), lumaOrder));
  }
  const __m256i by32 = _mm256_set1_epi16(32);
  auto sums = [&](const __m256i(&c)[2][2]) {
    return _mm256_packs_epi32(_mm256_madd_epi16(_mm256_add_epi16(c[0][0], c[1][0]), by32),
                              _mm256_madd_epi16(_mm256_add_epi16(c[0][1], c[1][1]), by32));
  };
  const __m256i sr = sums(red), sg = sums(green), sb = sums(blue);
  auto chroma = [](__m256i main, __m256i other, __m256i g, int16_t kOther, int16_t kGreen) {
    __m256i c = _mm256_mulhrs_epi16(main, _mm256_set1_epi16(7193));
    c = _mm256_sub_epi16(c, _mm256_mulhrs_epi16(other, _mm256_set1_epi16(kOther)));
    c = _mm256_sub_epi16(c, _mm256_mulhrs_epi16(g, _mm256_set1_epi16(kGreen)));
    return _mm256_srai_epi16(_mm256_add_epi16(c, _mm256_set1_epi16(8194)), 6);
  };
  const __m256i planes = _mm256_permute4x64_epi64(
      _mm256_packus_epi16(chroma(sb, sr, sg, 2425, 4768), chroma(sr, sb, sg, 1163, 6029)), 0xD8);
  const __m256i ordered =
      _mm256_shuffle_epi8(planes, _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1,
                                                   8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
  Store(cb, _mm256_castsi256_si128(ordered));
  Store(cr, _mm256_extracti128_si256(ordered, 1));
}

// Eight pairs: 16 luma bytes per row, 8 Cb and 8 Cr bytes.
template <int R, int C>
CHROMASHIFT_STEP void PlanarStep8(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                                  uint8_t* cr) {
  const PlanarBlock a = PlanarCompute16<R, C>(s0, s1, 8 * C);
  Store(y0, Bytes16(a.y0));
  Store(y1, Bytes16(a.y1));
  const __m256i c = Clamp256(a.c, 0, 255);
  const __m256i split =
      _mm256_packs_epi32(_mm256_and_si256(c, _mm256_set1_epi32(0xFFFF)), _mm256_srli_epi32(c, 16));
  const __m128i ordered =
      _mm_shuffle_epi8(Bytes16(split), _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15));
  StoreLow8(cb, ordered);
  StoreLow8(cr, _mm_srli_si128(ordered, 8));
}

template <int R, int C = 3>
inline void PlanarKernel256(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                            uint8_t* cr, int32_t pairs) {
  int32_t i = 0;
  for (; i + 16 <= pairs; i += 16) {
    // 32 * C bytes (two cache lines at most) of each source row, 32 of each luma row and 16 of
    // each chroma plane a step.
    constexpr int ahead = kReadAhead / 2;
    PrefetchRead(s0 + 2 * C * i, ahead);
    PrefetchRead(s0 + 2 * C * i + 64, ahead);
    PrefetchRead(s1 + 2 * C * i, ahead);
    PrefetchRead(s1 + 2 * C * i + 64, ahead);
    if ((i & 31) == 0) {
      PrefetchWrite(y0 + 2 * i, ahead / 2);
      PrefetchWrite(y1 + 2 * i, ahead / 2);
    }
    if ((i & 63) == 0) {
      PrefetchWrite(cb + i, ahead / 2);
      PrefetchWrite(cr + i, ahead / 2);
    }
    if constexpr (C == 4) {
      PlanarStep16Four<R>(s0 + 8 * i, s1 + 8 * i, y0 + 2 * i, y1 + 2 * i, cb + i, cr + i);
    } else {
      PlanarStep16<R, C>(s0 + 2 * C * i, s1 + 2 * C * i, y0 + 2 * i, y1 + 2 * i, cb + i, cr + i);
    }
  }
  if (pairs - i >= 8) {
    PlanarStep8<R, C>(s0 + 2 * C * i, s1 + 2 * C * i, y0 + 2 * i, y1 + 2 * i, cb + i, cr + i);
    i += 8;
  }
  if (pairs & 4) {
    PlanarStep4<R, C>(s0 + 2 * C * i, s1 + 2 * C * i, y0 + 2 * i, y1 + 2 * i, cb + i, cr + i);
    i += 4;
  }
  PlanarPairsRef<R, C>(s0, s1, y0, y1, cb, cr, i, pairs);
}

// Sixteen pairs: 32 Y bytes of each row, 16 U and 16 V bytes, with arithmetic P. The chroma terms
// spread to pixels and the Y bytes widened by the same in-lane unpacks give each lane sixteen whole
// pixels after the byte pack, which the in-lane interleave turns into 96 bytes a row.
CHROMASHIFT_STEP void PackedStep16(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                   uint8_t* d0, uint8_t* d1) {
  const __m256i zero = _mm256_setzero_si256(), c128 = _mm256_set1_epi16(128);
  const __m256i uu = _mm256_slli_epi16(_mm256_sub_epi16(_mm256_cvtepu8_epi16(Load(u)), c128), 4);
  const __m256i vv = _mm256_slli_epi16(_mm256_sub_epi16(_mm256_cvtepu8_epi16(Load(v)), c128), 4);
  const __m256i tr = _mm256_mulhi_epi16(vv, _mm256_set1_epi16(9338));
  const __m256i tg = _mm256_adds_epi16(_mm256_mulhi_epi16(vv, _mm256_set1_epi16(-4759)),
                                       _mm256_mulhi_epi16(uu, _mm256_set1_epi16(-3227)));
  const __m256i tb = _mm256_mulhi_epi16(uu, _mm256_set1_epi16(16645));
  const __m256i terms[3][2] = {{_mm256_unpacklo_epi16(tr, tr), _mm256_unpackhi_epi16(tr, tr)},
                               {_mm256_unpacklo_epi16(tg, tg), _mm256_unpackhi_epi16(tg, tg)},
                               {_mm256_unpacklo_epi16(tb, tb), _mm256_unpackhi_epi16(tb, tb)}};
  const uint8_t* ys[2] = {y0, y1};
  uint8_t* ds[2] = {d0, d1};
  for (int row = 0; row < 2; ++row) {
    const __m256i y = Load256(ys[row]);
    const __m256i y2[2] = {_mm256_slli_epi16(_mm256_unpacklo_epi8(y, zero), 1),
                           _mm256_slli_epi16(_mm256_unpackhi_epi8(y, zero), 1)};
    __m256i in[3];
    for (int ch = 0; ch < 3; ++ch) {
      in[ch] = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_adds_epi16(y2[0], terms[ch][0]), 1),
                                   _mm256_srai_epi16(_mm256_adds_epi16(y2[1], terms[ch][1]), 1));
    }
    Interleave32(in, ds[row]);
  }
}

inline void PackedKernel256(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                            uint8_t* d0, uint8_t* d1, int32_t pairs) {
  int32_t i = 0;
  for (; i + 16 <= pairs; i += 16) PackedStep16(y0 + 2 * i, y1 + 2 * i, u + i, v + i, d0 + 6 * i, d1 + 6 * i);
  // The 128-bit kernel (same arithmetic) takes the rest, its last pairs through a scratch block.
  if (i < pairs) PackedKernel(y0 + 2 * i, y1 + 2 * i, u + i, v + i, d0 + 6 * i, d1 + 6 * i, pairs - i);
}

}  // namespace

int32_t Planar420ToPacked(const uint8_t* const s[3], const int32_t ss[3], uint8_t* d, int32_t ds,
                          ImageSize size) {
  return FromPlanarDriver(s, ss, d, ds, size, PackedKernel256);
}

int32_t RgbToPlanar420(const uint8_t* s, int32_t ss, uint8_t* const d[3], const int32_t ds[3],
                       ImageSize size) {
  return ToPlanarDriver(s, ss, d, ds, size, PlanarKernel256<0>);
}
int32_t BgrToPlanar420(const uint8_t* s, int32_t ss, uint8_t* const d[3], const int32_t ds[3],
                       ImageSize size) {
  return ToPlanarDriver(s, ss, d, ds, size, PlanarKernel256<2>);
}
int32_t BgraToPlanar420(const uint8_t* s, int32_t ss, uint8_t* const d[3], const int32_t ds[3],
                        ImageSize size) {
  return ToPlanarDriver(s, ss, d, ds, size, PlanarKernel256<2, 4>);
}

int32_t Yuv422ToBgr(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  // This level also converts pictures one pixel wide.
  return PackedRowDriver(s, ss, d, ds, w, h, 1, Yuv422Row256);
}
int32_t BgrToYuy2(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  return PackedRowDriver(s, ss, d, ds, w, h, 2, Yuy2Row256<3>);
}
int32_t BgraToYuy2(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  return PackedRowDriver(s, ss, d, ds, w, h, 2, Yuy2Row256<4>);
}
int32_t BgrToHdyc(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  return PackedRowDriver(s, ss, d, ds, w, h, 1, HdycRow256<3>);
}
int32_t BgraToHdyc(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  return PackedRowDriver(s, ss, d, ds, w, h, 1, HdycRow256<4>);
}

#undef CHROMASHIFT_STEP

}  // namespace imagelib::level_avx2
