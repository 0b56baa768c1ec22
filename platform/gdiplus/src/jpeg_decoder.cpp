// JPEG through libjpeg-turbo, straight to B, G, R rows.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "picture.h"

namespace gdiplus_impl {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void OnError(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  std::longjmp(errors->jump, 1);
}

void OnMessage(j_common_ptr /*info*/) {}  // warnings (a truncated file, say) are not printed

// Kept free of objects with destructors: the error path leaves through longjmp.
bool Decode(const BYTE* data, size_t size, Picture* picture, Gdiplus::Status* status) {
  jpeg_decompress_struct info;
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = OnError;
  errors.base.output_message = OnMessage;
  JSAMPROW row = nullptr;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    *status = Gdiplus::UnknownImageFormat;
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  const unsigned long long pixels = static_cast<unsigned long long>(info.output_width) * info.output_height;
  if (pixels == 0 || pixels > kMaxPixels) {
    jpeg_destroy_decompress(&info);
    *status = Gdiplus::ValueOverflow;
    return false;
  }
  picture->width = info.output_width;
  picture->height = info.output_height;
  picture->format = Gdiplus::PixelFormat24bppRGB;
  picture->stride = AlignedStride(picture->width, 24);
  picture->pixels.assign(static_cast<size_t>(picture->stride) * picture->height, 0);
  // The CMYK row lives in libjpeg's pool, which the error path frees too.
  JSAMPARRAY scratch = cmyk ? (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                        info.output_width * 4, 1)
                            : nullptr;
  while (info.output_scanline < info.output_height) {
    BYTE* out = picture->pixels.data() + static_cast<size_t>(info.output_scanline) * picture->stride;
    row = cmyk ? scratch[0] : out;
    if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
    if (cmyk) {
      // Adobe writes CMYK inverted; colour = ink complement times key.
      for (UINT x = 0; x < info.output_width; ++x) {
        const BYTE* p = row + 4 * x;
        const unsigned k = p[3];
        out[3 * x + 0] = static_cast<BYTE>(p[2] * k / 255);
        out[3 * x + 1] = static_cast<BYTE>(p[1] * k / 255);
        out[3 * x + 2] = static_cast<BYTE>(p[0] * k / 255);
      }
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  *status = Gdiplus::Ok;
  return true;
}

}  // namespace

Gdiplus::Status DecodeJpeg(const BYTE* data, size_t size, Picture* picture) {
  Gdiplus::Status status = Gdiplus::UnknownImageFormat;
  Decode(data, size, picture, &status);
  return status;
}

}  // namespace gdiplus_impl
