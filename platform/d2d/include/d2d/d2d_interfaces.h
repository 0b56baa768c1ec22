// The Direct2D interfaces, holding the methods this system draws with.
#pragma once

#include "com/unknown.h"
#include "d2d/d2d_types.h"

DEFINE_GUID(IID_ID2D1Resource, 0x2cd90691, 0x12e2, 0x11dc, 0x9f, 0xed, 0x00, 0x11, 0x43, 0xa0, 0x55, 0xf9);
DEFINE_GUID(IID_ID2D1Image, 0x65019f75, 0x8da2, 0x497c, 0xb3, 0x2c, 0xdf, 0xa3, 0x4e, 0x48, 0xed, 0xe6);
DEFINE_GUID(IID_ID2D1Bitmap, 0xa2296057, 0xea42, 0x4099, 0x98, 0x3b, 0x53, 0x9f, 0xb6, 0x50, 0x54, 0x26);
DEFINE_GUID(IID_ID2D1RenderTarget, 0x2cd90694, 0x12e2, 0x11dc, 0x9f, 0xed, 0x00, 0x11, 0x43, 0xa0, 0x55,
            0xf9);
DEFINE_GUID(IID_ID2D1HwndRenderTarget, 0x2cd90698, 0x12e2, 0x11dc, 0x9f, 0xed, 0x00, 0x11, 0x43, 0xa0, 0x55,
            0xf9);
DEFINE_GUID(IID_ID2D1Factory, 0x06152247, 0x6f50, 0x465a, 0x92, 0x45, 0x11, 0x8b, 0xfd, 0x3b, 0x60, 0x07);

struct ID2D1Factory;

struct ID2D1Resource : IUnknown {
  STDMETHOD_(void, GetFactory)(ID2D1Factory** factory) const PURE;

 protected:
  ~ID2D1Resource() = default;
};

struct ID2D1Image : ID2D1Resource {
 protected:
  ~ID2D1Image() = default;
};

struct ID2D1Bitmap : ID2D1Image {
  STDMETHOD_(D2D1_SIZE_F, GetSize)() const PURE;
  STDMETHOD_(D2D1_SIZE_U, GetPixelSize)() const PURE;
  STDMETHOD_(D2D1_PIXEL_FORMAT, GetPixelFormat)() const PURE;
  STDMETHOD_(void, GetDpi)(FLOAT* dpiX, FLOAT* dpiY) const PURE;
  // dstRect null: the whole bitmap. E_INVALIDARG for a rectangle outside the bitmap.
  STDMETHOD(CopyFromMemory)(const D2D1_RECT_U* dstRect, const void* srcData, UINT32 pitch) PURE;

 protected:
  ~ID2D1Bitmap() = default;
};

struct ID2D1RenderTarget : ID2D1Resource {
  STDMETHOD(CreateBitmap)
  (D2D1_SIZE_U size, const void* srcData, UINT32 pitch, const D2D1_BITMAP_PROPERTIES* bitmapProperties,
   ID2D1Bitmap** bitmap) PURE;
  // Draws the source rectangle of the bitmap (all of it when null) into the destination
  // rectangle (the target's size when null), through the target's transform.
  STDMETHOD_(void, DrawBitmap)
  (ID2D1Bitmap* bitmap, const D2D1_RECT_F* destinationRectangle, FLOAT opacity,
   D2D1_BITMAP_INTERPOLATION_MODE interpolationMode, const D2D1_RECT_F* sourceRectangle) PURE;
  STDMETHOD_(void, SetTransform)(const D2D1_MATRIX_3X2_F* transform) PURE;
  STDMETHOD_(void, GetTransform)(D2D1_MATRIX_3X2_F* transform) const PURE;
  STDMETHOD_(void, Clear)(const D2D1_COLOR_F* clearColor) PURE;
  STDMETHOD_(void, BeginDraw)() PURE;
  // Presents what was drawn since BeginDraw; D2DERR_WRONG_STATE without BeginDraw.
  STDMETHOD(EndDraw)(D2D1_TAG* tag1, D2D1_TAG* tag2) PURE;
  STDMETHOD_(D2D1_PIXEL_FORMAT, GetPixelFormat)() const PURE;
  STDMETHOD_(D2D1_SIZE_F, GetSize)() const PURE;
  STDMETHOD_(D2D1_SIZE_U, GetPixelSize)() const PURE;

  // The C++ conveniences of the real headers.
  HRESULT CreateBitmap(D2D1_SIZE_U size, const void* srcData, UINT32 pitch,
                       const D2D1_BITMAP_PROPERTIES& props, ID2D1Bitmap** bitmap) {
    return CreateBitmap(size, srcData, pitch, &props, bitmap);
  }
  void DrawBitmap(ID2D1Bitmap* bitmap, const D2D1_RECT_F& destinationRectangle, FLOAT opacity = 1.0f,
                  D2D1_BITMAP_INTERPOLATION_MODE interpolationMode = D2D1_BITMAP_INTERPOLATION_MODE_LINEAR,
                  const D2D1_RECT_F* sourceRectangle = nullptr) {
    DrawBitmap(bitmap, &destinationRectangle, opacity, interpolationMode, sourceRectangle);
  }
  void SetTransform(const D2D1_MATRIX_3X2_F& transform) { SetTransform(&transform); }
  void Clear(const D2D1_COLOR_F& clearColor) { Clear(&clearColor); }
  HRESULT EndDraw() { return EndDraw(nullptr, nullptr); }

 protected:
  ~ID2D1RenderTarget() = default;
};

struct ID2D1HwndRenderTarget : ID2D1RenderTarget {
  STDMETHOD_(D2D1_WINDOW_STATE, CheckWindowState)() PURE;
  // The next presentation shows a target of this size.
  STDMETHOD(Resize)(const D2D1_SIZE_U* pixelSize) PURE;
  STDMETHOD_(HWND, GetHwnd)() const PURE;

  HRESULT Resize(const D2D1_SIZE_U& pixelSize) { return Resize(&pixelSize); }

 protected:
  ~ID2D1HwndRenderTarget() = default;
};

struct ID2D1Factory : IUnknown {
  STDMETHOD(ReloadSystemMetrics)() PURE;
  STDMETHOD_(void, GetDesktopDpi)(FLOAT* dpiX, FLOAT* dpiY) PURE;
  // E_INVALIDARG for a window that is not there.
  STDMETHOD(CreateHwndRenderTarget)
  (const D2D1_RENDER_TARGET_PROPERTIES* renderTargetProperties,
   const D2D1_HWND_RENDER_TARGET_PROPERTIES* hwndRenderTargetProperties,
   ID2D1HwndRenderTarget** hwndRenderTarget) PURE;

  HRESULT CreateHwndRenderTarget(const D2D1_RENDER_TARGET_PROPERTIES& renderTargetProperties,
                                 const D2D1_HWND_RENDER_TARGET_PROPERTIES& hwndRenderTargetProperties,
                                 ID2D1HwndRenderTarget** hwndRenderTarget) {
    return CreateHwndRenderTarget(&renderTargetProperties, &hwndRenderTargetProperties, hwndRenderTarget);
  }

 protected:
  ~ID2D1Factory() = default;
};

COM_DECLARE_IID(ID2D1Resource, IID_ID2D1Resource);
COM_DECLARE_IID(ID2D1Image, IID_ID2D1Image);
COM_DECLARE_IID(ID2D1Bitmap, IID_ID2D1Bitmap);
COM_DECLARE_IID(ID2D1RenderTarget, IID_ID2D1RenderTarget);
COM_DECLARE_IID(ID2D1HwndRenderTarget, IID_ID2D1HwndRenderTarget);
COM_DECLARE_IID(ID2D1Factory, IID_ID2D1Factory);

#define D2D_EXPORT __attribute__((visibility("default")))

// E_NOINTERFACE for an IID other than ID2D1Factory's; E_INVALIDARG for an unknown factory type.
extern "C" D2D_EXPORT HRESULT WINAPI D2D1CreateFactory(D2D1_FACTORY_TYPE factoryType, REFIID riid,
                                                       const D2D1_FACTORY_OPTIONS* pFactoryOptions,
                                                       void** ppIFactory);
// angle in degrees, clockwise on the screen (y grows downwards), about center.
extern "C" D2D_EXPORT void WINAPI D2D1MakeRotateMatrix(FLOAT angle, D2D1_POINT_2F center,
                                                       D2D1_MATRIX_3X2_F* matrix);
extern "C" D2D_EXPORT BOOL WINAPI D2D1InvertMatrix(D2D1_MATRIX_3X2_F* matrix);
