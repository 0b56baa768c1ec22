/*
 * Draws a 32-bit picture, with alpha in byte 3, onto a 32-bit frame at (x, y). The picture is
 * clipped to the frame, and each pixel is blended over what is already there.
 */
#include "gdiplus/pointer_blend.h"

#include <algorithm>
#include <cstddef>

namespace gdiplus {

namespace {
inline BYTE div255(unsigned v) {
  // Divides by 255, rounding to nearest: 255 × 128 = 32640 gives (32640 + 127) / 255 = 128.
  return static_cast<BYTE>((v + 127) / 255);
}
}  // namespace

void DrawImageSourceOver(BYTE* dst, INT dst_width, INT dst_height, INT dst_stride, const BYTE* src,
                         INT src_width, INT src_height, INT src_stride, INT x, INT y) {
  if (!dst || !src || dst_width <= 0 || dst_height <= 0 || src_width <= 0 || src_height <= 0) return;
  // The part of the picture that lies on the frame, in frame coordinates (64-bit: no overflow at the edges).
  const long long left = std::max<long long>(x, 0), top = std::max<long long>(y, 0);
  const long long right = std::min<long long>(static_cast<long long>(x) + src_width, dst_width);
  const long long bottom = std::min<long long>(static_cast<long long>(y) + src_height, dst_height);
  for (long long row = top; row < bottom; ++row) {
    // A picture placed at x = -2 starts at its third column: left is 0, so the source offset is (0
    // - -2) × 4 = 8 bytes.
    const BYTE* s = src + static_cast<std::ptrdiff_t>(row - y) * src_stride + (left - x) * 4;
    BYTE* d = dst + static_cast<std::ptrdiff_t>(row) * dst_stride + left * 4;
    for (long long col = left; col < right; ++col, s += 4, d += 4) {
      const unsigned a = s[3];
      if (a == 0) continue;
      if (a == 255) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
        continue;
      }
      for (int c = 0; c < 3; ++c) d[c] = div255(s[c] * a + d[c] * (255 - a));
      // The result alpha is a plus the frame's remaining coverage, so an opaque frame stays at
      // 255: a + (255 - a) = 255.
      d[3] = static_cast<BYTE>(a + div255(d[3] * (255 - a)));
    }
  }
}

}  // namespace gdiplus
