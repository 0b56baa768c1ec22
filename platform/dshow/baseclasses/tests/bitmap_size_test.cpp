// Bitmap sizes, FourCC GUIDs and the subtype of a bitmap header.
#include <streams.h>

#include <gtest/gtest.h>

#include <climits>

namespace {

// The header is zeroed first, so biSizeImage stays 0 and the size functions must work the size out
// from width, height and depth alone; one plane is set, as every case expects.
BITMAPINFOHEADER header(LONG width, LONG height, WORD bits, DWORD compression = BI_RGB) {
  BITMAPINFOHEADER bmi{};
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = width;
  bmi.biHeight = height;
  bmi.biPlanes = 1;
  bmi.biBitCount = bits;
  bmi.biCompression = compression;
  return bmi;
}

TEST(BitmapSize, RowsArePaddedToDwords) {
  struct Case {
    LONG width, height;
    WORD bits;
    DWORD row, size;
  };
  // Rows round up to whole DWORDs, e.g. 641 pixels at 24 bits is 1923 bytes, padded to 1924, and
  // 1924 * 480 is 923520; 7 pixels at 1 bit fit in 1 byte, padded to 4. A negative height counts
  // by its size, so 7680 * 1080 = 8294400. A zero width or height gives size 0.
  const Case cases[] = {
      {640, 480, 24, 1920, 921600},
      {641, 480, 24, 1924, 923520},
      {1, 1, 24, 4, 4},
      {1920, -1080, 32, 7680, 8294400},
      {3, 2, 8, 4, 8},
      {7, 1, 1, 4, 4},
      {0, 480, 24, 0, 0},
      {640, 0, 24, 1920, 0},
  };
  for (const Case& c : cases) {
    const BITMAPINFOHEADER bmi = header(c.width, c.height, c.bits);
    EXPECT_EQ(DIBWIDTHBYTES(bmi), c.row) << c.width << "x" << c.height << "x" << c.bits;
    EXPECT_EQ(GetBitmapSize(&bmi), c.size) << c.width << "x" << c.height << "x" << c.bits;
    EXPECT_EQ(DIBSIZE(bmi), c.size) << c.width << "x" << c.height << "x" << c.bits;
  }
  // WIDTHBYTES takes a bit count: 33 bits need two DWORDs, so 8 bytes.
  EXPECT_EQ(WIDTHBYTES(33), 8u);
}

// Each hostile header yields 0 rather than a truncated size; INT_MIN has no positive counterpart
// in a LONG, so its magnitude cannot be taken, and a null header also gives 0.
TEST(BitmapSize, HostileHeadersGiveZeroNotAWrappedSize) {
  const BITMAPINFOHEADER too_big = header(65536, 65536, 32);  // 16 GiB
  const BITMAPINFOHEADER negative_width = header(-640, 480, 24);
  const BITMAPINFOHEADER min_height = header(16, INT_MIN, 32);
  EXPECT_EQ(GetBitmapSize(&too_big), 0u);
  EXPECT_EQ(GetBitmapSize(&negative_width), 0u);
  EXPECT_EQ(GetBitmapSize(&min_height), 0u);
  EXPECT_EQ(GetBitmapSize(nullptr), 0u);
}

TEST(FOURCCMap, MapsCodesToSubtypesAndBack) {
  EXPECT_EQ(FOURCCMap(MAKEFOURCC('Y', 'U', 'Y', '2')), MEDIASUBTYPE_YUY2);
  EXPECT_EQ(FOURCCMap(&MEDIASUBTYPE_UYVY).GetFOURCC(), MAKEFOURCC('U', 'Y', 'V', 'Y'));
  EXPECT_EQ(FOURCCMap(), dshow::fourcc_guid(0));

  FOURCCMap map;
  map.SetFOURCC(MAKEFOURCC('v', '2', '1', '0'));
  EXPECT_EQ(map, MEDIASUBTYPE_v210);
  map.SetFOURCC(&MEDIASUBTYPE_RGB24);  // any GUID is taken whole
  EXPECT_EQ(map, MEDIASUBTYPE_RGB24);
}

// With BI_RGB the depth picks the subtype, 16 bits meaning 555; with BI_BITFIELDS the green mask
// decides, six bits (0x07E0) meaning 565 and five (0x03E0) meaning 555; a FOURCC compression maps
// to its own subtype, and 12-bit BI_RGB has none, so GUID_NULL.
TEST(BitmapSubtype, FollowsCompressionAndDepth) {
  struct Case {
    WORD bits;
    DWORD compression;
    DWORD green_mask;
    GUID subtype;
  };
  const Case cases[] = {
      {24, BI_RGB, 0, MEDIASUBTYPE_RGB24},
      {32, BI_RGB, 0, MEDIASUBTYPE_RGB32},
      {16, BI_RGB, 0, MEDIASUBTYPE_RGB555},
      {8, BI_RGB, 0, MEDIASUBTYPE_RGB8},
      {16, BI_BITFIELDS, 0x07E0, MEDIASUBTYPE_RGB565},
      {16, BI_BITFIELDS, 0x03E0, MEDIASUBTYPE_RGB555},
      {32, BI_BITFIELDS, 0xFF00, MEDIASUBTYPE_RGB32},
      {12, BI_RGB, 0, GUID_NULL},
      {16, MAKEFOURCC('Y', 'U', 'Y', '2'), 0, MEDIASUBTYPE_YUY2},
      {16, MAKEFOURCC('H', 'D', 'Y', 'C'), 0, MEDIASUBTYPE_HDYC},
  };
  for (const Case& c : cases) {
    // The three colour masks must sit straight after the header in memory, as in a BITMAPINFO,
    // because with BI_BITFIELDS the green mask is read from the second slot there.
    struct {
      BITMAPINFOHEADER bmi;
      DWORD masks[3];
    } info{header(16, 16, c.bits, c.compression), {0, c.green_mask, 0}};
    EXPECT_EQ(GetBitmapSubtype(&info.bmi), c.subtype) << c.bits << " bits, compression " << c.compression;
  }
}

}  // namespace
