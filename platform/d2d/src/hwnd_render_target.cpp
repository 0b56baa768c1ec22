/*
 * Renders in software into a width-times-height vector of 0xAARRGGBB pixels that starts opaque
 * black. At EndDraw it hands a copy to the process-wide store and then to the window. Clear fills
 * the buffer, DrawBitmap samples a CBitmap through the inverse of the current transform, and
 * Resize reallocates the buffer. EndDraw succeeds only after a BeginDraw, while Clear and
 * DrawBitmap work whether or not BeginDraw was called. The alpha byte of every stored pixel is
 * forced to 0xFF.
 */
#include "hwnd_render_target.h"

#include <algorithm>
#include <cmath>

#include <win32/window_backend.h>

#include "bitmap.h"
#include "memory_surface.h"

namespace d2d {
namespace {

// Returns the byte at the given bit offset; a shift of 16 gives red in 0xAARRGGBB.
uint8_t Channel(uint32_t pixel, int shift) {
  return static_cast<uint8_t>(pixel >> shift);
}

// Clamps to 0..1, then rounds to nearest: 0.5 gives 127.5 + 0.5, which truncates to 128.
uint8_t ToByte(float v) {
  return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// Bilinear sample with texel centres at +0.5, clamped to the source rectangle's edge texels.
uint32_t SampleLinear(const CBitmap& bitmap, float sx, float sy, const D2D1_RECT_U& src) {
  // Subtracting 0.5 makes a coordinate at a texel centre land exactly on that texel: sx = 1.5
  // gives fx = 1 and zero weight on the neighbour.
  const float fx = std::clamp(sx - 0.5f, float(src.left), float(src.right - 1));
  const float fy = std::clamp(sy - 0.5f, float(src.top), float(src.bottom - 1));
  const UINT32 x0 = static_cast<UINT32>(fx), y0 = static_cast<UINT32>(fy);
  // At the right or bottom edge both taps fall on the same texel, so no read passes the source
  // rectangle.
  const UINT32 x1 = std::min(x0 + 1, src.right - 1), y1 = std::min(y0 + 1, src.bottom - 1);
  const float ax = fx - x0, ay = fy - y0;
  const uint32_t p00 = bitmap.Pixel(x0, y0), p10 = bitmap.Pixel(x1, y0), p01 = bitmap.Pixel(x0, y1),
                 p11 = bitmap.Pixel(x1, y1);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const float top = Channel(p00, shift) * (1 - ax) + Channel(p10, shift) * ax;
    const float bottom = Channel(p01, shift) * (1 - ax) + Channel(p11, shift) * ax;
    // The weights sum to 1, so the blended channel stays within 0..255 before the cast.
    out |= static_cast<uint32_t>(static_cast<uint8_t>(top * (1 - ay) + bottom * ay + 0.5f)) << shift;
  }
  return out;
}

uint32_t SampleNearest(const CBitmap& bitmap, float sx, float sy, const D2D1_RECT_U& src) {
  // Floors first, then clamps: sx = 1.99 picks texel 1, and anything past the right edge picks the
  // last texel.
  const UINT32 x = static_cast<UINT32>(std::clamp(std::floor(sx), float(src.left), float(src.right - 1)));
  const UINT32 y = static_cast<UINT32>(std::clamp(std::floor(sy), float(src.top), float(src.bottom - 1)));
  return bitmap.Pixel(x, y);
}

}  // namespace

CHwndRenderTarget::CHwndRenderTarget(ID2D1Factory* factory, const D2D1_RENDER_TARGET_PROPERTIES& props,
                                     const D2D1_HWND_RENDER_TARGET_PROPERTIES& hwnd_props)
    : factory_(factory),
      props_(props),
      window_(hwnd_props.hwnd),
      size_(hwnd_props.pixelSize),
      pixels_(static_cast<size_t>(size_.width) * size_.height, 0xFF000000u) {
  factory_->AddRef();
}

CHwndRenderTarget::~CHwndRenderTarget() {
  factory_->Release();
}

void CHwndRenderTarget::GetFactory(ID2D1Factory** factory) const {
  if (!factory) return;
  *factory = factory_;
  factory_->AddRef();
}

HRESULT CHwndRenderTarget::CreateBitmap(D2D1_SIZE_U size, const void* srcData, UINT32 pitch,
                                        const D2D1_BITMAP_PROPERTIES* props, ID2D1Bitmap** bitmap) {
  // A null out pointer reports E_INVALIDARG here, where the factory reports E_POINTER.
  if (!bitmap || !props) return E_INVALIDARG;
  *bitmap = nullptr;
  const auto& format = props->pixelFormat;
  // Unlike the render target, a bitmap must name a format; both the alpha and the X variant of
  // BGRA are taken.
  if ((format.format != DXGI_FORMAT_B8G8R8A8_UNORM && format.format != DXGI_FORMAT_B8G8R8X8_UNORM) ||
      format.alphaMode == D2D1_ALPHA_MODE_STRAIGHT)
    return D2DERR_UNSUPPORTED_PIXEL_FORMAT;
  // Zero sizes are refused here, although Resize accepts them.
  if (size.width == 0 || size.height == 0 || size.width > 16384 || size.height > 16384) return E_INVALIDARG;
  if (TakeFault(&Faults::create_bitmap)) return E_OUTOFMEMORY;
  auto* created = new CBitmap(factory_, size, *props);
  if (srcData) {
    // Copies the whole bitmap, so pitch must cover at least one row whenever the height is above
    // 1.
    const HRESULT hr = created->CopyFromMemory(nullptr, srcData, pitch);
    if (FAILED(hr)) {
      // Drops the single starting reference, which deletes the half-made bitmap.
      created->Release();
      return hr;
    }
  }
  *bitmap = created;
  return S_OK;
}

void CHwndRenderTarget::DrawBitmap(ID2D1Bitmap* bitmap, const D2D1_RECT_F* destinationRectangle,
                                   FLOAT opacity, D2D1_BITMAP_INTERPOLATION_MODE interpolationMode,
                                   const D2D1_RECT_F* sourceRectangle) {
  if (!bitmap) return;
  // Only bitmaps made by a render target of this library are drawable.
  const auto& source = *static_cast<const CBitmap*>(bitmap);
  const D2D1_SIZE_U bs = source.GetPixelSize();
  // The default destination is in device-independent units, while the default source is in pixels;
  // they differ when the bitmap's DPI is not 96.
  const D2D1_SIZE_F bsize = source.GetSize();
  const D2D1_RECT_F dst =
      destinationRectangle ? *destinationRectangle : D2D1_RECT_F{0, 0, bsize.width, bsize.height};
  D2D1_RECT_F src = sourceRectangle ? *sourceRectangle : D2D1_RECT_F{0, 0, float(bs.width), float(bs.height)};
  // The source rectangle is clipped to the bitmap, so out-of-range source coordinates cannot reach
  // Pixel.
  src.left = std::clamp(src.left, 0.0f, float(bs.width));
  src.right = std::clamp(src.right, 0.0f, float(bs.width));
  src.top = std::clamp(src.top, 0.0f, float(bs.height));
  src.bottom = std::clamp(src.bottom, 0.0f, float(bs.height));
  // Floors the left and top edges and ceils the right and bottom edges, so a source of 0.5..2.5
  // may sample texels 0 through 2.
  const D2D1_RECT_U clamp{static_cast<UINT32>(src.left), static_cast<UINT32>(src.top),
                          static_cast<UINT32>(std::ceil(src.right)),
                          static_cast<UINT32>(std::ceil(src.bottom))};
  // An empty destination or source draws nothing.
  if (dst.right <= dst.left || dst.bottom <= dst.top || clamp.right <= clamp.left ||
      clamp.bottom <= clamp.top)
    return;
  D2D1_MATRIX_3X2_F inverse = transform_;
  // A transform that cannot be inverted draws nothing.
  if (!D2D1InvertMatrix(&inverse)) return;
  const float alpha = std::clamp(opacity, 0.0f, 1.0f);
  // Source units per destination unit: a 2-texel source drawn 4 wide gives kx = 0.5.
  const float kx = (src.right - src.left) / (dst.right - dst.left);
  const float ky = (src.bottom - src.top) / (dst.bottom - dst.top);
  // Every target pixel is visited, however small the destination, so the cost follows the target
  // size.
  for (UINT32 y = 0; y < size_.height; ++y) {
    for (UINT32 x = 0; x < size_.width; ++x) {
      // Each target pixel takes the colour at its centre, mapped back into the destination.
      const float qx = x + 0.5f, qy = y + 0.5f;
      // Row-vector convention: the point times the inverse matrix, with _31 and _32 as the
      // translation.
      const float px = qx * inverse._11 + qy * inverse._21 + inverse._31;
      const float py = qx * inverse._12 + qy * inverse._22 + inverse._32;
      // Half-open test, so two destinations that share an edge do not both paint the pixels on it.
      if (px < dst.left || px >= dst.right || py < dst.top || py >= dst.bottom) continue;
      const float sx = src.left + (px - dst.left) * kx, sy = src.top + (py - dst.top) * ky;
      // Any mode other than nearest neighbour samples linearly.
      uint32_t colour = interpolationMode == D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR
                            ? SampleNearest(source, sx, sy, clamp)
                            : SampleLinear(source, sx, sy, clamp);
      uint32_t& out = pixels_[static_cast<size_t>(y) * size_.width + x];
      // Only the three colour channels are blended: with opacity 0.5, a source 200 over a target
      // 100 gives 150.
      if (alpha < 1.0f) {
        uint32_t blended = 0;
        for (int shift = 0; shift < 24; shift += 8)
          blended |= static_cast<uint32_t>(ToByte(
                         (Channel(colour, shift) * alpha + Channel(out, shift) * (1 - alpha)) / 255.0f))
                     << shift;
        colour = blended;
      }
      out = colour | 0xFF000000u;  // the window shows no alpha
    }
  }
}

// A null transform leaves the current one in place.
void CHwndRenderTarget::SetTransform(const D2D1_MATRIX_3X2_F* transform) {
  if (transform) transform_ = *transform;
}

void CHwndRenderTarget::GetTransform(D2D1_MATRIX_3X2_F* transform) const {
  if (transform) *transform = transform_;
}

void CHwndRenderTarget::Clear(const D2D1_COLOR_F* clearColor) {
  // A null colour clears to black; the colour's alpha is never used.
  const D2D1_COLOR_F c = clearColor ? *clearColor : D2D1_COLOR_F{0, 0, 0, 0};
  // For example, ColorF(0, 0, 1) gives 0xFF0000FF.
  const uint32_t value =
      0xFF000000u | (uint32_t{ToByte(c.r)} << 16) | (uint32_t{ToByte(c.g)} << 8) | ToByte(c.b);
  std::fill(pixels_.begin(), pixels_.end(), value);
}

void CHwndRenderTarget::BeginDraw() {
  // Calling BeginDraw again while drawing is not an error.
  drawing_ = true;
}

HRESULT CHwndRenderTarget::EndDraw(D2D1_TAG* tag1, D2D1_TAG* tag2) {
  if (tag1) *tag1 = 0;
  if (tag2) *tag2 = 0;
  // Tags are zeroed even on failure.
  if (!drawing_) return D2DERR_WRONG_STATE;
  // The flag is cleared before the checks that can fail, so a failed EndDraw still needs a new
  // BeginDraw.
  drawing_ = false;
  // A window that went away is a target that must be made again.
  if (TakeFault(&Faults::lose_device) || !win32::IsTopLevelWindow(window_)) return D2DERR_RECREATE_TARGET;
  // The store is updated first, so ReadPresentedFrame sees the frame even for an empty target.
  Present(window_, static_cast<int>(size_.width), static_cast<int>(size_.height), pixels_);
  // On a display the window shows it too; in memory only the store above does.
  if (size_.width > 0 && size_.height > 0)
    win32::PresentPixels(window_, static_cast<int>(size_.width), static_cast<int>(size_.height),
                         pixels_.data(), static_cast<size_t>(size_.width) * 4);
  return S_OK;
}

D2D1_SIZE_F CHwndRenderTarget::GetSize() const {
  // Only dpiX is read, for both axes; 8 pixels at 192 DPI report 4.
  const float dpi = props_.dpiX > 0 ? props_.dpiX : 96.0f;
  return {size_.width * 96.0f / dpi, size_.height * 96.0f / dpi};
}

D2D1_WINDOW_STATE CHwndRenderTarget::CheckWindowState() {
  // The state comes only from the injected occluded setting, not from the window.
  return Occluded() ? D2D1_WINDOW_STATE_OCCLUDED : D2D1_WINDOW_STATE_NONE;
}

// Resize drops the drawn content, refills with opaque black and accepts a zero size; it does not
// check whether drawing is under way.
HRESULT CHwndRenderTarget::Resize(const D2D1_SIZE_U* pixelSize) {
  if (!pixelSize) return E_INVALIDARG;
  if (pixelSize->width > 16384 || pixelSize->height > 16384) return E_INVALIDARG;
  size_ = *pixelSize;
  pixels_.assign(static_cast<size_t>(size_.width) * size_.height, 0xFF000000u);
  return S_OK;
}

}  // namespace d2d
