// A bitmap of 32-bit B, G, R, A pixels held in memory.
#pragma once

#include <vector>

#include "ref_counted.h"

namespace d2d {

class CBitmap final : public RefCounted<ID2D1Bitmap, ID2D1Image, ID2D1Resource> {
 public:
  CBitmap(ID2D1Factory* factory, D2D1_SIZE_U size, const D2D1_BITMAP_PROPERTIES& props);

  STDMETHODIMP_(void) GetFactory(ID2D1Factory** factory) const override;
  STDMETHODIMP_(D2D1_SIZE_F) GetSize() const override;
  STDMETHODIMP_(D2D1_SIZE_U) GetPixelSize() const override { return size_; }
  STDMETHODIMP_(D2D1_PIXEL_FORMAT) GetPixelFormat() const override { return props_.pixelFormat; }
  STDMETHODIMP_(void) GetDpi(FLOAT* dpiX, FLOAT* dpiY) const override;
  STDMETHODIMP CopyFromMemory(const D2D1_RECT_U* dstRect, const void* srcData, UINT32 pitch) override;

  // 0xAARRGGBB; alpha is forced to opaque when the format ignores it.
  uint32_t Pixel(UINT32 x, UINT32 y) const { return pixels_[static_cast<size_t>(y) * size_.width + x]; }

 private:
  ~CBitmap() override;

  ID2D1Factory* factory_;
  D2D1_SIZE_U size_;
  D2D1_BITMAP_PROPERTIES props_;
  std::vector<uint32_t> pixels_;
};

}  // namespace d2d
