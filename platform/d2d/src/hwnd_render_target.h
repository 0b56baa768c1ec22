// A render target that draws into a pixel buffer of the window's size and presents it to the
// window at EndDraw.
#pragma once

#include <vector>

#include "ref_counted.h"

namespace d2d {

// QueryInterface answers ID2D1HwndRenderTarget, ID2D1RenderTarget, ID2D1Resource and IUnknown, all
// with the same pointer.
class CHwndRenderTarget final : public RefCounted<ID2D1HwndRenderTarget, ID2D1RenderTarget, ID2D1Resource> {
 public:
  // Made by CFactory after it has checked the arguments; takes a reference on the factory.
  CHwndRenderTarget(ID2D1Factory* factory, const D2D1_RENDER_TARGET_PROPERTIES& props,
                    const D2D1_HWND_RENDER_TARGET_PROPERTIES& hwnd_props);

  STDMETHODIMP_(void) GetFactory(ID2D1Factory** factory) const override;
  using ID2D1HwndRenderTarget::Resize;
  using ID2D1RenderTarget::Clear;
  using ID2D1RenderTarget::CreateBitmap;
  using ID2D1RenderTarget::DrawBitmap;
  using ID2D1RenderTarget::EndDraw;
  using ID2D1RenderTarget::SetTransform;
  STDMETHODIMP CreateBitmap(D2D1_SIZE_U size, const void* srcData, UINT32 pitch,
                            const D2D1_BITMAP_PROPERTIES* props, ID2D1Bitmap** bitmap) override;
  STDMETHODIMP_(void)
  DrawBitmap(ID2D1Bitmap* bitmap, const D2D1_RECT_F* destinationRectangle, FLOAT opacity,
             D2D1_BITMAP_INTERPOLATION_MODE interpolationMode, const D2D1_RECT_F* sourceRectangle) override;
  STDMETHODIMP_(void) SetTransform(const D2D1_MATRIX_3X2_F* transform) override;
  STDMETHODIMP_(void) GetTransform(D2D1_MATRIX_3X2_F* transform) const override;
  STDMETHODIMP_(void) Clear(const D2D1_COLOR_F* clearColor) override;
  STDMETHODIMP_(void) BeginDraw() override;
  STDMETHODIMP EndDraw(D2D1_TAG* tag1, D2D1_TAG* tag2) override;
  STDMETHODIMP_(D2D1_PIXEL_FORMAT) GetPixelFormat() const override { return props_.pixelFormat; }
  STDMETHODIMP_(D2D1_SIZE_F) GetSize() const override;
  STDMETHODIMP_(D2D1_SIZE_U) GetPixelSize() const override { return size_; }
  STDMETHODIMP_(D2D1_WINDOW_STATE) CheckWindowState() override;
  STDMETHODIMP Resize(const D2D1_SIZE_U* pixelSize) override;
  STDMETHODIMP_(HWND) GetHwnd() const override { return window_; }

 private:
  // Private, so a target is freed only through Release.
  ~CHwndRenderTarget() override;

  // Owned reference, released in the destructor.
  ID2D1Factory* factory_;
  // Only pixelFormat and dpiX are read.
  D2D1_RENDER_TARGET_PROPERTIES props_;
  HWND window_;
  // pixels_ always holds width times height entries; the constructor and Resize keep the two in
  // step.
  D2D1_SIZE_U size_;
  // Row-major, index y * width + x, with the alpha byte always 0xFF.
  std::vector<uint32_t> pixels_;
  // Identity at start; DrawBitmap maps target pixels back through its inverse.
  D2D1_MATRIX_3X2_F transform_{1, 0, 0, 1, 0, 0};
  // Set by BeginDraw and cleared by EndDraw; only EndDraw reads it.
  bool drawing_ = false;
};

}  // namespace d2d
