// Draws 32-bit frames into a window with Direct2D through a view transform: the frame's row
// order, mirror and flip, quarter-turn rotation, stretch or letterbox, zoom and pan.
#pragma once

#include <mutex>

#include <d2d1.h>

#include <com/com_ptr.h>

namespace paintview {

class CD2DRenderer {
 public:
  CD2DRenderer();
  ~CD2DRenderer();

  CD2DRenderer(const CD2DRenderer&) = delete;
  CD2DRenderer& operator=(const CD2DRenderer&) = delete;

  // Binds the window and the frame size; a negative height counts by its magnitude, a width or
  // height of 0 is refused (E_INVALIDARG).
  HRESULT SetVideoFormat(HWND window, const BITMAPINFOHEADER& header, bool bottom_up);
  // Copies one frame of biWidth x |biHeight| B, G, R, X pixels and draws it.
  HRESULT DrawFrame(const BYTE* data);
  // Draws the last frame again (after a resize or when the window was uncovered): S_FALSE when
  // there is none to draw.
  HRESULT Redraw();

  // 0 keeps the frame's aspect ratio, anything else stretches to the client area.
  void SetStretchMode(int mode);
  int GetStretchMode() const;
  // 90, 180 and 270 turn the picture clockwise; other values mean no rotation.
  void SetRotation(int degrees);
  void SetFlip(bool vertical, bool horizontal);
  void SetBackgroundColor(const D2D1_COLOR_F& colour);
  // Factors of 1.01 and below mean no zoom and no pan.
  void SetZoom(float factor, int pan_x, int pan_y);

 private:
  HRESULT CreateTargetResources();
  void ReleaseTargetResources();
  void UpdateTransform();
  HRESULT CreateTargetOnce();
  // Clears the target and draws the bitmap through the view transform; caller holds the lock.
  void Draw();

  // Setters run on the application's thread while frames are drawn on the streaming thread.
  mutable std::mutex mutex_;
  com::ComPtr<ID2D1Factory> factory_;
  com::ComPtr<ID2D1HwndRenderTarget> target_;
  com::ComPtr<ID2D1Bitmap> bitmap_;
  UINT32 pitch_ = 0;
  int stretch_mode_ = 0;
  BITMAPINFOHEADER header_{};
  D2D1_COLOR_F background_{0, 0, 0, 1.0f};
  bool bottom_up_ = false;
  bool effective_vertical_flip_ = false;
  bool vertical_flip_ = false;
  bool horizontal_mirror_ = false;
  int rotation_ = 0;
  float zoom_ = 1.0f;
  int pan_x_ = 0;
  int pan_y_ = 0;
  HWND window_ = nullptr;
  bool has_frame_ = false;  // the bitmap holds a frame of the current format
};

}  // namespace paintview
