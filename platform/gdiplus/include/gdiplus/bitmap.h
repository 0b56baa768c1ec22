// The Gdiplus::Image and Gdiplus::Bitmap classes over the flat API.
#pragma once

#include "gdiplus/flat.h"

namespace Gdiplus {

class Image {
 public:
  // Disposes only a native image that creation produced; copying is deleted, so two objects never
  // dispose the same handle.
  virtual ~Image() {
    if (nativeImage) GdipDisposeImage(nativeImage);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // A failed query is recorded through SetStatus and the method returns 0.
  UINT GetWidth() {
    UINT w = 0;
    SetStatus(GdipGetImageWidth(nativeImage, &w));
    return w;
  }
  UINT GetHeight() {
    UINT h = 0;
    SetStatus(GdipGetImageHeight(nativeImage, &h));
    return h;
  }
  PixelFormat GetPixelFormat() {
    PixelFormat f = PixelFormatUndefined;
    SetStatus(GdipGetImagePixelFormat(nativeImage, &f));
    return f;
  }
  // The status of the last operation that failed, then reset to Ok (construction included).
  Status GetLastStatus() {
    const Status s = lastResult;
    lastResult = Ok;
    return s;
  }

 protected:
  // Graphics reads nativeImage to draw onto or from this image.
  friend class Graphics;
  Image() = default;
  // Only failures overwrite lastResult, so a later success cannot hide an earlier error before
  // GetLastStatus reads it.
  Status SetStatus(Status s) {
    if (s != Ok) lastResult = s;
    return s;
  }

  GpImage* nativeImage = nullptr;
  Status lastResult = Ok;
};

class Bitmap : public Image {
 public:
  // The colour-management flag is ignored. The creation result goes straight into lastResult, and
  // nativeImage holds whatever the call left in b.
  explicit Bitmap(const WCHAR* filename, BOOL /*useEmbeddedColorManagement*/ = FALSE) {
    GpBitmap* b = nullptr;
    lastResult = GdipCreateBitmapFromFile(filename, &b);
    nativeImage = reinterpret_cast<GpImage*>(b);
  }
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB) {
    GpBitmap* b = nullptr;
    // Stride 0 with no buffer: the bitmap allocates and owns its pixels.
    lastResult = GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, &b);
    nativeImage = reinterpret_cast<GpImage*>(b);
  }
  Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0) {
    GpBitmap* b = nullptr;
    lastResult = GdipCreateBitmapFromScan0(width, height, stride, format, scan0, &b);
    nativeImage = reinterpret_cast<GpImage*>(b);
  }
  // Always returns a new object, even when loading fails; the caller owns it and checks
  // GetLastStatus.
  static Bitmap* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE) {
    return new Bitmap(filename, useEmbeddedColorManagement);
  }

  Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* locked) {
    return SetStatus(GdipBitmapLockBits(native(), rect, flags, format, locked));
  }
  Status UnlockBits(BitmapData* locked) { return SetStatus(GdipBitmapUnlockBits(native(), locked)); }
  Status GetPixel(INT x, INT y, Color* color) {
    ARGB argb = 0;
    const Status s = SetStatus(GdipBitmapGetPixel(native(), x, y, &argb));
    // color is written only on success and when it is not null, so a failed read leaves it
    // unchanged.
    if (s == Ok && color) color->SetValue(argb);
    return s;
  }
  Status SetPixel(INT x, INT y, const Color& color) {
    return SetStatus(GdipBitmapSetPixel(native(), x, y, color.GetValue()));
  }

 private:
  GpBitmap* native() const { return reinterpret_cast<GpBitmap*>(nativeImage); }
};

}  // namespace Gdiplus
