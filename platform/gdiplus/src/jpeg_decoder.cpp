// JPEG through libjpeg-turbo, straight to B, G, R rows.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h: the message codes.
#include <jerror.h>

#include "picture.h"

namespace gdiplus_impl {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  bool all_rows_read;
};

[[noreturn]] void OnError(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  std::longjmp(errors->jump, 1);
}

void OnMessage(j_common_ptr /*info*/) {}  // warnings are not printed

// Data that ends before the last scanline would come out as a grey picture of whatever size the
// header claims: a few hundred bytes could stand for hundreds of megabytes of nothing. Refused.
// Other warnings (a stray marker, a bad restart) keep the picture.
void OnEmit(j_common_ptr info, int level) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  const int code = errors->base.msg_code;
  // The data ends at the end of the input, or at a marker (EOI, say) inside the entropy data.
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) && !errors->all_rows_read) {
    std::longjmp(errors->jump, 1);
  }
}

void Prepare(jpeg_decompress_struct* info, ErrorManager* errors) {
  info->err = jpeg_std_error(&errors->base);
  errors->base.error_exit = OnError;
  errors->base.output_message = OnMessage;
  errors->base.emit_message = OnEmit;
  errors->all_rows_read = false;
}

// Kept free of objects with destructors: the error path leaves through longjmp.
bool ReadHeader(const BYTE* data, size_t size, UINT* width, UINT* height) {
  jpeg_decompress_struct info;
  ErrorManager errors;
  Prepare(&info, &errors);
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  *width = info.image_width;
  *height = info.image_height;
  jpeg_destroy_decompress(&info);
  return true;
}

// Rows go to target + y * stride (a negative stride writes bottom-up); the picture must be
// width x height, as its header said when the target was sized.
bool DecodeRows(const BYTE* data, size_t size, UINT width, UINT height, BYTE* target, INT stride) {
  jpeg_decompress_struct info;
  ErrorManager errors;
  Prepare(&info, &errors);
  JSAMPROW row = nullptr;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  if (info.output_width != width || info.output_height != height) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // The CMYK row lives in libjpeg's pool, which the error path frees too.
  JSAMPARRAY scratch = cmyk ? (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                        info.output_width * 4, 1)
                            : nullptr;
  while (info.output_scanline < info.output_height) {
    BYTE* out = target + static_cast<ptrdiff_t>(info.output_scanline) * stride;
    row = cmyk ? scratch[0] : out;
    if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
    const size_t used = static_cast<size_t>(width) * 3;
    const size_t pitch = static_cast<size_t>(stride < 0 ? -static_cast<long long>(stride) : stride);
    if (pitch > used) std::memset(out + used, 0, pitch - used);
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
  if (info.output_scanline < info.output_height) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  errors.all_rows_read = true;
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

Gdiplus::Status ReadJpegSize(const BYTE* data, size_t size, UINT* width, UINT* height) {
  if (!data || size == 0 || size > 0xFFFFFFFFu) return Gdiplus::UnknownImageFormat;
  if (!ReadHeader(data, size, width, height)) return Gdiplus::UnknownImageFormat;
  if (*width == 0 || *height == 0) return Gdiplus::UnknownImageFormat;
  return Gdiplus::Ok;
}

Gdiplus::Status DecodeJpegInto(const BYTE* data, size_t size, UINT width, UINT height, BYTE* target,
                               INT stride) {
  if (!data || size == 0 || size > 0xFFFFFFFFu || !target) return Gdiplus::InvalidParameter;
  return DecodeRows(data, size, width, height, target, stride) ? Gdiplus::Ok : Gdiplus::UnknownImageFormat;
}

Gdiplus::Status DecodeJpeg(const BYTE* data, size_t size, Picture* picture, unsigned long long max_pixels) {
  UINT width = 0, height = 0;
  Gdiplus::Status status = ReadJpegSize(data, size, &width, &height);
  if (status != Gdiplus::Ok) return status;
  // Sized from the header, before anything is allocated for the pixels.
  if (static_cast<unsigned long long>(width) * height > max_pixels) return Gdiplus::ValueOverflow;
  const INT stride = AlignedStride(width, 24);
  if (stride == 0) return Gdiplus::ValueOverflow;
  PixelBuffer pixels(static_cast<size_t>(stride) * height);
  status = DecodeJpegInto(data, size, width, height, pixels.data(), stride);
  if (status != Gdiplus::Ok) return status;
  picture->width = width;
  picture->height = height;
  picture->format = Gdiplus::PixelFormat24bppRGB;
  picture->stride = stride;
  picture->pixels = std::move(pixels);
  return Gdiplus::Ok;
}

}  // namespace gdiplus_impl
