/*
 * Implements the factory's working calls and the exported entry point that makes a factory. Both
 * creators clear the out pointer before any check, so on failure the caller holds null. A render
 * target is made only for a top-level window, a B8G8R8A8 or unknown pixel format without straight
 * alpha, and at most 16384 pixels per side.
 */
#include "factory.h"

#include "hwnd_render_target.h"
#include "memory_surface.h"

namespace d2d {

void CFactory::GetDesktopDpi(FLOAT* dpiX, FLOAT* dpiY) {
  // Reports 96 on both axes whatever the display is.
  if (dpiX) *dpiX = 96.0f;
  if (dpiY) *dpiY = 96.0f;
}

HRESULT CFactory::CreateHwndRenderTarget(const D2D1_RENDER_TARGET_PROPERTIES* renderTargetProperties,
                                         const D2D1_HWND_RENDER_TARGET_PROPERTIES* hwndRenderTargetProperties,
                                         ID2D1HwndRenderTarget** hwndRenderTarget) {
  if (!hwndRenderTarget) return E_POINTER;
  *hwndRenderTarget = nullptr;
  if (!renderTargetProperties || !hwndRenderTargetProperties) return E_INVALIDARG;
  if (!win32::IsTopLevelWindow(hwndRenderTargetProperties->hwnd)) return E_INVALIDARG;
  const auto& format = renderTargetProperties->pixelFormat;
  if ((format.format != DXGI_FORMAT_UNKNOWN && format.format != DXGI_FORMAT_B8G8R8A8_UNORM) ||
      format.alphaMode == D2D1_ALPHA_MODE_STRAIGHT)
    return D2DERR_UNSUPPORTED_PIXEL_FORMAT;
  const D2D1_SIZE_U size = hwndRenderTargetProperties->pixelSize;
  if (size.width > 16384 || size.height > 16384) return E_INVALIDARG;
  // The fault is taken only after every argument check, so bad arguments still report
  // E_INVALIDARG.
  if (TakeFault(&Faults::create_target)) return E_OUTOFMEMORY;
  *hwndRenderTarget = new CHwndRenderTarget(this, *renderTargetProperties, *hwndRenderTargetProperties);
  return S_OK;
}

}  // namespace d2d

extern "C" HRESULT WINAPI D2D1CreateFactory(D2D1_FACTORY_TYPE factoryType, REFIID riid,
                                            const D2D1_FACTORY_OPTIONS*, void** ppIFactory) {
  if (!ppIFactory) return E_POINTER;
  *ppIFactory = nullptr;
  // The factory options argument is never read.
  if (factoryType != D2D1_FACTORY_TYPE_SINGLE_THREADED && factoryType != D2D1_FACTORY_TYPE_MULTI_THREADED)
    return E_INVALIDARG;
  if (riid != IID_ID2D1Factory && riid != IID_IUnknown) return E_NOINTERFACE;
  *ppIFactory = static_cast<ID2D1Factory*>(new d2d::CFactory);
  return S_OK;
}
