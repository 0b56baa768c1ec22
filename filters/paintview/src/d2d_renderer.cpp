/*
 * Draws 32-bit frames into a window through one Direct2D render target and one bitmap of the
 * frame's size, both guarded by `mutex_`. SetVideoFormat must run first: it stores the size and
 * row order and builds the target and bitmap. DrawFrame copies a frame into the bitmap and draws
 * it, and Redraw draws the stored bitmap again. Every setter rebuilds the view transform held by
 * the target, and Draw rebuilds it when the client size changes.
 */
#include "d2d_renderer.h"

#include <cmath>
#include <cstdlib>

namespace paintview {
namespace {

// Shrinks the rectangle to the bitmap's aspect ratio, centred.
void LetterboxRect(float w, float h, D2D1_RECT_F& rect) {
  // `needed` is the height the picture takes at the full rectangle width. For a 640x480 bitmap in
  // an 800x800 rectangle, `needed` is 600, so 100 comes off the top and 100 off the bottom.
  const float a = w / h;
  const float width = rect.right - rect.left, height = rect.bottom - rect.top;
  const float needed = width / a;
  if (height >= needed) {
    const float d = std::fabs(needed - height) / 2;
    rect.top += d;
    rect.bottom -= d;
  } else {
    // The height is too small, so the picture fills it and `height * a` is its width; half the
    // spare width comes off each side.
    const float d = std::fabs(height * a - width) / 2;
    rect.left += d;
    rect.right -= d;
  }
}

D2D1::Matrix3x2F ScaleAbout(float sx, float sy, D2D1_POINT_2F c) {
  return D2D1::Matrix3x2F::Scale(D2D1::SizeF(sx, sy), c);
}

template <class F>
HRESULT TwoTries(F&& f) {
  const HRESULT hr = f();
  return FAILED(hr) ? f() : hr;
}

}  // namespace

CD2DRenderer::CD2DRenderer() {
  // When this fails, `factory_` stays null and CreateTargetResources returns E_OUTOFMEMORY on
  // every call.
  D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, IID_ID2D1Factory, nullptr,
                    reinterpret_cast<void**>(factory_.ReleaseAndGetAddressOf()));
}

CD2DRenderer::~CD2DRenderer() {
  ReleaseTargetResources();
  factory_.Reset();
}

HRESULT CD2DRenderer::SetVideoFormat(HWND window, const BITMAPINFOHEADER& header, bool bottom_up) {
  if (header.biWidth <= 0 || header.biHeight == 0) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  header_ = header;
  header_.biHeight = std::abs(header.biHeight);
  window_ = window;
  bottom_up_ = bottom_up;
  // Converted frames are packed B, G, R, X rows, so the source pitch is width x 4 bytes.
  pitch_ = static_cast<UINT32>(header_.biWidth) * 4;
  // The bitmap is rebuilt for the new size, so Redraw has nothing to show until the next
  // DrawFrame.
  has_frame_ = false;
  ReleaseTargetResources();
  return CreateTargetResources();
}

HRESULT CD2DRenderer::CreateTargetOnce() {
  RECT rc{};
  GetClientRect(window_, &rc);
  const auto props = D2D1::RenderTargetProperties(
      D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE));
  const auto hwnd_props = D2D1::HwndRenderTargetProperties(
      window_, D2D1::SizeU(static_cast<UINT32>(rc.right - rc.left), static_cast<UINT32>(rc.bottom - rc.top)),
      D2D1_PRESENT_OPTIONS_IMMEDIATELY);
  return factory_->CreateHwndRenderTarget(props, hwnd_props, target_.ReleaseAndGetAddressOf());
}

HRESULT CD2DRenderer::CreateTargetResources() {
  if (!factory_) return E_OUTOFMEMORY;
  HRESULT hr = TwoTries([&] { return CreateTargetOnce(); });
  if (FAILED(hr)) return hr;
  // The transform is state of the target, so a new target needs it set again, including values
  // stored while there was no target.
  UpdateTransform();
  float dpi_x = 96.0f, dpi_y = 96.0f;
  factory_->GetDesktopDpi(&dpi_x, &dpi_y);
  const auto props = D2D1::BitmapProperties(
      D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE), dpi_x, dpi_y);
  return target_->CreateBitmap(
      D2D1::SizeU(static_cast<UINT32>(header_.biWidth), static_cast<UINT32>(header_.biHeight)), nullptr, 0,
      props, bitmap_.ReleaseAndGetAddressOf());
}

void CD2DRenderer::ReleaseTargetResources() {
  bitmap_.Reset();
  target_.Reset();
}

HRESULT CD2DRenderer::DrawFrame(const BYTE* data) {
  if (!data) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (!window_ || pitch_ == 0) return S_OK;  // no window: nothing to draw into
  // Resources are missing after Draw released them on D2DERR_RECREATE_TARGET; they are rebuilt
  // here, and each CreateTargetResources call tries the target twice itself.
  if (!bitmap_ || !target_) {
    const HRESULT hr = TwoTries([&] { return CreateTargetResources(); });
    if (FAILED(hr)) return hr;
  }
  const HRESULT hr = TwoTries([&] { return bitmap_->CopyFromMemory(nullptr, data, pitch_); });
  if (FAILED(hr)) return hr;
  has_frame_ = true;
  Draw();
  return S_OK;
}

HRESULT CD2DRenderer::Redraw() {
  std::lock_guard lock(mutex_);
  if (!window_ || !has_frame_ || !bitmap_ || !target_) return S_FALSE;
  Draw();
  return S_OK;
}

void CD2DRenderer::Draw() {
  // An occluded window is skipped; the frame stays in the bitmap for a later Redraw.
  if (target_->CheckWindowState() == D2D1_WINDOW_STATE_OCCLUDED) return;

  RECT rc{};
  GetClientRect(window_, &rc);
  const D2D1_SIZE_U client = D2D1::SizeU(static_cast<UINT32>(rc.right), static_cast<UINT32>(rc.bottom));
  const D2D1_SIZE_U current = target_->GetPixelSize();
  // The transform uses the client size, so a resized target needs it rebuilt before drawing.
  if (client.width != current.width || client.height != current.height) {
    target_->Resize(client);
    UpdateTransform();
  }
  D2D1_RECT_F destination = D2D1::RectF(0, 0, static_cast<float>(rc.right), static_cast<float>(rc.bottom));
  if (stretch_mode_ == 0) {
    const D2D1_SIZE_F size = bitmap_->GetSize();
    LetterboxRect(size.width, size.height, destination);
  }
  target_->BeginDraw();
  target_->Clear(background_);
  target_->DrawBitmap(bitmap_.Get(), destination, 1.0f, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR, nullptr);
  // Until the next DrawFrame rebuilds the resources, Redraw returns S_FALSE.
  if (target_->EndDraw() == D2DERR_RECREATE_TARGET) ReleaseTargetResources();
}

void CD2DRenderer::UpdateTransform() {
  if (!window_ || !target_) return;
  RECT rc{};
  GetClientRect(window_, &rc);
  const int cw = rc.right - rc.left, ch = rc.bottom - rc.top;
  // A zero-sized client leaves the previous transform in place.
  if (cw <= 0 || ch <= 0) return;
  const float fcw = static_cast<float>(cw), fch = static_cast<float>(ch);
  // The exact centre, where the letterboxed picture's centre is: a centre rounded down on an odd
  // size puts a quarter turn half a pixel one way and a three-quarter turn half a pixel the other.
  const D2D1_POINT_2F c = D2D1::Point2F(fcw / 2, fch / 2);
  D2D1::Matrix3x2F m;

  // A half turn is a flip in both directions: upside down and mirrored.
  effective_vertical_flip_ = bottom_up_;
  bool mirror = horizontal_mirror_;
  if (rotation_ == 180) {
    effective_vertical_flip_ = !effective_vertical_flip_;
    mirror = !mirror;
  }
  if (vertical_flip_) effective_vertical_flip_ = !effective_vertical_flip_;
  // Maps x to `fcw - x`; the flip below maps y to `fch - y`.
  if (mirror) m = D2D1::Matrix3x2F(-1, 0, 0, 1, fcw, 0);
  if (effective_vertical_flip_) m = m * D2D1::Matrix3x2F(1, 0, 0, -1, 0, fch);

  if (rotation_ == 90 || rotation_ == 270) {
    const float w = static_cast<float>(header_.biWidth), h = static_cast<float>(header_.biHeight);
    // Direct2D applies the left matrix of a product first, so rotation comes before these scales.
    const float s = h / w;
    m = m * D2D1::Matrix3x2F::Rotation(static_cast<float>(rotation_), c);
    m = m * ScaleAbout(s, s, c);
    const float r = w / h;
    if (stretch_mode_ == 0) {
      float k;
      if (r <= 1) {
        // For a 640x480 frame in an 800x600 client, k is 1. The letterboxed 800x600 destination
        // turns into a 600x800 one, and the scale of 0.75 makes it 450x600, which fits the height.
        k = fcw >= fch / r ? 1 : (fch > fcw / r ? r * r : fcw / (fch / r));
      } else {
        k = fch < fcw / r ? 1 : (fcw <= fch / r ? r * r : r / (fcw / fch));
      }
      m = m * ScaleAbout(k, k, c);
    } else {
      // For the same frame and client, the rotated 600x800 destination is scaled by 1.333 x 0.75
      // in all, which gives 800x600 and fills the client.
      m = m * ScaleAbout((fcw / fch) * r, r / (fcw / fch), c);
    }
  }
  if (zoom_ > 1.01f) {
    m = m * ScaleAbout(zoom_, zoom_, c);
    if (pan_x_ != 0 || pan_y_ != 0)
      m = m * D2D1::Matrix3x2F::Translation(static_cast<float>(pan_x_), static_cast<float>(pan_y_));
  }
  target_->SetTransform(m);
}

void CD2DRenderer::SetStretchMode(int mode) {
  std::lock_guard lock(mutex_);
  stretch_mode_ = mode;
  UpdateTransform();
}

int CD2DRenderer::GetStretchMode() const {
  std::lock_guard lock(mutex_);
  return stretch_mode_;
}

void CD2DRenderer::SetRotation(int degrees) {
  std::lock_guard lock(mutex_);
  // Any other angle, negative ones included, means no rotation.
  rotation_ = (degrees == 90 || degrees == 180 || degrees == 270) ? degrees : 0;
  UpdateTransform();
}

void CD2DRenderer::SetFlip(bool vertical, bool horizontal) {
  std::lock_guard lock(mutex_);
  vertical_flip_ = vertical;
  horizontal_mirror_ = horizontal;
  UpdateTransform();
}

void CD2DRenderer::SetBackgroundColor(const D2D1_COLOR_F& colour) {
  std::lock_guard lock(mutex_);
  background_ = colour;
  UpdateTransform();
}

void CD2DRenderer::SetZoom(float factor, int pan_x, int pan_y) {
  std::lock_guard lock(mutex_);
  // Every factor is stored, but UpdateTransform applies only factors above 1.01.
  zoom_ = factor;
  pan_x_ = pan_x;
  pan_y_ = pan_y;
  UpdateTransform();
}

}  // namespace paintview
