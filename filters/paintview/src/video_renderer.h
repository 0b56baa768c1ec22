// IVideoRenderer: how an application binds a window to the renderer and tunes its view.
#pragma once

#include <windows.h>

#include <com/unknown.h>

namespace paintview {

// {AD370201-CCB2-42AE-82C5-04D3C53E423C}
DEFINE_GUID(IID_IVideoRenderer, 0xAD370201, 0xCCB2, 0x42AE, 0x82, 0xC5, 0x04, 0xD3, 0xC5, 0x3E, 0x42, 0x3C);
// {1EEDB941-0836-4DC5-9CB9-A2C155AC318E}
DEFINE_GUID(CLSID_D2DVideoRender, 0x1EEDB941, 0x0836, 0x4DC5, 0x9C, 0xB9, 0xA2, 0xC1, 0x55, 0xAC, 0x31, 0x8E);

struct IVideoRenderer : IUnknown {
  // E_INVALIDARG unless the window exists; it is used from the next media type on.
  STDMETHOD(SetVideoWindow)(HWND window) PURE;
  // 0 keeps the frame's aspect ratio (letterbox); any other value stretches to the client area.
  STDMETHOD(SetStretchMode)(int mode) PURE;
  STDMETHOD_(int, GetStretchMode)() PURE;
  // 90, 180 and 270 turn the picture clockwise; other values mean no rotation.
  STDMETHOD(SetRotation)(int degrees) PURE;
  STDMETHOD(SetFlip)(int vertical, int horizontal) PURE;
  STDMETHOD(SetBackgroundColor)(COLORREF colour) PURE;
  // Zoom factor (percent + 100) / 100, a negative percent counting as 0; pan in pixels.
  STDMETHOD(SetZoom)(int percent, int panX, int panY) PURE;

 protected:
  ~IVideoRenderer() = default;
};

}  // namespace paintview

COM_DECLARE_IID(paintview::IVideoRenderer, paintview::IID_IVideoRenderer);
