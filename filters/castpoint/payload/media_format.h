// The media type of a pin as the payload handlers see it: plain data, filled by the input pin
// from its AM_MEDIA_TYPE (the GUIDs have the same layout), so the handlers need no DirectShow.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace castpoint {

struct Guid {
  uint32_t data1;
  uint16_t data2, data3;
  uint8_t data4[8];
  friend bool operator==(Guid const& a, Guid const& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
};
static_assert(sizeof(Guid) == 16);

// The FourCC subtype form {XXXXXXXX-0000-0010-8000-00AA00389B71}.
constexpr Guid FourCCGuid(uint32_t fourcc) {
  return Guid{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

namespace guids {
inline constexpr Guid kMediaTypeVideo = FourCCGuid(MakeFourCC('v', 'i', 'd', 's'));
inline constexpr Guid kMediaTypeAudio = FourCCGuid(MakeFourCC('a', 'u', 'd', 's'));
inline constexpr Guid kMediaTypeStream{
    0xE436EB83, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr Guid kMediaTypeMpeg2Pes{
    0xE06D8020, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline constexpr Guid kFormatVideoInfo{
    0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr Guid kFormatVideoInfo2{
    0xF72A76A0, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr Guid kFormatMpegVideo{
    0x05589F82, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr Guid kFormatMpeg2Video{
    0xE06D80E3, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline constexpr Guid kFormatWaveFormatEx{
    0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
}  // namespace guids

struct MediaFormat {
  Guid majortype{};
  Guid subtype{};
  Guid formattype{};
  uint32_t sampleSize = 0;
  std::vector<uint8_t> format;  // the format block
};

// Reading the format blocks: byte offsets of the documented layouts, little-endian.
class CFormatsHelper {
 public:
  static uint32_t Read32(std::vector<uint8_t> const& b, size_t at) {
    return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                                    uint32_t(b[at + 3]) << 24
                              : 0;
  }
  static uint16_t Read16(std::vector<uint8_t> const& b, size_t at) {
    return at + 2 <= b.size() ? uint16_t(b[at] | b[at + 1] << 8) : 0;
  }
  static int64_t Read64(std::vector<uint8_t> const& b, size_t at) {
    return static_cast<int64_t>(uint64_t(Read32(b, at)) | uint64_t(Read32(b, at + 4)) << 32);
  }

  // Offset of the BITMAPINFOHEADER inside the format block, or -1.
  static long BitmapInfoHeaderOffset(MediaFormat const& mt);
  static bool IsVideoFormat(MediaFormat const& mt);  // starts with a VIDEOINFOHEADER(2) head

  struct Bitmap {
    int32_t width, height;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t size;  // biSize
  };
  static bool GetBitmapInfoHeader(MediaFormat const& mt, Bitmap& bitmap);

  struct Wave {
    uint16_t formatTag, channels;
    uint32_t samplesPerSec, avgBytesPerSec;
    uint16_t blockAlign, bitsPerSample, cbSize;
  };
  static bool GetWaveFormat(MediaFormat const& mt, Wave& wave);  // at least the 18-byte head

  static constexpr size_t kVideoInfoHeaderSize = 48;  // before the bitmap header
  static constexpr size_t kVideoInfoHeader2Size = 72;
  static constexpr size_t kWaveFormatExSize = 18;
};

}  // namespace castpoint
