/*
 * Picks a decoder from the first bytes of the data and applies one pixel limit to every format.
 * JPEG receives the limit, so it can refuse before allocating. PNG and BMP are decoded first; the
 * finished picture is then measured and cleared if it is too large. AlignedStride gives the
 * four-byte row size that the decoders use.
 */
#include "picture.h"

namespace gdiplus_impl {

INT AlignedStride(UINT width, UINT bits) {
  // Rounds the bits up to whole 32-bit words: 3 pixels of 24 bits is 72 bits, and (72 + 31) / 32 =
  // 3 words, or 12 bytes. The 64-bit product cannot overflow, and any result past INT's range
  // gives 0.
  const unsigned long long bytes = ((static_cast<unsigned long long>(width) * bits + 31) / 32) * 4;
  return bytes > 0x7FFFFFFF ? 0 : static_cast<INT>(bytes);
}

bool IsJpeg(const BYTE* data, size_t size) {
  return data && size >= 8 && data[0] == 0xFF && data[1] == 0xD8;
}

namespace {

bool IsPng(const BYTE* data, size_t size) {
  static constexpr BYTE kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!data || size < 8) return false;
  for (int i = 0; i < 8; ++i)
    if (data[i] != kPng[i]) return false;
  return true;
}

bool IsBmp(const BYTE* data, size_t size) {
  return data && size >= 8 && data[0] == 'B' && data[1] == 'M';
}

}  // namespace

Gdiplus::Status ReadPictureHeader(const BYTE* data, size_t size, UINT* width, UINT* height,
                                  Gdiplus::PixelFormat* format) {
  if (!data || size < 8) return Gdiplus::UnknownImageFormat;
  if (IsJpeg(data, size)) {
    *format = Gdiplus::PixelFormat24bppRGB;
    return ReadJpegSize(data, size, width, height);
  }
  if (IsPng(data, size)) return ReadPngHeader(data, size, width, height, format);
  if (IsBmp(data, size)) return ReadBmpHeader(data, size, width, height, format);
  return Gdiplus::UnknownImageFormat;
}

Gdiplus::Status DecodePicture(const BYTE* data, size_t size, Picture* picture,
                              unsigned long long max_pixels) {
  if (!data || size < 8) return Gdiplus::UnknownImageFormat;
  if (IsJpeg(data, size)) return DecodeJpeg(data, size, picture, max_pixels);
  Gdiplus::Status status = Gdiplus::UnknownImageFormat;
  if (IsPng(data, size)) {
    status = DecodePng(data, size, picture);
  } else if (IsBmp(data, size)) {
    status = DecodeBmp(data, size, picture);
  }
  // On refusal the picture is reset to empty, so a too-large result never reaches the caller with
  // its fields still filled.
  if (status == Gdiplus::Ok &&
      static_cast<unsigned long long>(picture->width) * picture->height > max_pixels) {
    *picture = Picture{};
    return Gdiplus::ValueOverflow;
  }
  return status;
}

}  // namespace gdiplus_impl
