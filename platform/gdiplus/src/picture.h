// A decoded picture in one of the bitmap formats, rows top-down, and the decoders that make one.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "gdiplus/types.h"
#include "win32/bitmap.h"

namespace gdiplus_impl {

// Leaves new elements uninitialised unless a value is given: a picture's pages are then touched
// only as its rows are written, so data that ends early does not cost the whole picture.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using PixelBuffer = std::vector<BYTE, DefaultInitAllocator<BYTE>>;

struct Picture {
  UINT width = 0;
  UINT height = 0;
  Gdiplus::PixelFormat format = Gdiplus::PixelFormat24bppRGB;
  INT stride = 0;  // row bytes rounded up to four
  PixelBuffer pixels;
};

// Pictures above this many pixels are refused rather than allocated.
inline constexpr unsigned long long kMaxPixels = 1ull << 28;
// A progressive or multi-scan JPEG is held whole as coefficients (two bytes a sample) until its
// last scan: those buffers may take at most as many bytes as the largest picture has pixels, which
// at the usual 4:2:0 sampling still decodes progressive pictures of about 85 million pixels.
inline constexpr unsigned long long kMaxJpegWorkingBytes = kMaxPixels;

// The row bytes of `width` pixels of `bits` each, rounded up to four (0 on overflow).
INT AlignedStride(UINT width, UINT bits);

// The size a JPEG's header declares, read without decoding anything.
Gdiplus::Status ReadJpegSize(const BYTE* data, size_t size, UINT* width, UINT* height);
// Decodes a JPEG of the given size into B, G, R rows at target + y * stride (negative: bottom-up).
// Data that ends before the last row is refused (UnknownImageFormat).
Gdiplus::Status DecodeJpegInto(const BYTE* data, size_t size, UINT width, UINT height, BYTE* target,
                               INT stride);
// Pictures of more than `max_pixels` are refused (ValueOverflow) before their pixels are allocated.
Gdiplus::Status DecodeJpeg(const BYTE* data, size_t size, Picture* picture,
                           unsigned long long max_pixels = kMaxPixels);
Gdiplus::Status DecodePng(const BYTE* data, size_t size, Picture* picture);
Gdiplus::Status DecodeBmp(const BYTE* data, size_t size, Picture* picture);
// The size and pixel format a PNG's header chunks or a BMP's info header declare, read without
// decoding any pixel.
Gdiplus::Status ReadPngHeader(const BYTE* data, size_t size, UINT* width, UINT* height,
                              Gdiplus::PixelFormat* format);
Gdiplus::Status ReadBmpHeader(const BYTE* data, size_t size, UINT* width, UINT* height,
                              Gdiplus::PixelFormat* format);
// The same for any format DecodePicture takes, chosen by the file's signature.
Gdiplus::Status ReadPictureHeader(const BYTE* data, size_t size, UINT* width, UINT* height,
                                  Gdiplus::PixelFormat* format);
// Chooses the decoder by the file's signature.
Gdiplus::Status DecodePicture(const BYTE* data, size_t size, Picture* picture,
                              unsigned long long max_pixels = kMaxPixels);
bool IsJpeg(const BYTE* data, size_t size);

}  // namespace gdiplus_impl
