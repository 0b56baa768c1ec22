/*
 * Keeps a bitmap's pixels as a row-major vector of 32-bit values, width times height, zero-filled
 * at construction, and fills it from caller memory row by row. Sizes in device-independent units
 * are the pixel size scaled by 96 over the DPI. The bitmap holds a reference on its factory from
 * construction until destruction.
 */
#include "bitmap.h"

#include <cstring>

#include "memory_surface.h"

namespace d2d {

CBitmap::CBitmap(ID2D1Factory* factory, D2D1_SIZE_U size, const D2D1_BITMAP_PROPERTIES& props)
    : factory_(factory),
      size_(size),
      props_(props),
      pixels_(static_cast<size_t>(size.width) * size.height, 0) {
  factory_->AddRef();
  // Both axes are reset together, so a DPI of 0 on X with 120 on Y becomes 96 on both, and GetSize
  // never divides by zero.
  if (props_.dpiX <= 0 || props_.dpiY <= 0) props_.dpiX = props_.dpiY = 96.0f;
}

CBitmap::~CBitmap() {
  factory_->Release();
}

void CBitmap::GetFactory(ID2D1Factory** factory) const {
  if (!factory) return;
  *factory = factory_;
  factory_->AddRef();
}

D2D1_SIZE_F CBitmap::GetSize() const {
  // For example, a width of 200 pixels at 192 DPI reports 100.
  return {size_.width * 96.0f / props_.dpiX, size_.height * 96.0f / props_.dpiY};
}

void CBitmap::GetDpi(FLOAT* dpiX, FLOAT* dpiY) const {
  if (dpiX) *dpiX = props_.dpiX;
  if (dpiY) *dpiY = props_.dpiY;
}

HRESULT CBitmap::CopyFromMemory(const D2D1_RECT_U* dstRect, const void* srcData, UINT32 pitch) {
  if (!srcData) return E_INVALIDARG;
  const D2D1_RECT_U r = dstRect ? *dstRect : D2D1_RECT_U{0, 0, size_.width, size_.height};
  if (r.left > r.right || r.top > r.bottom || r.right > size_.width || r.bottom > size_.height)
    return E_INVALIDARG;
  // Four bytes per pixel, so a 3-pixel-wide rectangle copies 12 bytes per row.
  const UINT32 row_bytes = (r.right - r.left) * 4;
  // A pitch of 0 (or one short of a row) would read rows over each other.
  if (r.bottom - r.top > 1 && pitch < row_bytes) return E_INVALIDARG;
  // An armed copy fault fails only after the arguments are checked, so bad arguments still report
  // E_INVALIDARG.
  if (TakeFault(&Faults::copy)) return E_FAIL;
  const bool opaque = props_.pixelFormat.alphaMode == D2D1_ALPHA_MODE_IGNORE;
  const auto* src = static_cast<const uint8_t*>(srcData);
  for (UINT32 y = r.top; y < r.bottom; ++y, src += pitch) {
    uint32_t* dst = &pixels_[static_cast<size_t>(y) * size_.width + r.left];
    std::memcpy(dst, src, row_bytes);
    // Ignore-alpha bitmaps get their top byte set, so Pixel reads these pixels as opaque.
    if (opaque)
      for (UINT32 x = 0; x < r.right - r.left; ++x) dst[x] |= 0xFF000000u;
  }
  return S_OK;
}

}  // namespace d2d
