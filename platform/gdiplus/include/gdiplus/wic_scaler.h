// The nearest-neighbour resampling of the imaging component's bitmap scaler.
#pragma once

#include "win32/types.h"

namespace wic {

// dst (dst_width x dst_height) receives src (src_width x src_height) resampled: destination column x
// takes source column floor((x + 0.5) * src_width / dst_width), rows likewise. Pixels are
// bytes_per_pixel bytes; strides are in bytes. Nothing is written for an empty size.
void ScaleNearestNeighbor(const BYTE* src, UINT src_width, UINT src_height, UINT src_stride,
                          UINT bytes_per_pixel, BYTE* dst, UINT dst_width, UINT dst_height, UINT dst_stride);

}  // namespace wic
