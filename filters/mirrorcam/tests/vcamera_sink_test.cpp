// The virtual camera sink: what it accepts, and how each rendered sample lands in the shared
// memory as a second process would read it.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <string>

#include "mirrorcam/shared_memory.h"
#include "test_filters.h"
#include "vcamera_sink.h"

namespace {

using namespace mirrorcam;
using namespace std::chrono_literals;

// Used where a sample lacks times: a sample with only a start gets start + kFrameTime as its stop.
constexpr REFERENCE_TIME kFrameTime = 400000;

class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The prefix combines the process id with the test's name, so each test and each run gets
    // names of its own. It is set in the environment before the sink is created.
    const std::string prefix = "mcsink" + std::to_string(getpid()) + "_" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_";
    setenv("PLATFORM_OBJECT_PREFIX", prefix.c_str(), 1);
    HRESULT hr = S_OK;
    sink_ = static_cast<CVCameraSink*>(CVCameraSink::CreateInstance(nullptr, &hr));
    ASSERT_EQ(hr, S_OK);
    filter_ = mirrorcam_test::AsFilter(sink_);
    ASSERT_TRUE(filter_);
  }
  void TearDown() override {
    // The reader is closed first, then the allocator is decommitted, and the filter reference is
    // released last.
    reader_.Close();
    if (allocator_) allocator_->Decommit();
    filter_ = nullptr;
  }

  // What a completed input connection of this type does.
  void Connect(LONG width, LONG height) {
    // Drives the sink's connection methods directly with no upstream pin, passing nullptr to
    // CompleteConnect.
    const CMediaType mt = mirrorcam_test::Yuy2Type(width, height, kFrameTime);
    ASSERT_EQ(sink_->CheckMediaType(&mt), S_OK);
    ASSERT_EQ(sink_->SetMediaType(&mt), S_OK);
    sink_->CompleteConnect(nullptr);
    // The height's sign is dropped: 320 x -240 gives 320 * 240 * 2 = 153600 bytes.
    frame_bytes_ = width * std::abs(height) * 2;
    // Releases any allocator left by an earlier Connect before a new one is created in its place.
    allocator_ = nullptr;
    ASSERT_EQ(CreateMemoryAllocator(allocator_.GetAddressOf()), S_OK);
    ALLOCATOR_PROPERTIES wanted{2, frame_bytes_, 1, 0}, actual{};
    ASSERT_EQ(allocator_->SetProperties(&wanted, &actual), S_OK);
    ASSERT_EQ(allocator_->Commit(), S_OK);
  }

  com::ComPtr<IMediaSample> Sample(std::uint32_t frame) {
    com::ComPtr<IMediaSample> sample;
    // With flags 0, GetBuffer waits for a free buffer; the allocator has two, so a test may hold
    // at most two samples at once.
    EXPECT_EQ(allocator_->GetBuffer(sample.GetAddressOf(), nullptr, nullptr, 0), S_OK);
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    mirrorcam_test::FillFrame(p, static_cast<std::size_t>(frame_bytes_), frame);
    sample->SetActualDataLength(frame_bytes_);
    return sample;
  }

  // A reader is owed the frames committed after its first search.
  bool Attach() {
    // Attach returns false only when the stream cannot be opened. The first search must return
    // E_PENDING, because frames rendered before it are not owed to the reader.
    if (FAILED(reader_.OpenExisting(kDefaultStreamName))) return false;
    CSharedStream* slot = nullptr;
    EXPECT_EQ(reader_.GetReadSlot(&slot, kSlotTryOnce), E_PENDING);
    return true;
  }

  CVCameraSink* sink_ = nullptr;
  com::ComPtr<IBaseFilter> filter_;
  com::ComPtr<IMemAllocator> allocator_;
  LONG frame_bytes_ = 0;
  CSharedMemory reader_;
};

TEST_F(SinkTest, AcceptsOnlyYuy2VideoInfoOfASaneSize) {
  struct Case {
    const char* what;
    GUID subtype;
    GUID format;
    LONG width;
    ULONG block;
    HRESULT expected;
  };
  // 88 bytes is sizeof(VIDEOINFOHEADER) and 60 is shorter than the header. Width 0x40000000 makes
  // the frame size width * 480 * 2, far past 32 bits. YUYV is the same layout as YUY2 under its
  // own FourCC GUID.
  const Case cases[] = {
      {"YUY2", MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 640, 88, S_OK},
      {"YUYV", dshow::fourcc_guid(MAKEFOURCC('Y', 'U', 'Y', 'V')), FORMAT_VideoInfo, 640, 88, S_OK},
      {"RGB32", MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, 640, 88, VFW_E_TYPE_NOT_ACCEPTED},
      {"VIDEOINFOHEADER2", MEDIASUBTYPE_YUY2, FORMAT_VideoInfo2, 640, 88, VFW_E_TYPE_NOT_ACCEPTED},
      {"a block shorter than its header", MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 640, 60,
       VFW_E_TYPE_NOT_ACCEPTED},
      {"a width whose frame size overflows", MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 0x40000000, 88,
       VFW_E_TYPE_NOT_ACCEPTED},
  };
  for (const Case& c : cases) {
    CMediaType mt = mirrorcam_test::Yuy2Type(c.width, 480, kFrameTime);
    mt.SetSubtype(&c.subtype);
    mt.SetFormatType(&c.format);
    // Resizes the format block to the case's length, so the 60-byte case cuts off the end of the
    // header.
    mt.ReallocFormatBuffer(c.block);
    EXPECT_EQ(sink_->CheckMediaType(&mt), c.expected) << c.what;
  }
  EXPECT_EQ(sink_->CheckMediaType(nullptr), E_POINTER);
}

TEST_F(SinkTest, PublishesPositiveYuy2OfTheFrameSizeEvenForTopDownInput) {
  // A negative height marks top-down input; the published type must still carry a positive 240.
  Connect(320, -240);
  ASSERT_TRUE(Attach());
  EXPECT_EQ(reader_.GetSlotSize(), 320 * 240 * 2);
  EXPECT_EQ(reader_.GetSlotCount(), kSinkSlotCount);
  AM_MEDIA_TYPE* published = nullptr;
  ASSERT_EQ(reader_.GetSharedType(&published), S_OK);
  EXPECT_EQ(published->majortype, MEDIATYPE_Video);
  EXPECT_EQ(published->subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(published->formattype, FORMAT_VideoInfo);
  EXPECT_EQ(published->bFixedSizeSamples, FALSE);
  EXPECT_EQ(published->lSampleSize, 320u * 240 * 2);
  ASSERT_EQ(published->cbFormat, sizeof(VIDEOINFOHEADER));
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(published->pbFormat);
  EXPECT_EQ(vih->AvgTimePerFrame, kFrameTime);
  EXPECT_EQ(vih->bmiHeader.biWidth, 320);
  EXPECT_EQ(vih->bmiHeader.biHeight, 240);
  EXPECT_EQ(vih->bmiHeader.biBitCount, 16);
  EXPECT_EQ(vih->bmiHeader.biCompression, MAKEFOURCC('Y', 'U', 'Y', '2'));
  EXPECT_EQ(vih->bmiHeader.biSizeImage, 320u * 240 * 2);
  // The published type comes back in task memory: the format block and the structure are each
  // freed with CoTaskMemFree.
  CoTaskMemFree(published->pbFormat);
  CoTaskMemFree(published);
}

TEST_F(SinkTest, EachSampleBecomesOneFrameWithItsTimesFlagsAndBytes) {
  Connect(64, 32);
  ASSERT_TRUE(Attach());
  enum Times { kBoth, kStartOnly, kNone };
  struct Case {
    Times times;
    REFERENCE_TIME start;
    bool discontinuity, preroll, sync;
    LONG length;  // 0: as the sample sets it, 0 bytes
    REFERENCE_TIME expected_start, expected_stop;
    WORD expected_flags;
  };
  // Flags bits: 1 sync point, 2 preroll, 4 discontinuity. Without times, a sample continues from
  // the previous stop: case 3 gets 405000 to 805000 and case 4 gets 805000 to 1205000, with flags
  // 1 + 2 + 4 = 7.
  const Case cases[] = {
      {kBoth, 1000, false, false, true, 64 * 32 * 2, 1000, 2000, 1},
      {kStartOnly, 5000, true, false, false, 100, 5000, 5000 + kFrameTime, 4},
      {kNone, 0, false, true, false, 0, 5000 + kFrameTime, 5000 + 2 * kFrameTime, 2},
      {kNone, 0, true, true, true, 64 * 32 * 2, 5000 + 2 * kFrameTime, 5000 + 3 * kFrameTime, 7},
  };
  std::uint32_t frame = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(frame);
    auto sample = Sample(frame);
    // The stop of start + 1000 is used only in the kBoth case, where the sink keeps 1000 to 2000
    // as given.
    REFERENCE_TIME start = c.start, stop = c.start + 1000;
    if (c.times == kBoth)
      sample->SetTime(&start, &stop);
    else if (c.times == kStartOnly)
      sample->SetTime(&start, nullptr);
    else
      sample->SetTime(nullptr, nullptr);
    sample->SetDiscontinuity(c.discontinuity);
    sample->SetPreroll(c.preroll);
    sample->SetSyncPoint(c.sync);
    sample->SetActualDataLength(c.length);
    ASSERT_EQ(sink_->DoRenderSample(sample.Get()), S_OK);

    CSharedStream* slot = nullptr;
    ASSERT_EQ(reader_.GetReadSlot(&slot, kSlotTryOnce), S_OK);
    LONGLONG got_start = 0, got_stop = 0;
    WORD flags = 0;
    slot->GetTime(&got_start, &got_stop);
    slot->GetFlags(&flags);
    EXPECT_EQ(got_start, c.expected_start);
    EXPECT_EQ(got_stop, c.expected_stop);
    EXPECT_EQ(flags, c.expected_flags);
    // An empty sample writes its whole buffer.
    const LONG expected_length = c.length > 0 ? c.length : sample->GetSize();
    EXPECT_EQ(slot->GetActualDataLength(), expected_length);
    BYTE *got = nullptr, *sent = nullptr;
    slot->GetPointer(&got);
    sample->GetPointer(&sent);
    // Only the shorter of the written length and the frame's bytes is compared, so the 100-byte
    // case checks just its 100 bytes.
    EXPECT_EQ(std::memcmp(got, sent, static_cast<std::size_t>(std::min<LONG>(expected_length, frame_bytes_))),
              0);
    slot->Release();
    ++frame;
  }
}

TEST_F(SinkTest, AFormatChangeWhileAReaderHoldsTheOldMappingDropsFramesUntilANewMappingFits) {
  Connect(64, 32);
  ASSERT_TRUE(Attach());
  ASSERT_EQ(sink_->DoRenderSample(Sample(0).Get()), S_OK);
  CSharedStream* slot = nullptr;
  ASSERT_EQ(reader_.GetReadSlot(&slot, kSlotTryOnce), S_OK);
  slot->Release();

  // The old allocator's buffers are decommitted before Connect replaces the allocator with one of
  // the new size.
  allocator_->Decommit();
  Connect(128, 64);  // the reader still holds the 64 x 32 mapping
  ASSERT_EQ(sink_->DoRenderSample(Sample(1).Get()), S_OK);
  // The 128 x 64 frame does not fit the old mapping the reader holds, so no frame is delivered;
  // the reader instead sees the stream stopped and the writer gone.
  EXPECT_EQ(reader_.GetReadSlot(&slot, kSlotTryOnce), E_PENDING) << "a frame cut to the old capacity";
  EXPECT_TRUE(reader_.IsStopped());
  EXPECT_FALSE(reader_.IsWriterPresent());

  // Once the reader lets go, the sink makes a mapping of the new size.
  reader_.Close();
  std::uint32_t frame = 2;
  ASSERT_TRUE(mirrorcam_test::WaitUntil(
      [&] {
        // Each attempt renders a new frame and then tries to attach; Attach's own E_PENDING check
        // also holds on each successful attempt.
        EXPECT_EQ(sink_->DoRenderSample(Sample(frame++).Get()), S_OK);
        return Attach();
      },
      3s));
  // The new mapping's slots hold a whole 128 x 64 frame: 16384 bytes.
  EXPECT_EQ(reader_.GetSlotSize(), 128 * 64 * 2);
  ASSERT_EQ(sink_->DoRenderSample(Sample(100).Get()), S_OK);
  ASSERT_EQ(reader_.GetReadSlot(&slot, kSlotTryOnce), S_OK);
  BYTE* p = nullptr;
  slot->GetPointer(&p);
  EXPECT_EQ(slot->GetActualDataLength(), 128 * 64 * 2);
  EXPECT_EQ(mirrorcam_test::IdentifyFrame(p, 128 * 64 * 2), 100);
  slot->Release();
}

TEST_F(SinkTest, DisconnectingLetsReadersSeeTheWriterGone) {
  Connect(64, 32);
  ASSERT_TRUE(Attach());
  EXPECT_TRUE(reader_.IsWriterPresent());
  // Called directly on the sink, without a graph; the reader must see the writer gone and the
  // stream stopped right after it returns.
  sink_->BreakConnect();
  EXPECT_FALSE(reader_.IsWriterPresent());
  EXPECT_TRUE(reader_.IsStopped());
}

}  // namespace
