// The capture pin's format list: positions, stream caps and the format check.
#include <gtest/gtest.h>

#include <climits>

#include "capture_formats.h"
#include "test_filters.h"

namespace {

using namespace mirrorcam;

// Reads the bitmap header through the VIDEOINFOHEADER layout, so it must only see types whose
// format block is one; the tests below use it only on GetCaptureType results.
const BITMAPINFOHEADER& Header(const CMediaType& mt) {
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader;
}

// The list has position 0 first: the 1024 x 768 default with the given frame time, or the stored
// type when one is held. Positions 1 to 14 are the table sizes in landscape. Positions 15 to 28
// are the same sizes with width and height swapped.
TEST(CaptureFormats, PositionZeroIsTheDefaultOrTheStoredTypeThenTheTableInOrder) {
  CMediaType nothing_stored, type;
  ASSERT_EQ(GetCaptureType(0, nothing_stored, 500000, &type), S_OK);
  EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_YUY2);
  EXPECT_EQ(Header(type).biWidth, 1024);
  EXPECT_EQ(Header(type).biHeight, 768);
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(type.Format())->AvgTimePerFrame, 500000);
  // YUY2 is two bytes per pixel, so the sample size is 1024 * 768 * 2 = 1,572,864 bytes.
  EXPECT_EQ(type.GetSampleSize(), 1024u * 768 * 2);
  EXPECT_TRUE(type.IsFixedSize());

  // Its frame time differs from the 500000 passed below. Equality therefore shows position 0
  // returns the stored type whole rather than rebuilding it.
  const CMediaType stored = mirrorcam_test::Yuy2Type(640, 480, 400000);
  ASSERT_EQ(GetCaptureType(0, stored, 500000, &type), S_OK);
  EXPECT_TRUE(type == stored);

  const LONG sizes[14][2] = {{320, 180},   {320, 240},   {640, 360},   {640, 480},  {720, 480},
                             {720, 576},   {848, 480},   {960, 540},   {960, 720},  {1280, 720},
                             {1440, 1080}, {1920, 1080}, {3840, 2160}, {4096, 2160}};
  for (int p = 1; p <= 28; ++p) {
    SCOPED_TRACE(p);
    ASSERT_EQ(GetCaptureType(p, nothing_stored, 500000, &type), S_OK);
    // For example, p = 17 gives index 2, {640, 360}; being past 14 it is portrait, 360 wide and
    // 640 high.
    const auto& size = sizes[(p - 1) % 14];
    const bool portrait = p > 14;
    EXPECT_EQ(Header(type).biWidth, portrait ? size[1] : size[0]);
    EXPECT_EQ(Header(type).biHeight, portrait ? size[0] : size[1]);
    EXPECT_EQ(Header(type).biCompression, kFourccYUY2);
    // The image size is the same product in both orientations.
    EXPECT_EQ(Header(type).biSizeImage, static_cast<DWORD>(size[0] * size[1] * 2));
  }
  // 29 is one past the last position, matching the count of 1 + 2 * 14 = 29.
  EXPECT_EQ(GetCaptureType(29, nothing_stored, 500000, &type), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(GetCaptureType(-1, nothing_stored, 500000, &type), E_INVALIDARG);
  EXPECT_EQ(CaptureTypeCount(), 29);
}

// Entry 9 is 1280 x 720. Its caps report the default 1024 x 768 as input size, and the entry size
// as both the smallest and largest output, so no size range is offered.
TEST(CaptureFormats, StreamCapsFollowTheEntryAndSaturateTheBitRate) {
  VIDEO_STREAM_CONFIG_CAPS caps;
  FillStreamCaps(kCaptureFormatTable[9], &caps);  // 1280 x 720
  EXPECT_EQ(caps.guid, FORMAT_VideoInfo);
  EXPECT_EQ(caps.InputSize.cx, 1024);
  EXPECT_EQ(caps.InputSize.cy, 768);
  EXPECT_EQ(caps.MinOutputSize.cx, 1280);
  EXPECT_EQ(caps.MinOutputSize.cy, 720);
  EXPECT_EQ(caps.MaxOutputSize.cx, 1280);
  EXPECT_EQ(caps.MaxOutputSize.cy, 720);
  EXPECT_EQ(caps.MinCroppingSize.cx, 1280);
  EXPECT_EQ(caps.OutputGranularityX, 0);
  // Frame intervals are in 100 ns units: 10,000,000 / 60 truncates to 166,666 (60 frames a
  // second), and 10,000,000 is one frame a second.
  EXPECT_EQ(caps.MinFrameInterval, 166666);
  EXPECT_EQ(caps.MaxFrameInterval, 10000000);
  // YUY2 has 16 bits per pixel, so the lowest bit rate is at one frame a second and the highest at
  // 60.
  EXPECT_EQ(caps.MinBitsPerSecond, 16 * 720 * 1280);
  EXPECT_EQ(caps.MaxBitsPerSecond, 60 * 16 * 720 * 1280);

  // 4096 x 2160 x 16 bits x 60 frames is past 32 bits.
  FillStreamCaps(kCaptureFormatTable[13], &caps);
  EXPECT_EQ(caps.MaxBitsPerSecond, INT_MAX);
  EXPECT_EQ(caps.MinBitsPerSecond, 16 * 2160 * 4096);
}

struct CheckCase {
  const char* what;
  LONG width;
  LONG height;
  double fps;
  DWORD fourcc;
  bool stopped;
  HRESULT expected;
};

// While stopped, a type passes only when it meets several rules. It must be at least as large as
// some table entry, its width a multiple of 4 and its height even, and its rate from 1 to 60
// frames a second. The 1024 x 768 default is refused. While running, the rate and the default size
// pass. A negative, top-down height passes. The dimension cap applies in both states.
TEST(CaptureFormats, CheckCaptureFormatCases) {
  const CheckCase cases[] = {
      {"1280x720 at 30 while stopped", 1280, 720, 30, kFourccYUY2, true, S_OK},
      {"odd height", 1280, 721, 30, kFourccYUY2, true, VFW_E_INVALIDMEDIATYPE},
      {"faster than 60 frames a second", 1280, 720, 60.5, kFourccYUY2, true, VFW_E_INVALIDMEDIATYPE},
      {"slower than one frame a second", 1280, 720, 0.5, kFourccYUY2, true, VFW_E_INVALIDMEDIATYPE},
      {"a width only bounded below", 1300, 720, 30, kFourccYUY2, true, S_OK},
      {"a width not a multiple of 4", 1282, 720, 30, kFourccYUY2, true, VFW_E_INVALIDMEDIATYPE},
      {"smaller than every entry", 160, 120, 30, kFourccYUY2, true, VFW_E_INVALIDMEDIATYPE},
      {"the default 1024x768 while stopped", 1024, 768, 20, kFourccYUY2, true, VFW_E_INVALIDMEDIATYPE},
      {"the default 1024x768 while running", 1024, 768, 20, kFourccYUY2, false, S_OK},
      {"any rate while running", 1280, 720, 120, kFourccYUY2, false, S_OK},
      {"a top-down header", 640, -480, 30, kFourccYUY2, true, S_OK},
      {"YV12, which no entry offers", 640, 480, 30, kFourccYV12, true, VFW_E_INVALIDMEDIATYPE},
      {"a width past the dimension cap", 1 << 20, 720, 30, kFourccYUY2, false, VFW_E_INVALIDMEDIATYPE},
  };
  for (const CheckCase& c : cases) {
    CMediaType mt =
        mirrorcam_test::Yuy2Type(c.width, c.height, static_cast<REFERENCE_TIME>(10000000 / c.fps));
    // Overwriting the compression makes the YV12 case differ from a YUY2 one only there.
    reinterpret_cast<VIDEOINFOHEADER*>(mt.Format())->bmiHeader.biCompression = c.fourcc;
    EXPECT_EQ(CheckCaptureFormat(&mt, c.stopped), c.expected) << c.what;
  }
}

TEST(CaptureFormats, MalformedTypesAreRefused) {
  EXPECT_EQ(CheckCaptureFormat(nullptr, true), E_POINTER);
  CMediaType audio = mirrorcam_test::Yuy2Type(640, 480, 333333);
  audio.SetType(&MEDIATYPE_Audio);
  EXPECT_EQ(CheckCaptureFormat(&audio, true), VFW_E_INVALIDMEDIATYPE);

  // A block too short to hold the picture header is never read past its end.
  CMediaType short_block = mirrorcam_test::Yuy2Type(640, 480, 333333);
  // A VIDEOINFOHEADER is 48 bytes of rectangles, rates and frame time, then a 40-byte bitmap
  // header, 88 in all. A 60-byte block cannot hold the header that starts at offset 48.
  short_block.ReallocFormatBuffer(60);
  EXPECT_EQ(FindBitmapHeader(short_block), nullptr);
  EXPECT_EQ(CheckCaptureFormat(&short_block, true), VFW_E_INVALIDMEDIATYPE);

  CMediaType no_block = mirrorcam_test::Yuy2Type(640, 480, 333333);
  no_block.ResetFormatBuffer();
  EXPECT_EQ(CheckCaptureFormat(&no_block, true), VFW_E_INVALIDMEDIATYPE);

  // A source rectangle beyond the picture.
  CMediaType cropped = mirrorcam_test::Yuy2Type(640, 480, 333333);
  // The source rectangle is 800 wide against a 640-wide picture.
  reinterpret_cast<VIDEOINFOHEADER*>(cropped.Format())->rcSource = RECT{0, 0, 800, 480};
  EXPECT_EQ(CheckCaptureFormat(&cropped, true), VFW_E_INVALIDMEDIATYPE);
}

}  // namespace
