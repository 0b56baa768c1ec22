/*
 * Reads the bitmap and wave headers out of a format block at fixed offsets. Read16 and Read32
 * return 0 past the end, so only the size checks here decide whether a header counts as present.
 */
#include "media_format.h"

namespace castpoint {

long CFormatsHelper::BitmapInfoHeaderOffset(MediaFormat const& mt) {
  size_t offset;
  if (mt.formattype == guids::kFormatVideoInfo || mt.formattype == guids::kFormatMpegVideo) {
    offset = kVideoInfoHeaderSize;
  } else if (mt.formattype == guids::kFormatVideoInfo2 || mt.formattype == guids::kFormatMpeg2Video) {
    offset = kVideoInfoHeader2Size;
  } else {
    return -1;
  }
  // The whole 40-byte BITMAPINFOHEADER must fit. For example, a VIDEOINFOHEADER block needs at
  // least 48 + 40 = 88 bytes.
  return mt.format.size() >= offset + 40 ? static_cast<long>(offset) : -1;
}

bool CFormatsHelper::IsVideoFormat(MediaFormat const& mt) {
  return BitmapInfoHeaderOffset(mt) >= 0;
}

bool CFormatsHelper::GetBitmapInfoHeader(MediaFormat const& mt, Bitmap& bitmap) {
  long at = BitmapInfoHeaderOffset(mt);
  if (at < 0) return false;
  size_t o = static_cast<size_t>(at);
  bitmap.size = Read32(mt.format, o);
  bitmap.width = static_cast<int32_t>(Read32(mt.format, o + 4));
  bitmap.height = static_cast<int32_t>(Read32(mt.format, o + 8));
  bitmap.bitCount = Read16(mt.format, o + 14);
  bitmap.compression = Read32(mt.format, o + 16);
  return true;
}

bool CFormatsHelper::GetWaveFormat(MediaFormat const& mt, Wave& wave) {
  if (mt.format.size() < kWaveFormatExSize) return false;
  auto const& b = mt.format;
  // WAVEFORMATEX field order: tag, channels, rate, byte rate, block align, bits per sample,
  // cbSize.
  wave = Wave{Read16(b, 0),  Read16(b, 2),  Read32(b, 4), Read32(b, 8),
              Read16(b, 12), Read16(b, 14), Read16(b, 16)};
  return true;
}

}  // namespace castpoint
