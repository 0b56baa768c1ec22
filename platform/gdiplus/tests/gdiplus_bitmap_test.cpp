/*
 * Tests bitmaps through the flat API and the Bitmap class. The tests cover start-up counting,
 * LockBits conversion between formats, write locks on a sub-rectangle, bitmaps over caller memory
 * with a negative stride, argument refusals and status reporting. Sample provides a known 3 x 2
 * ARGB picture. The file-name suite writes a one-pixel BMP under a UTF-8 name and opens it by the
 * matching UTF-16 name.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "gdiplus_test_support.h"

namespace {

using namespace Gdiplus;
using Bytes = std::vector<unsigned char>;

class GdiplusBitmap : public gdiplus_test::GdiplusTest {
 protected:
  // A 3 x 2 ARGB bitmap with distinct pixels, half of them translucent.
  GpBitmap* Sample() {
    GpBitmap* bitmap = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromScan0(3, 2, 0, PixelFormat32bppARGB, nullptr, &bitmap), Ok);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        // Pixel (x, y) is red 200 + x, green 100 + y, blue 10x + y; only column 1 is translucent,
        // at 0x80.
        const BYTE a = static_cast<BYTE>(x == 1 ? 0x80 : 0xFF);
        GdipBitmapSetPixel(bitmap, x, y,
                           Color::MakeARGB(a, static_cast<BYTE>(200 + x), static_cast<BYTE>(100 + y),
                                           static_cast<BYTE>(10 * x + y)));
      }
    }
    return bitmap;
  }
};

TEST_F(GdiplusBitmap, NeedsStartupAndCountsIt) {
  ULONG_PTR second = 0;
  GdiplusStartupInput input;
  // A second start-up and its shutdown must leave the first start-up in force.
  ASSERT_EQ(GdiplusStartup(&second, &input, nullptr), Ok);
  GdiplusShutdown(second);
  GpBitmap* bitmap = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromScan0(1, 1, 0, PixelFormat24bppRGB, nullptr, &bitmap),
            Ok);  // first still holds
  GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
  // Once the fixture's own token is shut down, nothing works until start-up succeeds again, and
  // only version 1 is accepted.
  GdiplusShutdown(token_);
  EXPECT_EQ(GdipCreateBitmapFromScan0(1, 1, 0, PixelFormat24bppRGB, nullptr, &bitmap), GdiplusNotInitialized);
  input.GdiplusVersion = 2;
  EXPECT_EQ(GdiplusStartup(&token_, &input, nullptr), UnsupportedGdiplusVersion);
  input.GdiplusVersion = 1;
  // Starts the library again, so the test ends in the state it began in.
  ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
}

TEST_F(GdiplusBitmap, LockBitsConvertsBetweenFormats) {
  GpBitmap* bitmap = Sample();
  // Row 0 as B, G, R: pixel 1 is blue 10, green 100, red 201.
  const Bytes row0_rgb = {0, 100, 200, 10, 100, 201, 20, 100, 202};
  const Bytes all_rgb24 = Pixels(bitmap, PixelFormat24bppRGB);
  EXPECT_EQ(Bytes(all_rgb24.begin(), all_rgb24.begin() + 9), row0_rgb);
  const Bytes rgb32 = Pixels(bitmap, PixelFormat32bppRGB);
  EXPECT_EQ(Bytes(rgb32.begin(), rgb32.begin() + 8), (Bytes{0, 100, 200, 0xFF, 10, 100, 201, 0xFF}));
  const Bytes argb = Pixels(bitmap, PixelFormat32bppARGB);
  EXPECT_EQ(Bytes(argb.begin() + 4, argb.begin() + 8), (Bytes{10, 100, 201, 0x80}));
  const Bytes pargb = Pixels(bitmap, PixelFormat32bppPARGB);
  // Premultiplying pixel 1 by 128/255: 10 → 5, 100 → 50.2 → 50, 201 → 100.9 → 101.
  EXPECT_EQ(Bytes(pargb.begin() + 4, pargb.begin() + 8),
            (Bytes{5, 50, 101, 0x80}));  // premultiplied, rounded
  GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
}

TEST_F(GdiplusBitmap, WriteLockStoresASubRectangleBack) {
  GpBitmap* bitmap = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(5, 3, 0, PixelFormat24bppRGB, nullptr, &bitmap), Ok);
  Rect area(1, 1, 3, 2);
  BitmapData data;
  ASSERT_EQ(GdipBitmapLockBits(bitmap, &area, ImageLockModeWrite, PixelFormat32bppARGB, &data), Ok);
  EXPECT_EQ(data.Width, 3u);
  // Three 32-bit pixels give 12 bytes a row, whatever the bitmap's own 24-bit stride.
  EXPECT_EQ(data.Stride, 12);
  BitmapData again;
  // A second lock is refused while the first is held.
  EXPECT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &again), WrongState);
  for (UINT y = 0; y < 2; ++y) {
    for (UINT x = 0; x < 3; ++x) {
      BYTE* p = static_cast<BYTE*>(data.Scan0) + y * data.Stride + 4 * x;
      p[0] = 1;
      p[1] = 2;
      // Red carries 10y + x, so each locked pixel can be found again after the unlock.
      p[2] = static_cast<BYTE>(10 * y + x);
      p[3] = 0xFF;
    }
  }
  ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
  EXPECT_EQ(GdipBitmapUnlockBits(bitmap, &data), WrongState);
  ARGB c = 0;
  GdipBitmapGetPixel(bitmap, 3, 2, &c);
  // Area pixel (2, 1) lands at bitmap (3, 2) with red 12, green 2, blue 1; pixels outside the
  // rectangle stay black.
  EXPECT_EQ(c, Color::MakeARGB(255, 12, 2, 1));
  GdipBitmapGetPixel(bitmap, 0, 0, &c);
  EXPECT_EQ(c, Color::MakeARGB(255, 0, 0, 0));
  GdipBitmapGetPixel(bitmap, 4, 1, &c);
  EXPECT_EQ(c, Color::MakeARGB(255, 0, 0, 0));
  GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
}

TEST_F(GdiplusBitmap, WorksOnTheCallersMemoryAndBuffers) {
  // Bottom-up caller memory: Scan0 is the last row of the block and the stride is negative.
  Bytes memory(2 * 8, 0);
  memory[0] = 9;  // first byte of the bottom row, which is row 1 of the picture
  GpBitmap* bitmap = nullptr;
  // Scan0 points at byte 8 with stride -8, so row 0 is bytes 8 to 15 and row 1 is bytes 0 to 7.
  ASSERT_EQ(GdipCreateBitmapFromScan0(2, 2, -8, PixelFormat24bppRGB, memory.data() + 8, &bitmap), Ok);
  ARGB c = 0;
  GdipBitmapGetPixel(bitmap, 0, 1, &c);
  EXPECT_EQ(c & 0xFF, 9u);
  GdipBitmapSetPixel(bitmap, 1, 0, Color::MakeARGB(255, 1, 2, 3));
  // Pixel (1, 0) starts at byte 8 + 3, and its first byte is blue, here 3.
  EXPECT_EQ(memory[8 + 3], 3);

  Bytes user(2 * 12, 0xEE);
  BitmapData data;
  data.Scan0 = user.data();
  data.Stride = 12;
  // With the user-buffer flag, the converted rows are written into `user` at stride 12, and Scan0
  // stays pointing there.
  ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead | ImageLockModeUserInputBuf,
                               PixelFormat32bppARGB, &data),
            Ok);
  EXPECT_EQ(data.Scan0, user.data());
  EXPECT_EQ((Bytes{user[4], user[5], user[6], user[7]}), (Bytes{3, 2, 1, 0xFF}));
  EXPECT_EQ(user[8], 0xEE);  // beyond the row's pixels nothing is written
  GdipBitmapUnlockBits(bitmap, &data);
  GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
  GpBitmap* refused = nullptr;
  // A stride of 6 fits two 3-byte pixels but is not a multiple of four; it is refused, and the out
  // pointer stays null.
  EXPECT_EQ(GdipCreateBitmapFromScan0(2, 2, 6, PixelFormat24bppRGB, memory.data(), &refused),
            InvalidParameter);
  EXPECT_EQ(refused, nullptr);
}

TEST_F(GdiplusBitmap, RefusesBadArguments) {
  GpBitmap* bitmap = Sample();
  BitmapData data;
  // Starts at column 2 and is 2 wide, so it ends past the 3-column bitmap.
  Rect outside(2, 0, 2, 1);
  EXPECT_EQ(GdipBitmapLockBits(bitmap, &outside, ImageLockModeRead, PixelFormat24bppRGB, &data),
            InvalidParameter);
  EXPECT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat8bppIndexed, &data),
            InvalidParameter);
  // Lock mode 0 asks for neither read nor write.
  EXPECT_EQ(GdipBitmapLockBits(bitmap, nullptr, 0, PixelFormat24bppRGB, &data), InvalidParameter);
  ARGB c;
  EXPECT_EQ(GdipBitmapGetPixel(bitmap, 3, 0, &c), InvalidParameter);
  EXPECT_EQ(GdipBitmapGetPixel(bitmap, -1, 0, &c), InvalidParameter);
  GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
  EXPECT_EQ(GdipCreateBitmapFromScan0(0, 1, 0, PixelFormat24bppRGB, nullptr, &bitmap), InvalidParameter);
  EXPECT_EQ(bitmap, nullptr);
}

TEST_F(GdiplusBitmap, ClassSurfaceReportsStatusAndSize) {
  Bitmap missing(u"/nonexistent/picture.jpg");
  EXPECT_EQ(missing.GetLastStatus(), FileNotFound);
  Write("garbage.jpg", Bytes(64, 'x'));
  Bitmap garbage(Wide(Path("garbage.jpg")).c_str());
  EXPECT_EQ(garbage.GetLastStatus(), UnknownImageFormat);

  Bitmap made(4, 3, PixelFormat24bppRGB);
  EXPECT_EQ(made.GetLastStatus(), Ok);
  EXPECT_EQ(made.GetWidth(), 4u);
  EXPECT_EQ(made.GetHeight(), 3u);
  EXPECT_EQ(made.GetPixelFormat(), PixelFormat24bppRGB);
  EXPECT_EQ(made.SetPixel(1, 2, Color(7, 8, 9)), Ok);
  Color c;
  EXPECT_EQ(made.GetPixel(1, 2, &c), Ok);
  EXPECT_EQ(c.GetR(), 7);
  EXPECT_EQ(c.GetB(), 9);
  BitmapData data;
  ASSERT_EQ(made.LockBits(nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), Ok);
  EXPECT_EQ(data.Stride, 12);
  EXPECT_EQ(made.UnlockBits(&data), Ok);
  EXPECT_EQ(made.GetPixel(9, 9, &c), InvalidParameter);
  // GetLastStatus reports the failed GetPixel once, then returns to Ok.
  EXPECT_EQ(made.GetLastStatus(), InvalidParameter);
  EXPECT_EQ(made.GetLastStatus(), Ok);
}

// A file name reaches the file system as UTF-8; a lone surrogate, which UTF-8 cannot carry, as
// U+FFFD.
struct FileNameCase {
  const char* name;
  std::u16string wide;
  std::string on_disk;
};

// Lets gtest print a failing case by its name rather than by its bytes.
void PrintTo(const FileNameCase& c, std::ostream* os) {
  *os << c.name;
}

class GdiplusFileName : public gdiplus_test::GdiplusTest, public testing::WithParamInterface<FileNameCase> {};

TEST_P(GdiplusFileName, OpensTheFileItsUtf8NameNames) {
  // A 1 x 1 24-bit bottom-up BMP: blue 1, green 2, red 3.
  const Bytes bmp = {
      'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,         // file header: size, pixels' offset
      40,  0,   0,  0, 1, 0, 0, 0, 1, 0, 0,  0, 1, 0, 24, 0,  // info header: width, height, planes, depth
      0,   0,   0,  0, 4, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0,  // no compression
      1,   2,   3,  0};                                                               // one padded row
  // The file is written under the UTF-8 name and opened by the UTF-16 one, so a match shows that
  // the conversion produced the same bytes.
  Write(GetParam().on_disk, bmp);
  Bitmap bitmap((Wide(Path("")) + GetParam().wide).c_str());
  ASSERT_EQ(bitmap.GetLastStatus(), Ok);
  Color c;
  ASSERT_EQ(bitmap.GetPixel(0, 0, &c), Ok);
  // The pixel is stored as B, G, R = 1, 2, 3, so red reads back as 3.
  EXPECT_EQ(c.GetR(), 3);
  EXPECT_EQ(c.GetG(), 2);
  EXPECT_EQ(c.GetB(), 1);
}

// HighLast ends on a high surrogate with nothing after it, which also becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(Names, GdiplusFileName,
                         testing::Values(FileNameCase{"Pair", u"a\xD83D\xDE00.bmp", "a\xF0\x9F\x98\x80.bmp"},
                                         FileNameCase{"LoneHigh", u"a\xD800.bmp", "a\xEF\xBF\xBD.bmp"},
                                         FileNameCase{"LoneLow", u"a\xDC00.bmp", "a\xEF\xBF\xBD.bmp"},
                                         FileNameCase{"HighLast", u"a\xDBFF", "a\xEF\xBF\xBD"}),
                         [](const testing::TestParamInfo<FileNameCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
