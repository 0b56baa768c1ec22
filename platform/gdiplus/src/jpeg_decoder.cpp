// JPEG through libjpeg-turbo, straight to B, G, R rows.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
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

// The bytes of the whole-picture coefficient buffers libjpeg reserves at jpeg_start_decompress for a
// picture it cannot decode scan by scan (progressive, or components in separate scans): one block
// of 64 two-byte coefficients per 8 x 8 samples of every component, rounded up to whole MCUs. Read
// after jpeg_read_header, before anything of the sort is allocated; 0 for a single-scan picture.
unsigned long long CoefficientBufferBytes(j_decompress_ptr info) {
  if (!jpeg_has_multiple_scans(info)) return 0;
  unsigned long long bytes = 0;
  for (int c = 0; c < info->num_components; ++c) {
    const jpeg_component_info& component = info->comp_info[c];
    const unsigned long long h = static_cast<unsigned long long>(component.h_samp_factor);
    const unsigned long long v = static_cast<unsigned long long>(component.v_samp_factor);
    const unsigned long long columns = (component.width_in_blocks + h - 1) / h * h;
    const unsigned long long rows = (component.height_in_blocks + v - 1) / v * v;
    bytes += columns * rows * sizeof(JBLOCK);
  }
  return bytes;
}

// Room for the tables and row buffers libjpeg holds by the time it reserves the coefficients.
constexpr long kJpegTableSlack = 16l << 20;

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

// Where row y of the picture goes. Either a whole target sized beforehand, or a buffer that grows
// as rows arrive, so that data ending early costs no more than the rows it held.
struct RowSink {
  BYTE* target = nullptr;          // row y at target + y * stride
  INT stride = 0;                  // negative: bottom-up
  PixelBuffer* growing = nullptr;  // instead of target: top-down rows appended here

  // Null when the buffer cannot grow.
  BYTE* row(UINT y, UINT height) noexcept {
    if (!growing) return target + static_cast<ptrdiff_t>(y) * stride;
    const size_t pitch = static_cast<size_t>(stride);
    if (growing->size() < (static_cast<size_t>(y) + 1) * pitch) {
      // Doubling keeps the copies linear in the picture's size.
      const size_t rows = std::min<size_t>(
          height, std::max<size_t>(static_cast<size_t>(y) + 1, 2 * (growing->size() / pitch)));
      try {
        growing->resize(rows * pitch);
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
    return growing->data() + static_cast<size_t>(y) * pitch;
  }
};

// Rows go to the sink; the picture must be width x height, as its header said. A picture whose
// coefficient buffers would pass kMaxJpegWorkingBytes is refused (ValueOverflow) before libjpeg
// reserves them.
Gdiplus::Status DecodeRows(const BYTE* data, size_t size, UINT width, UINT height, RowSink* sink) {
  const INT stride = sink->stride;
  jpeg_decompress_struct info;
  ErrorManager errors;
  Prepare(&info, &errors);
  JSAMPROW row = nullptr;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return Gdiplus::UnknownImageFormat;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  if (CoefficientBufferBytes(&info) > kMaxJpegWorkingBytes) {
    jpeg_destroy_decompress(&info);
    return Gdiplus::ValueOverflow;
  }
  // libjpeg's own bound on what it reserves for the whole picture at once: past it, it fails
  // rather than allocate (it has no backing store to spill to).
  info.mem->max_memory_to_use = static_cast<long>(kMaxJpegWorkingBytes) + kJpegTableSlack;
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  if (info.output_width != width || info.output_height != height) {
    jpeg_destroy_decompress(&info);
    return Gdiplus::UnknownImageFormat;
  }
  // The CMYK row lives in libjpeg's pool, which the error path frees too.
  JSAMPARRAY scratch = cmyk ? (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                        info.output_width * 4, 1)
                            : nullptr;
  while (info.output_scanline < info.output_height) {
    BYTE* out = sink->row(info.output_scanline, height);
    if (!out) break;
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
    return Gdiplus::UnknownImageFormat;
  }
  errors.all_rows_read = true;
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return Gdiplus::Ok;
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
  RowSink sink{target, stride, nullptr};
  return DecodeRows(data, size, width, height, &sink);
}

Gdiplus::Status DecodeJpeg(const BYTE* data, size_t size, Picture* picture, unsigned long long max_pixels) {
  UINT width = 0, height = 0;
  Gdiplus::Status status = ReadJpegSize(data, size, &width, &height);
  if (status != Gdiplus::Ok) return status;
  // Sized from the header, before anything is allocated for the pixels.
  if (static_cast<unsigned long long>(width) * height > max_pixels) return Gdiplus::ValueOverflow;
  const INT stride = AlignedStride(width, 24);
  if (stride == 0) return Gdiplus::ValueOverflow;
  // Grown row by row: a few hundred bytes whose header claims a huge picture end long before it
  // is filled, and are refused without ever holding it.
  PixelBuffer pixels;
  RowSink sink{nullptr, stride, &pixels};
  status = DecodeRows(data, size, width, height, &sink);
  if (status != Gdiplus::Ok) return status;
  picture->width = width;
  picture->height = height;
  picture->format = Gdiplus::PixelFormat24bppRGB;
  picture->stride = stride;
  picture->pixels = std::move(pixels);
  return Gdiplus::Ok;
}

}  // namespace gdiplus_impl
