// The payload handlers between a pin's samples and an RTP sink: media types they take, bit
// rates, time estimates, readiness, the cache's back-pressure and flushing.
#include <gtest/gtest.h>

#include <future>

#include <BasicUsageEnvironment.hh>

#include "aac_payload_handler.h"
#include "ac3_payload_handler.h"
#include "h264_payload_handler.h"
#include "mpa_payload_handler.h"
#include "mpeg4v_payload_handler.h"
#include "mpv_payload_handler.h"
#include "payload_kinds.h"

namespace castpoint {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes `value` little-endian into `bytes` bytes starting at `at`, growing the vector first if it
// is too short. For example, Put(b, 0, 0x1234, 2) sets b[0] to 0x34 and b[1] to 0x12.
void Put(Bytes& b, size_t at, uint64_t value, int bytes) {
  if (b.size() < at + bytes) b.resize(at + bytes);
  for (int i = 0; i < bytes; ++i) b[at + i] = uint8_t(value >> (8 * i));
}

// VIDEOINFOHEADER (or VIDEOINFOHEADER2 with `head` 72) with its bitmap header.
Bytes VideoInfo(int32_t width, int32_t height, uint32_t compression, uint16_t bitCount = 24,
                int64_t avgTimePerFrame = 0, uint32_t bitRate = 0, size_t head = 48) {
  // The header part is zero-filled. The bit rate goes at byte 32 and the frame time at byte 40.
  // The 40-byte bitmap header starts at `head`, so 48 gives the plain layout and 72 the larger
  // one.
  Bytes b(head + 40, 0);
  Put(b, 32, bitRate, 4);
  Put(b, 40, static_cast<uint64_t>(avgTimePerFrame), 8);
  Put(b, head, 40, 4);
  Put(b, head + 4, static_cast<uint32_t>(width), 4);
  Put(b, head + 8, static_cast<uint32_t>(height), 4);
  Put(b, head + 14, bitCount, 2);
  Put(b, head + 16, compression, 4);
  return b;
}

// An 18-byte WAVEFORMATEX with a block align of channels * 2 and 16 bits per sample. Its last
// field holds the length of `extra`, which is appended after it.
Bytes Wave(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avgBytes, Bytes extra = {}) {
  Bytes b(18, 0);
  Put(b, 0, tag, 2);
  Put(b, 2, channels, 2);
  Put(b, 4, rate, 4);
  Put(b, 8, avgBytes, 4);
  Put(b, 12, channels * 2, 2);
  Put(b, 14, 16, 2);
  Put(b, 16, extra.size(), 2);
  for (uint8_t byte : extra) b.push_back(byte);
  return b;
}

// Leaves formattype and format empty unless they are given, so a type can be tested with no format
// block at all.
MediaFormat Type(Guid major, Guid sub, Guid formatType = {}, Bytes format = {}) {
  MediaFormat mt;
  mt.majortype = major;
  mt.subtype = sub;
  mt.formattype = formatType;
  mt.format = std::move(format);
  return mt;
}

// Counts how often a handler reports itself ready, so a test can check that the server is told
// only once.
struct Host : IPayloadHost {
  int ready = 0;
  void OnHandlerReady(CPayloadHandler&) override { ++ready; }
};

// One frame exactly as the sink's callback saw it, together with the handler's picture-end marker
// read at that moment.
struct Delivered {
  Bytes bytes;
  unsigned truncated;
  struct timeval pt;
  unsigned durationUs;
  bool pictureEnd;
};

class CastpointHandlerTest : public ::testing::Test {
 protected:
  // Handlers are closed first, then the environment is reclaimed, then the scheduler deleted. This
  // is the reverse of the order in which they were made, since each handler was built on `env`.
  ~CastpointHandlerTest() override {
    for (auto* h : handlers) live::Medium::close(h);
    env->reclaim();
    delete scheduler;
  }
  template <typename T>
  T* Make() {
    // Every handler is built on the fixture's environment and host, and recorded so the destructor
    // closes it.
    auto* h = new T(*env, &host);
    handlers.push_back(h);
    return h;
  }
  // Asks the handler for one frame as its sink would.
  std::optional<Delivered> Take(CPayloadHandler* h, unsigned maxSize = 1 << 20) {
    // The frame is copied into this fixture-owned buffer, so `maxSize` is the room the handler
    // sees. A smaller value makes the handler cut the frame.
    buffer.resize(maxSize);
    std::optional<Delivered> got;
    struct Ctx {
      std::optional<Delivered>* got;
      Bytes* buffer;
      CPayloadHandler* h;
    } ctx{&got, &buffer, h};
    // Only a frame delivered before getNextFrame returns is seen here, because the context lives
    // on this call's stack.
    h->getNextFrame(
        buffer.data(), maxSize,
        [](void* d, unsigned size, unsigned truncated, struct timeval pt, unsigned duration) {
          auto* c = static_cast<Ctx*>(d);
          *c->got = Delivered{Bytes(c->buffer->begin(), c->buffer->begin() + size), truncated, pt, duration,
                              c->h->pictureEndMarker()};
          // The marker is reset after each frame, so the next Take reports only whether its own
          // frame ends a picture.
          c->h->setPictureEndMarker(false);
        },
        &ctx, nullptr, nullptr);
    // When nothing was delivered, the pending request is cancelled. Otherwise a later delivery
    // would write through `ctx` after this frame has gone, and the next Take could not ask again.
    if (!got) h->stopGettingFrames();
    return got;
  }
  static MediaSampleInfo Sample(Bytes const& data, SampleTimes times, ReferenceTime start = 0,
                                ReferenceTime stop = 0) {
    // The sample only points at `data`, so the caller keeps the bytes alive until QueueSample
    // returns. Every sample is marked as a sync point.
    MediaSampleInfo s;
    s.data = data.data();
    s.length = data.size();
    s.times = times;
    s.start = start;
    s.stop = stop;
    s.syncPoint = true;
    return s;
  }

  // `scheduler` is declared before `env` and so is built first; the environment is created on it.
  live::BasicTaskScheduler* scheduler = live::BasicTaskScheduler::createNew();
  live::UsageEnvironment* env = live::BasicUsageEnvironment::createNew(*scheduler);
  Host host;
  std::vector<CPayloadHandler*> handlers;
  Bytes buffer;
};

TEST_F(CastpointHandlerTest, EachKindTakesItsMediaTypes) {
  // The indices of this list are the `accepting` values in the cases below.
  std::vector<CPayloadHandler*> kinds = {Make<CMPAPayloadHandler>(),  Make<CAC3PayloadHandler>(),
                                         Make<CAACPayloadHandler>(),  Make<CMPVPayloadHandler>(),
                                         Make<CH264PayloadHandler>(), Make<CMPEG4VPayloadHandler>()};
  Bytes wave = Wave(0x2000, 2, 48000, 24000);
  auto fourcc = [](char a, char b, char c, char d) { return FourCCGuid(MakeFourCC(a, b, c, d)); };
  struct Case {
    char const* name;
    MediaFormat type;
    int accepting;  // index into kinds, -1 none
  } cases[] = {
      {"MPEG-1 audio payload", Type(guids::kMediaTypeAudio, kinds::kMpeg1AudioPayload), 0},
      {"MPEG-2 audio in PES", Type(guids::kMediaTypeMpeg2Pes, kinds::kMpeg2Audio), 0},
      {"MP3 by format tag",
       Type(guids::kMediaTypeAudio, Guid{}, guids::kFormatWaveFormatEx, Wave(0x55, 2, 44100, 16000)), 0},
      {"AC-3", Type(guids::kMediaTypeAudio, kinds::kDolbyAC3, guids::kFormatWaveFormatEx, wave), 1},
      {"AC-3 without a format", Type(guids::kMediaTypeAudio, kinds::kDolbyAC3), -1},
      {"AAC", Type(guids::kMediaTypeAudio, kinds::kWaveAAC, guids::kFormatWaveFormatEx, wave), 2},
      {"MPEG-2 video", Type(guids::kMediaTypeVideo, kinds::kMpeg2Video), 3},
      {"MPEG-1 video as a stream", Type(guids::kMediaTypeStream, kinds::kMpeg1Video), 3},
      {"H264 FourCC", Type(guids::kMediaTypeVideo, fourcc('H', '2', '6', '4')), 4},
      {"avc1 FourCC", Type(guids::kMediaTypeVideo, fourcc('a', 'v', 'c', '1')), 4},
      {"H.264 by compression",
       Type(guids::kMediaTypeVideo, Guid{}, guids::kFormatVideoInfo,
            VideoInfo(64, 48, MakeFourCC('x', '2', '6', '4'))),
       4},
      {"XVID", Type(guids::kMediaTypeVideo, fourcc('X', 'V', 'I', 'D')), 5},
      {"H.264 as audio", Type(guids::kMediaTypeAudio, fourcc('H', '2', '6', '4')), -1},
      {"uncompressed video", Type(guids::kMediaTypeVideo, fourcc('Y', 'U', 'Y', '2')), -1},
  };
  // Every case is put to every kind, so a type must be accepted by exactly the one expected kind.
  // With -1 it must be refused by all six.
  for (auto const& c : cases) {
    for (size_t k = 0; k < kinds.size(); ++k) {
      EXPECT_EQ(kinds[k]->CheckMediaType(c.type), static_cast<int>(k) == c.accepting)
          << c.name << ", kind " << k;
    }
  }
}

// The expected rates work out at 1024 bits per kbit. A stated 2048000 bit/s gives 2000, and 24000
// bytes/s * 8 / 1024 = 187.5 gives 187.
TEST_F(CastpointHandlerTest, BitrateFromTheFormat) {
  auto* h = Make<CH264PayloadHandler>();
  auto* a = Make<CAC3PayloadHandler>();
  struct Case {
    CPayloadHandler* handler;
    MediaFormat type;
    unsigned kbits;
  } cases[] = {
      {h, Type(guids::kMediaTypeVideo, FourCCGuid(MakeFourCC('H', '2', '6', '4'))), 50000},
      {h,
       Type(guids::kMediaTypeVideo, FourCCGuid(MakeFourCC('H', '2', '6', '4')), guids::kFormatVideoInfo,
            VideoInfo(640, 480, 0, 24, 400000, 2048000)),
       2000},
      {h,
       Type(guids::kMediaTypeVideo, FourCCGuid(MakeFourCC('H', '2', '6', '4')), guids::kFormatVideoInfo,
            VideoInfo(640, -480, 0, 24, 400000, 0)),
       12000},
      {a,
       Type(guids::kMediaTypeAudio, kinds::kDolbyAC3, guids::kFormatWaveFormatEx,
            Wave(0x2000, 2, 48000, 24000)),
       187},
      {a,
       Type(guids::kMediaTypeAudio, kinds::kDolbyAC3, guids::kFormatWaveFormatEx, Wave(0x2000, 2, 48000, 0)),
       960000},
      // Hostile sizes: clamped before they are multiplied.
      {h,
       Type(guids::kMediaTypeVideo, FourCCGuid(MakeFourCC('H', '2', '6', '4')), guids::kFormatVideoInfo,
            VideoInfo(2147483647, -2147483647 - 1, 0, 24, 400000, 0)),
       167772160},
      {a,
       Type(guids::kMediaTypeAudio, kinds::kDolbyAC3, guids::kFormatWaveFormatEx,
            Wave(0x2000, 65535, 4294967295u, 0)),
       4294967295u},
  };
  for (auto const& c : cases) {
    // The same two handlers take each case in turn, so each SetMediaType replaces the type set by
    // the case before.
    ASSERT_TRUE(c.handler->SetMediaType(c.type));
    EXPECT_EQ(c.handler->GetBitrate(), c.kbits);
    // Only the stated rates (2000 and 187 kbit/s) are known; the rest are guesses.
    EXPECT_EQ(c.handler->BitrateKnown(), c.kbits == 2000 || c.kbits == 187) << c.kbits;
    // This holds even for the cases whose width, height or rate are the largest their fields can
    // carry.
    EXPECT_LE(c.handler->FrameBufferSize(), 64u * 1024 * 1024) << "bounded whatever the format says";
  }
}

TEST_F(CastpointHandlerTest, EstimatesMissingTimesAndMapsTimesOntoTheWallClock) {
  auto* audio = Make<CAACPayloadHandler>();
  // ReferenceTime counts 100 ns units. The first case's stop of 200000 is therefore the 20000 µs
  // duration it expects, and the third's start of 1000000 is 100000 µs after the wall base.
  ASSERT_TRUE(audio->SetMediaType(Type(guids::kMediaTypeAudio, kinds::kWaveAAC, guids::kFormatWaveFormatEx,
                                       Wave(0xFF, 1, 48000, 8000, {0x11, 0x88}))));
  audio->Prepare();
  struct timeval wall = audio->WallBase();
  struct Case {
    char const* name;
    size_t length;
    SampleTimes times;
    ReferenceTime start, stop;
    int64_t expectedStartUs;  // from the wall base
    unsigned expectedDurationUs;
  } cases[] = {
      {"timed 20 ms", 960, SampleTimes::StartStop, 0, 200000, 0, 20000},
      {"untimed half as long: previous stop, 10 ms", 480, SampleTimes::None, 0, 0, 20000, 10000},
      {"start only: its start, duration by length", 960, SampleTimes::StartOnly, 1000000, 0, 100000, 20000},
  };
  for (auto const& c : cases) {
    Bytes data(c.length, 0x21);
    audio->QueueSample(Sample(data, c.times, c.start, c.stop));
    auto got = Take(audio);
    ASSERT_TRUE(got) << c.name;
    // The presentation time's offset from the wall base, in microseconds. Seconds and microseconds
    // are subtracted separately and then combined.
    int64_t us = (got->pt.tv_sec - wall.tv_sec) * 1000000LL + (got->pt.tv_usec - wall.tv_usec);
    EXPECT_EQ(us, c.expectedStartUs) << c.name;
    EXPECT_EQ(got->durationUs, c.expectedDurationUs) << c.name;
    EXPECT_TRUE(got->pictureEnd) << "every audio unit is whole";
  }

  // Video without times: the previous stop plus the format's frame duration.
  auto* video = Make<CMPEG4VPayloadHandler>();
  ASSERT_TRUE(video->SetMediaType(Type(guids::kMediaTypeVideo, FourCCGuid(MakeFourCC('M', 'P', '4', 'V')),
                                       guids::kFormatVideoInfo, VideoInfo(64, 48, 0, 24, 400000))));
  video->Prepare();
  Bytes headers = {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB5, 0x09, 0, 0, 1, 0x00, 0, 0, 1, 0x20, 0x00, 0x84};
  Bytes vop = {0, 0, 1, 0xB6, 0x10, 0x20};
  // The header sample is timed with start and stop both 0. The three pictures after it carry no
  // times, so their times must come from the format's frame duration.
  video->QueueSample(Sample(headers, SampleTimes::StartStop, 0, 0));
  for (int i = 0; i < 3; ++i) video->QueueSample(Sample(vop, SampleTimes::None));
  EXPECT_TRUE(video->IsReady());
  EXPECT_EQ(video->profile_and_level_indication(), 1);
  EXPECT_EQ(video->configBytes(), headers);
  std::optional<Delivered> first;
  // A picture can leave in several pieces. Pieces are taken until one carries the picture-end
  // marker, and that piece is the first picture's last.
  while ((first = Take(video)) && !first->pictureEnd) {
  }
  ASSERT_TRUE(first);
  EXPECT_EQ(first->durationUs, 40000u);
  auto second = Take(video);
  ASSERT_TRUE(second);
  int64_t gap = (second->pt.tv_sec - first->pt.tv_sec) * 1000000LL + (second->pt.tv_usec - first->pt.tv_usec);
  EXPECT_EQ(gap, 40000);
}

Bytes Mpeg2VideoInfo(Bytes const& sequenceHeader, uint32_t flags) {
  // A 72-byte header, then the fields written at 116 (the length of the appended bytes) and 128
  // (the flags). The result is cut to 132 bytes so the bytes start right after the flags.
  Bytes b = VideoInfo(176, 144, MakeFourCC('A', 'V', 'C', '1'), 24, 400000, 0, 72);
  Put(b, 116, sequenceHeader.size(), 4);
  Put(b, 128, flags, 4);
  b.resize(132);
  b.insert(b.end(), sequenceHeader.begin(), sequenceHeader.end());
  return b;
}

TEST_F(CastpointHandlerTest, H264FromAnAVC1FormatIsReadyAtOnceWithItsParameterSets) {
  auto* h = Make<CH264PayloadHandler>();
  // Two parameter sets, each preceded by a 2-byte length: 4 bytes, then 2.
  Bytes sets = {0, 4, 0x67, 0x42, 0xC0, 0x1E, 0, 2, 0x68, 0xCE};
  // The same handler takes both types, so the second SetMediaType also checks that a new length
  // size replaces the old one.
  for (uint32_t flags : {0u, 2u}) {
    ASSERT_TRUE(h->SetMediaType(Type(guids::kMediaTypeVideo, FourCCGuid(MakeFourCC('A', 'V', 'C', '1')),
                                     guids::kFormatMpeg2Video, Mpeg2VideoInfo(sets, flags))));
    EXPECT_TRUE(h->IsReady());
    EXPECT_FALSE(h->StartCodes());
    EXPECT_EQ(h->NalLengthSize(), flags ? 2 : 4) << "an unset length size means 4";
  }
  // Built only to give CreateRTPSink a groupsock on port 9. The sink is closed again before
  // streaming starts.
  live::Groupsock gs(*env, in_addr{}, live::Port(9), 1, live::Groupsock::NoSocket{});
  live::RTPSink* sink = h->CreateRTPSink(&gs, 1);
  EXPECT_EQ(sink->rtpPayloadType(), 97);
  EXPECT_NE(sink->auxSDPLine().find("sprop-parameter-sets=Z0LAHg==,aM4="), std::string::npos)
      << sink->auxSDPLine();
  live::Medium::close(sink);

  // Samples with 2-byte lengths: a length past the end of the data is not read beyond it.
  h->Prepare();
  // The first unit claims 3 bytes and has them. The second claims 40 but only 1 byte follows, so
  // only the first three payload bytes may come out.
  Bytes sample = {0, 3, 0x65, 0x88, 0x80, 0, 40, 0x41};
  h->QueueSample(Sample(sample, SampleTimes::StartStop, 0, 400000));
  // After the end of stream, the single queued unit is delivered and the following Take finds
  // nothing.
  h->EndOfStream();
  auto got = Take(h);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, (Bytes{0x65, 0x88, 0x80}));
  EXPECT_TRUE(got->pictureEnd);
  EXPECT_FALSE(Take(h));
}

TEST_F(CastpointHandlerTest, H264BecomesReadyFromTheStreamAndTellsTheServerOnce) {
  auto* h = Make<CH264PayloadHandler>();
  ASSERT_TRUE(h->SetMediaType(Type(guids::kMediaTypeVideo, FourCCGuid(MakeFourCC('H', '2', '6', '4')))));
  EXPECT_FALSE(h->IsReady());
  h->Prepare();
  // Two parameter sets and a picture, each behind a start code of either four or three bytes.
  Bytes au = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88, 0x84};
  h->QueueSample(Sample(au, SampleTimes::StartStop, 0, 400000));
  EXPECT_TRUE(h->IsReady());
  // A second access unit with the same sets must not announce the handler to the host again.
  h->QueueSample(Sample(au, SampleTimes::StartStop, 400000, 800000));
  EXPECT_EQ(host.ready, 1);
  std::vector<uint8_t> sps, pps;
  ASSERT_TRUE(h->getSPSandPPS(sps, pps));
  EXPECT_EQ(sps, (Bytes{0x67, 0x42, 0xC0, 0x1E}));
}

TEST_F(CastpointHandlerTest, ANewTypeOfTheSameKindIsTakenInPlaceWhileStreaming) {
  auto* h = Make<CH264PayloadHandler>();
  Bytes first = {0, 4, 0x67, 0x42, 0xC0, 0x1E, 0, 2, 0x68, 0xCE};
  Bytes second = {0, 4, 0x67, 0x64, 0x00, 0x28, 0, 2, 0x68, 0xEF};
  auto type = [](Bytes const& sets) {
    // Flags 4 give 4-byte lengths, which the sample below uses: a 3-byte unit and a 2-byte unit.
    return Type(guids::kMediaTypeVideo, FourCCGuid(MakeFourCC('A', 'V', 'C', '1')), guids::kFormatMpeg2Video,
                Mpeg2VideoInfo(sets, 4));
  };
  ASSERT_TRUE(h->SetMediaType(type(first)));
  h->Prepare();
  Bytes sample = {0, 0, 0, 3, 0x65, 0x88, 0x80, 0, 0, 0, 2, 0x41, 0x9A};
  h->QueueSample(Sample(sample, SampleTimes::StartStop, 0, 400000));
  ASSERT_TRUE(h->HasPackets());
  // The sink keeps pulling from the same object: queued packets stay, the new sets are answered.
  ASSERT_TRUE(h->SetMediaType(type(second)));
  EXPECT_TRUE(h->HasPackets());
  std::vector<uint8_t> sps, pps;
  ASSERT_TRUE(h->getSPSandPPS(sps, pps));
  EXPECT_EQ(sps, (Bytes{0x67, 0x64, 0x00, 0x28}));
  auto got = Take(h);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, (Bytes{0x65, 0x88, 0x80}));
}

TEST_F(CastpointHandlerTest, RefusesAudioFormatsItCannotStream) {
  auto* aac = Make<CAACPayloadHandler>();
  auto* ac3 = Make<CAC3PayloadHandler>();
  EXPECT_TRUE(aac->SetMediaType(Type(guids::kMediaTypeAudio, kinds::kWaveAAC, guids::kFormatWaveFormatEx,
                                     Wave(0xFF, 2, 44100, 16000, {0x12, 0x10}))));
  // The configuration text is the format's extra bytes {0x12, 0x10} written as hex.
  EXPECT_EQ(aac->ConfigText(), "1210");
  // The sample rate is 0, so the handler refuses the format.
  EXPECT_FALSE(ac3->SetMediaType(
      Type(guids::kMediaTypeAudio, kinds::kDolbyAC3, guids::kFormatWaveFormatEx, Wave(0x2000, 2, 0, 24000))))
      << "0 Hz";
}

// Without configuration bytes in the format block the ADTS headers carry it: the handler
// becomes ready (and the session is announced) once the first one arrived.
TEST_F(CastpointHandlerTest, AACWithoutConfigurationBytesTakesItFromTheFirstADTSHeader) {
  auto* aac = Make<CAACPayloadHandler>();
  ASSERT_TRUE(aac->SetMediaType(Type(guids::kMediaTypeAudio, kinds::kWaveAAC, guids::kFormatWaveFormatEx,
                                     Wave(0xFF, 1, 44100, 16000))));
  aac->Prepare();
  EXPECT_FALSE(aac->IsReady());
  // AAC LC, 44.1 kHz, mono, 17 bytes with the header.
  Bytes frame{0xFF, 0xF1, 0x50, 0x40, 0x02, 0x3F, 0xFC};
  frame.resize(17, 0x21);
  aac->QueueSample(Sample(frame, SampleTimes::StartStop, 0, 232199));
  EXPECT_TRUE(aac->IsReady());
  EXPECT_EQ(aac->ConfigText(), "1208");
  EXPECT_EQ(aac->configBytes(), (Bytes{0x12, 0x08}));
  auto got = Take(aac);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes.size(), 10u) << "the raw access unit, without its ADTS header";
}

TEST_F(CastpointHandlerTest, AFullCacheHoldsTheProducerUntilTakenFlushedOrWoken) {
  auto* h = Make<CAACPayloadHandler>();
  ASSERT_TRUE(h->SetMediaType(Type(guids::kMediaTypeAudio, kinds::kWaveAAC, guids::kFormatWaveFormatEx,
                                   Wave(0xFF, 1, 48000, 8000, {0x11, 0x88}))));
  h->Prepare();
  Bytes unit(100, 0x21);
  // Ten samples of one tenth of a second each fill the cache.
  ReferenceTime const step = kUnitsPerSecond / 10;
  for (int i = 0; i < 10; ++i) h->QueueSample(Sample(unit, SampleTimes::StartStop, i * step, (i + 1) * step));
  ASSERT_TRUE(h->Cache().IsFull()) << "one second queued";

  // The producer queues on another thread, because QueueSample does not return while the cache is
  // full.
  auto produce = [&](ReferenceTime start) {
    return std::async(std::launch::async,
                      [=] { h->QueueSample(Sample(unit, SampleTimes::StartStop, start, start + step)); });
  };
  struct Release {
    char const* name;
    std::function<void()> action;
    bool packetsLeft;
  } releases[] = {
      {"taking a packet", [&] { Take(h); }, true},
      {"a flush", [&] { h->Flush(); }, false},
      {"waking for stop", [&] { h->Wake(); }, true},
  };
  // Each new sample continues the time line after the first ten, so no sample's time goes back.
  ReferenceTime next = 10 * step;
  for (auto const& r : releases) {
    // Before each release the cache is topped up again, since the previous release may have made
    // room.
    while (!h->Cache().IsFull()) {
      h->QueueSample(Sample(unit, SampleTimes::StartStop, next, next + step));
      next += step;
    }
    auto producer = produce(next);
    next += step;
    // After 50 ms the producer must still be waiting. This shows it is held rather than finished.
    EXPECT_EQ(producer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << r.name;
    r.action();
    // The producer must then finish once the action has run. The 10-second bound only keeps a
    // stuck producer from hanging the test.
    ASSERT_EQ(producer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << r.name;
    EXPECT_EQ(h->HasPackets(), r.packetsLeft) << r.name;
    h->ClearEndOfStream();
  }
}

TEST_F(CastpointHandlerTest, FlushContinuesTheTimeLineAndEndOfStreamDropsLaterSamples) {
  auto* h = Make<CAACPayloadHandler>();
  ASSERT_TRUE(h->SetMediaType(Type(guids::kMediaTypeAudio, kinds::kWaveAAC, guids::kFormatWaveFormatEx,
                                   Wave(0xFF, 1, 48000, 8000, {0x11, 0x88}))));
  h->Prepare();
  Bytes unit(100, 0x21);
  // Three samples of 20 ms each: 0 to 200000, 200000 to 400000 and 400000 to 600000 units.
  for (int i = 0; i < 3; ++i)
    h->QueueSample(Sample(unit, SampleTimes::StartStop, i * 200000LL, (i + 1) * 200000LL));
  ASSERT_TRUE(Take(h));
  ASSERT_TRUE(Take(h));  // delivered up to start 200000 (ends at 400000); 400000..600000 still queued
  h->Flush();
  EXPECT_EQ(h->BaseOffset(), 400000) << "the next sample at 0 follows the last delivered one";

  h->EndOfStream();
  h->QueueSample(Sample(unit, SampleTimes::StartStop, 0, 200000));
  EXPECT_FALSE(h->HasPackets()) << "dropped after the end";
  h->ClearEndOfStream();  // a seek after the end
  h->QueueSample(Sample(unit, SampleTimes::StartStop, 0, 200000));
  EXPECT_TRUE(h->HasPackets());
}

TEST_F(CastpointHandlerTest, AFrameLargerThanTheSinkBufferIsCutAndReported) {
  auto* h = Make<CAACPayloadHandler>();
  ASSERT_TRUE(h->SetMediaType(Type(guids::kMediaTypeAudio, kinds::kWaveAAC, guids::kFormatWaveFormatEx,
                                   Wave(0xFF, 1, 48000, 8000, {0x11, 0x88}))));
  h->Prepare();
  Bytes unit(300, 0x21);
  // A 300-byte unit into a 100-byte sink buffer: 100 bytes are delivered and the other 200 are
  // reported as truncated.
  h->QueueSample(Sample(unit, SampleTimes::StartStop, 0, 200000));
  auto got = Take(h, 100);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes.size(), 100u);
  EXPECT_EQ(got->truncated, 200u);
}

TEST_F(CastpointHandlerTest, SinkBuffersAreSizedFromTheStream) {
  auto* h = Make<CMPVPayloadHandler>();
  ASSERT_TRUE(h->SetMediaType(Type(guids::kMediaTypeVideo, kinds::kMpeg2Video, guids::kFormatVideoInfo,
                                   VideoInfo(1920, 1080, 0, 12))));
  // 1920 x 1088 (rounded to 16) x 16 bits (12 rounded up by its remainder) / 8.
  EXPECT_EQ(h->FrameBufferSize(), 1920u * 1088u * 16u / 8u);
  live::Groupsock gs(*env, in_addr{}, live::Port(9), 1, live::Groupsock::NoSocket{});
  // The cast reaches maxFrameSize, which the MultiFramedRTPSink base provides.
  auto* sink = static_cast<live::MultiFramedRTPSink*>(h->CreateRTPSink(&gs, 0));
  EXPECT_EQ(sink->maxFrameSize(), h->FrameBufferSize()) << "large pictures are not cut";
  // 32 is the static RTP payload type for MPEG video, while the H.264 sink above got the dynamic
  // 97.
  EXPECT_EQ(sink->rtpPayloadType(), 32);
  live::Medium::close(sink);
}

}  // namespace
}  // namespace castpoint
