/*
 * Builds PNG files byte by byte and checks what GDI+ decodes from them in memory. Each chunk
 * carries a CRC-32, and the pixel data is a zlib stream of stored deflate blocks with an Adler-32
 * trailer. The tests check the pixel format and B,G,R(,A) bytes for each colour type, palette
 * transparency, and refusal of a broken CRC or of pixels cut short. They also check that a header
 * claiming 8000 x 8000 is sized without the memory its rows would take, measured by resetting the
 * peak resident size through /proc before each bitmap is made.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "gdiplus_test_support.h"

namespace {

using namespace Gdiplus;
using Bytes = std::vector<unsigned char>;

// Bitwise CRC-32 over the reflected polynomial; 0 - (c & 1) is all ones only when the low bit is
// set, so the polynomial is mixed in only then.
std::uint32_t Crc32(const unsigned char* p, size_t n) {
  std::uint32_t c = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
  }
  return ~c;
}

// Big-endian, most significant byte first, as every PNG integer is.
void Put32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}

// The CRC covers the type and the data but not the length.
void Chunk(Bytes& out, const char* type, const Bytes& data) {
  Put32(out, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  Put32(out, Crc32(body.data(), body.size()));
}

// An 8-bit PNG of `channels` samples per pixel, stored without compression.
Bytes Png(int w, int h, int colour_type, int channels, const Bytes& samples, const Bytes& palette = {},
          const Bytes& transparency = {}) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Put32(ihdr, static_cast<std::uint32_t>(w));
  Put32(ihdr, static_cast<std::uint32_t>(h));
  // Bit depth 8, then compression, filter and interlace methods all 0.
  ihdr.insert(ihdr.end(), {8, static_cast<unsigned char>(colour_type), 0, 0, 0});
  Chunk(out, "IHDR", ihdr);
  if (!palette.empty()) Chunk(out, "PLTE", palette);
  if (!transparency.empty()) Chunk(out, "tRNS", transparency);
  Bytes raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);  // no filter
    // `samples` must hold w*h*channels bytes; row y takes bytes y*w*channels up to
    // (y+1)*w*channels.
    raw.insert(raw.end(), samples.begin() + y * w * channels, samples.begin() + (y + 1) * w * channels);
  }
  // zlib header: deflate with a 32K window; 0x7801 is a multiple of 31, as the header check
  // requires.
  Bytes z = {0x78, 0x01};
  // Stored blocks of at most 65535 bytes each; pos == 0 lets empty data still emit one final empty
  // block, which the n == 0 break then ends.
  for (size_t pos = 0; pos < raw.size() || pos == 0;) {
    const size_t n = std::min<size_t>(65535, raw.size() - pos);
    // The first bit marks the final block; the zero type bits mean stored.
    z.push_back(pos + n == raw.size() ? 1 : 0);
    // LEN and its ones' complement NLEN, each little-endian.
    z.insert(z.end(), {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                       static_cast<unsigned char>(~n), static_cast<unsigned char>(~n >> 8)});
    z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
    pos += n;
    if (n == 0) break;
  }
  // Adler-32 of the uncompressed rows, appended big-endian after the last block.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  Put32(z, (b << 16) | a);
  Chunk(out, "IDAT", z);
  Chunk(out, "IEND", {});
  return out;
}

class PngDecoder : public gdiplus_test::GdiplusTest {
 protected:
  // A failed creation fails the test but still returns null, so callers ASSERT_NE on the result.
  GpBitmap* Load(const Bytes& file) {
    GpBitmap* bitmap = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromMemory(file.data(), static_cast<UINT>(file.size()), &bitmap), Ok);
    return bitmap;
  }
  static PixelFormat FormatOf(GpBitmap* b) {
    PixelFormat f = 0;
    GdipGetImagePixelFormat(reinterpret_cast<GpImage*>(b), &f);
    return f;
  }
};

TEST_F(PngDecoder, DecodesEachColourTypeToBgrOrBgra) {
  const int w = 5, h = 3;
  Bytes rgb, rgba, grey, indices;
  Bytes expect_bgr, expect_grey_bgr, expect_pal_bgr, expect_bgra;
  // Four entries: red, green, blue and (10,20,30); the indices cycle through 0..3.
  const Bytes palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
  for (int i = 0; i < w * h; ++i) {
    // Values wrap at 8 bits, e.g. i = 14 gives r 238, g 129, b 70, a 224.
    const unsigned char r = static_cast<unsigned char>(i * 17), g = static_cast<unsigned char>(255 - i * 9),
                        b = static_cast<unsigned char>(i * 5), a = static_cast<unsigned char>(i * 16);
    rgb.insert(rgb.end(), {r, g, b});
    rgba.insert(rgba.end(), {r, g, b, a});
    grey.push_back(r);
    indices.push_back(static_cast<unsigned char>(i % 4));
    expect_bgr.insert(expect_bgr.end(), {b, g, r});
    expect_bgra.insert(expect_bgra.end(), {b, g, r, a});
    // Grey comes out as 24-bit with the one sample in all three channels.
    expect_grey_bgr.insert(expect_grey_bgr.end(), {r, r, r});
    const unsigned char* p = &palette[3 * (i % 4)];
    expect_pal_bgr.insert(expect_pal_bgr.end(), {p[2], p[1], p[0]});
  }
  struct Case {
    const char* name;
    Bytes file;
    PixelFormat format;
    Bytes pixels;
  } cases[] = {
      {"rgb", Png(w, h, 2, 3, rgb), PixelFormat24bppRGB, expect_bgr},
      {"rgba", Png(w, h, 6, 4, rgba), PixelFormat32bppARGB, expect_bgra},
      {"grey", Png(w, h, 0, 1, grey), PixelFormat24bppRGB, expect_grey_bgr},
      {"palette", Png(w, h, 3, 1, indices, palette), PixelFormat24bppRGB, expect_pal_bgr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpBitmap* bitmap = Load(c.file);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(FormatOf(bitmap), c.format);
    EXPECT_EQ(Pixels(bitmap, c.format), c.pixels);
    GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
  }
}

TEST_F(PngDecoder, PaletteTransparencyGivesAnAlphaBitmap) {
  const Bytes palette = {1, 2, 3, 4, 5, 6};
  // The single tRNS entry gives palette entry 0 alpha 0x80; entry 1 has none and stays opaque.
  GpBitmap* bitmap = Load(Png(2, 1, 3, 1, {0, 1}, palette, {0x80}));
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(FormatOf(bitmap), PixelFormat32bppARGB);
  // Index 0 gives 3,2,1,0x80 and index 1 gives 6,5,4,0xFF.
  EXPECT_EQ(Pixels(bitmap, PixelFormat32bppARGB), (Bytes{3, 2, 1, 0x80, 6, 5, 4, 0xFF}));
  GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
}

TEST_F(PngDecoder, RefusesACorruptFile) {
  Bytes file = Png(4, 4, 2, 3, Bytes(48, 7));
  file[30] ^= 0xFF;  // inside IHDR: its CRC no longer matches
  GpBitmap* bitmap = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromMemory(file.data(), static_cast<UINT>(file.size()), &bitmap),
            UnknownImageFormat);
  EXPECT_EQ(bitmap, nullptr);
  // Cut short in its pixels: sized from its header, refused where the pixels are first read.
  Bytes cut = Png(4, 4, 2, 3, Bytes(48, 7));
  // Dropping 30 bytes removes IEND (12 bytes), the IDAT CRC and Adler-32, and the last 10 bytes of
  // the 52 raw row bytes.
  cut.resize(cut.size() - 30);
  // Creation still succeeds, since the header alone gives the size.
  ASSERT_EQ(GdipCreateBitmapFromMemory(cut.data(), static_cast<UINT>(cut.size()), &bitmap), Ok);
  BitmapData data;
  EXPECT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data),
            UnknownImageFormat);
  GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
}

// VmHWM is the peak resident size in kB; stol skips the leading spaces and stops at " kB". Without
// that line it returns 0.
long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// A picture file whose header declares 8000 x 8000 pixels (192 MB of rows) in a few bytes or a
// few megabytes.
struct BombCase {
  const char* name;
  Bytes file;
  PixelFormat format;
};

Bytes PngBomb() {
  Bytes file = Png(1, 1, 2, 3, Bytes(3, 0));
  // The header claims 8000 x 8000; the data holds one row's worth.
  for (int i : {16, 20}) {
    file[i] = 0;
    file[i + 1] = 0;
    file[i + 2] = 8000 >> 8;
    file[i + 3] = 8000 & 0xFF;
  }
  // The CRC is recomputed over the 17 bytes from offset 12 (the type and 13 data bytes) and stored
  // big-endian at 29.
  const std::uint32_t crc = Crc32(file.data() + 12, 17);
  for (int b = 0; b < 4; ++b) file[29 + b] = static_cast<unsigned char>(crc >> (24 - 8 * b));
  return file;
}

Bytes BmpBomb() {
  // 1 bit per pixel: 1000 bytes a row, 8 MB of rows, all there.
  const std::uint32_t row = 1000, height = 8000, offset = 14 + 40 + 8;
  Bytes file(offset + row * height, 0);
  auto put32 = [&](size_t at, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) file[at + b] = static_cast<unsigned char>(v >> (8 * b));
  };
  file[0] = 'B';
  file[1] = 'M';
  // Little-endian fields: file size, pixel offset, header size, width, then a positive height for
  // bottom-up rows; planes and bit count are both 1.
  put32(2, static_cast<std::uint32_t>(file.size()));
  put32(10, offset);
  put32(14, 40);
  put32(18, 8000);
  put32(22, height);
  file[26] = 1;
  file[28] = 1;
  // The second palette entry is white; the first stays all zero, black.
  file[offset - 4] = 0xFF;  // palette: black, white
  file[offset - 3] = 0xFF;
  file[offset - 2] = 0xFF;
  return file;
}

// The size and format come from the header alone: making the bitmap costs none of the 192 MB
// its pixels would, so a caller can refuse it by its size first.
TEST_F(PngDecoder, PicturesAreSizedFromTheirHeaderBeforeAnyPixelIsDecoded) {
  const BombCase cases[] = {{"PNG", PngBomb(), PixelFormat24bppRGB}, {"BMP", BmpBomb(), PixelFormat24bppRGB}};
  for (const BombCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Writing 5 resets VmHWM to the current resident size, so the peak read next covers only this
    // case.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = PeakKb();
    GpBitmap* bitmap = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromMemory(c.file.data(), static_cast<UINT>(c.file.size()), &bitmap), Ok);
    UINT width = 0, height = 0;
    GdipGetImageWidth(reinterpret_cast<GpImage*>(bitmap), &width);
    GdipGetImageHeight(reinterpret_cast<GpImage*>(bitmap), &height);
    EXPECT_EQ(width, 8000u);
    EXPECT_EQ(height, 8000u);
    EXPECT_EQ(FormatOf(bitmap), c.format);
    // Under 64 MB of growth, against the 192 MB that 8000 x 8000 x 3 bytes would take.
    EXPECT_LT(PeakKb() - before, 64 * 1024);
    GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
    // Below the caller's bound on pixels, refused as before.
    EXPECT_EQ(GdipCreateBitmapFromMemory(c.file.data(), static_cast<UINT>(c.file.size()), 1000000, &bitmap),
              ValueOverflow);
  }
}

}  // namespace
