// Gdiplus::Graphics on a bitmap, for drawing one picture onto another (source-over, clipped).
#pragma once

#include "gdiplus/bitmap.h"

namespace Gdiplus {

class GpGraphics;

// InvalidParameter for a null image or one that is not a bitmap of ours.
Status GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
Status GdipDeleteGraphics(GpGraphics* graphics);
// Draws `image` with its top-left at (x, y), alpha-blended over the target and clipped to it. Either
// bitmap may be 32bppARGB, 32bppPARGB, 32bppRGB or 24bppRGB; WrongState when one of them is locked
// (drawing a bitmap onto itself included).
Status GdipDrawImageI(GpGraphics* graphics, GpImage* image, INT x, INT y);

class Graphics {
 public:
  explicit Graphics(Image* image) {
    lastResult = GdipGetImageGraphicsContext(image ? image->nativeImage : nullptr, &native_);
  }
  ~Graphics() {
    if (native_) GdipDeleteGraphics(native_);
  }
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  Status DrawImage(Image* image, INT x, INT y) {
    return SetStatus(GdipDrawImageI(native_, image ? image->nativeImage : nullptr, x, y));
  }
  Status GetLastStatus() {
    const Status s = lastResult;
    lastResult = Ok;
    return s;
  }

 private:
  Status SetStatus(Status s) {
    if (s != Ok) lastResult = s;
    return s;
  }
  GpGraphics* native_ = nullptr;
  Status lastResult = Ok;
};

}  // namespace Gdiplus
