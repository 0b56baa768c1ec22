// PNG through libpng's simplified reader: 24-bit B, G, R, or 32-bit with alpha when the file has it.
#include <png.h>

#include "picture.h"

namespace gdiplus_impl {

Gdiplus::Status ReadPngHeader(const BYTE* data, size_t size, UINT* width, UINT* height,
                              Gdiplus::PixelFormat* format) {
  // Reads the chunks up to the first image data; nothing is inflated.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return Gdiplus::UnknownImageFormat;
  *width = image.width;
  *height = image.height;
  *format = (image.format & PNG_FORMAT_FLAG_ALPHA) ? Gdiplus::PixelFormat32bppARGB : Gdiplus::PixelFormat24bppRGB;
  png_image_free(&image);
  // The zero-size check comes after the free, so the png_image is released on every path out.
  if (*width == 0 || *height == 0) return Gdiplus::UnknownImageFormat;
  return Gdiplus::Ok;
}

Gdiplus::Status DecodePng(const BYTE* data, size_t size, Picture* picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return Gdiplus::UnknownImageFormat;
  const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  // Asking for BGR or BGRA makes libpng write bytes in the order that the 24- and 32-bit formats
  // keep them, so no channel swap follows.
  image.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
  const unsigned long long pixels = static_cast<unsigned long long>(image.width) * image.height;
  // Checked before allocating: a zero side would give an empty buffer, and an oversize picture
  // would need an allocation the limit exists to stop.
  if (pixels == 0 || pixels > kMaxPixels) {
    png_image_free(&image);
    return Gdiplus::ValueOverflow;
  }
  picture->width = image.width;
  picture->height = image.height;
  picture->format = alpha ? Gdiplus::PixelFormat32bppARGB : Gdiplus::PixelFormat24bppRGB;
  picture->stride = AlignedStride(image.width, alpha ? 32 : 24);
  // Rows are sized by AlignedStride, and that stride is passed to libpng, so each row lands at its
  // aligned offset. At 24 bits and width 3, that is 9 bytes of pixels in each 12-byte row.
  picture->pixels.assign(static_cast<size_t>(picture->stride) * image.height, 0);
  if (!png_image_finish_read(&image, nullptr, picture->pixels.data(), picture->stride, nullptr)) {
    png_image_free(&image);
    return Gdiplus::UnknownImageFormat;
  }
  return Gdiplus::Ok;
}

}  // namespace gdiplus_impl
