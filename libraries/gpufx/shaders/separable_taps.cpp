#include "separable_taps.h"

#include <immintrin.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "packed_rows.h"

namespace directx_filters {
namespace {

using dxgi::compute::axis_tap;
using dxgi::compute::texels;

#define SEPARABLE_AVX2 __attribute__((target("avx2,fma")))
#define SEPARABLE_STEP __attribute__((target("avx2,fma"), always_inline)) inline

constexpr uint32_t kMaxWindow = 32;
constexpr size_t kMaxBytes = 32u << 20;
constexpr uint32_t kMaxTaps = 9;
constexpr uint32_t kStrip = 128;  // columns a strip of output runs through all its rows

// How mix_row takes a block of eight columns of one group's axis.
enum block_kind : uint8_t {
  kOnTexels,    // eight neighbouring texels, every weight 0: the first texels themselves
  kNeighbours,  // eight neighbouring texels and the eight from the second index on: plain loads
  kPicked,      // indexes within 16 texels of the block's first: two loads and permutes
  kScattered,   // columns more than 16 texels across (a frame shrunk to less than half)
};
// A block's kind, and the number of blocks of that kind from it on, itself included.
struct block_run {
  uint8_t kind;
  uint16_t blocks;
};

// Columns lo..hi of the source rows.
struct column_reach {
  int32_t lo, hi;
};

// What fills a ring slot before an output row is worked out: a source row converted (group
// kConverted) or mixed along x on a group's axis from the source slot it was converted into.
constexpr uint8_t kConverted = 0xFF;
struct ring_step {
  uint8_t group;
  uint8_t source_slot;
  uint16_t slot;  // in the source ring, or in the mixed rings
  int32_t row;
};

// An output row: the ring steps before it (up to step_end), and the slots of its taps' rows.
struct row_plan {
  uint32_t step_end;
  uint32_t on_row;  // a bit per tap whose y weight is 0
  uint16_t top[kMaxTaps], bottom[kMaxTaps];
  uint8_t source_top[kMaxTaps], source_bottom[kMaxTaps];  // for taps off their group's axis
  float weight[kMaxTaps];
};

// A tap's own column axis over the eight columns of a block; neighbours when each index is the
// previous column's plus one, so that eight texels are a plain load.
struct own_axis {
  alignas(32) int32_t first[8];
  alignas(32) int32_t second[8];
  alignas(32) float weight[8];
  bool neighbours;
};

// Each worker thread's rings of source rows (three planes of floats) and of their x mixes (each group's
// ring as many rows as one output row reads from it), a slot per row modulo its ring's length, grown
// to the largest dispatch it has run; how each group's blocks of eight columns are mixed; and the plan
// of one band's rows, which each of its strips replays.
struct workspace {
  std::vector<float> source, mixed;
  std::vector<int> source_row, mixed_row;  // the row each slot holds, -1 for none
  std::vector<block_run> kinds;            // by group and block
  std::vector<column_reach> reach;         // by strip
  std::vector<ring_step> steps;            // the same for every strip of a band
  std::vector<row_plan> rows;
  std::vector<own_axis> own_axes;  // by block with taps off their group's axis, and tap
  std::vector<uint8_t> unpacked;   // a packed source row's texels, as the texture holds them
  std::vector<uint8_t> packed_out;  // an output row of a strip, as texels, before it is packed
};
thread_local workspace t_work;

// The byte values v (0 to 255, as floats) divided by 255, correctly rounded as the division is: the
// product with 1/255 mended by its remainder, which is exact for every byte.
SEPARABLE_STEP __m256 unorm_of(__m256 v) {
  const __m256 inverse = _mm256_set1_ps(1.0f / 255.0f);
  const __m256 q = _mm256_mul_ps(v, inverse);
  return _mm256_fmadd_ps(_mm256_fnmadd_ps(q, _mm256_set1_ps(255.0f), v), inverse, q);
}

// R, G, B of texels lo..hi of a row of end texels (texel x at texel_row[4 (x − lo)], readable up to
// texel min(hi + 7, end − 1)) as floats, each the byte divided by 255 as the texel load does; column x
// at planes[x − origin]. Whether every texel converted is opaque.
SEPARABLE_AVX2 bool convert_row(const uint8_t* texel_row, int32_t end, float* planes, size_t plane_stride,
                                int32_t lo, int32_t hi, int32_t origin) {
  const size_t ps = plane_stride;
  auto texel = [&](int32_t x) { return texel_row + 4 * static_cast<size_t>(x - lo); };
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  __m256i all = alpha;
  int32_t x = lo;
  for (; x <= hi && x + 8 <= end; x += 8) {
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texel(x)));
    all = _mm256_and_si256(all, t);
    const __m256i r = _mm256_and_si256(t, byte);
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(t, 8), byte);
    const __m256i b = _mm256_and_si256(_mm256_srli_epi32(t, 16), byte);
    float* to = planes + (x - origin);
    _mm256_storeu_ps(to, unorm_of(_mm256_cvtepi32_ps(r)));
    _mm256_storeu_ps(to + ps, unorm_of(_mm256_cvtepi32_ps(g)));
    _mm256_storeu_ps(to + 2 * ps, unorm_of(_mm256_cvtepi32_ps(b)));
  }
  bool opaque = _mm256_testc_si256(all, alpha);
  for (; x <= hi; ++x) {
    for (uint32_t c = 0; c < 3; ++c)
      planes[c * ps + static_cast<size_t>(x - origin)] = static_cast<float>(texel(x)[c]) / 255.0f;
    opaque = opaque && texel(x)[3] == 255;
  }
  return opaque;
}

// Source row y's columns lo..hi converted as convert_row does, from the texture or from the packed
// frame (through unpacked, as the texture would hold them). The same columns of the row after next
// are fetched into the cache meanwhile: a strip's rows are short runs far apart, which the processor
// does not foresee.
SEPARABLE_AVX2 bool convert_source(const texels& src, const packed_frame* packed, uint8_t* unpacked, int y,
                                   float* planes, size_t plane_stride, int32_t lo, int32_t hi,
                                   int32_t origin) {
  const int32_t end = static_cast<int32_t>(src.width);
  if (!packed) {
    const uint8_t* row = src.data + static_cast<size_t>(y) * src.width * 4;
    if (static_cast<uint32_t>(y) + 2 < src.height)
      for (int32_t x = lo & ~15; x <= hi; x += 16)
        _mm_prefetch(reinterpret_cast<const char*>(row + static_cast<size_t>(src.width) * 8 + 4 * x),
                     _MM_HINT_T0);
    return convert_row(row + 4 * static_cast<size_t>(lo), end, planes, plane_stride, lo, hi, origin);
  }
  const size_t row_bytes = static_cast<size_t>(packed->width) * 3;
  const uint8_t* row =
      packed->in + static_cast<size_t>(static_cast<uint32_t>(y) - packed->in_first) * row_bytes;
  if (static_cast<uint32_t>(y) + 2 < packed->in_first + packed->in_rows)
    for (size_t at = 3 * static_cast<size_t>(lo); at < 3 * static_cast<size_t>(hi + 1); at += 64)
      _mm_prefetch(reinterpret_cast<const char*>(row + 2 * row_bytes + at), _MM_HINT_T0);
  const int32_t last = std::min(hi + 7, end - 1);
  unpack_pixels(row + 3 * static_cast<size_t>(lo), unpacked, static_cast<size_t>(last - lo + 1));
  return convert_row(unpacked, end, planes, plane_stride, lo, hi, origin);
}

// Eight entries of a plane at indexes base + relative (relative 0..15): two loads and a permute of each,
// the second's where bit 3 is set.
SEPARABLE_STEP __m256 pick(__m256 lo, __m256 hi, __m256i relative) {
  const __m256 a = _mm256_permutevar8x32_ps(lo, relative), b = _mm256_permutevar8x32_ps(hi, relative);
  return _mm256_blendv_ps(a, b, _mm256_castsi256_ps(_mm256_slli_epi32(relative, 28)));
}

SEPARABLE_AVX2 block_kind kind_of(const separable_taps& t, uint32_t g, uint32_t x) {
  const size_t at = static_cast<size_t>(g) * t.padded_width + x;
  const __m256i i0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.first + at));
  const __m256i i1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.second + at));
  const __m256 w = _mm256_loadu_ps(t.weight + at);
  const int32_t base = t.first[at];
  const __m256i r0 = _mm256_sub_epi32(i0, _mm256_set1_epi32(base));
  const __m256i r1 = _mm256_sub_epi32(i1, _mm256_set1_epi32(base));
  const __m256i outside =
      _mm256_or_si256(_mm256_or_si256(r0, r1), _mm256_cmpgt_epi32(r1, _mm256_set1_epi32(15)));
  const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const int32_t next = t.second[at];
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(r0, iota)) == -1 &&
      _mm256_movemask_epi8(_mm256_cmpeq_epi32(i1, _mm256_add_epi32(iota, _mm256_set1_epi32(next)))) == -1)
    return _mm256_movemask_ps(_mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_EQ_OQ)) == 0xFF ? kOnTexels
                                                                                         : kNeighbours;
  if (_mm256_movemask_ps(_mm256_castsi256_ps(outside)) == 0 &&
      _mm256_testz_si256(_mm256_or_si256(r0, r1), _mm256_set1_epi32(~15)))
    return kPicked;
  return kScattered;
}

// GCC 12 takes the undefined registers that its 512-bit intrinsics start from for uninitialised reads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define SEPARABLE_AVX512 __attribute__((target("avx2,fma,avx512f")))
#define SEPARABLE_STEP512 __attribute__((target("avx2,fma,avx512f"), always_inline)) inline

// mix_row's blocks of neighbouring texels from x up to end, two at a time while the second's columns
// follow on from the first's, in 512-bit registers: each channel's sixteen mixes stored as the two
// blocks' eight. Returns where it stopped.
SEPARABLE_AVX512 uint32_t mix_neighbour_pairs(const int32_t* first, const int32_t* second,
                                              const float* weight, const float* planes, size_t ps,
                                              float*& out, uint32_t x, uint32_t end, int32_t origin) {
  float* to = out;  // a copy the stores cannot alias
  for (; x + 16 <= end && first[x + 8] == first[x] + 8 && second[x + 8] == second[x] + 8; x += 16, to += 48) {
    const __m512 w = _mm512_loadu_ps(weight + x);
    const int32_t here = first[x] - origin, next = second[x] - origin;
    for (uint32_t c = 0; c < 3; ++c) {
      const float* plane = planes + c * ps;
      const __m512 a = _mm512_loadu_ps(plane + here), b = _mm512_loadu_ps(plane + next);
      const __m512 v = _mm512_add_ps(a, _mm512_mul_ps(_mm512_sub_ps(b, a), w));
      _mm256_storeu_ps(to + 8 * c, _mm512_castps512_ps256(v));
      _mm256_storeu_ps(to + 24 + 8 * c, _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
    }
  }
  out = to;
  return x;
}

#pragma GCC diagnostic pop

// A source row mixed along x on group g's axis: first + (second − first) × weight, per column, each
// block of eight columns as kinds[block] says. Column x of the source row is at planes[x − origin],
// its planes plane_stride apart with 16 floats to spare past the row's end; the mixed row holds each
// block of eight columns from x0 as 24 floats, its R, G and B side by side, so that the y mix reads
// the three channels of a tap from one pointer.
SEPARABLE_AVX2 void mix_row(const separable_taps& t, uint32_t g, const block_run* kinds, const float* planes,
                            size_t plane_stride, float* out, uint32_t x0, uint32_t x1, int32_t origin,
                            bool avx512) {
  const size_t at = static_cast<size_t>(g) * t.padded_width;
  const int32_t* first = t.first + at;
  const int32_t* second = t.second + at;
  const float* weight = t.weight + at;
  const size_t ps = plane_stride;
  for (uint32_t x = x0; x < x1; x += 8) {
    const int32_t base = first[x] - origin;
    float* to = out + static_cast<size_t>(x - x0) * 3;
    const block_run& run = kinds[(x - x0) / 8];
    const uint32_t end = std::min(x1, x + 8 * run.blocks);  // the run of blocks of this kind from here
    switch (run.kind) {
      case kOnTexels: {
        // Where every weight is 0 the mix is the first texel itself, exactly.
        for (; x < end; x += 8, to += 24) {
          const float* from = planes + (first[x] - origin);
          _mm256_storeu_ps(to, _mm256_loadu_ps(from));
          _mm256_storeu_ps(to + 8, _mm256_loadu_ps(from + ps));
          _mm256_storeu_ps(to + 16, _mm256_loadu_ps(from + 2 * ps));
        }
        x -= 8;  // the loop's step
        break;
      }
      case kNeighbours: {
        const float* pr = planes;
        const float* pg = planes + ps;
        const float* pb = planes + 2 * ps;
        for (; x < end; x += 8, to += 24) {
          if (avx512) {
            x = mix_neighbour_pairs(first, second, weight, planes, ps, to, x, end, origin);
            if (x >= end) break;
          }
          const __m256 w = _mm256_loadu_ps(weight + x);
          const int32_t here = first[x] - origin, next = second[x] - origin;
          const __m256 r0 = _mm256_loadu_ps(pr + here), r1 = _mm256_loadu_ps(pr + next);
          const __m256 g0 = _mm256_loadu_ps(pg + here), g1 = _mm256_loadu_ps(pg + next);
          const __m256 b0 = _mm256_loadu_ps(pb + here), b1 = _mm256_loadu_ps(pb + next);
          _mm256_storeu_ps(to, _mm256_add_ps(r0, _mm256_mul_ps(_mm256_sub_ps(r1, r0), w)));
          _mm256_storeu_ps(to + 8, _mm256_add_ps(g0, _mm256_mul_ps(_mm256_sub_ps(g1, g0), w)));
          _mm256_storeu_ps(to + 16, _mm256_add_ps(b0, _mm256_mul_ps(_mm256_sub_ps(b1, b0), w)));
        }
        x = end - 8;  // the loop's step
        break;
      }
      case kPicked: {
        const __m256 w = _mm256_loadu_ps(weight + x);
        const __m256i base8 = _mm256_set1_epi32(first[x]);
        const __m256i r0 =
            _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + x)), base8);
        const __m256i r1 =
            _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + x)), base8);
        for (uint32_t c = 0; c < 3; ++c) {
          const float* plane = planes + c * ps + base;
          const __m256 lo = _mm256_loadu_ps(plane), hi = _mm256_loadu_ps(plane + 8);
          const __m256 a = pick(lo, hi, r0), b = pick(lo, hi, r1);
          _mm256_storeu_ps(to + 8 * c, _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), w)));
        }
        break;
      }
      default:
        for (uint32_t c = 0; c < 3; ++c) {
          const float* plane = planes + c * ps;
          for (uint32_t i = 0; i < 8; ++i) {
            const float a = plane[first[x + i] - origin], b = plane[second[x + i] - origin];
            to[8 * c + i] = a + (b - a) * weight[x + i];
          }
        }
    }
  }
}

SEPARABLE_STEP __m256 abs8(__m256 v) {
  return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
}

// The tap mixed along y: top + (bottom − top) × weight.
SEPARABLE_STEP __m256 tap(const float* top, const float* bottom, __m256 wy) {
  const __m256 a = _mm256_loadu_ps(top), b = _mm256_loadu_ps(bottom);
  return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), wy));
}

// The UNORM store's rounding of one channel: NaN and at most 0 to 0 (max returns its second operand
// for NaN), at least 1 to 255, else v × 255 + 0.5 truncated.
SEPARABLE_STEP __m256i unorm8(__m256 v) {
  v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

SEPARABLE_STEP __m256 add(__m256 a, __m256 b) {
  return _mm256_add_ps(a, b);
}
SEPARABLE_STEP __m256 sub(__m256 a, __m256 b) {
  return _mm256_sub_ps(a, b);
}

struct tap_rows {
  bool on_row[kMaxTaps];  // weight 0: the tap is its top row's mix itself, exactly
  const float* top[kMaxTaps];
  const float* bottom[kMaxTaps];
  __m256 wy[kMaxTaps];
  const float* source_top[kMaxTaps];  // the source rows, for taps off their group's axis
  const float* source_bottom[kMaxTaps];
  float weight[kMaxTaps];
};

// Channel c of every tap of eight pixels from the x-mixed rows; taps whose axis departs from their
// group's in this block (flagged in own_taps) from own (own_tap).
SEPARABLE_STEP void taps_of(const tap_rows& r, size_t at, uint32_t own_taps, const float (*own)[3][8],
                            uint32_t c, __m256* s) {
  for (uint32_t k = 0; k < kMaxTaps; ++k)
    s[k] = r.on_row[k] ? _mm256_loadu_ps(r.top[k] + at) : tap(r.top[k] + at, r.bottom[k] + at, r.wy[k]);
  if (own_taps)
    for (uint32_t k = 0; k < kMaxTaps; ++k)
      if (own_taps >> k & 1) s[k] = _mm256_load_ps(own[k][c]);
}

// Tap k of pixels x..x+7 on its own column axis, each lane as the sampler mixes it.
SEPARABLE_AVX2 void own_tap(const tap_rows& r, uint32_t k, const own_axis& axis, size_t plane_stride,
                            int32_t origin, float (*out)[8]) {
  const __m256i at = _mm256_set1_epi32(origin);
  const __m256i i0 = _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(axis.first)), at);
  const __m256i i1 = _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(axis.second)), at);
  const __m256 wx = _mm256_load_ps(axis.weight), wy = _mm256_set1_ps(r.weight[k]);
  const int32_t first = axis.first[0] - origin, second = axis.second[0] - origin;
  for (uint32_t c = 0; c < 3; ++c) {
    const float* pa = r.source_top[k] + c * plane_stride;
    const float* pb = r.source_bottom[k] + c * plane_stride;
    __m256 a0, a1, b0, b1;
    if (axis.neighbours) {
      a0 = _mm256_loadu_ps(pa + first);
      a1 = _mm256_loadu_ps(pa + second);
      b0 = _mm256_loadu_ps(pb + first);
      b1 = _mm256_loadu_ps(pb + second);
    } else {
      a0 = _mm256_i32gather_ps(pa, i0, 4);
      a1 = _mm256_i32gather_ps(pa, i1, 4);
      b0 = _mm256_i32gather_ps(pb, i0, 4);
      b1 = _mm256_i32gather_ps(pb, i1, 4);
    }
    const __m256 top = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_sub_ps(a1, a0), wx));
    const __m256 bottom = _mm256_add_ps(b0, _mm256_mul_ps(_mm256_sub_ps(b1, b0), wx));
    _mm256_store_ps(out[c], _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), wy)));
  }
}

// The sharpen kernel's formula on one channel of eight pixels, operation for operation; alpha is 1 in
// every tap, so its lanes add nothing to the edge length.
SEPARABLE_STEP void sharpen_channel(const __m256* s, __m256& centre, __m256& sharp, __m256& edge) {
  const __m256 tl = s[0], t = s[1], tr = s[2], l = s[3], c = s[4], rt = s[5], bl = s[6], bo = s[7], br = s[8];
  const __m256 hz = sub(add(add(tl, l), bl), add(add(tr, rt), br));
  const __m256 vt = sub(add(add(tl, t), tr), add(add(bl, bo), br));
  const __m256 d1 = sub(add(add(tl, t), l), add(add(rt, br), bo));
  const __m256 d2 = sub(add(add(t, tr), rt), add(add(l, bl), bo));
  edge = add(add(add(abs8(hz), abs8(vt)), abs8(d1)), abs8(d2));
  const __m256 sum = add(add(add(add(add(add(add(tl, t), tr), l), rt), bl), bo), br);
  const __m256 m = _mm256_mul_ps(sum, _mm256_set1_ps(1.0f / 8.0f));
  centre = c;
  sharp = sub(_mm256_mul_ps(_mm256_set1_ps(2.0f), c), m);
}

SEPARABLE_STEP __m256 blur_channel(const __m256* s) {
  __m256 sum = s[0];
  for (int k = 1; k < 9; ++k) sum = _mm256_add_ps(sum, s[k]);
  return _mm256_mul_ps(sum, _mm256_set1_ps(1.0f / 9));
}

// The blur of eight pixels straight from the x-mixed rows, the three channels of each tap together:
// the taps added into one register per channel in tap order, as blur_channel adds them. on_row holds
// a bit per tap whose y weight is 0.
SEPARABLE_STEP void blur_direct(const tap_rows& r, size_t at, uint32_t on_row, __m256* out) {
  __m256 sum[3];
#pragma GCC unroll 9
  for (uint32_t k = 0; k < kMaxTaps; ++k) {
    const float* top = r.top[k] + at;
    const float* bottom = r.bottom[k] + at;
    for (uint32_t c = 0; c < 3; ++c) {
      const __m256 v =
          on_row >> k & 1 ? _mm256_loadu_ps(top + 8 * c) : tap(top + 8 * c, bottom + 8 * c, r.wy[k]);
      sum[c] = k == 0 ? v : _mm256_add_ps(sum[c], v);
    }
  }
  for (uint32_t c = 0; c < 3; ++c) out[c] = _mm256_mul_ps(sum[c], _mm256_set1_ps(1.0f / 9));
}

// Channel c of tap k of a block whose taps flagged in own_taps are on axes of their own, their values
// in own.
SEPARABLE_STEP __m256 tap_or_own(const tap_rows& r, size_t at, uint32_t own_taps, const float (*own)[3][8],
                                 uint32_t k, uint32_t c) {
  if (own_taps >> k & 1) return _mm256_load_ps(own[k][c]);
  const float* top = r.top[k] + at + 8 * c;
  return r.on_row[k] ? _mm256_loadu_ps(top) : tap(top, r.bottom[k] + at + 8 * c, r.wy[k]);
}

// blur_direct for a block whose taps flagged in own_taps are on axes of their own.
SEPARABLE_STEP void blur_own(const tap_rows& r, size_t at, uint32_t own_taps, const float (*own)[3][8],
                             __m256* out) {
  __m256 sum[3];
  for (uint32_t c = 0; c < 3; ++c) sum[c] = tap_or_own(r, at, own_taps, own, 0, c);
  for (uint32_t k = 1; k < kMaxTaps; ++k)
    for (uint32_t c = 0; c < 3; ++c) sum[c] = _mm256_add_ps(sum[c], tap_or_own(r, at, own_taps, own, k, c));
  for (uint32_t c = 0; c < 3; ++c) out[c] = _mm256_mul_ps(sum[c], _mm256_set1_ps(1.0f / 9));
}

SEPARABLE_STEP __m256i texel_of(const __m256* out, __m256i alpha) {
  return _mm256_or_si256(_mm256_or_si256(unorm8(out[0]), _mm256_slli_epi32(unorm8(out[1]), 8)),
                         _mm256_or_si256(_mm256_slli_epi32(unorm8(out[2]), 16), alpha));
}

// Blurred blocks of eight whole pixels of one row, none of them with taps off their group's axis,
// from the mixed rows' floats at..end; on_row a constant where the caller names one, so that the taps'
// kinds are fixed in the code.
SEPARABLE_STEP void blur_blocks(const tap_rows& r, uint32_t on_row, size_t at, size_t end, uint8_t* to,
                                __m256i alpha) {
  for (; at < end; at += 24, to += 32) {
    __m256 out[3];
    blur_direct(r, at, on_row, out);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), texel_of(out, alpha));
  }
}

SEPARABLE_AVX2 void blur_span(const tap_rows& r, uint32_t on_row, size_t at, size_t end, uint8_t* to,
                              __m256i alpha) {
  // The patterns the blur's taps take at common frame sizes, each compiled with its taps' kinds fixed;
  // any other pattern takes the loop that tests each tap's bit.
  switch (on_row) {
    case 0x023:
      return blur_blocks(r, 0x023, at, end, to, alpha);
    case 0x003:
      return blur_blocks(r, 0x003, at, end, to, alpha);
    case 0x000:
      return blur_blocks(r, 0x000, at, end, to, alpha);
    default:
      return blur_blocks(r, on_row, at, end, to, alpha);
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

SEPARABLE_STEP512 __m512i unorm8(__m512 v) {
  v = _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
  return _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(v, _mm512_set1_ps(255.0f)), _mm512_set1_ps(0.5f)));
}

// Two neighbouring blocks of eight pixels blurred as blur_direct does, their 48 floats of each mixed
// row (R, G, B of the first block, then of the second) in three 512-bit registers: every operation is
// the same for R, G and B, so each register holds whichever channels lie there, lane for lane.
SEPARABLE_STEP512 void blur_pair(const tap_rows& r, size_t at, uint32_t on_row, uint8_t* to, __m256i alpha) {
  __m512 sum[3];
#pragma GCC unroll 9
  for (uint32_t k = 0; k < kMaxTaps; ++k) {
    const float* top = r.top[k] + at;
    const float* bottom = r.bottom[k] + at;
    const __m512 wy = _mm512_set1_ps(r.weight[k]);
    for (uint32_t i = 0; i < 3; ++i) {
      const __m512 a = _mm512_loadu_ps(top + 16 * i);
      const __m512 v =
          on_row >> k & 1
              ? a
              : _mm512_add_ps(a, _mm512_mul_ps(_mm512_sub_ps(_mm512_loadu_ps(bottom + 16 * i), a), wy));
      sum[i] = k == 0 ? v : _mm512_add_ps(sum[i], v);
    }
  }
  __m256i q[6];  // R, G, B of the first block, then of the second
  for (uint32_t i = 0; i < 3; ++i) {
    const __m512i v = unorm8(_mm512_mul_ps(sum[i], _mm512_set1_ps(1.0f / 9)));
    q[2 * i] = _mm512_castsi512_si256(v);
    q[2 * i + 1] = _mm512_extracti64x4_epi64(v, 1);
  }
  for (uint32_t b = 0; b < 2; ++b) {
    const __m256i* c = q + 3 * b;
    const __m256i texel = _mm256_or_si256(_mm256_or_si256(c[0], _mm256_slli_epi32(c[1], 8)),
                                          _mm256_or_si256(_mm256_slli_epi32(c[2], 16), alpha));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32 * b), texel);
  }
}

SEPARABLE_STEP512 void blur_pairs(const tap_rows& r, uint32_t on_row, size_t at, size_t end, uint8_t* to,
                                  __m256i alpha) {
  for (; at + 48 <= end; at += 48, to += 64) blur_pair(r, at, on_row, to, alpha);
  if (at < end) blur_blocks(r, on_row, at, end, to, alpha);
}

// blur_span with 512-bit registers, two blocks at a time.
SEPARABLE_AVX512 void blur_span_avx512(const tap_rows& r, uint32_t on_row, size_t at, size_t end, uint8_t* to,
                                       __m256i alpha) {
  switch (on_row) {
    case 0x023:
      return blur_pairs(r, 0x023, at, end, to, alpha);
    case 0x003:
      return blur_pairs(r, 0x003, at, end, to, alpha);
    case 0x000:
      return blur_pairs(r, 0x000, at, end, to, alpha);
    default:
      return blur_pairs(r, on_row, at, end, to, alpha);
  }
}

#pragma GCC diagnostic pop

// GPUFX_NO_AVX512 (set to anything) keeps to 256-bit registers, the path of processors without AVX-512.
bool avx512_supported() {
  static const bool avx512 = __builtin_cpu_supports("avx512f") && !std::getenv("GPUFX_NO_AVX512");
  return avx512;
}

// The columns of source rows that output columns x0..x1 read (x1 within padded_width), on their
// groups' axes and on their own axes where those differ, and the columns x0..x1 themselves.
column_reach reach_of(const separable_taps& t, uint32_t x0, uint32_t x1) {
  column_reach r{INT32_MAX, -1};
  for (uint32_t g = 0; g < t.groups; ++g) {
    const size_t at = static_cast<size_t>(g) * t.padded_width;
    for (uint32_t x = x0; x < x1; ++x) {
      r.lo = std::min(r.lo, t.first[at + x]);
      r.hi = std::max(r.hi, t.second[at + x]);
    }
  }
  for (uint32_t e = 0; e < t.exceptions; ++e) {
    const uint32_t block = t.exception_block[e];
    if (block < x0 / 8 || block * 8 >= x1) continue;
    for (uint32_t x = block * 8; x < block * 8 + 8; ++x)
      for (uint32_t k = 0; k < t.taps; ++k) {
        const axis_tap& a = t.columns[static_cast<size_t>(std::min(x, t.width - 1)) * t.taps + k];
        r.lo = std::min(r.lo, a.first);
        r.hi = std::max(r.hi, a.second);
      }
  }
  r.lo = std::min(r.lo, static_cast<int32_t>(x0));
  r.hi = std::max(r.hi, static_cast<int32_t>(x1) - 1);
  return r;
}

// Output columns x0..xe (blocks of eight; those from x1 on are not stored) of rows y0..y1, with the
// rings of rows in w holding columns lo..hi of each row at [x − lo], rows plane_stride apart; from src
// to dst, or from and to the packed frame when there is one. False, stopping there, at the first
// source row whose texels read are not all opaque.
SEPARABLE_AVX2 bool run_strip(const separable_taps& t, const texels& src, texels& dst,
                              const packed_frame* packed, workspace& w, const block_run* kinds,
                              uint32_t blocks, size_t ps, column_reach reach, uint32_t x0, uint32_t xe,
                              uint32_t x1, uint32_t y0, uint32_t y1) {
  const int32_t origin = reach.lo;
  const int32_t convert_hi = std::min(reach.hi, static_cast<int32_t>(src.width) - 1);
  uint32_t e0 = 0;  // the strip's first block with taps off their group's axis
  while (e0 < t.exceptions && t.exception_block[e0] < x0 / 8) ++e0;
  const bool exceptions = e0 < t.exceptions && t.exception_block[e0] < xe / 8;
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(t.alpha) << 24));
  const uint32_t whole = x0 + (x1 - x0) / 8 * 8;  // the end of the blocks of eight whole pixels
  const bool avx512 = avx512_supported();
  float* const sources = w.source.data();
  float* const mixes = w.mixed.data();
  const ring_step* step = w.steps.data();
  tap_rows r;
  for (uint32_t y = y0; y < y1; ++y) {
    const row_plan& plan = w.rows[y - y0];
    for (const ring_step* end = w.steps.data() + plan.step_end; step < end; ++step) {
      if (step->group == kConverted) {
        if (!convert_source(src, packed, w.unpacked.data(), step->row,
                            sources + static_cast<size_t>(step->slot) * 3 * ps, ps, origin, convert_hi,
                            origin))
          return false;
      } else {
        mix_row(t, step->group, kinds + static_cast<size_t>(step->group) * blocks,
                sources + static_cast<size_t>(step->source_slot) * 3 * ps, ps,
                mixes + static_cast<size_t>(step->slot) * 3 * kStrip, x0, xe, origin, avx512);
      }
    }
    for (uint32_t k = 0; k < kMaxTaps; ++k) {
      r.on_row[k] = plan.on_row >> k & 1;
      r.top[k] = mixes + static_cast<size_t>(plan.top[k]) * 3 * kStrip;
      r.bottom[k] = mixes + static_cast<size_t>(plan.bottom[k]) * 3 * kStrip;
      r.wy[k] = _mm256_set1_ps(plan.weight[k]);
      r.weight[k] = plan.weight[k];
      if (exceptions) {
        r.source_top[k] = sources + static_cast<size_t>(plan.source_top[k]) * 3 * ps;
        r.source_bottom[k] = sources + static_cast<size_t>(plan.source_bottom[k]) * 3 * ps;
      }
    }
    const uint32_t on_row = plan.on_row;
    // The next row's stretch of the output, fetched for writing while this row is worked out: a strip's
    // rows are short runs far apart, which the processor does not foresee.
    const size_t packed_bytes = packed ? static_cast<size_t>(packed->width) * 3 : 0;
    uint8_t* const packed_row =
        packed ? packed->out + static_cast<size_t>(y - packed->out_first) * packed_bytes + 3 * x0 : nullptr;
    if (y + 1 < y1) {
      if (packed)
        for (size_t at = 0; at < 3 * static_cast<size_t>(x1 - x0); at += 64)
          __builtin_prefetch(packed_row + packed_bytes + at, 1);
      else
        for (uint32_t x = x0 & ~15u; x < x1; x += 16) __builtin_prefetch(dst.at(x, y + 1), 1);
    }
    // Output pixel x's texel at row_out + 4 (x − x0).
    uint8_t* const row_out = packed ? w.packed_out.data() : dst.at(x0, y);
    uint32_t e = e0;
    for (uint32_t x = x0; x < xe; x += 8) {
      if (t.effect == separable_effect::blur && x < whole) {
        // Up to the next block with taps off their group's axis, or the last whole block.
        const uint32_t until =
            e < t.exceptions ? std::min(whole, std::max(x, t.exception_block[e] * 8)) : whole;
        if (until > x) {
          (avx512 ? blur_span_avx512 : blur_span)(r, on_row, static_cast<size_t>(x - x0) * 3,
                                                  static_cast<size_t>(until - x0) * 3,
                                                  row_out + 4 * static_cast<size_t>(x - x0), alpha);
          x = until - 8;
          continue;
        }
        if (e < t.exceptions && t.exception_block[e] == x / 8) {
          // A whole block with taps off their group's axis.
          const uint32_t own_taps = t.exception_taps[e++];
          alignas(32) float own[kMaxTaps][3][8];
          for (uint32_t k = 0; k < kMaxTaps; ++k)
            if (own_taps >> k & 1) own_tap(r, k, w.own_axes[(e - 1) * kMaxTaps + k], ps, origin, own[k]);
          __m256 out[3];
          blur_own(r, static_cast<size_t>(x - x0) * 3, own_taps, own, out);
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(row_out + 4 * static_cast<size_t>(x - x0)),
                              texel_of(out, alpha));
          continue;
        }
      }
      uint32_t own_taps = 0;
      alignas(32) float own[kMaxTaps][3][8];
      if (e < t.exceptions && t.exception_block[e] == x / 8) {
        own_taps = t.exception_taps[e++];
        for (uint32_t k = 0; k < kMaxTaps; ++k)
          if (own_taps >> k & 1) own_tap(r, k, w.own_axes[(e - 1) * kMaxTaps + k], ps, origin, own[k]);
      }
      __m256 out[3], s[kMaxTaps];
      if (t.effect == separable_effect::sharpen) {
        __m256 centre[3], sharp[3], edge[3];
        for (uint32_t c = 0; c < 3; ++c) {
          taps_of(r, static_cast<size_t>(x - x0) * 3 + 8 * c, own_taps, own, c, s);
          sharpen_channel(s, centre[c], sharp[c], edge[c]);
        }
        const __m256 e2 =
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(edge[0], edge[0]), _mm256_mul_ps(edge[1], edge[1])),
                          _mm256_mul_ps(edge[2], edge[2]));
        const __m256 on = _mm256_cmp_ps(_mm256_sqrt_ps(e2), _mm256_set1_ps(1.2f), _CMP_GT_OQ);
        for (uint32_t c = 0; c < 3; ++c) out[c] = _mm256_blendv_ps(centre[c], sharp[c], on);
      } else {
        for (uint32_t c = 0; c < 3; ++c) {
          taps_of(r, static_cast<size_t>(x - x0) * 3 + 8 * c, own_taps, own, c, s);
          out[c] = blur_channel(s);
        }
      }
      const __m256i texel = texel_of(out, alpha);
      uint8_t* to = row_out + 4 * static_cast<size_t>(x - x0);
      if (x + 8 <= x1) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), texel);
      } else {
        alignas(32) uint8_t block[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(block), texel);
        std::memcpy(to, block, static_cast<size_t>(x1 - x) * 4);
      }
    }
    if (packed) pack_pixels(row_out, packed_row, x1 - x0);
  }
  return true;
}

// The ring steps and tap slots of rows y0..y1, the same for every strip: each source row is converted
// and each group's mix of it made when an output row first reads it, into the slot of its row modulo
// the window, which holds every row that one output row reads; each group's ring as long as the
// most rows that one output row reads from it. Returns the mixed rings' slots.
uint32_t plan_rings(const separable_taps& t, workspace& w, uint32_t y0, uint32_t y1) {
  const uint32_t slots = t.window;
  uint32_t window[kMaxTaps] = {}, base[kMaxTaps];
  for (uint32_t y = y0; y < y1; ++y) {
    const axis_tap* row = t.rows + static_cast<size_t>(y) * t.taps;
    for (uint32_t g = 0; g < t.groups; ++g) {
      int lo = INT32_MAX, hi = -1;
      for (uint32_t k = 0; k < kMaxTaps; ++k)
        if (t.group_of[k] == g) {
          lo = std::min(lo, row[k].first);
          hi = std::max(hi, row[k].weight == 0.0f ? row[k].first : row[k].second);
        }
      if (hi >= lo) window[g] = std::max(window[g], static_cast<uint32_t>(hi - lo + 1));
    }
  }
  uint32_t total = 0;
  for (uint32_t g = 0; g < t.groups; ++g) {
    window[g] = std::max(window[g], 1u);
    base[g] = total;
    total += window[g];
  }
  w.source_row.assign(slots, -1);
  w.mixed_row.assign(total, -1);
  w.steps.clear();
  w.rows.resize(y1 - y0);
  auto source = [&](int y) {
    const uint32_t slot = static_cast<uint32_t>(y) % slots;
    if (w.source_row[slot] != y) {
      w.steps.push_back({kConverted, 0, static_cast<uint16_t>(slot), y});
      w.source_row[slot] = y;
    }
    return static_cast<uint8_t>(slot);
  };
  auto mixed = [&](uint32_t g, int y) {
    const uint32_t slot = base[g] + static_cast<uint32_t>(y) % window[g];
    if (w.mixed_row[slot] != y) {
      const uint8_t from = source(y);
      w.steps.push_back({static_cast<uint8_t>(g), from, static_cast<uint16_t>(slot), y});
      w.mixed_row[slot] = y;
    }
    return static_cast<uint16_t>(slot);
  };
  for (uint32_t y = y0; y < y1; ++y) {
    const axis_tap* row = t.rows + static_cast<size_t>(y) * t.taps;
    row_plan& plan = w.rows[y - y0];
    plan.on_row = 0;
    for (uint32_t k = 0; k < kMaxTaps; ++k) {
      const bool on_row = row[k].weight == 0.0f;
      plan.on_row |= static_cast<uint32_t>(on_row) << k;
      plan.top[k] = mixed(t.group_of[k], row[k].first);
      plan.bottom[k] = on_row ? plan.top[k] : mixed(t.group_of[k], row[k].second);
      plan.weight[k] = row[k].weight;
      if (t.exceptions) {
        plan.source_top[k] = source(row[k].first);
        plan.source_bottom[k] = source(row[k].second);
      }
    }
    plan.step_end = static_cast<uint32_t>(w.steps.size());
  }
  return total;
}

SEPARABLE_AVX2 bool run_avx2(const separable_taps& t, const texels& src, texels& dst,
                             const packed_frame* packed, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
  if (t.taps != 9 || t.window == 0 || t.window > kMaxWindow || x0 % 8 != 0 || x1 > t.padded_width)
    return false;
  int lo = INT32_MAX, hi = -1;
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t k = 0; k < t.taps; ++k) {
      const axis_tap& a = t.rows[static_cast<size_t>(y) * t.taps + k];
      if (a.first < 0) return false;
      lo = std::min(lo, a.first);
      hi = std::max(hi, a.second);
    }
  if (hi < lo) return false;
  if (packed && (static_cast<uint32_t>(lo) < packed->in_first ||
                 static_cast<uint32_t>(hi) >= packed->in_first + packed->in_rows))
    return false;

  const uint32_t xe =
      x0 + (x1 - x0 + 7) / 8 * 8;  // within padded_width: x0 and padded_width are multiples of 8
  // The span is run in strips of columns, each through all its rows, so that the rings of rows a
  // strip fills are read back from the nearest caches.
  workspace& w = t_work;
  std::vector<column_reach>& reach = w.reach;
  reach.clear();
  size_t longest = 0;
  for (uint32_t x = x0; x < xe; x += kStrip) {
    reach.push_back(reach_of(t, x, std::min(xe, x + kStrip)));
    longest = std::max(longest, static_cast<size_t>(reach.back().hi - reach.back().lo + 1));
  }
  const uint32_t slots = t.window;
  const size_t ps = longest + 16;
  const size_t source_floats = static_cast<size_t>(slots) * 3 * ps;
  const size_t mixed_floats = static_cast<size_t>(plan_rings(t, w, y0, y1)) * 3 * kStrip;
  if ((source_floats + mixed_floats) * sizeof(float) > kMaxBytes) return false;
  if (w.source.size() < source_floats) w.source.resize(source_floats);
  if (w.mixed.size() < mixed_floats) w.mixed.resize(mixed_floats);
  if (packed) {
    if (w.unpacked.size() < ps * 4) w.unpacked.resize(ps * 4);
    if (w.packed_out.size() < kStrip * 4) w.packed_out.resize(kStrip * 4);
  }
  w.own_axes.resize(static_cast<size_t>(t.exceptions) * kMaxTaps);
  for (uint32_t e = 0; e < t.exceptions; ++e)
    for (uint32_t k = 0; k < kMaxTaps; ++k)
      if (t.exception_taps[e] >> k & 1)
        for (uint32_t i = 0; i < 8; ++i) {
          const uint32_t x = std::min(t.exception_block[e] * 8 + i, t.width - 1);
          const axis_tap& a = t.columns[static_cast<size_t>(x) * t.taps + k];
          own_axis& o = w.own_axes[e * kMaxTaps + k];
          o.first[i] = a.first;
          o.second[i] = a.second;
          o.weight[i] = a.weight;
          o.neighbours = (i == 0 || o.neighbours) && a.first == o.first[0] + static_cast<int32_t>(i) &&
                         a.second == o.second[0] + static_cast<int32_t>(i);
        }
  const uint32_t blocks = (xe - x0) / 8;
  w.kinds.resize(static_cast<size_t>(t.groups) * blocks);
  for (uint32_t g = 0; g < t.groups; ++g) {
    block_run* runs = w.kinds.data() + static_cast<size_t>(g) * blocks;
    for (uint32_t b = blocks; b-- > 0;) {
      runs[b].kind = static_cast<uint8_t>(kind_of(t, g, x0 + 8 * b));
      runs[b].blocks = b + 1 < blocks && runs[b + 1].kind == runs[b].kind && runs[b + 1].blocks < UINT16_MAX
                           ? static_cast<uint16_t>(runs[b + 1].blocks + 1)
                           : 1;
    }
  }
  for (uint32_t x = x0, i = 0; x < xe; x += kStrip, ++i) {
    const uint32_t end = std::min(xe, x + kStrip);
    if (!run_strip(t, src, dst, packed, w, w.kinds.data() + (x - x0) / 8, blocks, ps, reach[i], x, end,
                   std::min(x1, end), y0, y1))
      return false;
  }
  return true;
}

}  // namespace

bool separable_taps_supported() {
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return avx2;
}

bool run_separable_taps(const separable_taps& t, const texels& src, texels& dst, uint32_t x0, uint32_t x1,
                        uint32_t y0, uint32_t y1) {
  return separable_taps_supported() && run_avx2(t, src, dst, nullptr, x0, x1, y0, y1);
}

bool run_separable_packed(const separable_taps& t, const packed_frame& frame, uint32_t x0, uint32_t x1,
                          uint32_t y0, uint32_t y1) {
  if (!separable_taps_supported() || frame.width != t.width || y0 < frame.out_first) return false;
  const texels src{nullptr, frame.width, frame.in_first + frame.in_rows};
  texels dst{};
  return run_avx2(t, src, dst, &frame, x0, x1, y0, y1);
}

}  // namespace directx_filters
