/*
 * Tests the bitmap file reader through GdipCreateBitmapFromMemory, using files built in memory.
 * Bmp writes a file header, an info header of any declared size, optional masks and a palette,
 * then the rows, padded and ordered as the layout says. One test reads each supported depth and
 * checks the reported format and the pixels; the other checks that truncated, compressed,
 * oversized and zero-width files are refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "gdiplus_test_support.h"

namespace {

using namespace Gdiplus;
using Bytes = std::vector<unsigned char>;

void Put(Bytes& out, std::uint32_t v, int bytes) {
  // Writes v little-endian, low byte first, in `bytes` bytes.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

struct BmpLayout {
  BmpLayout(int w, int h, int b = 24, std::uint32_t c = 0, std::uint32_t header = 40,
            std::vector<std::uint32_t> m = {}, Bytes p = {})
      : width(w),
        height(h),
        bits(b),
        compression(c),
        header_size(header),
        masks(std::move(m)),
        palette(std::move(p)) {}
  int width = 0;
  int height = 0;  // negative for top-down rows
  int bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t header_size = 40;
  std::vector<std::uint32_t> masks;  // red, green, blue[, alpha]
  Bytes palette;                     // B, G, R, 0 per entry
};

// A bitmap file whose rows (given top-down, unpadded) are stored in that layout.
Bytes Bmp(const BmpLayout& s, const std::vector<Bytes>& rows_top_down) {
  const int h = s.height < 0 ? -s.height : s.height;
  // The stored row size, padded to four bytes: 3 pixels of 24 bits give 12, and 3 pixels of 4 bits
  // give 4.
  const size_t row_bytes = ((static_cast<size_t>(s.width) * s.bits + 31) / 32) * 4;
  Bytes info;
  Put(info, s.header_size, 4);
  Put(info, static_cast<std::uint32_t>(s.width), 4);
  Put(info, static_cast<std::uint32_t>(s.height), 4);
  Put(info, 1, 2);
  Put(info, static_cast<std::uint32_t>(s.bits), 2);
  Put(info, s.compression, 4);
  Put(info, static_cast<std::uint32_t>(row_bytes * h), 4);
  Put(info, 2835, 4);
  Put(info, 2835, 4);
  Put(info, static_cast<std::uint32_t>(s.palette.size() / 4), 4);
  Put(info, 0, 4);
  // The masks follow the 40 bytes of fields just written. The resize then pads the header with
  // zeros up to header_size, so a 124-byte header with four masks ends at byte 124, and the pixel
  // offset counts all of it.
  for (size_t i = 0; i < s.masks.size(); ++i) Put(info, s.masks[i], 4);
  info.resize(std::max<size_t>(info.size(), s.header_size), 0);
  const size_t offset = 14 + info.size() + s.palette.size();
  Bytes out = {'B', 'M'};
  Put(out, static_cast<std::uint32_t>(offset + row_bytes * h), 4);
  Put(out, 0, 4);
  Put(out, static_cast<std::uint32_t>(offset), 4);
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), s.palette.begin(), s.palette.end());
  for (int i = 0; i < h; ++i) {
    // A positive height stores the bottom row first, so file row 0 is rows_top_down[h - 1].
    Bytes row = rows_top_down[s.height < 0 ? i : h - 1 - i];
    row.resize(row_bytes, 0);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

class BmpReader : public gdiplus_test::GdiplusTest {
 protected:
  // Checks the status and returns the bitmap pointer, so each caller can assert on it.
  GpBitmap* Load(const Bytes& file, Status expected = Ok) {
    GpBitmap* bitmap = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromMemory(file.data(), static_cast<UINT>(file.size()), &bitmap), expected);
    return bitmap;
  }
};

TEST_F(BmpReader, ReadsEachDepthTopDown) {
  // Three pixels a row, two rows: an odd width, so 24-bit rows are padded in the file.
  const Bytes bgr = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  const Bytes palette = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0, 100, 110, 120, 0};
  const Bytes indexed_bgr = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 10, 20, 30, 40, 50, 60};
  // Worked cases. In "4 palette", bytes 0x01 and 0x20 hold indices 0, 1, 2 and a padding nibble.
  // In "1 palette", 0xA0 is bits 1, 0, 1: white, black, white. In "16 as 555", 0x7C00 is full red
  // and 0x001F full blue, stored as B, G, R.
  struct Case {
    const char* name;
    BmpLayout layout;
    std::vector<Bytes> rows;
    PixelFormat format;
    Bytes expect;  // in `format`, rows top-down, unpadded
  } cases[] = {
      {"24 bottom-up",
       {3, 2, 24},
       {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}},
       PixelFormat24bppRGB,
       bgr},
      {"24 top-down",
       {3, -2, 24},
       {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}},
       PixelFormat24bppRGB,
       bgr},
      {"8 palette", {3, 2, 8, 0, 40, {}, palette}, {{0, 1, 2}, {3, 0, 1}}, PixelFormat24bppRGB, indexed_bgr},
      {"4 palette",
       {3, 2, 4, 0, 40, {}, palette},
       {{0x01, 0x20}, {0x30, 0x10}},
       PixelFormat24bppRGB,
       indexed_bgr},
      {"1 palette",
       {3, 2, 1, 0, 40, {}, {0, 0, 0, 0, 255, 255, 255, 0}},
       {{0xA0}, {0x40}},
       PixelFormat24bppRGB,
       {255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0}},
      {"16 as 555", {2, 1, 16}, {{0x00, 0x7C, 0x1F, 0x00}}, PixelFormat24bppRGB, {0, 0, 255, 255, 0, 0}},
      {"16 bit fields 565",
       {2, 1, 16, 3, 40, {0xF800, 0x07E0, 0x001F}},
       {{0xE0, 0x07, 0x00, 0xF8}},
       PixelFormat24bppRGB,
       {0, 255, 0, 0, 0, 255}},
      {"32 no alpha",
       {2, 1, 32},
       {{1, 2, 3, 0, 4, 5, 6, 0}},
       PixelFormat32bppRGB,
       {1, 2, 3, 255, 4, 5, 6, 255}},
      {"32 v5 alpha",
       {2, 1, 32, 3, 124, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
       {{1, 2, 3, 0x80, 4, 5, 6, 0x00}},
       PixelFormat32bppARGB,
       {1, 2, 3, 0x80, 4, 5, 6, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpBitmap* bitmap = Load(Bmp(c.layout, c.rows));
    ASSERT_NE(bitmap, nullptr);
    PixelFormat format = 0;
    GdipGetImagePixelFormat(reinterpret_cast<GpImage*>(bitmap), &format);
    EXPECT_EQ(format, c.format);
    EXPECT_EQ(Pixels(bitmap, c.format), c.expect);
    GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
  }
}

TEST_F(BmpReader, RefusesWhatItCannotReadSafely) {
  const std::vector<Bytes> rows = {{1, 2, 3}, {4, 5, 6}};
  // Cutting 5 bytes leaves less pixel data than two 4-byte rows.
  Bytes truncated = Bmp({1, 2, 24}, rows);
  truncated.resize(truncated.size() - 5);
  // Compression 1 on an 8-bit file is expected to be refused.
  Bytes rle = Bmp({1, 2, 8, 1, 40, {}, {0, 0, 0, 0}}, {{0}, {0}});
  Bytes huge = Bmp({1, 2, 24}, rows);
  // Bytes 18 and 19 are the low half of the width (the 14-byte file header plus the 4-byte header
  // size). The width becomes 65535, while the data still holds 1-pixel rows.
  huge[18] = 0xFF;  // width 255 + ...: rows now run past the file
  huge[19] = 0xFF;
  Bytes zero_width = Bmp({1, 2, 24}, rows);
  zero_width[18] = 0;
  for (const Bytes* file : {&truncated, &rle, &huge, &zero_width}) {
    EXPECT_EQ(Load(*file, UnknownImageFormat), nullptr);
  }
}

}  // namespace
