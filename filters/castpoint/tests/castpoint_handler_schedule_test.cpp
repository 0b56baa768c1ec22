// Handlers feeding real RTP sinks as the streaming server's loop drives them: the choice of the
// handler to serve, aligned time lines, and the H.264 packets that come out (one timestamp per
// access unit, the marker on its last packet only).
#include <gtest/gtest.h>
#include <algorithm>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <BasicUsageEnvironment.hh>

#include "aac_payload_handler.h"
#include "h264_payload_handler.h"
#include "handler_schedule.h"
#include "payload_kinds.h"

namespace castpoint {
namespace {

using Bytes = std::vector<uint8_t>;

// An H.264 video type identified by its FourCC subtype alone, with no format block.
MediaFormat H264Type() {
  MediaFormat mt;
  mt.majortype = guids::kMediaTypeVideo;
  mt.subtype = FourCCGuid(MakeFourCC('H', '2', '6', '4'));
  return mt;
}

MediaFormat AacType() {
  MediaFormat mt;
  mt.majortype = guids::kMediaTypeAudio;
  mt.subtype = kinds::kWaveAAC;
  mt.formattype = guids::kFormatWaveFormatEx;
  mt.format = {0xFF, 0, 1, 0, 0x80, 0xBB, 0, 0, 0x40, 0x1F, 0, 0, 2, 0, 16, 0, 2, 0, 0x11, 0x88};
  return mt;
}

// The sample points into data without copying it, so the vector must outlive the handler's use of
// the sample.
MediaSampleInfo Timed(Bytes const& data, ReferenceTime start, ReferenceTime stop) {
  MediaSampleInfo s;
  s.data = data.data();
  s.length = data.size();
  s.times = SampleTimes::StartStop;
  s.start = start;
  s.stop = stop;
  return s;
}

class CastpointScheduleTest : public ::testing::Test {
 protected:
  // Media close first, then the environment they were made in is reclaimed, then the scheduler it
  // runs on is deleted.
  ~CastpointScheduleTest() override {
    for (auto* m : media) live::Medium::close(m);
    env->reclaim();
    delete scheduler;
  }
  template <typename T>
  T* Make() {
    // Handlers get no host and are recorded in media so the fixture closes them.
    auto* h = new T(*env, nullptr);
    media.push_back(h);
    return h;
  }
  // Leaves the handler waiting for a frame, as a sink that found its cache empty.
  void Await(CPayloadHandler* h) {
    // One buffer shared by every call; the after-getting callback does nothing, so only the
    // waiting state matters.
    static Bytes sinkBuffer(1 << 16);
    h->getNextFrame(
        sinkBuffer.data(), static_cast<unsigned>(sinkBuffer.size()),
        [](void*, unsigned, unsigned, struct timeval, unsigned) {}, nullptr, nullptr, nullptr);
  }

  // Members initialise in declaration order, so the scheduler exists before the environment built
  // on it.
  live::BasicTaskScheduler* scheduler = live::BasicTaskScheduler::createNew();
  live::UsageEnvironment* env = live::BasicUsageEnvironment::createNew(*scheduler);
  std::vector<live::Medium*> media;
};

TEST_F(CastpointScheduleTest, ServesTheWaitingHandlerWithTheShortestSamplesAmongThoseWithPackets) {
  auto* video = Make<CH264PayloadHandler>();
  auto* audio = Make<CAACPayloadHandler>();
  auto* audio2 = Make<CAACPayloadHandler>();
  ASSERT_TRUE(video->SetMediaType(H264Type()));
  ASSERT_TRUE(audio->SetMediaType(AacType()));
  ASSERT_TRUE(audio2->SetMediaType(AacType()));
  for (auto* h : std::initializer_list<CPayloadHandler*>{video, audio, audio2}) {
    h->Prepare();
    Await(h);
  }
  std::vector<CPayloadHandler*> all = {video, audio, audio2};
  EXPECT_EQ(ChooseHandlerToServe(all), nullptr) << "nobody has packets";

  Bytes nal = {0, 0, 1, 0x65, 0x88, 0, 0, 1, 0x65, 0x88};
  video->QueueSample(Timed(nal, 0, 400000));
  EXPECT_EQ(ChooseHandlerToServe(all), video) << "the only one with packets, whatever its duration";

  Bytes unit(50, 0x21);
  // Both audio samples last 200000 units, half the video's 400000, so either beats the video.
  audio->QueueSample(Timed(unit, 0, 200000));
  audio2->QueueSample(Timed(unit, 0, 200000));
  EXPECT_EQ(ChooseHandlerToServe(all), audio) << "shorter samples first; the first on ties";
  audio->DeliverNext();  // served: its sink no longer waits
  // audio no longer waits once served, which leaves audio2 as the only waiting audio handler with
  // packets.
  EXPECT_EQ(ChooseHandlerToServe(all), audio2);
}

TEST_F(CastpointScheduleTest, AlignsEveryHandlerOnTheLargestBaseOffset) {
  std::vector<CPayloadHandler*> all = {Make<CAACPayloadHandler>(), Make<CAACPayloadHandler>(),
                                       Make<CAACPayloadHandler>()};
  // all[2] is given no offset; every handler must end on 9, the largest one set.
  all[0]->SetBaseOffset(5);
  all[1]->SetBaseOffset(9);
  AlignBaseTimes(all);
  for (auto* h : all) EXPECT_EQ(h->BaseOffset(), 9);
}

TEST_F(CastpointScheduleTest, H264AccessUnitsBecomePacketsWithOneTimestampAndOneMarkerEach) {
  // A UDP socket on loopback bound to port zero gets a free port; getsockname reads that port back
  // for the Groupsock to send to.
  int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len);
  live::Groupsock gs(*env, addr.sin_addr, live::Port(ntohs(addr.sin_port)), 1);

  auto* h = Make<CH264PayloadHandler>();
  ASSERT_TRUE(h->SetMediaType(H264Type()));
  h->Prepare();
  // A NAL unit of size bytes after a four-byte start code: the two given header bytes, then
  // filler; min in copy_n keeps the copy inside b when size is below 2.
  auto nal = [](uint8_t header, uint8_t second, size_t size) {
    Bytes b(4 + size, 0x5A);
    const uint8_t start[] = {0, 0, 0, 1, header, second};
    std::copy_n(start, std::min(b.size(), sizeof start), b.begin());
    return b;
  };
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto const& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Pictures of two slices; the first slice of the first picture needs three FU-A packets.
  Bytes au1 = join({nal(0x67, 0x42, 8), nal(0x68, 0xCE, 4), nal(0x65, 0x88, 3000), nal(0x65, 0x40, 200)});
  // Pictures two and three repeat the same two slices, each small enough for one packet.
  Bytes au2 = join({nal(0x41, 0x9A, 300), nal(0x41, 0x40, 300)});
  Bytes au3 = join({nal(0x41, 0x9A, 300), nal(0x41, 0x40, 300)});
  h->QueueSample(Timed(au1, 0, 400000));
  h->QueueSample(Timed(au2, 400000, 800000));
  h->QueueSample(Timed(au3, 800000, 1200000));
  // All three pictures and the end wait in the handler before the sink exists.
  h->EndOfStream();

  // The sink sends to the loopback Groupsock, so every packet it makes reaches rx.
  live::RTPSink* sink = h->CreateRTPSink(&gs, 0);
  media.insert(media.begin(), sink);  // closed before its source
  ASSERT_TRUE(sink->startPlaying(*h, nullptr, nullptr));
  struct Packet {
    bool marker;
    uint32_t timestamp;
    uint8_t type;
  };
  std::vector<Packet> packets;
  // At most 2000 turns of up to 1 ms each, ending once the ten expected packets have arrived; each
  // turn steps the scheduler and then serves the handler as the server loop does.
  for (int turn = 0; turn < 2000 && packets.size() < 10; ++turn) {
    scheduler->SingleStep(1000);
    if (CPayloadHandler* next = ChooseHandlerToServe({h})) next->DeliverNext();
    pollfd p{rx, POLLIN, 0};
    // A zero timeout drains every datagram already waiting without blocking.
    while (::poll(&p, 1, 0) > 0) {
      uint8_t d[2048];
      ssize_t n = ::recv(rx, d, sizeof d, 0);
      // Longer than the 12-byte RTP header, so byte 12, the first payload byte, exists; 96 is the
      // payload type in the low seven bits of byte 1.
      ASSERT_GT(n, 12);
      EXPECT_EQ(d[1] & 0x7F, 96);
      // The marker is the top bit of byte 1, the timestamp bytes 4 to 7 big-endian, and the NAL or
      // FU-A type the low five bits of byte 12.
      packets.push_back({bool(d[1] & 0x80),
                         uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7],
                         uint8_t(d[12] & 0x1F)});
    }
  }
  ::close(rx);
  // SPS, PPS, 3 x FU-A, slice | slice, slice | slice, slice
  ASSERT_EQ(packets.size(), 10u);
  // The expected order of the comment above: no marker on the parameter sets or the FU-A
  // fragments, and a marker on the last slice of each picture only.
  uint8_t const types[] = {7, 8, 28, 28, 28, 5, 1, 1, 1, 1};
  bool const markers[] = {false, false, false, false, false, true, false, true, false, true};
  int const picture[] = {0, 0, 0, 0, 0, 0, 1, 1, 2, 2};
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].type, types[i]) << i;
    EXPECT_EQ(packets[i].marker, markers[i]) << i;
    // Each picture adds 3600: 40 ms at the 90 kHz RTP video clock; the unsigned difference stays
    // right even if the timestamp wraps.
    EXPECT_EQ(packets[i].timestamp - packets[0].timestamp, uint32_t(picture[i] * 3600)) << i;
  }
}

}  // namespace
}  // namespace castpoint
