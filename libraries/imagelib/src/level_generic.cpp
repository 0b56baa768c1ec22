// The plain level: no instruction beyond the base set, byte and pixel loops only.
#include "level_kernels.h"
#include "routine_drivers.h"

namespace imagelib::level_generic {
namespace {

// Exchanges n bytes one at a time through a temporary; n of zero or less leaves both ranges
// untouched. Mirror uses it both for whole rows and for single pixels of C bytes.
inline void SwapBytes(uint8_t* a, uint8_t* b, int64_t n) {
  for (int64_t k = 0; k < n; ++k) {
    const uint8_t t = a[k];
    a[k] = b[k];
    b[k] = t;
  }
}

// Builds three swap helpers for pixels of C bytes and hands them to MirrorDriver, which picks
// among them by axis and returns the status.
template <int C>
int32_t Mirror(uint8_t* p, int32_t step, int32_t w, int32_t h, int32_t axis) {
  auto swapRows = [](uint8_t* a, uint8_t* b, int64_t bytes) { SwapBytes(a, b, bytes); };
  auto reverse = [](uint8_t* row, int32_t width) {
    // Runs width / 2 times, so for an odd width the middle pixel stays put: width 5 swaps pixels 0
    // and 4, then 1 and 3, and leaves 2.
    for (int32_t j = 0; j < width / 2; ++j) SwapBytes(row + j * C, row + (width - 1 - j) * C, C);
  };
  auto swapReversed = [](uint8_t* a, uint8_t* b, int32_t width) {
    // Runs the full width because a and b are two rows: pixel j of a trades places with pixel
    // width-1-j of b, so width 3 swaps a0 with b2, a1 with b1 and a2 with b0.
    for (int32_t j = 0; j < width; ++j) SwapBytes(a + j * C, b + (width - 1 - j) * C, C);
  };
  return MirrorDriver(p, step, w, h, axis, C, swapRows, reverse, swapReversed);
}

// Fixes the first pair at 0 so that pairs counts from the start of the row pair. R picks the byte
// holding red and C the bytes per pixel, as PlanarPairsRef reads them.
template <int R, int C = 3>
void PlanarPairsKernel(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                       uint8_t* cr, int32_t pairs) {
  PlanarPairsRef<R, C>(s0, s1, y0, y1, cb, cr, 0, pairs);
}

}  // namespace

int32_t ImageMirror8uC3(uint8_t* p, int32_t step, int32_t w, int32_t h, int32_t axis) {
  return Mirror<3>(p, step, w, h, axis);
}
int32_t ImageMirror8uC4(uint8_t* p, int32_t step, int32_t w, int32_t h, int32_t axis) {
  return Mirror<4>(p, step, w, h, axis);
}

// The lambda copies the first three bytes of each four-byte pixel and drops the fourth.
int32_t CopyAC4ToC3(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  return ChannelCopyDriver(s, ss, d, ds, w, h, 4, 3, [](const uint8_t* src, uint8_t* dst, int64_t n) {
    for (int64_t k = 0; k < n; ++k) {
      dst[3 * k] = src[4 * k];
      dst[3 * k + 1] = src[4 * k + 1];
      dst[3 * k + 2] = src[4 * k + 2];
    }
  });
}

// Writes only three of every four destination bytes; dst[4k+3] is never written, so the fourth
// byte keeps whatever the destination held.
int32_t CopyC3ToAC4(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  return ChannelCopyDriver(s, ss, d, ds, w, h, 3, 4, [](const uint8_t* src, uint8_t* dst, int64_t n) {
    for (int64_t k = 0; k < n; ++k) {
      dst[4 * k] = src[3 * k];
      dst[4 * k + 1] = src[3 * k + 1];
      dst[4 * k + 2] = src[3 * k + 2];
    }
  });
}

int32_t Yuv422ToBgr(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  return PackedRowDriver(s, ss, d, ds, w, h, 2, [](const uint8_t* src, uint8_t* dst, int32_t width) {
    // width & ~1 rounds down to even, so a width of 7 converts pixels 0 to 5 in pairs.
    Yuv422PairsRef(src, dst, 0, width & ~1, kYuv422Generic);
    // Converts pixel 6 in that example; it returns at once when the width is even.
    Yuv422OddLastRef(src, dst, width, kYuv422Generic);
  });
}

int32_t BgrToYuy2(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  return PackedRowDriver(s, ss, d, ds, w, h, 2, [](const uint8_t* src, uint8_t* dst, int32_t width) {
    Yuy2PairsRef<3>(src, dst, 0, width & ~1);
    Yuy2OddLastRef<3>(src, dst, width);
  });
}

int32_t BgraToYuy2(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  return PackedRowDriver(s, ss, d, ds, w, h, 2, [](const uint8_t* src, uint8_t* dst, int32_t width) {
    // C of 4 steps over four-byte pixels; the fourth byte is not read.
    Yuy2PairsRef<4>(src, dst, 0, width & ~1);
    Yuy2OddLastRef<4>(src, dst, width);
  });
}

int32_t BgrToHdyc(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  return PackedRowDriver(s, ss, d, ds, w, h, 1, [](const uint8_t* src, uint8_t* dst, int32_t width) {
    // Same pairing as the YUY2 rows, but the output order is U, Y, V, Y and every byte is clamped
    // to 1..254.
    HdycPairsRef<3>(src, dst, 0, width & ~1);
    HdycOddLastRef<3>(src, dst, width);
  });
}

int32_t BgraToHdyc(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  return PackedRowDriver(s, ss, d, ds, w, h, 1, [](const uint8_t* src, uint8_t* dst, int32_t width) {
    HdycPairsRef<4>(src, dst, 0, width & ~1);
    HdycOddLastRef<4>(src, dst, width);
  });
}

int32_t RgbToPlanar420(const uint8_t* s, int32_t ss, uint8_t* const d[3], const int32_t ds[3],
                       ImageSize size) {
  // R of 0: red is the first byte of each pixel.
  return ToPlanarDriver(s, ss, d, ds, size, PlanarPairsKernel<0>);
}

int32_t BgrToPlanar420(const uint8_t* s, int32_t ss, uint8_t* const d[3], const int32_t ds[3],
                       ImageSize size) {
  // R of 2: the bytes run B, G, R.
  return ToPlanarDriver(s, ss, d, ds, size, PlanarPairsKernel<2>);
}

int32_t BgraToPlanar420(const uint8_t* s, int32_t ss, uint8_t* const d[3], const int32_t ds[3],
                        ImageSize size) {
  // Pixels of four bytes in B, G, R order, with the fourth byte unread.
  return ToPlanarDriver(s, ss, d, ds, size, PlanarPairsKernel<2, 4>);
}

int32_t Planar420ToPacked(const uint8_t* const s[3], const int32_t ss[3], uint8_t* d, int32_t ds,
                          ImageSize size) {
  // A rounding of 32768 is half of 65536, so the shift by 16 rounds to nearest for the first and
  // last output bytes; the middle byte takes no rounding in PackedPixelRef.
  return FromPlanarDriver(
      s, ss, d, ds, size,
      [](const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0, uint8_t* d1,
         int32_t pairs) { PackedPairsRef(y0, y1, u, v, d0, d1, 0, pairs, 32768); });
}

int32_t ConvertUyvyToBgr24(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  return PackedRowDriver(s, ss, d, ds, w, h, 1, [](const uint8_t* src, uint8_t* dst, int32_t width) {
    // Pixels are handled in pairs sharing one U and one V; width 5 gives an even count of 4.
    const int32_t even = width & ~1;
    for (int32_t x = 0; x < even; x += 2) {
      // Source pairs are four bytes U, Y, V, Y; each output pixel takes three bytes.
      const uint8_t* p = src + static_cast<ptrdiff_t>(x) * 2;
      uint8_t* o = dst + static_cast<ptrdiff_t>(x) * 3;
      // The first pixel takes p[1] as Y and the second takes p[3], both with U p[0] and V p[2].
      UyvyPixelRef(p[1], p[0], p[2], o);
      UyvyPixelRef(p[3], p[0], p[2], o + 3);
    }
    if (width & 1) {
      const uint8_t* p = src + static_cast<ptrdiff_t>(even) * 2;
      // The lone last pixel has only U and Y, so V comes from p[-2], the V byte of the previous
      // pair; with width 3, p is src+4 and V is src[2]. A width of 1 has no previous pair and
      // reuses p[0].
      const int32_t v = width == 1 ? p[0] : p[-2];
      UyvyPixelRef(p[1], p[0], v, dst + static_cast<ptrdiff_t>(even) * 3);
    }
  });
}

}  // namespace imagelib::level_generic
