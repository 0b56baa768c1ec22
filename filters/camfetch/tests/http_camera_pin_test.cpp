// The output pin on its own: the media types it offers per stream, what it accepts, its buffer
// request, and that it never hands out a sample it did not fill.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <com/com_ptr.h>

#include "http_camera_pin.h"
#include "http_camera_source.h"

namespace {

using camfetch::CHttpCameraPin;
using camfetch::CHttpCameraSource;

QJ::StreamInfo Video(int codec, int width = 0, int height = 0) {
  QJ::StreamInfo info;
  info.kind = QJ::StreamInfo::kVideo;
  info.codecId = codec;
  info.width = width;
  info.height = height;
  return info;
}

QJ::StreamInfo Audio(int codec) {
  QJ::StreamInfo info;
  info.kind = QJ::StreamInfo::kAudio;
  info.codecId = codec;
  return info;
}

// A filter that has not connected anywhere, with pins made by hand.
class PinFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = E_FAIL;
    filter_ = static_cast<CHttpCameraSource*>(CHttpCameraSource::CreateInstance(nullptr, &hr));
    ASSERT_EQ(hr, S_OK);
    ref_ = static_cast<IBaseFilter*>(filter_);
  }

  CHttpCameraPin* MakePin(const QJ::StreamInfo& info) {
    HRESULT hr = S_OK;
    auto* pin = new CHttpCameraPin(filter_, &hr, u"Pin", info, filter_->FilterLock());
    EXPECT_EQ(hr, S_OK);
    return pin;  // the filter owns it
  }

  CHttpCameraSource* filter_ = nullptr;
  com::ComPtr<IBaseFilter> ref_;
};

const BITMAPINFOHEADER& HeaderOf(const CMediaType& mt) {
  if (*mt.FormatType() == FORMAT_VideoInfo)
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader;
  return reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format())->bmiHeader;
}

struct VideoCase {
  int codec;
  GUID subtype;
  DWORD compression;
};

TEST_F(PinFixture, VideoStreamsOfferThreeFormatsWithTheirSubtype) {
  const VideoCase cases[] = {
      {QJ::kCodecH264, dshow::fourcc_guid(MAKEFOURCC('A', 'V', 'C', '1')), MAKEFOURCC('A', 'V', 'C', '1')},
      {QJ::kCodecMjpeg, MEDIASUBTYPE_MJPG, MAKEFOURCC('M', 'J', 'P', 'G')},
      {QJ::kCodecMpeg4, dshow::fourcc_guid(MAKEFOURCC('M', '4', 'S', '2')), MAKEFOURCC('M', '4', 'S', '2')},
      {QJ::kCodecRgb24, MEDIASUBTYPE_RGB24, BI_RGB},
  };
  for (const VideoCase& c : cases) {
    SCOPED_TRACE(c.codec);
    CHttpCameraPin* pin = MakePin(Video(c.codec, 320, 240));
    const GUID formats[] = {FORMAT_VideoInfo, FORMAT_VideoInfo2, FORMAT_MPEG2Video};
    const ULONG lengths[] = {88, 112, 161};
    for (int position = 0; position < 3; ++position) {
      CMediaType mt;
      ASSERT_EQ(pin->GetMediaType(position, &mt), S_OK);
      EXPECT_EQ(*mt.Type(), MEDIATYPE_Video);
      EXPECT_EQ(*mt.Subtype(), c.subtype);
      EXPECT_EQ(*mt.FormatType(), formats[position]);
      EXPECT_EQ(mt.FormatLength(), lengths[position]);
      EXPECT_FALSE(mt.IsFixedSize());
      EXPECT_FALSE(mt.IsTemporalCompressed());
      EXPECT_EQ(mt.lSampleSize, 0x800000u);
      const BITMAPINFOHEADER& bi =
          position == 2 ? reinterpret_cast<const MPEG2VIDEOINFO*>(mt.Format())->hdr.bmiHeader : HeaderOf(mt);
      EXPECT_EQ(bi.biSize, 40u);
      EXPECT_EQ(bi.biWidth, 320);
      EXPECT_EQ(bi.biHeight, c.codec == QJ::kCodecRgb24 ? -240 : 240);  // RGB rows run top-down
      EXPECT_EQ(bi.biBitCount, 24);
      EXPECT_EQ(bi.biCompression, c.compression);
      EXPECT_EQ(bi.biSizeImage, 960u * 240u);
    }
    CMediaType beyond;
    EXPECT_EQ(pin->GetMediaType(3, &beyond), E_FAIL);
  }
}

TEST_F(PinFixture, VideoFormatBlocksCarryRateAndTheFixedSequenceHeader) {
  CHttpCameraPin* pin = MakePin(Video(QJ::kCodecH264, 640, 480));
  CMediaType info, info2, mpeg2;
  ASSERT_EQ(pin->GetMediaType(0, &info), S_OK);
  ASSERT_EQ(pin->GetMediaType(1, &info2), S_OK);
  ASSERT_EQ(pin->GetMediaType(2, &mpeg2), S_OK);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(info.Format());
  EXPECT_EQ(vih->dwBitRate, 5760000u);
  EXPECT_EQ(vih->AvgTimePerFrame, 400000);
  EXPECT_EQ(vih->rcSource.right, 0);
  const auto* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(info2.Format());
  EXPECT_EQ(vih2->dwBitRate, 5760000u);
  EXPECT_EQ(vih2->AvgTimePerFrame, 400000);
  const auto* m2 = reinterpret_cast<const MPEG2VIDEOINFO*>(mpeg2.Format());
  EXPECT_EQ(m2->hdr.dwBitRate, 0u);
  EXPECT_EQ(m2->hdr.AvgTimePerFrame, 0);
  EXPECT_EQ(m2->cbSequenceHeader, 25u);
  EXPECT_EQ(m2->dwProfile, 77u);
  EXPECT_EQ(m2->dwLevel, 30u);
  EXPECT_EQ(m2->dwFlags, 4u);
  const unsigned char expected[25] = {0x00, 0x10, 0x27, 0x4D, 0x40, 0x1E, 0xA9, 0x18, 0x30,
                                      0x1E, 0xF7, 0xFF, 0xE0, 0x00, 0x20, 0x00, 0x20, 0x10,
                                      0x00, 0x05, 0x28, 0xCE, 0x02, 0xF8, 0x80};
  EXPECT_EQ(std::memcmp(mpeg2.Format() + 132, expected, 25), 0);
  for (ULONG i = 157; i < 161; ++i) EXPECT_EQ(mpeg2.Format()[i], 0);
}

TEST_F(PinFixture, UnsizedVideoTakesThePictureSizeTheReaderLearned) {
  CHttpCameraPin* pin = MakePin(Video(QJ::kCodecRgb24));
  CMediaType before;
  ASSERT_EQ(pin->GetMediaType(0, &before), S_OK);
  EXPECT_EQ(HeaderOf(before).biWidth, 0);

  filter_->reader()->GetSettings().pictureWidth = 321;
  filter_->reader()->GetSettings().pictureHeight = 241;
  CMediaType after;
  ASSERT_EQ(pin->GetMediaType(0, &after), S_OK);
  EXPECT_EQ(HeaderOf(after).biWidth, 321);
  EXPECT_EQ(HeaderOf(after).biHeight, -241);
  EXPECT_EQ(HeaderOf(after).biSizeImage, 964u * 241u);  // rows padded to four bytes
}

struct AudioCase {
  int codec;
  WORD tag;
  GUID subtype;
  bool fixed;
  bool temporal;
};

TEST_F(PinFixture, AudioStreamsOfferOneWaveFormat) {
  const AudioCase cases[] = {
      {QJ::kCodecG711Ulaw, 1, MEDIASUBTYPE_PCM, true, false},
      {QJ::kCodecG726_32k, 1, MEDIASUBTYPE_PCM, true, false},
      {QJ::kCodecG711Alaw, 6, dshow::fourcc_guid(6), true, false},
      {QJ::kCodecAac, 0xAAC0, dshow::fourcc_guid(0xAAC0), true, true},
  };
  for (const AudioCase& c : cases) {
    SCOPED_TRACE(c.codec);
    CHttpCameraPin* pin = MakePin(Audio(c.codec));
    CMediaType mt;
    ASSERT_EQ(pin->GetMediaType(0, &mt), S_OK);
    EXPECT_EQ(*mt.Type(), MEDIATYPE_Audio);
    EXPECT_EQ(*mt.Subtype(), c.subtype);
    EXPECT_EQ(*mt.FormatType(), FORMAT_WaveFormatEx);
    ASSERT_EQ(mt.FormatLength(), 18u);
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.Format());
    EXPECT_EQ(wfx->wFormatTag, c.tag);
    EXPECT_EQ(wfx->nChannels, 1);
    EXPECT_EQ(wfx->nSamplesPerSec, 8000u);
    EXPECT_EQ(wfx->wBitsPerSample, 16);
    EXPECT_EQ(wfx->nBlockAlign, 2);
    EXPECT_EQ(wfx->nAvgBytesPerSec, 16000u);
    EXPECT_EQ(wfx->cbSize, 0);
    EXPECT_EQ(mt.IsFixedSize() != FALSE, c.fixed);
    EXPECT_EQ(mt.IsTemporalCompressed() != FALSE, c.temporal);
    CMediaType second;
    EXPECT_EQ(pin->GetMediaType(1, &second), E_FAIL);
  }
}

TEST_F(PinFixture, AcceptsOnlyItsMajorTypeAndPictureSize) {
  CHttpCameraPin* video = MakePin(Video(QJ::kCodecH264, 320, 240));
  CHttpCameraPin* audio = MakePin(Audio(QJ::kCodecG711Ulaw));
  CMediaType offered, offered2, mpeg2;
  ASSERT_EQ(video->GetMediaType(0, &offered), S_OK);
  ASSERT_EQ(video->GetMediaType(1, &offered2), S_OK);
  ASSERT_EQ(video->GetMediaType(2, &mpeg2), S_OK);
  EXPECT_EQ(video->CheckMediaType(&offered), S_OK);
  EXPECT_EQ(video->CheckMediaType(&offered2), S_OK);
  EXPECT_EQ(video->CheckMediaType(&mpeg2), S_OK);

  CMediaType other_size(offered);
  reinterpret_cast<VIDEOINFOHEADER*>(other_size.Format())->bmiHeader.biWidth = 640;
  EXPECT_EQ(video->CheckMediaType(&other_size), E_FAIL);
  CMediaType short_block(offered);
  short_block.SetFormat(offered.Format(), 40);
  EXPECT_EQ(video->CheckMediaType(&short_block), E_FAIL);
  CMediaType any_subtype(offered);
  any_subtype.SetSubtype(&MEDIASUBTYPE_RGB24);
  EXPECT_EQ(video->CheckMediaType(&any_subtype), S_OK);

  CMediaType sound;
  ASSERT_EQ(audio->GetMediaType(0, &sound), S_OK);
  EXPECT_EQ(audio->CheckMediaType(&sound), S_OK);
  EXPECT_EQ(video->CheckMediaType(&sound), E_FAIL);
  EXPECT_EQ(audio->CheckMediaType(&offered), E_FAIL);
}

TEST_F(PinFixture, AsksForOneEightMegabyteBuffer) {
  CHttpCameraPin* pin = MakePin(Video(QJ::kCodecRgb24, 16, 16));
  HRESULT hr = S_OK;
  com::ComPtr<IMemAllocator> allocator(new CMemAllocator(NAME("test"), nullptr, &hr));
  ALLOCATOR_PROPERTIES request{0, 0, 1, 0};
  EXPECT_EQ(pin->DecideBufferSize(allocator.Get(), &request), S_OK);
  ALLOCATOR_PROPERTIES actual{};
  ASSERT_EQ(allocator->GetProperties(&actual), S_OK);
  EXPECT_EQ(actual.cBuffers, 1);
  EXPECT_EQ(actual.cbBuffer, 0x800000);
  EXPECT_EQ(pin->DecideBufferSize(nullptr, &request), E_POINTER);
  EXPECT_EQ(pin->DecideBufferSize(allocator.Get(), nullptr), E_POINTER);
}

TEST_F(PinFixture, SharesTheFilterIdentityAndRefusesQualityMessages) {
  CHttpCameraPin* pin = MakePin(Video(QJ::kCodecRgb24, 16, 16));
  IPin* ipin = pin;
  com::ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(ipin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking.GetAddressOf())), S_OK);
  com::ComPtr<IPin> back;
  ASSERT_EQ(seeking->QueryInterface(IID_IPin, reinterpret_cast<void**>(back.GetAddressOf())), S_OK);
  EXPECT_EQ(back.Get(), ipin);
  LONGLONG duration = -1;
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  pin->SetDuration(0);
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 0);
  EXPECT_EQ(pin->Notify(nullptr, Quality{}), E_FAIL);
}

// A stopped filter has nothing to deliver: FillBuffer gives the sample back untouched, at once.
TEST_F(PinFixture, FillBufferWhileStoppedReturnsPromptlyWithoutAFrame) {
  CHttpCameraPin* pin = MakePin(Video(QJ::kCodecRgb24, 16, 16));
  HRESULT hr = S_OK;
  com::ComPtr<IMemAllocator> allocator(new CMemAllocator(NAME("test"), nullptr, &hr));
  ALLOCATOR_PROPERTIES request{1, 64, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  com::ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(sample.GetAddressOf(), nullptr, nullptr, 0), S_OK);
  sample->SetActualDataLength(7);

  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(pin->FillBuffer(sample.Get()), CHttpCameraPin::kNoSampleYet);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
  EXPECT_EQ(sample->GetActualDataLength(), 7);
  REFERENCE_TIME start = 0, stop = 0;
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  sample = nullptr;
  allocator->Decommit();
}

}  // namespace
