// The filter streaming between a test source and a recording sink: the pictures it delivers,
// their layout for every output type, and the frames it drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "imagelib/image_library.h"
#include "imagelib/variant_table.h"
#include "pin_harness.h"
#include "rgb_to_yuv_filter.h"

namespace chromashift {
namespace {

using namespace imagelib;
using harness::Chain;
using harness::Frame;
using harness::MakeRgbType;
using harness::Received;

// Rounds a row of w pixels at the given bit depth up to whole 4-byte words. For example, w = 101
// at 24 bits gives (2424 + 31) / 32 * 4 = 304 bytes, which is 303 bytes of pixels plus one byte of
// padding.
int64_t DibStride(int64_t w, int64_t bits) {
  return (w * bits + 31) / 32 * 4;
}

// A bottom-up RGB picture whose every byte differs from its neighbours.
std::vector<uint8_t> NoisePicture(int32_t w, int32_t h, int pixelBytes, uint32_t seed = 1) {
  // The buffer holds the pixel rows only, with no header, and is stored bottom-up because
  // MakeRgbType is given a positive height.
  std::vector<uint8_t> bytes(static_cast<size_t>(DibStride(w, pixelBytes * 8) * h));
  for (uint8_t& b : bytes) {
    // Each byte takes the top byte of a linear congruential sequence, so the same seed always
    // gives the same picture. Padding bytes and RGB32 fourth bytes get noise too, so any
    // conversion that read them would show it.
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

// Only the first three bytes of each pixel are set. Row padding and the RGB32 fourth byte stay
// zero.
std::vector<uint8_t> UniformPicture(int32_t w, int32_t h, int pixelBytes, uint8_t b, uint8_t g, uint8_t r) {
  std::vector<uint8_t> bytes(static_cast<size_t>(DibStride(w, pixelBytes * 8) * h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = &bytes[y * DibStride(w, pixelBytes * 8) + x * pixelBytes];
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
  return bytes;
}

// The picture top-down, as packed B,G,R rows of 3 bytes a pixel.
std::vector<uint8_t> TopDownBgr(const std::vector<uint8_t>& picture, int32_t w, int32_t h, int pixelBytes) {
  // Drops row padding and the RGB32 fourth byte, leaving w * 3 bytes a row, which is the layout
  // the plain level's converters read below.
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
  const int64_t stride = DibStride(w, pixelBytes * 8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        out[(y * w + x) * 3 + c] = picture[(h - 1 - y) * stride + x * pixelBytes + c];
  return out;
}

// Yuyv is checked against the same byte order as Yuy2, because ExpectConverted gives its own
// branch only to Hdyc and Yv12.
enum class Kind { Yuy2, Yuyv, Hdyc, Yv12 };

// The plain level's luma of one B,G,R colour.
uint8_t PlainLuma(const uint8_t* bgr) {
  // A 2x2 block of one colour, with rows of two 3-byte pixels (stride 6), so the 4:2:0 conversion
  // has no neighbouring colours to average in and y[0] is that colour's luma alone.
  const uint8_t block[12] = {bgr[0], bgr[1], bgr[2], bgr[0], bgr[1], bgr[2],
                             bgr[0], bgr[1], bgr[2], bgr[0], bgr[1], bgr[2]};
  uint8_t y[4], u, v;
  uint8_t* const planes[3] = {y, &u, &v};
  const int32_t steps[3] = {2, 1, 1};
  VariantsFor(LevelGeneric).bgrToPlanar420(block, 6, planes, steps, ImageSize{2, 2});
  return y[0];
}

// Compares the delivered frame with the plain level's conversion of the picture turned top-down,
// allowing the one step per sample by which processor levels may differ. Only the bytes of the
// picture are compared: the padding at the end of each row is the sink's business.
void ExpectConverted(const std::vector<uint8_t>& out, const std::vector<uint8_t>& picture, int32_t w,
                     int32_t h, int pixelBytes, Kind kind) {
  const std::vector<uint8_t> bgr = TopDownBgr(picture, w, h, pixelBytes);
  const LevelVariants& plain = VariantsFor(LevelGeneric);
  int mismatches = 0;
  // Every sample more than one step off is counted, but only the first five are reported, so a
  // badly wrong frame does not flood the log.
  auto near = [&](uint8_t got, uint8_t want, const char* where, int64_t row, int64_t col) {
    if (std::abs(int{got} - int{want}) > 1 && ++mismatches <= 5)
      ADD_FAILURE() << where << " row " << row << " byte " << col << ": " << int{got} << " vs " << int{want};
  };
  if (kind == Kind::Yv12) {
    // The chroma planes are w / 2 by h / 2, rounded down. An odd last column or row has no chroma
    // of its own.
    std::vector<uint8_t> y(static_cast<size_t>(w) * h), cb(static_cast<size_t>(w / 2) * (h / 2)),
        cr(cb.size());
    uint8_t* const planes[3] = {y.data(), cb.data(), cr.data()};
    const int32_t steps[3] = {w, w / 2, w / 2};
    // The source stride is w * 3 because TopDownBgr packs its rows with no padding.
    plain.bgrToPlanar420(bgr.data(), w * 3, planes, steps, ImageSize{w, h});
    // The conversion leaves the odd last column and row; the filter gives them their own luma.
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c)
        if (c >= w / 2 * 2 || r >= h / 2 * 2) y[r * w + c] = PlainLuma(&bgr[(r * w + c) * 3]);
    // YV12 puts the V plane before the U plane. At 100x6, V starts at byte 600 and U at 750, and
    // the frame is 900 bytes long.
    const int64_t vOffset = int64_t{w} * h, uOffset = vOffset + int64_t{w} * h / 4;
    ASSERT_EQ(out.size(), static_cast<size_t>(uOffset + (w / 2) * (h / 2)));
    for (int64_t r = 0; r < h; ++r)
      for (int64_t c = 0; c < w; ++c) near(out[r * w + c], y[r * w + c], "Y", r, c);
    for (int64_t r = 0; r < h / 2; ++r)
      for (int64_t c = 0; c < w / 2; ++c) {
        near(out[vOffset + r * (w / 2) + c], cr[r * (w / 2) + c], "V", r, c);
        near(out[uOffset + r * (w / 2) + c], cb[r * (w / 2) + c], "U", r, c);
      }
    return;
  }
  // Two bytes a pixel with rows packed at w * 2. The delivered frame's stride is applied when
  // comparing.
  std::vector<uint8_t> packed(static_cast<size_t>(w) * h * 2);
  (kind == Kind::Hdyc ? plain.bgrToHdyc : plain.bgrToYuy2)(bgr.data(), w * 3, packed.data(), w * 2, w, h);
  // The delivered rows keep the DIB stride at 16 bits a pixel. At w = 101 that is 204 bytes, so
  // 202 bytes are compared and 2 padding bytes are skipped.
  const int64_t stride = DibStride(w, 16);
  ASSERT_EQ(out.size(), static_cast<size_t>(stride * h));
  for (int64_t r = 0; r < h; ++r)
    for (int64_t c = 0; c < 2 * w; ++c) near(out[r * stride + c], packed[r * 2 * w + c], "packed", r, c);
}

const GUID& SubtypeOf(Kind kind) {
  switch (kind) {
    case Kind::Yuy2:
      return MEDIASUBTYPE_YUY2;
    case Kind::Yuyv:
      return MEDIASUBTYPE_YUYV;
    case Kind::Hdyc:
      return MEDIASUBTYPE_HDYC;
    // Every kind without a case of its own, which here is only Yv12, maps to YV12.
    default:
      return MEDIASUBTYPE_YV12;
  }
}

// Connects the output with the kind asked for; YUYV is never offered, so it is proposed whole,
// as a downstream filter would.
HRESULT ConnectOutput(Chain& chain, Kind kind, const GUID& formatType = GUID_NULL) {
  if (kind != Kind::Yuyv) return chain.ConnectOutput(SubtypeOf(kind), formatType);
  CMediaType offered;
  // Position 0 is used as a template and only its subtype is changed, so the size and header
  // fields stay those the filter itself offered.
  HRESULT hr = chain.Filter()->GetMediaType(0, &offered);
  if (FAILED(hr)) return hr;
  offered.SetSubtype(&MEDIASUBTYPE_YUYV);
  return chain.ConnectOutputExactly(offered);
}

TEST(EzRgb24Graph, A640x480FrameArrivesTopDownWithItsTimesAndFlags) {
  Chain chain(new CRgbToYuvFilter(nullptr, nullptr));
  ASSERT_EQ(chain.ConnectInput(MakeRgbType(MEDIASUBTYPE_RGB24, 640, 480)), S_OK);
  ASSERT_EQ(chain.ConnectOutput(MEDIASUBTYPE_YUY2, FORMAT_VideoInfo), S_OK);
  ASSERT_EQ(chain.Run(), S_OK);
  Frame frame;
  frame.bytes = NoisePicture(640, 480, 3);
  frame.start = 1000000;
  frame.stop = 1400000;
  frame.discontinuity = true;
  ASSERT_EQ(chain.Source()->Push(frame), S_OK);
  chain.Stop();

  const std::vector<Received> got = chain.Sink()->Samples();
  ASSERT_EQ(got.size(), 1u);
  // 640 * 480 pixels at 2 bytes each; the row of 1280 bytes needs no padding.
  EXPECT_EQ(got[0].actualLength, 614400);
  EXPECT_EQ(got[0].timeResult, S_OK);
  EXPECT_EQ(got[0].start, 1000000);
  EXPECT_EQ(got[0].stop, 1400000);
  EXPECT_TRUE(got[0].sync);
  EXPECT_TRUE(got[0].discontinuity);
  ExpectConverted(got[0].bytes, frame.bytes, 640, 480, 3, Kind::Yuy2);

  // Output row 0 is the input's last row: check it on its own, against a conversion of that row.
  const uint8_t* lastRow = &frame.bytes[479 * 640 * 3];
  std::vector<uint8_t> row(1280);
  // Strides of 0 are enough for a single row, which is then compared with the first 1280 delivered
  // bytes.
  VariantsFor(LevelGeneric).bgrToYuy2(lastRow, 0, row.data(), 0, 640, 1);
  for (size_t i = 0; i < row.size(); ++i) ASSERT_LE(std::abs(int{got[0].bytes[i]} - int{row[i]}), 1) << i;
}

// The widths are mixed: 100 pads nothing, while 101, 33 and 35 are odd and leave padded or
// unpaired columns. Heights include odd ones, and RGB24 at 1366 pads each input row from 4098 to
// 4100 bytes.
TEST(EzRgb24Graph, EveryLayoutKeepsTheRowsOfItsOwnStrideWhateverTheWidth) {
  struct Case {
    GUID input;
    Kind kind;
    int32_t w, h;
    GUID formatType;
  };
  const Case cases[] = {
      {MEDIASUBTYPE_RGB24, Kind::Yuy2, 100, 6, FORMAT_VideoInfo},
      {MEDIASUBTYPE_RGB24, Kind::Yuy2, 1366, 4, FORMAT_VideoInfo2},
      {MEDIASUBTYPE_RGB32, Kind::Yuy2, 1366, 3, FORMAT_VideoInfo},
      {MEDIASUBTYPE_RGB24, Kind::Yuy2, 101, 5, FORMAT_VideoInfo},
      {MEDIASUBTYPE_RGB24, Kind::Yuyv, 100, 4, FORMAT_VideoInfo},
      {MEDIASUBTYPE_RGB24, Kind::Hdyc, 100, 6, FORMAT_VideoInfo2},
      {MEDIASUBTYPE_RGB32, Kind::Hdyc, 1366, 4, FORMAT_VideoInfo},
      {MEDIASUBTYPE_RGB32, Kind::Hdyc, 33, 2, FORMAT_VideoInfo},
      {MEDIASUBTYPE_RGB24, Kind::Yv12, 100, 6, FORMAT_VideoInfo},
      {MEDIASUBTYPE_RGB24, Kind::Yv12, 1366, 4, FORMAT_VideoInfo2},
      {MEDIASUBTYPE_RGB32, Kind::Yv12, 1366, 4, FORMAT_VideoInfo},
      {MEDIASUBTYPE_RGB32, Kind::Yv12, 101, 7, FORMAT_VideoInfo},
      {MEDIASUBTYPE_RGB32, Kind::Yv12, 36, 35, FORMAT_VideoInfo2},
      {MEDIASUBTYPE_RGB24, Kind::Yv12, 35, 5, FORMAT_VideoInfo},
  };
  for (const Case& c : cases) {
    const int pixelBytes = c.input == MEDIASUBTYPE_RGB24 ? 3 : 4;
    SCOPED_TRACE(::testing::Message() << "rgb" << pixelBytes * 8 << " kind " << static_cast<int>(c.kind)
                                      << " " << c.w << "x" << c.h);
    Chain chain(new CRgbToYuvFilter(nullptr, nullptr));
    ASSERT_EQ(chain.ConnectInput(MakeRgbType(c.input, c.w, c.h)), S_OK);
    // ConnectOutput's Yuyv path ignores the format type, so GUID_NULL is passed for it.
    ASSERT_EQ(ConnectOutput(chain, c.kind, c.kind == Kind::Yuyv ? GUID_NULL : c.formatType), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    Frame frame;
    // A seed that differs from case to case, so the cases do not all share one noise picture.
    frame.bytes = NoisePicture(c.w, c.h, pixelBytes, static_cast<uint32_t>(c.w * 31 + c.h));
    ASSERT_EQ(chain.Source()->Push(frame), S_OK);
    chain.Stop();
    const std::vector<Received> got = chain.Sink()->Samples();
    ASSERT_EQ(got.size(), 1u);
    ExpectConverted(got[0].bytes, frame.bytes, c.w, c.h, pixelBytes, c.kind);
  }
}

// The fourth byte of RGB32 plays no part: the same picture as RGB32 (with noise in the fourth
// bytes) and as RGB24 gives the same YV12 bytes at the processor's level, odd sizes included.
TEST(EzRgb24Graph, Rgb32GivesTheYv12BytesOfTheSamePictureAsRgb24) {
  for (const auto& [w, h] :
       {std::pair{1920, 8}, std::pair{101, 7}, std::pair{37, 36}, std::pair{2, 3}, std::pair{66, 2}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    const std::vector<uint8_t> rgb32 = NoisePicture(w, h, 4, static_cast<uint32_t>(w * 7 + h));
    std::vector<uint8_t> rgb24(static_cast<size_t>(DibStride(w, 24) * h));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        std::copy_n(&rgb32[y * DibStride(w, 32) + x * 4], 3, &rgb24[y * DibStride(w, 24) + x * 3]);
    std::vector<uint8_t> out[2];
    for (int k = 0; k < 2; ++k) {
      Chain chain(new CRgbToYuvFilter(nullptr, nullptr));
      ASSERT_EQ(chain.ConnectInput(MakeRgbType(k == 0 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32, w, h)),
                S_OK);
      ASSERT_EQ(chain.ConnectOutput(MEDIASUBTYPE_YV12), S_OK);
      ASSERT_EQ(chain.Run(), S_OK);
      Frame frame;
      frame.bytes = k == 0 ? rgb24 : rgb32;
      ASSERT_EQ(chain.Source()->Push(frame), S_OK);
      chain.Stop();
      const std::vector<Received> got = chain.Sink()->Samples();
      ASSERT_EQ(got.size(), 1u);
      out[k] = got[0].bytes;
    }
    // Exact equality, with no tolerance, because both runs go through the same processor level.
    EXPECT_TRUE(out[0] == out[1]);
  }
}

TEST(EzRgb24Graph, Yv12HoldsTheTrueColoursOfTheRgbPicture) {
  uint8_t yuy2Luma = 0;
  // Yuy2 must run first: its luma is stored in yuy2Luma and the Yv12 runs compare against it.
  for (const Kind kind : {Kind::Yuy2, Kind::Yv12}) {
    for (const GUID& input : {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32}) {
      const int pixelBytes = input == MEDIASUBTYPE_RGB24 ? 3 : 4;
      Chain chain(new CRgbToYuvFilter(nullptr, nullptr));
      ASSERT_EQ(chain.ConnectInput(MakeRgbType(input, 16, 8)), S_OK);
      ASSERT_EQ(ConnectOutput(chain, kind), S_OK);
      ASSERT_EQ(chain.Run(), S_OK);
      Frame frame;
      frame.bytes = UniformPicture(16, 8, pixelBytes, 0, 0, 255);  // pure red
      ASSERT_EQ(chain.Source()->Push(frame), S_OK);
      chain.Stop();
      const std::vector<Received> got = chain.Sink()->Samples();
      ASSERT_EQ(got.size(), 1u);
      if (kind == Kind::Yuy2) {
        yuy2Luma = got[0].bytes[0];
        // Position 0 of a YUY2 row is the first pixel's luma.
        EXPECT_NEAR(yuy2Luma, 82, 1);
        continue;
      }
      // 16 * 8 = 128 luma bytes, plus two chroma planes of 8 * 4 = 32 bytes each, makes 192.
      ASSERT_EQ(got[0].bytes.size(), 192u);
      // Both conversions give red's luma, within the one step their arithmetics may differ by.
      EXPECT_NEAR(got[0].bytes[0], yuy2Luma, 1);
      // Byte 127 is the last luma byte, and 128 is the first V byte. The U plane starts at 128 +
      // 32 = 160.
      EXPECT_NEAR(got[0].bytes[127], yuy2Luma, 1);
      EXPECT_NEAR(got[0].bytes[128], 240, 1);  // V plane
      EXPECT_NEAR(got[0].bytes[160], 90, 1);   // U plane
    }
  }
}

TEST(EzRgb24Graph, FramesThatCannotBeConvertedWholeAreDropped) {
  struct Case {
    const char* what;
    GUID input;
    Kind kind;
    int32_t w, h;
    // A negative actualLength leaves the sample at its full length.
    LONG actualLength;  // of the input sample; the whole frame when negative
  };
  const Case cases[] = {
      {"empty sample", MEDIASUBTYPE_RGB24, Kind::Yuy2, 64, 48, 0},
      {"one byte short", MEDIASUBTYPE_RGB24, Kind::Yuy2, 64, 48, 64 * 48 * 3 - 1},
      {"one row short", MEDIASUBTYPE_RGB32, Kind::Yv12, 64, 48, 64 * 47 * 4},
      {"one pixel wide", MEDIASUBTYPE_RGB24, Kind::Yuy2, 1, 8, -1},
      {"one pixel wide planar", MEDIASUBTYPE_RGB24, Kind::Yv12, 1, 8, -1},
      {"one row high planar", MEDIASUBTYPE_RGB32, Kind::Yv12, 8, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int pixelBytes = c.input == MEDIASUBTYPE_RGB24 ? 3 : 4;
    Chain chain(new CRgbToYuvFilter(nullptr, nullptr));
    ASSERT_EQ(chain.ConnectInput(MakeRgbType(c.input, c.w, c.h)), S_OK);
    ASSERT_EQ(ConnectOutput(chain, c.kind), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    Frame frame;
    frame.bytes = NoisePicture(c.w, c.h, pixelBytes);
    frame.actualLength = c.actualLength;
    EXPECT_EQ(chain.Source()->Push(frame), S_OK);
    // A whole frame after the dropped one still gets through.
    if (c.w > 1 && c.h > 1) {
      frame.actualLength = -1;
      EXPECT_EQ(chain.Source()->Push(frame), S_OK);
    }
    chain.Stop();
    const std::vector<Received> got = chain.Sink()->Samples();
    // The dropped frame leaves no sample at the sink. Push still returned S_OK above, so a drop
    // does not fail the stream.
    ASSERT_EQ(got.size(), c.w > 1 && c.h > 1 ? 1u : 0u);
    if (!got.empty()) ExpectConverted(got[0].bytes, frame.bytes, c.w, c.h, pixelBytes, c.kind);
  }
}

TEST(EzRgb24Graph, UntimedAndOpenEndedInputKeepTheirTimes) {
  Chain chain(new CRgbToYuvFilter(nullptr, nullptr));
  ASSERT_EQ(chain.ConnectInput(MakeRgbType(MEDIASUBTYPE_RGB24, 16, 4)), S_OK);
  ASSERT_EQ(chain.ConnectOutput(MEDIASUBTYPE_HDYC), S_OK);
  ASSERT_EQ(chain.Run(), S_OK);
  Frame frame;
  frame.bytes = NoisePicture(16, 4, 3);
  // With no times set, the sink reads VFW_E_SAMPLE_TIME_NOT_SET. The sync flag is cleared as well,
  // to show that it is passed through as false.
  frame.timed = false;
  frame.sync = false;
  ASSERT_EQ(chain.Source()->Push(frame), S_OK);
  frame.timed = true;
  // Sets only a start time. The base-class sample then reports start + 1 as the stop with a
  // success code other than S_OK, so the check below uses SUCCEEDED and expects 5001.
  frame.stopped = false;
  frame.start = 5000;
  ASSERT_EQ(chain.Source()->Push(frame), S_OK);
  chain.Stop();
  const std::vector<Received> got = chain.Sink()->Samples();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].timeResult, VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_FALSE(got[0].sync);
  EXPECT_TRUE(SUCCEEDED(got[1].timeResult));
  EXPECT_EQ(got[1].start, 5000);
  EXPECT_EQ(got[1].stop, 5001);
}

TEST(EzRgb24Graph, ATypeSentWithAnInputSampleDescribesTheFramesFromThereOn) {
  Chain chain(new CRgbToYuvFilter(nullptr, nullptr));
  // Buffers are sized for RGB32 at 16 * 4 * 4 = 256 bytes, while the RGB24 type needs only 192, so
  // the larger frames announced mid-stream fit.
  ASSERT_EQ(chain.ConnectInput(MakeRgbType(MEDIASUBTYPE_RGB24, 16, 4), 16 * 4 * 4), S_OK);
  ASSERT_EQ(chain.ConnectOutput(MEDIASUBTYPE_YUY2), S_OK);
  ASSERT_EQ(chain.Run(), S_OK);
  const CMediaType rgb32 = MakeRgbType(MEDIASUBTYPE_RGB32, 16, 4);
  Frame frame;
  frame.bytes = NoisePicture(16, 4, 4);
  frame.type = &rgb32;
  ASSERT_EQ(chain.Source()->Push(frame), S_OK);
  // The second sample carries no type and must still be read as RGB32, the type last sent.
  frame.type = nullptr;
  ASSERT_EQ(chain.Source()->Push(frame), S_OK);
  chain.Stop();
  const std::vector<Received> got = chain.Sink()->Samples();
  ASSERT_EQ(got.size(), 2u);
  for (const Received& r : got) ExpectConverted(r.bytes, frame.bytes, 16, 4, 4, Kind::Yuy2);
}

TEST(EzRgb24Graph, AReconnectionWithALargerFrameIsConvertedWhole) {
  Chain chain(new CRgbToYuvFilter(nullptr, nullptr));
  // The same filter is used small, large, then small again, so buffers sized for an earlier
  // connection must not cut a larger frame short.
  for (const auto& [w, h] : {std::pair{64, 48}, std::pair{640, 480}, std::pair{64, 48}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    // Clears the previous round's connections, so the input and output can be connected again at
    // the new size.
    chain.Disconnect();
    // RGB32 to YV12: the 4:2:0 path that reads four-byte pixels.
    ASSERT_EQ(chain.ConnectInput(MakeRgbType(MEDIASUBTYPE_RGB32, w, h)), S_OK);
    ASSERT_EQ(chain.ConnectOutput(MEDIASUBTYPE_YV12), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    Frame frame;
    frame.bytes = NoisePicture(w, h, 4, static_cast<uint32_t>(w));
    ASSERT_EQ(chain.Source()->Push(frame), S_OK);
    ASSERT_EQ(chain.Source()->Push(frame), S_OK);
    chain.Stop();
    const std::vector<Received> got = chain.Sink()->Samples();
    ASSERT_EQ(got.size(), 2u);
    ExpectConverted(got[1].bytes, frame.bytes, w, h, 4, Kind::Yv12);
    // Empties the sink between rounds, so each round's size check counts only its own two samples.
    chain.Sink()->Pin()->m_received.clear();
  }
}

// Transform called directly with samples of chosen sizes.
class DirectTransform : public ::testing::Test {
 protected:
  // The allocator is held for as long as the sample, so that the sample's memory stays committed.
  struct Buffer {
    com::ComPtr<IMemAllocator> allocator;
    com::ComPtr<IMediaSample> sample;
    BYTE* data = nullptr;
  };
  static Buffer MakeBuffer(LONG size) {
    Buffer b;
    EXPECT_EQ(CreateMemoryAllocator(b.allocator.GetAddressOf()), S_OK);
    // One buffer of exactly the requested size with alignment 1, so the sample's GetSize matches
    // the size the case asks for.
    ALLOCATOR_PROPERTIES request{1, size, 1, 0}, actual{};
    EXPECT_EQ(b.allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(b.allocator->Commit(), S_OK);
    EXPECT_EQ(b.allocator->GetBuffer(b.sample.GetAddressOf(), nullptr, nullptr, 0), S_OK);
    b.sample->GetPointer(&b.data);
    return b;
  }
  static void Release(Buffer& b) {
    // The sample is released before Decommit, so its buffer goes back to the allocator first.
    b.sample = nullptr;
    b.allocator->Decommit();
  }
};

TEST_F(DirectTransform, WritesAtMostTheOutputBufferAndNeverTheInput) {
  Chain chain(new CRgbToYuvFilter(nullptr, nullptr));
  ASSERT_EQ(chain.ConnectInput(MakeRgbType(MEDIASUBTYPE_RGB24, 100, 50)), S_OK);
  ASSERT_EQ(chain.ConnectOutput(MEDIASUBTYPE_YUY2), S_OK);
  CTransformFilter* filter = chain.Filter();
  EXPECT_EQ(filter->Transform(nullptr, nullptr), E_POINTER);

  const std::vector<uint8_t> picture = NoisePicture(100, 50, 3);
  Buffer in = MakeBuffer(static_cast<LONG>(picture.size()));
  std::memcpy(in.data, picture.data(), picture.size());
  in.sample->SetActualDataLength(static_cast<LONG>(picture.size()));

  struct Case {
    LONG outputSize;
    HRESULT expected;
  };
  // 100x50 YUY2 needs 100 * 2 * 50 = 10000 bytes. At 9999 the frame is skipped with S_FALSE. 11200
  // is Width16(100) * 2 * 50, a buffer laid out for rows of 112 pixels.
  for (const Case& c : {Case{9999, S_FALSE}, Case{10000, S_OK}, Case{11200, S_OK}}) {
    SCOPED_TRACE(c.outputSize);
    Buffer out = MakeBuffer(c.outputSize);
    const LONG size = out.sample->GetSize();
    // 0xA5 marks bytes the filter has not written. For S_FALSE the whole buffer must keep it,
    // otherwise only the bytes past 10000 must.
    std::memset(out.data, 0xA5, static_cast<size_t>(size));
    EXPECT_EQ(filter->Transform(in.sample.Get(), out.sample.Get()), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(out.sample->GetActualDataLength(), 10000);
      ExpectConverted(std::vector<uint8_t>(out.data, out.data + 10000), picture, 100, 50, 3, Kind::Yuy2);
    }
    for (LONG i = c.expected == S_OK ? 10000 : 0; i < size; ++i) ASSERT_EQ(out.data[i], 0xA5) << i;
    Release(out);
  }
  // Transform reads the input sample but must leave it exactly as copied.
  EXPECT_EQ(std::memcmp(in.data, picture.data(), picture.size()), 0);
  Release(in);
}

}  // namespace
}  // namespace chromashift
