/*
 * Per-pixel conversions from the camera source's frame buffers into a DirectShow sample: YUY2
 * through the flip helper, YUY2 to planar YV12, RGB32 to RGB24, and YUY2 to RGB32 for staging. The
 * first three share the OutputConverter signature, so the source keeps one as a pointer and calls
 * it per sample; they return 0 and ignore arguments they have no use for.
 */
#include "output_converters.h"

#include <algorithm>
#include <cstddef>

#include <framekit.h>

namespace mirrorcam {
namespace {

// Clamps first and then truncates toward zero, so 254.9 becomes 254.
BYTE Clamp(double v) {
  return static_cast<BYTE>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

int ConvertYuy2Mirror(const BYTE* frame, BYTE* sample, int width, int height, int, int) {
  FlipHorizontalYUY2Ex(frame, sample, width, height);
  return 0;
}

// Example 640 x 480 with row_pixels 640: Y starts at 0, V at 307200 and U at 384000, with a chroma
// pitch of 320; integer division leaves the last row of an odd height out of the chroma.
int ConvertYuy2ToYv12(const BYTE* frame, BYTE* sample, int width, int height, int row_pixels, int) {
  const std::size_t src_pitch = static_cast<std::size_t>(width) * 2;
  const std::size_t y_pitch = static_cast<std::size_t>(row_pixels);
  const std::size_t c_pitch = y_pitch / 2;
  BYTE* v_plane = sample + static_cast<std::size_t>(height) * y_pitch;
  BYTE* u_plane = sample + static_cast<std::size_t>(height) * y_pitch * 5 / 4;
  for (int r = 0; r < height; ++r) {
    const BYTE* src = frame + r * src_pitch;
    BYTE* y = sample + r * y_pitch;
    for (int c = 0; c < width; ++c) y[c] = src[2 * c];
  }
  for (int i = 0; i < height / 2; ++i) {
    const BYTE* upper = frame + (2 * i) * src_pitch;
    const BYTE* lower = upper + src_pitch;
    for (int j = 0; j < width / 2; ++j) {
      // In each Y0 U Y1 V group, U is byte 1 and V is byte 3; the two rows' values are averaged,
      // rounding down.
      u_plane[i * c_pitch + j] = static_cast<BYTE>((upper[4 * j + 1] + lower[4 * j + 1]) / 2);
      v_plane[i * c_pitch + j] = static_cast<BYTE>((upper[4 * j + 3] + lower[4 * j + 3]) / 2);
    }
  }
  return 0;
}

int ConvertRgb32ToRgb24(const BYTE* frame, BYTE* sample, int width, int height, int row_pixels,
                        int top_down) {
  const std::size_t out_pitch = static_cast<std::size_t>(row_pixels) * 3;
  for (int r = 0; r < height; ++r) {
    // Source rows are packed at width x 4 bytes with no padding; only the output pitch comes from
    // row_pixels.
    const BYTE* src = frame + static_cast<std::size_t>(r) * width * 4;
    BYTE* dst = sample + (top_down ? r : height - 1 - r) * out_pitch;
    for (int c = 0; c < width; ++c) {
      dst[3 * c] = src[4 * c];
      dst[3 * c + 1] = src[4 * c + 1];
      dst[3 * c + 2] = src[4 * c + 2];
    }
  }
  return 0;
}

void ConvertYuy2ToRgb32(const BYTE* src, BYTE* dst, int width, int height, int top_down) {
  // Pairs are rounded up, so an odd width of 5 reads 3 pairs, or 12 bytes, per row.
  const std::size_t src_pitch = static_cast<std::size_t>((width + 1) / 2) * 4;
  for (int r = 0; r < height; ++r) {
    const BYTE* in = src + r * src_pitch;
    BYTE* out = dst + static_cast<std::size_t>(top_down ? r : height - 1 - r) * width * 4;
    for (int c = 0; c < width; ++c) {
      const BYTE* pair = in + (c / 2) * 4;
      // BT.601 studio range: luma is offset by 16 and scaled by 1.164, and chroma is centred at
      // 128; both pixels of a pair share one U and one V.
      const double luma = 1.164 * (pair[(c % 2) * 2] - 16);
      const double u = pair[1] - 128.0, v = pair[3] - 128.0;
      out[4 * c] = Clamp(luma + 2.018 * u);
      out[4 * c + 1] = Clamp(luma - 0.813 * v - 0.391 * u);
      out[4 * c + 2] = Clamp(luma + 1.596 * v);
    }
  }
}

}  // namespace mirrorcam
