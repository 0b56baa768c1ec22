#include "desktop_capture.h"

#include <framekit.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "desktop_duplicator.h"

namespace deskgrab {
namespace {

// One row of B, G, R, X pixels to B, G, R.
void RowToRgb24Plain(const BYTE* src, BYTE* dst, int width) {
  for (int x = 0; x < width; ++x, src += 4, dst += 3) dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
}

#if defined(__x86_64__)
// Four pixels a step with one byte shuffle. Each store writes 16 bytes of which 12 count, so the
// loop stops while the spare 4 still fall inside the row.
__attribute__((target("ssse3"))) void RowToRgb24Ssse3(const BYTE* src, BYTE* dst, int width) {
  const __m128i pick = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int x = 0;
  for (; x + 6 <= width; x += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + static_cast<size_t>(x) * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<size_t>(x) * 3), _mm_shuffle_epi8(p, pick));
  }
  RowToRgb24Plain(src + static_cast<size_t>(x) * 4, dst + static_cast<size_t>(x) * 3, width - x);
}

void RowToRgb24(const BYTE* src, BYTE* dst, int width) {
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3)
    RowToRgb24Ssse3(src, dst, width);
  else
    RowToRgb24Plain(src, dst, width);
}
#else
void RowToRgb24(const BYTE* src, BYTE* dst, int width) {
  RowToRgb24Plain(src, dst, width);
}
#endif

}  // namespace

void DesktopCapture::Grab(const CaptureSettings& settings, bool initialise) {
  DesktopDuplicator& engine = TheDesktopDuplicator();
  if (initialise) engine.InitializeForDisplay(settings.display_index);
  const RECT bounds = engine.InitBounds();
  if (!initialise && mode_ >= 0 && (engine.Mode() != mode_ || !EqualRect(&bounds, &bounds_)))
    engine.ReleaseDuplication();
  mode_ = engine.Mode();
  bounds_ = bounds;
  const size_t w = static_cast<size_t>(std::max(LONG{0}, bounds.right - bounds.left));
  const size_t h = static_cast<size_t>(std::max(LONG{0}, bounds.bottom - bounds.top));
  // A display test may have pointed the engine elsewhere since the last pass.
  if (desktop_.size() != w * h * 4) desktop_.assign(w * h * 4, 0);
  int width = 0, height = 0;
  if (initialise) engine.GrabFrame(desktop_.data(), desktop_.size(), &width, &height, settings.draw_pointer);
  engine.GrabFrame(desktop_.data(), desktop_.size(), &width, &height, settings.draw_pointer);
  // Trust the reported size only as far as the buffer holds it.
  if (static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)) * 4 >
      desktop_.size())
    width = height = 0;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
}

void DesktopCapture::Build(const RECT& rect, const FrameFormat& format, std::vector<BYTE>* frame) {
  frame->resize(format.Bytes());
  const int rect_w = rect.right - rect.left, rect_h = rect.bottom - rect.top;
  if (width_ <= 0 || height_ <= 0 || rect_w <= 0 || rect_h <= 0 || format.width <= 0 || format.height <= 0) {
    std::fill(frame->begin(), frame->end(), BYTE{0});
    return;
  }

  const BYTE* picture = desktop_.data();
  int picture_w = width_;
  if (rect.left != 0 || rect.top != 0 || rect_w != width_ || rect_h != height_) {
    crop_.resize(static_cast<size_t>(rect_w) * static_cast<size_t>(rect_h) * 4);
    Crop32(desktop_.data(), width_, height_, rect, crop_.data());
    picture = crop_.data();
    picture_w = rect_w;
  }
  // Out of place and row by row: the grab buffer stays top-down for the next pass, and each frame
  // row starts on its own DWORD boundary.
  const int rows = std::min(rect_h, format.height);
  const int cols = std::min(rect_w, format.width);
  const size_t stride = format.Stride();
  // Rows the rectangle does not reach (the picture's bottom rows, first in memory) and the right margin
  // and padding of the others are black.
  std::fill(frame->begin(), frame->begin() + static_cast<std::ptrdiff_t>((format.height - rows) * stride),
            BYTE{0});
  for (int y = 0; y < rows; ++y) {
    const BYTE* src = picture + static_cast<size_t>(y) * static_cast<size_t>(picture_w) * 4;
    BYTE* dst = frame->data() + static_cast<size_t>(format.height - 1 - y) * stride;
    RowToRgb24(src, dst, cols);
    std::memset(dst + static_cast<size_t>(cols) * 3, 0, stride - static_cast<size_t>(cols) * 3);
  }
}

}  // namespace deskgrab
