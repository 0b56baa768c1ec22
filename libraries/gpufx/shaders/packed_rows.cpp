/*
 * Converts runs of pixels between a three-byte and a four-byte layout: unpack swaps the first and
 * third bytes and appends 255, and pack swaps them back and drops the fourth byte. Each public
 * function lets its AVX2 routine do as many eight-pixel steps as fit. Its scalar loop then
 * finishes from the index that routine returns, so both paths give the same bytes.
 */
#include "packed_rows.h"

#include <immintrin.h>

namespace directx_filters {
namespace {

#define PACKED_AVX2 __attribute__((target("avx2")))

// Eight pixels a step, each 128-bit half shuffling four; the input's loads read four bytes past the
// eight pixels, so the last steps (and the writes, exactly 24 bytes) stay inside the run.
PACKED_AVX2 size_t unpack_avx2(const uint8_t* from, uint8_t* to, size_t pixels) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128, 2, 1,
                                         0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128);
  // Sets the fourth byte of every pixel to 255, as the scalar loop does.
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  size_t x = 0;
  // The bound is ten, not eight, so that the second 16-byte load (ending at byte 3x + 28) stays
  // inside the 3 × pixels input. With 17 pixels, only x = 0 runs here and the scalar loop does
  // pixels 8 to 16.
  for (; x + 10 <= pixels; x += 8) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * x));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * x + 12));
    const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 4 * x),
                        _mm256_or_si256(_mm256_shuffle_epi8(both, order), alpha));
  }
  return x;
}

PACKED_AVX2 size_t pack_avx2(const uint8_t* from, uint8_t* to, size_t pixels) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -128, -128, -128, -128, 2, 1,
                                         0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -128, -128, -128, -128);
  size_t x = 0;
  // Each step reads exactly 32 input bytes, so eight remaining pixels are enough; the fourth byte
  // of each pixel is never stored.
  for (; x + 8 <= pixels; x += 8) {
    const __m256i t =
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 4 * x)), order);
    const __m128i lo = _mm256_castsi256_si128(t), hi = _mm256_extracti128_si256(t, 1);
    uint8_t* out = to + 3 * x;
    // Four stores write 8 + 4 bytes from each half, 24 in all, never past the 3 × pixels output.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), lo);
    _mm_storeu_si32(out + 8, _mm_srli_si128(lo, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), hi);
    _mm_storeu_si32(out + 20, _mm_srli_si128(hi, 8));
  }
  return x;
}

bool avx2() {
  // Checked once, on the first call; initialising a local static is thread-safe in C++.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace

void unpack_pixels(const uint8_t* from, uint8_t* to, size_t pixels) {
  // Starts at the index the vector path reached, or at 0 without AVX2; zero pixels write nothing.
  for (size_t x = avx2() ? unpack_avx2(from, to, pixels) : 0; x < pixels; ++x) {
    to[4 * x] = from[3 * x + 2];
    to[4 * x + 1] = from[3 * x + 1];
    to[4 * x + 2] = from[3 * x];
    to[4 * x + 3] = 255;
  }
}

void pack_pixels(const uint8_t* from, uint8_t* to, size_t pixels) {
  for (size_t x = avx2() ? pack_avx2(from, to, pixels) : 0; x < pixels; ++x) {
    to[3 * x] = from[4 * x + 2];
    to[3 * x + 1] = from[4 * x + 1];
    to[3 * x + 2] = from[4 * x];
  }
}

}  // namespace directx_filters
