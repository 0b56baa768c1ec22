#include <cstddef>
#include <cstring>
#include <string>

#include <gdiplus.h>

#include "qj/video_decoder.h"

namespace QJ {
namespace {

// A bitmap whose pixels GDI+ decodes only when they are read.
class Bitmap {
 public:
  ~Bitmap() {
    if (bitmap_) Gdiplus::GdipDisposeImage(reinterpret_cast<Gdiplus::GpImage*>(bitmap_));
  }
  Gdiplus::Status Open(const unsigned char* bytes, size_t length, unsigned long long max_pixels) {
    if (!bytes || length == 0 || length > 0xFFFFFFFFu) return Gdiplus::InvalidParameter;
    const Gdiplus::Status status =
        Gdiplus::GdipCreateBitmapFromMemory(bytes, static_cast<UINT>(length), max_pixels, &bitmap_);
    return status == Gdiplus::Ok && !bitmap_ ? Gdiplus::GenericError : status;
  }
  void Size(UINT* width, UINT* height) const {
    Gdiplus::GdipGetImageWidth(reinterpret_cast<Gdiplus::GpImage*>(bitmap_), width);
    Gdiplus::GdipGetImageHeight(reinterpret_cast<Gdiplus::GpImage*>(bitmap_), height);
  }
  // The whole picture as 24-bit rows into the caller's memory.
  bool ReadInto(unsigned char* rows, int pitch, UINT width, UINT height) {
    Gdiplus::BitmapData data{};
    data.Width = width;
    data.Height = height;
    data.Stride = pitch;
    data.PixelFormat = Gdiplus::PixelFormat24bppRGB;
    data.Scan0 = rows;
    if (Gdiplus::GdipBitmapLockBits(bitmap_, nullptr,
                                    Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf,
                                    Gdiplus::PixelFormat24bppRGB, &data) != Gdiplus::Ok) {
      return false;
    }
    Gdiplus::GdipBitmapUnlockBits(bitmap_, &data);
    return true;
  }

 private:
  Gdiplus::GpBitmap* bitmap_ = nullptr;
};

size_t Pitch(UINT width) {
  return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
}

}  // namespace

OperationResult GDIPlusVideoDecoder::DecodeInto(const unsigned char* bytes, size_t length,
                                                const PictureLimits& limits, std::string* rows,
                                                std::string* other_size) {
  Bitmap bitmap;
  // Only the header is read here; the limits below are checked before any pixel is decoded.
  const Gdiplus::Status opened = bitmap.Open(bytes, length, ~0ull);
  if (opened == Gdiplus::ValueOverflow) return OperationResult::Failure("picture too large");
  if (opened != Gdiplus::Ok) return OperationResult::Failure("Gdiplus::Image::Image() Failed: not a picture");
  UINT width = 0, height = 0;
  bitmap.Size(&width, &height);
  const size_t pitch = Pitch(width);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (width > static_cast<UINT>(limits.maxWidth) || height > static_cast<UINT>(limits.maxHeight) ||
      pitch * height > limits.maxBytes) {
    return OperationResult::Failure("picture " + size + " too large");
  }
  if (limits.width > 0 &&
      (width != static_cast<UINT>(limits.width) || height != static_cast<UINT>(limits.height))) {
    if (other_size) {
      rows = other_size;
    } else {
      return OperationResult::Failure("picture " + size + " differs from the stream's " +
                                    std::to_string(limits.width) + "x" + std::to_string(limits.height));
    }
  }
  rows->resize(pitch * height);
  if (!bitmap.ReadInto(reinterpret_cast<unsigned char*>(rows->data()), static_cast<int>(pitch), width,
                       height)) {
    return OperationResult::Failure("Gdiplus::Bitmap::LockBits() Failed");
  }
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);
  return OperationResult::Success();
}

OperationResult GDIPlusVideoDecoder::Decode(const unsigned char* bytes, size_t length,
                                            DecodedPicture& picture) {
  PictureLimits limits;
  limits.maxWidth = 0x7FFFFFFF;
  limits.maxHeight = 0x7FFFFFFF;
  limits.maxBytes = static_cast<size_t>(-1);
  // GDI+'s own bound on pixels still holds.
  const OperationResult result = DecodeInto(bytes, length, limits, &pixels_);
  if (!result.ok()) return result;
  picture = DecodedPicture{};
  picture.planes[0] = reinterpret_cast<unsigned char*>(pixels_.data());
  picture.pitches[0] = static_cast<int>(Pitch(static_cast<UINT>(width_)));
  picture.width = width_;
  picture.height = height_;
  return OperationResult::Success();
}

}  // namespace QJ
