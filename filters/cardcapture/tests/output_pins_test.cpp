// The video and audio output pins: formats from modes, stream capabilities, and the queues
// between the capture callback and a downstream filter that may stall.
#include "audio_output_pin.h"
#include "video_output_pin.h"

#include <gtest/gtest.h>

#include <decklink/simulated_cards.h>

#include "capture_test_support.h"
#include "decklink_push_source.h"

namespace cardcapture {
namespace {

using cardcapture_test::RecordingSink;

// Builds a heap record with `owned` set, `size` bytes all equal to `fill`, and a stop 10 units
// after its start. The queue tests rely on that offset: a record started at 1 must come back
// stopped at 11.
FrameRecord* Record(int64_t start, int32_t size, uint8_t fill) {
  auto* r = new FrameRecord;
  r->owned = true;
  r->data = new uint8_t[size_t(size)];
  std::memset(r->data, fill, size_t(size));
  r->size = size;
  r->start = start;
  r->stop = start + 10;
  return r;
}

class OutputPins : public ::testing::Test {
 protected:
  void SetUp() override {
    decklink::sim::Reset();  // no cards: the pins keep the formats the tests give them
    HRESULT hr = S_OK;
    filter_ = new CDecklinkPushSource(nullptr, &hr);
    // The filter and the sink each get one reference here, and TearDown gives it back through
    // NonDelegatingRelease.
    filter_->NonDelegatingAddRef();
    ASSERT_EQ(hr, S_OK);
    sink_ = new RecordingSink();
    sink_->NonDelegatingAddRef();
  }
  void TearDown() override {
    // The sink's hold is lifted first, so a delivery still blocked inside it can return before the
    // filter and sink are stopped and the pins disconnected.
    sink_->Hold(false);
    filter_->Stop();
    sink_->Stop();
    filter_->VideoPin()->Disconnect();
    filter_->AudioPin()->Disconnect();
    sink_->Pin()->Disconnect();
    filter_->NonDelegatingRelease();
    sink_->NonDelegatingRelease();
  }
  // Joins `pin` to the sink's input and pauses the sink, so it takes samples once the filter runs.
  // A failed ASSERT here ends only this helper.
  void Connect(CBasePin* pin) {
    ASSERT_EQ(pin->Connect(sink_->Pin(), nullptr), S_OK);
    ASSERT_EQ(sink_->Pause(), S_OK);
  }

  // A 25 fps mode, 1920 by 1080 unless a test asks for a small frame such as 48 by 2 to keep
  // queued records small.
  ModeRecord Mode(uint32_t format, int32_t w = 1920, int32_t h = 1080) {
    ModeRecord m;
    m.width = w;
    m.height = h;
    m.frameRate = 25;
    m.pixelFormat = format;
    return m;
  }

  CDecklinkPushSource* filter_ = nullptr;
  RecordingSink* sink_ = nullptr;
};

TEST_F(OutputPins, FrameRateLimits) {
  struct Case {
    double fps;
    HRESULT result;
    REFERENCE_TIME duration;
  };
  // The cases run in order, and a rejected rate keeps the last accepted duration. 100 fps gives
  // 10,000,000 / 100 = 100000 units and 25 fps gives 400000. 100.5 and -1 are tried after 25, so
  // they still read 400000. A rate of 0 is accepted with duration 0.
  for (const Case& c : {Case{0, S_OK, 0}, Case{100, S_OK, 100000}, Case{25, S_OK, 400000},
                        Case{100.5, E_INVALIDARG, 400000}, Case{-1, E_INVALIDARG, 400000}}) {
    SCOPED_TRACE(c.fps);
    EXPECT_EQ(filter_->VideoPin()->SetCaptureFrameRate(c.fps), c.result);
    EXPECT_EQ(filter_->VideoPin()->FrameDuration(), c.duration);
  }
}

TEST_F(OutputPins, VideoFormatFollowsTheModesPixelFormat) {
  struct Case {
    uint32_t format;
    HRESULT result;
    WORD bits;
    DWORD image;
    GUID subtype;
  };
  // For v210, 1920 pixels make 40 groups of 48 at 128 bytes each, so a row is 5120 bytes and 1080
  // rows are 5529600. The other rows are the width times 4 or 2 bytes. The unknown format comes
  // last and fails, so the header and subtype it reads are still those of 8-bit BGRA.
  const Case cases[] = {
      {bmdFormat10BitYUV, S_OK, 20, 5529600, FOURCCMap(MAKEFOURCC('v', '2', '1', '0'))},
      {bmdFormat10BitRGB, S_OK, 30, 1080 * 240 * 32, FOURCCMap(MAKEFOURCC('r', '2', '1', '0'))},
      {bmdFormat8BitYUV, S_OK, 16, 1080 * 240 * 16, FOURCCMap(MAKEFOURCC('H', 'D', 'Y', 'C'))},
      {bmdFormat8BitBGRA, S_OK, 32, 1080 * 240 * 32, MEDIASUBTYPE_ARGB32},
      {DeckLinkFourCC("xxxx"), E_FAIL, 32, 1080 * 240 * 32, MEDIASUBTYPE_ARGB32},  // unchanged
  };
  CVideoOutputPin* pin = filter_->VideoPin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(pin->SetFormatFromMode(Mode(c.format)), c.result);
    EXPECT_EQ(pin->Header().biBitCount, c.bits);
    EXPECT_EQ(pin->Header().biSizeImage, c.image);
    CMediaType mt;
    ASSERT_EQ(pin->GetMediaType(0, &mt), S_OK);
    EXPECT_EQ(mt.subtype, c.subtype);
    EXPECT_EQ(pin->CheckMediaType(&mt), S_OK);
  }
  // A header with zero width is refused as a whole, and the width from the last mode stays.
  BITMAPINFOHEADER zero_width = pin->Header();
  zero_width.biWidth = 0;
  EXPECT_EQ(pin->SetVideoHeader(zero_width), E_INVALIDARG);
  EXPECT_EQ(pin->Header().biWidth, 1920);
}

TEST_F(OutputPins, MediaTypesAndCapabilities) {
  CVideoOutputPin* video = filter_->VideoPin();
  CAudioOutputPin* audio = filter_->AudioPin();
  CMediaType mt;
  // Each pin offers one media type, at index 0. Asking past it ends the enumeration, and a
  // negative index is an error.
  EXPECT_EQ(video->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(audio->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(video->GetMediaType(-1, &mt), E_INVALIDARG);

  // Before any mode the width is 0 and no capabilities are counted, but the caps size is still
  // reported.
  int count = -1, size = 0;
  EXPECT_EQ(video->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, 0);  // width 0 before any mode
  EXPECT_EQ(size, 128);

  video->SetCaptureFrameRate(25);
  video->SetFormatFromMode(Mode(bmdFormat10BitYUV));
  EXPECT_EQ(video->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, 1);
  AM_MEDIA_TYPE* type = nullptr;
  VIDEO_STREAM_CONFIG_CAPS caps{};
  ASSERT_EQ(video->GetStreamCaps(0, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->AvgTimePerFrame, 400000);
  EXPECT_EQ(caps.MaxOutputSize.cx, 1920);
  EXPECT_EQ(caps.MinFrameInterval, 400000);
  // The bit rate is bits per pixel times pixels times frames per second: 20 × 1920 × 1080 × 25.
  EXPECT_EQ(caps.MaxBitsPerSecond, 20 * 1920 * 1080 * 25);
  DeleteMediaType(type);
  EXPECT_EQ(video->GetStreamCaps(1, &type, nullptr), E_INVALIDARG);

  // The audio pin needs no mode: it offers 48 kHz, two channels and 16 bits.
  AUDIO_STREAM_CONFIG_CAPS audio_caps{};
  ASSERT_EQ(audio->GetStreamCaps(0, &type, reinterpret_cast<BYTE*>(&audio_caps)), S_OK);
  EXPECT_EQ(type->majortype, MEDIATYPE_Audio);
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(type->pbFormat)->nSamplesPerSec, 48000u);
  EXPECT_EQ(audio_caps.MaximumChannels, 2u);
  EXPECT_EQ(audio_caps.MaximumBitsPerSample, 16u);
  DeleteMediaType(type);
  EXPECT_EQ(audio->GetNumberOfCapabilities(nullptr, nullptr), E_INVALIDARG);

  // The format follows the card's mode: SetFormat only checks.
  ASSERT_EQ(video->GetFormat(&type), S_OK);
  EXPECT_EQ(video->SetFormat(type), S_OK);
  type->majortype = MEDIATYPE_Audio;
  EXPECT_EQ(video->SetFormat(type), E_INVALIDARG);
  DeleteMediaType(type);
}

TEST_F(OutputPins, TheTwentyFirstWaitingVideoFrameIsDroppedAndCounted) {
  CVideoOutputPin* pin = filter_->VideoPin();
  pin->SetCaptureFrameRate(25);
  pin->SetFormatFromMode(Mode(bmdFormat10BitYUV, 48, 2));
  const int32_t size = int32_t(pin->Header().biSizeImage);
  Connect(pin);
  ASSERT_EQ(filter_->Pause(), S_OK);

  // The held sink takes the first frame and blocks on it. The next 20 fill the queue, and the 21st
  // and 22nd waiting frames are refused, each printing the running count.
  sink_->Hold(true);
  pin->PushFrame(Record(1, size, 0));
  ASSERT_TRUE(sink_->WaitUntilBlocked());
  for (int i = 0; i < 20; ++i) pin->PushFrame(Record(2 + i, size, uint8_t(i)));
  EXPECT_EQ(pin->QueuedRecords(), 20u);
  ::testing::internal::CaptureStdout();
  pin->PushFrame(Record(100, size, 0xEE));
  pin->PushFrame(Record(101, size, 0xEE));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Dropped frames: 1Dropped frames: 2");
  EXPECT_EQ(pin->DroppedFrames(), 2);

  // Releasing the sink delivers the blocked frame and then the 20 queued ones in order, with
  // starts 1 to 21 and stops 10 later. The two refused frames never appear.
  sink_->Hold(false);
  ASSERT_TRUE(sink_->WaitForCount(21));
  const auto samples = sink_->Samples();
  ASSERT_EQ(samples.size(), 21u);
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].start, REFERENCE_TIME(1 + i));
    EXPECT_EQ(samples[i].stop, REFERENCE_TIME(11 + i));
    EXPECT_EQ(samples[i].bytes.size(), size_t(size));
  }
  // Stop clears the drop count and ends delivery.
  ASSERT_EQ(filter_->Stop(), S_OK);
  EXPECT_EQ(pin->DroppedFrames(), 0);
  EXPECT_FALSE(pin->DeliveryRunning());
}

TEST_F(OutputPins, TheTwentyFirstWaitingAudioPacketIsDroppedAsAVideoFrameIs) {
  CAudioOutputPin* pin = filter_->AudioPin();
  Connect(pin);
  ASSERT_EQ(filter_->Pause(), S_OK);
  sink_->Hold(true);
  pin->PushAudioPacket(Record(0, 16, 0));
  ASSERT_TRUE(sink_->WaitUntilBlocked());
  for (int i = 1; i <= 20; ++i) pin->PushAudioPacket(Record(i, 16, uint8_t(i)));
  EXPECT_EQ(pin->QueuedRecords(), 20u);
  ::testing::internal::CaptureStdout();
  // All thousand packets beyond the full queue are dropped: the queue stays at 20 and the counter
  // reaches 1000.
  for (int i = 0; i < 1000; ++i) pin->PushAudioPacket(Record(100 + i, 16, 0xEE));
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The first two messages are 17 characters each, 34 together.
  EXPECT_EQ(out.substr(0, 34), "Dropped frames: 1Dropped frames: 2");
  EXPECT_NE(out.find("Dropped frames: 1000"), std::string::npos);
  EXPECT_EQ(pin->QueuedRecords(), 20u);
  EXPECT_EQ(pin->DroppedRecords(), 1000);

  sink_->Hold(false);
  ASSERT_TRUE(sink_->WaitForCount(21));
  const auto samples = sink_->Samples();
  ASSERT_EQ(samples.size(), 21u);
  // The first byte of each packet shows that only packets 0 to 20 got through, and in order.
  for (int i = 0; i <= 20; ++i) {
    ASSERT_EQ(samples[size_t(i)].start, i);
    ASSERT_EQ(samples[size_t(i)].bytes[0], uint8_t(i));
  }
  ASSERT_EQ(filter_->Stop(), S_OK);
  EXPECT_EQ(pin->DroppedRecords(), 0);
}

TEST_F(OutputPins, RecordsArriveOnlyBetweenPauseAndStop) {
  CAudioOutputPin* pin = filter_->AudioPin();
  Connect(pin);
  // A push while stopped is refused and starts no delivery. Only the record pushed between Pause
  // and Stop, started at 2, reaches the sink.
  pin->PushAudioPacket(Record(1, 16, 0));  // stopped: refused
  EXPECT_FALSE(pin->DeliveryRunning());
  ASSERT_EQ(filter_->Pause(), S_OK);
  pin->PushAudioPacket(Record(2, 16, 0));
  ASSERT_TRUE(sink_->WaitForCount(1));
  ASSERT_EQ(filter_->Stop(), S_OK);
  EXPECT_FALSE(pin->DeliveryRunning());
  pin->PushAudioPacket(Record(3, 16, 0));
  EXPECT_FALSE(pin->DeliveryRunning());
  ASSERT_EQ(sink_->Samples().size(), 1u);
  EXPECT_EQ(sink_->Samples()[0].start, 2);
}

}  // namespace
}  // namespace cardcapture
