/*
 * Checks that a media type describes an uncompressed 24- or 32-bit RGB DIB within the size limits,
 * then writes such a frame as an 8-bit RGB PNG through libpng. Rows that run bottom-up are
 * reordered top-down, BGR(A) pixels become RGB, and any alpha is dropped. write_png_frame applies
 * frame_is_picture first, so an unsupported type returns E_INVALIDARG before any file is opened.
 */
#include "png_frame.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace dshow::runtime {
namespace {

const VIDEOINFOHEADER* video_info(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype != MEDIATYPE_Video || mt.formattype != FORMAT_VideoInfo || !mt.pbFormat ||
      mt.cbFormat < sizeof(VIDEOINFOHEADER))
    return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
}

// 0 marks a subtype that cannot be written.
int bytes_per_pixel(const AM_MEDIA_TYPE& mt) {
  if (mt.subtype == MEDIASUBTYPE_RGB24) return 3;
  if (mt.subtype == MEDIASUBTYPE_RGB32 || mt.subtype == MEDIASUBTYPE_ARGB32) return 4;
  return 0;
}

// Frames larger than this are not pictures anyone wants written.
constexpr LONG kMaxSide = 16384;

}  // namespace

bool frame_is_picture(const AM_MEDIA_TYPE& mt) {
  const VIDEOINFOHEADER* vih = video_info(mt);
  if (!vih || !bytes_per_pixel(mt)) return false;
  const BITMAPINFOHEADER& bi = vih->bmiHeader;
  // The header's bit count must agree with the subtype: RGB32 needs 32, RGB24 needs 24. A negative
  // height (a top-down frame) is allowed within the same limit.
  return bi.biWidth > 0 && bi.biWidth <= kMaxSide && bi.biHeight != 0 && std::labs(bi.biHeight) <= kMaxSide &&
         bi.biBitCount == bytes_per_pixel(mt) * 8;
}

HRESULT write_png_frame(const std::string& path, const AM_MEDIA_TYPE& mt, const BYTE* data, LONG length) {
  if (!frame_is_picture(mt)) return E_INVALIDARG;
  const BITMAPINFOHEADER& bi = video_info(mt)->bmiHeader;
  // volatile: read again after libpng's longjmp, which g++ cannot see through.
  const volatile int bpp = bytes_per_pixel(mt);
  const size_t width = static_cast<size_t>(bi.biWidth);
  const size_t height = static_cast<size_t>(std::labs(bi.biHeight));
  // DIB rows are padded to four bytes. For example, width 3 at RGB24 is 9 bytes, rounded up to a
  // stride of 12.
  const size_t stride = ((width * bpp) + 3) & ~size_t{3};
  // A short buffer is rejected before the file is opened, so no empty picture is left behind.
  if (length < 0 || static_cast<size_t>(length) < stride * height) return E_INVALIDARG;

  FILE* file = std::fopen(path.c_str(), "wb");
  // Any failure to open the file is reported as access denied.
  if (!file) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row(width * 3);
  HRESULT hr = S_OK;
  if (!png || !info) {
    hr = E_OUTOFMEMORY;
  } else if (setjmp(png_jmpbuf(png))) {
    hr = E_FAIL;
  } else {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (size_t y = 0; y < height; ++y) {
      // DIB rows run bottom-up unless the height is negative; pixels are B, G, R(, A).
      const size_t source_row = bi.biHeight > 0 ? height - 1 - y : y;
      const BYTE* p = data + source_row * stride;
      for (size_t x = 0; x < width; ++x) {
        row[x * 3 + 0] = p[x * bpp + 2];
        row[x * 3 + 1] = p[x * bpp + 1];
        row[x * 3 + 2] = p[x * bpp + 0];
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  // A failing close can mean buffered data never reached the file, so it turns an otherwise
  // successful write into E_FAIL.
  if (std::fclose(file) != 0 && SUCCEEDED(hr)) hr = E_FAIL;
  return hr;
}

}  // namespace dshow::runtime
