// Conversions from a frame buffer (YUY2 or RGB32, rows in reverse order) into an output sample.
#pragma once

#include <windows.h>

namespace mirrorcam {

// (frame buffer, sample buffer, width, height, row pixels of the output, top-down flag)
using OutputConverter = int (*)(const BYTE* frame, BYTE* sample, int width, int height, int row_pixels,
                                int top_down);

// The whole frame with its rows in reverse order.
int ConvertYuy2Mirror(const BYTE* frame, BYTE* sample, int width, int height, int row_pixels, int top_down);
// Planes Y, V, U at a pitch of row_pixels (chroma row_pixels / 2); chroma of two rows halved.
int ConvertYuy2ToYv12(const BYTE* frame, BYTE* sample, int width, int height, int row_pixels, int top_down);
// Bytes 0-2 of every pixel, rows of row_pixels x 3 bytes, from the last row up unless top-down.
int ConvertRgb32ToRgb24(const BYTE* frame, BYTE* sample, int width, int height, int row_pixels, int top_down);

// A YUY2 frame as RGB32 (B, G, R; the fourth byte is left as it is), rows from the last one up
// unless top-down.
void ConvertYuy2ToRgb32(const BYTE* src, BYTE* dst, int width, int height, int top_down);

}  // namespace mirrorcam
