// Argument checks and row loops shared by every level; each level passes its own row kernel.
// Internal linkage, like reference_arithmetic.h, so that each level compiles its own copy.
#pragma once

#include <cstdint>

#include "imagelib/image_library.h"
#include "reference_arithmetic.h"

namespace imagelib {
namespace {

// Mirror: the order of the checks is part of the contract.
inline int32_t MirrorChecks(const uint8_t* p, int32_t w, int32_t h, int32_t axis) {
  if (!p) return StatusNullPointer;
  if (w <= 0 || h <= 0) return StatusBadSize;
  if (axis < AxisHorizontal || axis > AxisBoth) return StatusBadAxis;
  if (axis != AxisVertical && h == 1) return StatusBadSize;
  if (axis != AxisHorizontal && w == 1) return StatusBadSize;
  return StatusOk;
}

// Mirror in place. SwapRows(a, b, bytes) exchanges two rows; ReversePixels(row, w) mirrors one
// row; SwapReversed(a, b, w) exchanges row a with row b read backwards (pixel by pixel).
template <class SwapRows, class ReversePixels, class SwapReversed>
inline int32_t MirrorDriver(uint8_t* p, int32_t step, int32_t w, int32_t h, int32_t axis, int32_t channels,
                            SwapRows swapRows, ReversePixels reverse, SwapReversed swapReversed) {
  const int32_t status = MirrorChecks(p, w, h, axis);
  if (status != StatusOk) return status;
  const int64_t rowBytes = static_cast<int64_t>(w) * channels;
  if (axis == AxisHorizontal) {
    for (int32_t i = 0; i < h / 2; ++i) swapRows(RowAt(p, step, i), RowAt(p, step, h - 1 - i), rowBytes);
  } else if (axis == AxisVertical) {
    for (int32_t i = 0; i < h; ++i) reverse(RowAt(p, step, i), w);
  } else {
    for (int32_t i = 0; i < h / 2; ++i) swapReversed(RowAt(p, step, i), RowAt(p, step, h - 1 - i), w);
    if (h & 1) reverse(RowAt(p, step, h / 2), w);
  }
  return StatusOk;
}

// Channel copies: Row(src, dst, pixels). Rows packed without gaps run as one long row.
template <class Row>
inline int32_t ChannelCopyDriver(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h,
                                 int32_t srcChannels, int32_t dstChannels, Row row) {
  if (!s || !d) return StatusNullPointer;
  if (w <= 0) return StatusBadSize;
  if (h <= 0) return StatusBadSize;
  if (static_cast<int64_t>(ss) == static_cast<int64_t>(w) * srcChannels &&
      static_cast<int64_t>(ds) == static_cast<int64_t>(w) * dstChannels) {
    row(s, d, static_cast<int64_t>(w) * h);
    return StatusOk;
  }
  for (int32_t r = 0; r < h; ++r) row(RowAt(s, ss, r), RowAt(d, ds, r), static_cast<int64_t>(w));
  return StatusOk;
}

// Packed row conversions (YUY2, HDYC, Yuv422ToBgr, UYVY): Row(src, dst, width).
template <class Row>
inline int32_t PackedRowDriver(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h,
                               int32_t minWidth, Row row) {
  if (!s || !d) return StatusNullPointer;
  if (w < minWidth) return StatusBadSize;
  if (h < 1) return StatusBadSize;
  // Rows are independent, so a source walked upwards (a bottom-up bitmap) is read in the order it
  // lies in memory: the prefetchers then follow one ascending stream instead of restarting at
  // every row.
  if (ss < 0) {
    for (int32_t r = h - 1; r >= 0; --r) row(RowAt(s, ss, r), RowAt(d, ds, r), w);
  } else {
    for (int32_t r = 0; r < h; ++r) row(RowAt(s, ss, r), RowAt(d, ds, r), w);
  }
  return StatusOk;
}

// R,G,B to planar 4:2:0: Kernel(s0, s1, y0, y1, cb, cr, pairs) per row pair.
template <class Kernel>
inline int32_t ToPlanarDriver(const uint8_t* s, int32_t ss, uint8_t* const d[3], const int32_t ds[3],
                              ImageSize size, Kernel kernel) {
  if (!s || !d) return StatusNullPointer;
  if (size.width <= 0 || size.height <= 0) return StatusBadSize;
  if (!d[0] || !d[1] || !d[2]) return StatusNullPointer;
  const int32_t pairs = size.width / 2;
  auto rowPair = [&](int32_t j) {
    kernel(RowAt(s, ss, 2 * j), RowAt(s, ss, 2 * j + 1), RowAt(d[0], ds[0], 2 * j),
           RowAt(d[0], ds[0], 2 * j + 1), RowAt(d[1], ds[1], j), RowAt(d[2], ds[2], j), pairs);
  };
  if (pairs > 0) {
    // Row pairs are independent; a source walked upwards is read in memory order (see above).
    if (ss < 0) {
      for (int32_t j = size.height / 2 - 1; j >= 0; --j) rowPair(j);
    } else {
      for (int32_t j = 0; j < size.height / 2; ++j) rowPair(j);
    }
  }
  return ((size.width | size.height) & 1) ? StatusOddSize : StatusOk;
}

// Planar 4:2:0 to R,G,B: Kernel(y0, y1, u, v, d0, d1, pairs) per row pair.
template <class Kernel>
inline int32_t FromPlanarDriver(const uint8_t* const s[3], const int32_t ss[3], uint8_t* d, int32_t ds,
                                ImageSize size, Kernel kernel) {
  if (!s || !d) return StatusNullPointer;
  if (size.width <= 0 || size.height <= 0) return StatusBadSize;
  if (!s[0] || !s[1] || !s[2]) return StatusNullPointer;
  const int32_t pairs = size.width / 2;
  if (pairs > 0) {
    for (int32_t j = 0; j < size.height / 2; ++j) {
      kernel(RowAt(s[0], ss[0], 2 * j), RowAt(s[0], ss[0], 2 * j + 1), RowAt(s[1], ss[1], j),
             RowAt(s[2], ss[2], j), RowAt(d, ds, 2 * j), RowAt(d, ds, 2 * j + 1), pairs);
    }
  }
  return ((size.width | size.height) & 1) ? StatusOddSize : StatusOk;
}

}  // namespace
}  // namespace imagelib
