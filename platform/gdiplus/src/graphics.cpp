// Graphics over a bitmap: DrawImage locks the overlapping rectangles of both bitmaps (the target as
// premultiplied ARGB, the picture as straight ARGB) and blends one over the other.
#include "gdiplus/graphics.h"

#include <algorithm>

#include "gdiplus/pointer_blend.h"

namespace Gdiplus {

// Holds the target image without owning it; GdipDeleteGraphics leaves the image alive.
class GpGraphics {
 public:
  explicit GpGraphics(GpImage* target) : target(target) {}
  GpImage* target;
};

Status GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
  if (!graphics) return InvalidParameter;
  *graphics = nullptr;
  UINT w = 0;
  // The width query only confirms that the image is usable.
  if (!image || GdipGetImageWidth(image, &w) != Ok) return InvalidParameter;
  *graphics = new GpGraphics(image);
  return Ok;
}

Status GdipDeleteGraphics(GpGraphics* graphics) {
  if (!graphics) return InvalidParameter;
  delete graphics;
  return Ok;
}

Status GdipDrawImageI(GpGraphics* graphics, GpImage* image, INT x, INT y) {
  if (!graphics || !image) return InvalidParameter;
  UINT tw = 0, th = 0, iw = 0, ih = 0;
  if (GdipGetImageWidth(graphics->target, &tw) != Ok || GdipGetImageHeight(graphics->target, &th) != Ok ||
      GdipGetImageWidth(image, &iw) != Ok || GdipGetImageHeight(image, &ih) != Ok)
    return InvalidParameter;
  // The overlap, in target coordinates; nothing to do when the picture lies off the target.
  const long long left = std::max<long long>(x, 0), top = std::max<long long>(y, 0);
  const long long right = std::min<long long>(static_cast<long long>(x) + iw, tw);
  const long long bottom = std::min<long long>(static_cast<long long>(y) + ih, th);
  // For x = -5, iw = 20 and tw = 100: left 0, right 15, so 15 columns starting at picture column
  // 5.
  if (left >= right || top >= bottom) return Ok;
  const Rect on_target(static_cast<INT>(left), static_cast<INT>(top), static_cast<INT>(right - left),
                       static_cast<INT>(bottom - top));
  const Rect on_image(static_cast<INT>(left - x), static_cast<INT>(top - y), on_target.Width,
                      on_target.Height);
  auto* target = reinterpret_cast<GpBitmap*>(graphics->target);
  auto* picture = reinterpret_cast<GpBitmap*>(image);
  BitmapData dst, src;
  // Locked for read and write as PARGB. The blend works on premultiplied pixels, and unlocking
  // converts them back to the target's format. Drawing a bitmap onto itself fails with WrongState
  // at the second lock.
  Status s = GdipBitmapLockBits(target, &on_target, ImageLockModeRead | ImageLockModeWrite,
                                PixelFormat32bppPARGB, &dst);
  if (s != Ok) return s;
  s = GdipBitmapLockBits(picture, &on_image, ImageLockModeRead, PixelFormat32bppARGB, &src);
  if (s != Ok) {
    // Releases the target so that it is not left locked.
    GdipBitmapUnlockBits(target, &dst);
    return s;
  }
  // Both locked buffers cover only the overlap, with equal sizes, so the picture is placed at (0,
  // 0).
  gdiplus::DrawImageSourceOver(static_cast<BYTE*>(dst.Scan0), on_target.Width, on_target.Height, dst.Stride,
                               static_cast<const BYTE*>(src.Scan0), on_image.Width, on_image.Height,
                               src.Stride, 0, 0);
  GdipBitmapUnlockBits(picture, &src);
  // The target's unlock writes the blended pixels back, and its status is the result.
  return GdipBitmapUnlockBits(target, &dst);
}

}  // namespace Gdiplus
