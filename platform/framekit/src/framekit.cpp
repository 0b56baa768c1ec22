// framekit's routines: plain loops over packed rows, no allocation.
#include "framekit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

bool bad_size(int width, int height) {
  return width <= 0 || height <= 0;
}

// Bytes in one packed YUY2 row: the width is rounded up to whole pairs of four bytes, so widths 3
// and 4 both give 8.
std::size_t yuy2_row_bytes(int width) {
  return static_cast<std::size_t>((width + 1) / 2) * 4;
}

// Swaps rows i and height-1-i through a small stack buffer, so nothing is allocated.
void reverse_rows(BYTE* buffer, std::size_t row_bytes, int height) {
  // 1024 bytes hold 256 32-bit pixels; a longer row is swapped in several chunks by the inner
  // loop.
  BYTE chunk[1024];
  // The two indices meet in the middle, so with an odd height the centre row stays where it is,
  // and a height of 1 swaps nothing.
  for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    BYTE* a = buffer + row_bytes * top;
    BYTE* b = buffer + row_bytes * bottom;
    for (std::size_t done = 0; done < row_bytes; done += sizeof chunk) {
      // The last chunk of a row is cut to what remains; a 1200-byte row swaps 1024 bytes and then
      // 176.
      const std::size_t n = std::min(sizeof chunk, row_bytes - done);
      std::memcpy(chunk, a + done, n);
      std::memcpy(a + done, b + done, n);
      std::memcpy(b + done, chunk, n);
    }
  }
}

BYTE clamp_byte(int v) {
  return static_cast<BYTE>(std::clamp(v, 0, 255));
}

// BT.601, studio range, in 8-bit fixed point.
BYTE luma(int r, int g, int b) {
  // The +128 rounds before the shift. White (255,255,255) gives (56228 >> 8) + 16 = 235, black
  // gives 16 and pure red gives 66 + 16 = 82.
  return clamp_byte(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}
BYTE chroma_u(int r, int g, int b) {
  // The coefficients sum to zero, so any grey gives 128; red gives -9562 >> 8 = -38, so U is 90.
  return clamp_byte(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
}
BYTE chroma_v(int r, int g, int b) {
  // Red gives (28560 + 128) >> 8 = 112, so V is 240; grey again gives 128.
  return clamp_byte(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

// Treats both buffers as half-open ranges of `bytes` bytes and reports any shared byte; for
// example, b = a + 4 with 8 bytes overlaps.
bool overlap(const BYTE* a, const BYTE* b, std::size_t bytes) {
  const auto x = reinterpret_cast<std::uintptr_t>(a);
  const auto y = reinterpret_cast<std::uintptr_t>(b);
  return x < y + bytes && y < x + bytes;
}

}  // namespace

extern "C" {

int FRKAPI FRKInit(void) {
  return FRK_OK;
}

int FRKAPI Crop32(const BYTE* src, int srcWidth, int srcHeight, RECT crop, BYTE* dst) {
  if (!src || !dst || bad_size(srcWidth, srcHeight)) return FRK_E_ARG;
  // The rectangle's size, checked before dst is touched; a rectangle with zero or negative width
  // or height is refused.
  const long width = static_cast<long>(crop.right) - crop.left;
  const long height = static_cast<long>(crop.bottom) - crop.top;
  if (width <= 0 || height <= 0) return FRK_E_ARG;
  // The part of the rectangle that lies on the source; the rest stays black.
  const long x0 = std::clamp<long>(crop.left, 0, srcWidth), x1 = std::clamp<long>(crop.right, 0, srcWidth);
  const long y0 = std::clamp<long>(crop.top, 0, srcHeight), y1 = std::clamp<long>(crop.bottom, 0, srcHeight);
  for (long row = 0; row < height; ++row) {
    BYTE* out = dst + static_cast<std::size_t>(row) * width * 4;
    const long y = crop.top + row;
    // Rows above or below the source, and every row of a rectangle lying wholly left or right of
    // it (x0 >= x1), are written black.
    if (y < y0 || y >= y1 || x0 >= x1) {
      std::memset(out, 0, static_cast<std::size_t>(width) * 4);
      continue;
    }
    // Continuing the example: lead = 0 - (-2) = 2 black pixels, inside = 3 copied pixels and tail
    // = 5 - 2 - 3 = 0.
    const long lead = x0 - crop.left, inside = x1 - x0, tail = width - lead - inside;
    std::memset(out, 0, static_cast<std::size_t>(lead) * 4);
    // Reads start at the absolute row y and the clamped column x0, so they stay inside the
    // srcWidth x srcHeight picture.
    std::memcpy(out + lead * 4, src + (static_cast<std::size_t>(y) * srcWidth + x0) * 4,
                static_cast<std::size_t>(inside) * 4);
    std::memset(out + (lead + inside) * 4, 0, static_cast<std::size_t>(tail) * 4);
  }
  return FRK_OK;
}

int FRKAPI FlipHorizontalRGB32(BYTE* buffer, int width, int height) {
  if (!buffer || bad_size(width, height)) return FRK_E_ARG;
  reverse_rows(buffer, static_cast<std::size_t>(width) * 4, height);
  return FRK_OK;
}

int FRKAPI RGB32ToRGB24(const BYTE* src, BYTE* dst, int width, int height) {
  if (!src || !dst || bad_size(width, height)) return FRK_E_ARG;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  for (std::size_t i = 0; i < pixels; ++i) {
    dst[i * 3] = src[i * 4];
    dst[i * 3 + 1] = src[i * 4 + 1];
    dst[i * 3 + 2] = src[i * 4 + 2];
  }
  return FRK_OK;
}

int FRKAPI RGB24ToRGB32(const BYTE* src, BYTE* dst, int width, int height) {
  if (!src || !dst || bad_size(width, height)) return FRK_E_ARG;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  for (std::size_t i = 0; i < pixels; ++i) {
    dst[i * 4] = src[i * 3];
    dst[i * 4 + 1] = src[i * 3 + 1];
    dst[i * 4 + 2] = src[i * 3 + 2];
    // The fourth byte is set to opaque explicitly; the tests require the output to match libyuv
    // byte for byte.
    dst[i * 4 + 3] = 0xFF;
  }
  return FRK_OK;
}

int FRKAPI RGB24ToYUY2(const BYTE* src, BYTE* dst, int width, int height) {
  if (!src || !dst || bad_size(width, height)) return FRK_E_ARG;
  // Output rows use the paired YUY2 size while input rows are width * 3 bytes, so the two pointers
  // advance at different rates.
  const std::size_t out_row = yuy2_row_bytes(width);
  for (int y = 0; y < height; ++y) {
    const BYTE* in = src + static_cast<std::size_t>(y) * width * 3;
    BYTE* out = dst + out_row * y;
    for (int x = 0; x < width; x += 2) {
      const BYTE* p0 = in + x * 3;
      const BYTE* p1 = x + 1 < width ? p0 + 3 : p0;  // an odd row's last pixel stands for the pair
      const int b0 = p0[0], g0 = p0[1], r0 = p0[2];
      const int b1 = p1[0], g1 = p1[1], r1 = p1[2];
      // Chroma uses the rounded mean of the pair; for example, r0 = 0 and r1 = 255 give 128. For a
      // repeated last pixel the mean is that pixel.
      const int r = (r0 + r1 + 1) >> 1, g = (g0 + g1 + 1) >> 1, b = (b0 + b1 + 1) >> 1;
      BYTE* pair = out + (x / 2) * 4;
      pair[0] = luma(r0, g0, b0);
      pair[1] = chroma_u(r, g, b);
      pair[2] = luma(r1, g1, b1);
      pair[3] = chroma_v(r, g, b);
    }
  }
  return FRK_OK;
}

int FRKAPI ResizeYUY2(const BYTE* src, BYTE* dst, int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
  if (!src || !dst || bad_size(srcWidth, srcHeight) || bad_size(dstWidth, dstHeight)) return FRK_E_ARG;
  const std::size_t in_row = yuy2_row_bytes(srcWidth), out_row = yuy2_row_bytes(dstWidth);
  const int dst_pairs = (dstWidth + 1) / 2, src_pairs = (srcWidth + 1) / 2;
  for (int y = 0; y < dstHeight; ++y) {
    // Nearest-neighbour row, computed in 64 bits; halving 3 rows to 2 reads source rows 0 and 1.
    const int sy = static_cast<int>(static_cast<long long>(y) * srcHeight / dstHeight);
    const BYTE* in = src + in_row * sy;
    BYTE* out = dst + out_row * y;
    for (int pair = 0; pair < dst_pairs; ++pair) {
      // Chroma is chosen per pair, apart from the luma positions; enlarging 1 pair to 2 gives sp =
      // 0 for both.
      const int sp = static_cast<int>(static_cast<long long>(pair) * src_pairs / dst_pairs);
      for (int k = 0; k < 2; ++k) {
        // When the destination width is odd, the second luma of the last pair repeats the last
        // pixel, which keeps the row a whole pair.
        const int x = std::min(pair * 2 + k, dstWidth - 1);
        const int sx =
            std::min(static_cast<int>(static_cast<long long>(x) * srcWidth / dstWidth), srcWidth - 1);
        // Pixel sx is in pair sx / 2, at byte 0 when sx is even and byte 2 when it is odd.
        // Doubling width 2 to 4 maps x = 0..3 to sx = 0,0,1,1.
        out[pair * 4 + k * 2] = in[(sx / 2) * 4 + (sx % 2) * 2];
      }
      out[pair * 4 + 1] = in[sp * 4 + 1];
      out[pair * 4 + 3] = in[sp * 4 + 3];
    }
  }
  return FRK_OK;
}

int FRKAPI FlipHorizontalYUY2(BYTE* buffer, int width, int height) {
  if (!buffer || bad_size(width, height)) return FRK_E_ARG;
  reverse_rows(buffer, yuy2_row_bytes(width), height);
  return FRK_OK;
}

int FRKAPI FlipHorizontalYUY2Ex(const BYTE* src, BYTE* dst, int width, int height) {
  if (!src || !dst || bad_size(width, height)) return FRK_E_ARG;
  const std::size_t row = yuy2_row_bytes(width);
  // Overlapping buffers are refused outright, before any row is copied.
  if (overlap(src, dst, row * height)) return FRK_E_ARG;
  for (int y = 0; y < height; ++y) std::memcpy(dst + row * (height - 1 - y), src + row * y, row);
  return FRK_OK;
}

int FRKAPI ResizeRGB32LB(const BYTE* src, int srcWidth, int srcHeight, RECT source, BYTE* dst, BYTE* /*temp*/,
                         int dstWidth, int dstHeight, int bytesPerPixel, void* /*reserved*/, int /*flags*/) {
  // Only 4-byte pixels are accepted; temp, reserved and flags are never read.
  if (!src || !dst || bad_size(srcWidth, srcHeight) || bad_size(dstWidth, dstHeight) || bytesPerPixel != 4)
    return FRK_E_ARG;
  // A rectangle lying wholly outside the source clamps to zero width or height and is refused
  // below.
  const long left = std::clamp<long>(source.left, 0, srcWidth),
             right = std::clamp<long>(source.right, 0, srcWidth);
  const long top = std::clamp<long>(source.top, 0, srcHeight);
  const long bottom = std::clamp<long>(source.bottom, 0, srcHeight);
  const long sw = right - left, sh = bottom - top;
  if (sw <= 0 || sh <= 0) return FRK_E_ARG;
  // The largest sw:sh picture that fits; integer arithmetic keeps it exact for equal ratios.
  long tw = dstWidth, th = static_cast<long>(static_cast<long long>(sh) * dstWidth / sw);
  // If that is too tall, fit the height instead: 2x4 into 8x8 first gives th = 16, then th = 8 and
  // tw = 4.
  if (th > dstHeight) {
    th = dstHeight;
    tw = static_cast<long>(static_cast<long long>(sw) * dstHeight / sh);
  }
  // This keeps at least one pixel when the division rounds a very flat or narrow rectangle down to
  // zero.
  tw = std::max(tw, 1L);
  th = std::max(th, 1L);
  // The offsets round down, so any odd leftover goes to the bottom or right bar; 3x1 into 7x5
  // gives th = 2, oy = 1, and black bars of 1 and 2 rows.
  const long ox = (dstWidth - tw) / 2, oy = (dstHeight - th) / 2;
  // Pixels are moved as 4-byte groups: the buffers need not be aligned.
  const std::size_t row_bytes = static_cast<std::size_t>(dstWidth) * 4;
  for (long y = 0; y < dstHeight; ++y) {
    BYTE* row = dst + static_cast<std::size_t>(y) * row_bytes;
    if (y < oy || y >= oy + th) {
      std::memset(row, 0, row_bytes);
      continue;
    }
    // Source row: the position within the picture is scaled by sh / th and then offset by the
    // clamped top.
    const long sy = top + static_cast<long>(static_cast<long long>(y - oy) * sh / th);
    const BYTE* src_row = src + (static_cast<std::size_t>(sy) * srcWidth + left) * 4;
    std::memset(row, 0, static_cast<std::size_t>(ox) * 4);
    for (long x = 0; x < tw; ++x)
      std::memcpy(row + (ox + x) * 4,
                  src_row + static_cast<std::size_t>(static_cast<long long>(x) * sw / tw) * 4, 4);
    // The right bar is whatever lies past ox + tw; because ox rounds down, it can be one pixel
    // wider than the left bar.
    std::memset(row + (ox + tw) * 4, 0, static_cast<std::size_t>(dstWidth - ox - tw) * 4);
  }
  return FRK_OK;
}

}  // extern "C"
