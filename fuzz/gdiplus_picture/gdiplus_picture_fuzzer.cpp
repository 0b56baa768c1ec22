// GDI+ decoding a picture file held in memory (JPEG, PNG or BMP, told apart by their bytes), as the
// camera and the pointer drawing hand it pictures from outside. Whatever decodes must report a size
// and format that its pixels then fill: the rows are read back through LockBits.
#include <cstdint>

#include <gdiplus.h>

using namespace Gdiplus;

namespace {

volatile std::uint8_t g_sink;

void ReadRows(GpBitmap* bitmap, PixelFormat format) {
  UINT width = 0, height = 0;
  GdipGetImageWidth(reinterpret_cast<GpImage*>(bitmap), &width);
  GdipGetImageHeight(reinterpret_cast<GpImage*>(bitmap), &height);
  GpRect all{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
  BitmapData locked{};
  if (GdipBitmapLockBits(bitmap, &all, ImageLockModeRead, format, &locked) != Ok) return;
  std::uint8_t sum = 0;
  const UINT bytes = format == PixelFormat24bppRGB ? 3 : 4;
  for (UINT y = 0; y < locked.Height; ++y) {
    const auto* row =
        static_cast<const std::uint8_t*>(locked.Scan0) + static_cast<std::ptrdiff_t>(y) * locked.Stride;
    // The first and last pixel of each row: enough to see a row shorter than it claims.
    sum = static_cast<std::uint8_t>(sum + row[0] + row[locked.Width * bytes - 1]);
  }
  g_sink = sum;
  GdipBitmapUnlockBits(bitmap, &locked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ULONG_PTR token = [] {
    ULONG_PTR t = 0;
    GdiplusStartupInput input;
    GdiplusStartup(&t, &input, nullptr);
    return t;
  }();
  (void)token;
  GpBitmap* bitmap = nullptr;
  if (GdipCreateBitmapFromMemory(data, static_cast<UINT>(size), &bitmap) != Ok || !bitmap) return 0;
  PixelFormat format = 0;
  GdipGetImagePixelFormat(reinterpret_cast<GpImage*>(bitmap), &format);
  ReadRows(bitmap, PixelFormat32bppARGB);
  ReadRows(bitmap, PixelFormat24bppRGB);
  ARGB color = 0;
  GdipBitmapGetPixel(bitmap, 0, 0, &color);
  GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
  return 0;
}
