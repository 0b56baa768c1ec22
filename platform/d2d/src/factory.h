// The Direct2D factory: makes window render targets.
#pragma once

#include "ref_counted.h"

namespace d2d {

class CFactory final : public RefCounted<ID2D1Factory> {
 public:
  // Has nothing to reload and always succeeds.
  STDMETHODIMP ReloadSystemMetrics() override { return S_OK; }
  STDMETHODIMP_(void) GetDesktopDpi(FLOAT* dpiX, FLOAT* dpiY) override;
  using ID2D1Factory::CreateHwndRenderTarget;
  STDMETHODIMP CreateHwndRenderTarget(const D2D1_RENDER_TARGET_PROPERTIES* renderTargetProperties,
                                      const D2D1_HWND_RENDER_TARGET_PROPERTIES* hwndRenderTargetProperties,
                                      ID2D1HwndRenderTarget** hwndRenderTarget) override;

 private:
  // The private destructor means a factory is freed only through Release.
  ~CFactory() override = default;
};

}  // namespace d2d
