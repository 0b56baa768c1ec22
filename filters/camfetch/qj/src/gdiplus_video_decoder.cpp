#include <cstddef>
#include <cstring>

#include <gdiplus.h>

#include "qj/video_decoder.h"

namespace QJ {

OperationResult GDIPlusVideoDecoder::Decode(const unsigned char* bytes, size_t length,
                                            DecodedPicture& picture) {
  if (!bytes || length == 0 || length > 0xFFFFFFFFu)
    return OperationResult::Failure("Gdiplus::Image::Image() Failed");
  Gdiplus::GpBitmap* bitmap = nullptr;
  if (Gdiplus::GdipCreateBitmapFromMemory(bytes, static_cast<UINT>(length), &bitmap) != Gdiplus::Ok ||
      !bitmap) {
    return OperationResult::Failure("Gdiplus::Image::Image() Failed");
  }
  auto* image = reinterpret_cast<Gdiplus::GpImage*>(bitmap);
  UINT width = 0, height = 0;
  Gdiplus::GdipGetImageWidth(image, &width);
  Gdiplus::GdipGetImageHeight(image, &height);
  Gdiplus::BitmapData data;
  if (Gdiplus::GdipBitmapLockBits(bitmap, nullptr, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat24bppRGB,
                                  &data) != Gdiplus::Ok) {
    Gdiplus::GdipDisposeImage(image);
    return OperationResult::Failure("Gdiplus::Bitmap::LockBits() Failed");
  }
  // Sized for this picture and copied row by row at the lock's stride: no picture is sheared or
  // overruns the buffer, whatever its size.
  const size_t pitch = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  pixels_.assign(pitch * height, 0);
  for (UINT y = 0; y < height; ++y) {
    std::memcpy(pixels_.data() + pitch * y,
                static_cast<const unsigned char*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride,
                static_cast<size_t>(width) * 3);
  }
  Gdiplus::GdipBitmapUnlockBits(bitmap, &data);
  Gdiplus::GdipDisposeImage(image);
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);
  picture = DecodedPicture{};
  picture.planes[0] = pixels_.data();
  picture.pitches[0] = static_cast<int>(pitch);
  picture.width = width_;
  picture.height = height_;
  return OperationResult::Success();
}

}  // namespace QJ
