#include "picture.h"

namespace gdiplus_impl {

INT AlignedStride(UINT width, UINT bits) {
  const unsigned long long bytes = ((static_cast<unsigned long long>(width) * bits + 31) / 32) * 4;
  return bytes > 0x7FFFFFFF ? 0 : static_cast<INT>(bytes);
}

Gdiplus::Status DecodePicture(const BYTE* data, size_t size, Picture* picture) {
  if (!data || size < 8) return Gdiplus::UnknownImageFormat;
  if (data[0] == 0xFF && data[1] == 0xD8) return DecodeJpeg(data, size, picture);
  static constexpr BYTE kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  bool png = true;
  for (int i = 0; i < 8; ++i) png = png && data[i] == kPng[i];
  if (png) return DecodePng(data, size, picture);
  if (data[0] == 'B' && data[1] == 'M') return DecodeBmp(data, size, picture);
  return Gdiplus::UnknownImageFormat;
}

}  // namespace gdiplus_impl
