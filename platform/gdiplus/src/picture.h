// A decoded picture in one of the bitmap formats, rows top-down, and the decoders that make one.
#pragma once

#include <cstddef>
#include <vector>

#include "gdiplus/types.h"
#include "win32/bitmap.h"

namespace gdiplus_impl {

struct Picture {
  UINT width = 0;
  UINT height = 0;
  Gdiplus::PixelFormat format = Gdiplus::PixelFormat24bppRGB;
  INT stride = 0;  // row bytes rounded up to four
  std::vector<BYTE> pixels;
};

// Pictures above this many pixels are refused rather than allocated.
inline constexpr unsigned long long kMaxPixels = 1ull << 28;

// The row bytes of `width` pixels of `bits` each, rounded up to four (0 on overflow).
INT AlignedStride(UINT width, UINT bits);

Gdiplus::Status DecodeJpeg(const BYTE* data, size_t size, Picture* picture);
Gdiplus::Status DecodePng(const BYTE* data, size_t size, Picture* picture);
Gdiplus::Status DecodeBmp(const BYTE* data, size_t size, Picture* picture);
// Chooses the decoder by the file's signature.
Gdiplus::Status DecodePicture(const BYTE* data, size_t size, Picture* picture);

}  // namespace gdiplus_impl
