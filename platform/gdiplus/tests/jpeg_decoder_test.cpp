#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "gdiplus_test_support.h"

namespace {

using namespace Gdiplus;

bool HaveTools() {
  return std::system("command -v cjpeg >/dev/null && command -v djpeg >/dev/null") == 0;
}

// A binary PPM with a pattern that changes along both axes.
std::vector<unsigned char> Ppm(int w, int h) {
  std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<unsigned char> out(head.begin(), head.end());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      out.push_back(static_cast<unsigned char>(x * 255 / std::max(1, w - 1)));
      out.push_back(static_cast<unsigned char>(y * 255 / std::max(1, h - 1)));
      out.push_back(static_cast<unsigned char>((x * 7 + y * 13) & 0xFF));
    }
  }
  return out;
}

// The RGB samples of a PPM or PGM file (grey expanded to three samples).
std::vector<unsigned char> PnmSamples(const std::vector<unsigned char>& file, int* w, int* h) {
  const std::string text(file.begin(), file.end());
  const bool grey = text.rfind("P5", 0) == 0;
  size_t pos = 2;
  int fields[3];
  for (int& f : fields) {
    while (std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    size_t end = pos;
    while (std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    f = std::stoi(text.substr(pos, end - pos));
    pos = end;
  }
  ++pos;
  *w = fields[0];
  *h = fields[1];
  std::vector<unsigned char> out;
  for (size_t i = pos; i < file.size(); ++i) {
    for (int k = 0; k < (grey ? 3 : 1); ++k) out.push_back(file[i]);
  }
  return out;
}

class JpegDecoder : public gdiplus_test::GdiplusTest {};

TEST_F(JpegDecoder, DecodesAsDjpegDoesWithDwordAlignedRows) {
  if (!HaveTools()) GTEST_SKIP() << "cjpeg/djpeg are not installed";
  struct Case {
    int w, h;
    const char* options;
  } cases[] = {{321, 241, ""},         {640, 480, "-quality 90"}, {1, 1, ""},
               {17, 9, "-sample 1x1"}, {33, 20, "-grayscale"},    {40, 24, "-progressive"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.options);
    Write("in.ppm", Ppm(c.w, c.h));
    const std::string cmd = "cjpeg " + std::string(c.options) + " -outfile " + Path("p.jpg") + " " +
                            Path("in.ppm") + " && djpeg -pnm -outfile " + Path("ref.pnm") + " " +
                            Path("p.jpg");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    int rw = 0, rh = 0;
    const auto reference = PnmSamples(Read("ref.pnm"), &rw, &rh);

    GpBitmap* bitmap = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromFile(Wide(Path("p.jpg")).c_str(), &bitmap), Ok);
    UINT w = 0, h = 0;
    PixelFormat format = 0;
    GdipGetImageWidth(reinterpret_cast<GpImage*>(bitmap), &w);
    GdipGetImageHeight(reinterpret_cast<GpImage*>(bitmap), &h);
    GdipGetImagePixelFormat(reinterpret_cast<GpImage*>(bitmap), &format);
    EXPECT_EQ(static_cast<int>(w), rw);
    EXPECT_EQ(static_cast<int>(h), rh);
    EXPECT_EQ(format, PixelFormat24bppRGB);
    BitmapData seen;
    const auto bgr = Pixels(bitmap, PixelFormat24bppRGB, &seen);
    EXPECT_EQ(seen.Stride, static_cast<INT>((w * 3 + 3) / 4 * 4));
    ASSERT_EQ(bgr.size(), reference.size());
    size_t differ = 0;
    for (size_t i = 0; i < bgr.size(); i += 3) {
      differ += bgr[i] != reference[i + 2] || bgr[i + 1] != reference[i + 1] || bgr[i + 2] != reference[i];
    }
    EXPECT_EQ(differ, 0u);
    GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));

    // The same bytes from memory decode the same.
    const auto file = Read("p.jpg");
    ASSERT_EQ(GdipCreateBitmapFromMemory(file.data(), static_cast<UINT>(file.size()), &bitmap), Ok);
    EXPECT_EQ(Pixels(bitmap, PixelFormat24bppRGB), bgr);
    GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
  }
}

TEST_F(JpegDecoder, RefusesDataThatIsNotAPicture) {
  const std::vector<unsigned char> cases[] = {
      {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0},  // a JPEG start and nothing after
      {0xFF, 0xD8, 'n', 'o', 't', ' ', 'j', 'p', 'e', 'g', 0, 0, 0},
      {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0},
  };
  for (const auto& bytes : cases) {
    GpBitmap* bitmap = reinterpret_cast<GpBitmap*>(1);
    EXPECT_EQ(GdipCreateBitmapFromMemory(bytes.data(), static_cast<UINT>(bytes.size()), &bitmap),
              UnknownImageFormat);
    EXPECT_EQ(bitmap, nullptr);
  }
  GpBitmap* bitmap = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromMemory(cases[0].data(), 0, &bitmap), UnknownImageFormat);
  EXPECT_EQ(GdipCreateBitmapFromMemory(nullptr, 10, &bitmap), InvalidParameter);
}

// The same JPEG with its frame header claiming another size.
std::vector<unsigned char> WithDeclaredSize(std::vector<unsigned char> jpeg, int w, int h) {
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = static_cast<unsigned char>(h >> 8);
      jpeg[i + 6] = static_cast<unsigned char>(h);
      jpeg[i + 7] = static_cast<unsigned char>(w >> 8);
      jpeg[i + 8] = static_cast<unsigned char>(w);
      break;
    }
  }
  return jpeg;
}

// A picture from memory has its size from the header at once; data that ends before the last row
// is refused when the pixels are asked for, instead of decoding into a grey picture of whatever
// size the header claims (a few hundred bytes standing for hundreds of megabytes).
TEST_F(JpegDecoder, RefusesDataThatEndsBeforeItsLastRow) {
  if (!HaveTools()) GTEST_SKIP() << "cjpeg/djpeg are not installed";
  for (const char* options : {"", "-progressive"}) {
    SCOPED_TRACE(options);
    Write("in.ppm", Ppm(64, 64));
    ASSERT_EQ(
        std::system(
            ("cjpeg " + std::string(options) + " -outfile " + Path("p.jpg") + " " + Path("in.ppm")).c_str()),
        0);
    const auto whole = Read("p.jpg");
    auto half = whole;
    half.resize(whole.size() / 2);
    // A progressive picture is held whole as coefficients: its claim stays within what those may
    // take, so that it is the data ending early that refuses it.
    const int claimed_height = *options == '\0' ? 63219 : 16000;
    auto bomb = WithDeclaredSize(whole, 2553, claimed_height);
    for (const auto* file : {&half, &bomb}) {
      GpBitmap* bitmap = nullptr;
      ASSERT_EQ(GdipCreateBitmapFromMemory(file->data(), static_cast<UINT>(file->size()), &bitmap), Ok);
      UINT w = 0, h = 0;
      GdipGetImageWidth(reinterpret_cast<GpImage*>(bitmap), &w);
      GdipGetImageHeight(reinterpret_cast<GpImage*>(bitmap), &h);
      EXPECT_EQ(w, file == &half ? 64u : 2553u);
      EXPECT_EQ(h, file == &half ? 64u : static_cast<UINT>(claimed_height));
      BitmapData data;
      EXPECT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data),
                UnknownImageFormat);
      ARGB colour = 0;
      EXPECT_EQ(GdipBitmapGetPixel(bitmap, 0, 0, &colour), UnknownImageFormat);
      GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
    }
    // From a file the picture is decoded at once, and refused at once.
    Write("half.jpg", half);
    GpBitmap* bitmap = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromFile(Wide(Path("half.jpg")).c_str(), &bitmap), UnknownImageFormat);
    EXPECT_EQ(bitmap, nullptr);
  }
}

// A progressive picture, or one whose components come in scans of their own, is held whole as
// coefficients until its last scan: a few hundred bytes can claim a picture whose buffers take
// gigabytes. Such a picture is refused from its header, before the buffers are reserved; a
// single-scan picture of the same claim needs no such buffers and is refused when its data ends.
TEST_F(JpegDecoder, RefusesMultiScanPicturesWhoseCoefficientsWouldPassTheBound) {
  if (!HaveTools()) GTEST_SKIP() << "cjpeg/djpeg are not installed";
  Write("in.ppm", Ppm(64, 64));
  Write("scans.txt", std::vector<unsigned char>{'0', ';', '1', ';', '2', ';'});
  const struct Case {
    std::string options;
    Status refused;
  } cases[] = {{"-progressive", ValueOverflow},
               {"-scans " + Path("scans.txt"), ValueOverflow},
               {"", UnknownImageFormat}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(
        std::system(("cjpeg " + c.options + " -outfile " + Path("p.jpg") + " " + Path("in.ppm")).c_str()), 0);
    // The size of a fuzzing input that made libjpeg reserve 485 MB per decode.
    const auto bomb = WithDeclaredSize(Read("p.jpg"), 2553, 63219);
    GpBitmap* bitmap = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromMemory(bomb.data(), static_cast<UINT>(bomb.size()), &bitmap), Ok);
    BitmapData data;
    EXPECT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), c.refused);
    ARGB colour = 0;
    EXPECT_EQ(GdipBitmapGetPixel(bitmap, 0, 0, &colour), c.refused);
    GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
    Write("bomb.jpg", bomb);
    bitmap = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromFile(Wide(Path("bomb.jpg")).c_str(), &bitmap), c.refused);
    EXPECT_EQ(bitmap, nullptr);
  }
}

// The caller may lower the bound on pixels; the picture is refused from its header, and the
// library's own bound holds whatever the caller asks.
TEST_F(JpegDecoder, RefusesPicturesAboveTheCallersPixelLimit) {
  if (!HaveTools()) GTEST_SKIP() << "cjpeg/djpeg are not installed";
  Write("in.ppm", Ppm(40, 30));
  ASSERT_EQ(std::system(("cjpeg -outfile " + Path("p.jpg") + " " + Path("in.ppm")).c_str()), 0);
  const auto file = Read("p.jpg");
  const auto size = static_cast<UINT>(file.size());
  GpBitmap* bitmap = reinterpret_cast<GpBitmap*>(1);
  EXPECT_EQ(GdipCreateBitmapFromMemory(file.data(), size, 40 * 30 - 1, &bitmap), ValueOverflow);
  EXPECT_EQ(bitmap, nullptr);
  ASSERT_EQ(GdipCreateBitmapFromMemory(file.data(), size, 40 * 30, &bitmap), Ok);
  GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
  const auto huge = WithDeclaredSize(file, 60000, 60000);
  EXPECT_EQ(GdipCreateBitmapFromMemory(huge.data(), static_cast<UINT>(huge.size()), ~0ull, &bitmap),
            ValueOverflow);
}

// A read lock of the whole picture into the caller's rows decodes straight into them, top-down
// or bottom-up, with the same pixels a lock into the library's memory gives.
TEST_F(JpegDecoder, DecodesIntoTheCallersRowsEitherWayUp) {
  if (!HaveTools()) GTEST_SKIP() << "cjpeg/djpeg are not installed";
  Write("in.ppm", Ppm(33, 21));
  ASSERT_EQ(std::system(("cjpeg -outfile " + Path("p.jpg") + " " + Path("in.ppm")).c_str()), 0);
  const auto file = Read("p.jpg");
  GpBitmap* bitmap = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromMemory(file.data(), static_cast<UINT>(file.size()), &bitmap), Ok);
  const INT pitch = (33 * 3 + 3) / 4 * 4;
  std::vector<unsigned char> down(static_cast<size_t>(pitch) * 21, 0xAA), up(down);
  BitmapData data{};
  data.Scan0 = down.data();
  data.Stride = pitch;
  ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead | ImageLockModeUserInputBuf,
                               PixelFormat24bppRGB, &data),
            Ok);
  EXPECT_EQ(data.Scan0, down.data());
  ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
  data.Scan0 = up.data() + static_cast<size_t>(pitch) * 20;
  data.Stride = -pitch;
  ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead | ImageLockModeUserInputBuf,
                               PixelFormat24bppRGB, &data),
            Ok);
  ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
  const auto reference = Pixels(bitmap, PixelFormat24bppRGB);
  for (int y = 0; y < 21; ++y) {
    const auto* ref = reference.data() + static_cast<size_t>(y) * 33 * 3;
    EXPECT_TRUE(std::equal(ref, ref + 99, down.data() + static_cast<size_t>(y) * pitch)) << "row " << y;
    EXPECT_TRUE(std::equal(ref, ref + 99, up.data() + static_cast<size_t>(20 - y) * pitch)) << "row " << y;
    EXPECT_EQ(down[static_cast<size_t>(y) * pitch + 99], 0) << "padding of row " << y;
  }
  GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
}

}  // namespace
