/*
 * Resizes a top-down picture by copying, for each destination pixel, the source pixel nearest its
 * centre. It works for any pixel size, with a fixed four-byte copy for the common case.
 */
#include "gdiplus/wic_scaler.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace wic {

void ScaleNearestNeighbor(const BYTE* src, UINT src_width, UINT src_height, UINT src_stride,
                          UINT bytes_per_pixel, BYTE* dst, UINT dst_width, UINT dst_height, UINT dst_stride) {
  if (!src || !dst || !src_width || !src_height || !dst_width || !dst_height || !bytes_per_pixel) return;
  // The source column of each destination column, worked out once per call.
  std::vector<std::size_t> column(dst_width);
  for (UINT x = 0; x < dst_width; ++x)
    column[x] = static_cast<std::size_t>((2ull * x + 1) * src_width / (2ull * dst_width)) * bytes_per_pixel;
  for (UINT y = 0; y < dst_height; ++y) {
    const UINT sy = static_cast<UINT>((2ull * y + 1) * src_height / (2ull * dst_height));
    const BYTE* in = src + static_cast<std::size_t>(sy) * src_stride;
    BYTE* out = dst + static_cast<std::size_t>(y) * dst_stride;
    if (bytes_per_pixel == 4) {
      for (UINT x = 0; x < dst_width; ++x) std::memcpy(out + x * 4, in + column[x], 4);
    } else {
      for (UINT x = 0; x < dst_width; ++x)
        std::memcpy(out + static_cast<std::size_t>(x) * bytes_per_pixel, in + column[x], bytes_per_pixel);
    }
  }
}

}  // namespace wic
