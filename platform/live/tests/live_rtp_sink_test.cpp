// RTP sinks checked packet by packet: fixed header fields (RFC 3550), the payload headers of
// each format, fragmentation, aggregation, markers and timestamps.
#include <gtest/gtest.h>

#include <numeric>

#include "live_test_support.h"

using namespace live_test;

namespace {

// Returns size bytes of fill with the first byte replaced, for example by a NAL header or a sync
// byte. A size of 0 gives an empty vector.
std::vector<uint8_t> Bytes(size_t size, uint8_t first, uint8_t fill = 0x55) {
  std::vector<uint8_t> b(size, fill);
  if (size) b[0] = first;
  return b;
}

struct timeval At(long sec, long usec) {
  return timeval{sec, usec};
}

class LiveSinkTest : public ::testing::Test {
 protected:
  // Plays the frames through the sink and returns every packet sent.
  std::vector<RtpPacket> Play(live::MultiFramedRTPSink* sink, ListSource* source) {
    // The completion callback sets done once the source runs out. If RunUntil gives up before
    // that, the test fails.
    bool done = false;
    EXPECT_TRUE(sink->startPlaying(
        *source, [](void* d) { *static_cast<bool*>(d) = true; }, &done));
    EXPECT_TRUE(e.RunUntil([&] { return done; }));
    std::vector<RtpPacket> packets;
    // The first receive waits longer than later ones, and the first empty result ends collection.
    for (auto d = rx.Receive(200); !d.empty(); d = rx.Receive(50)) packets.push_back(ParseRtp(d));
    // Play closes both the sink and the source, so callers must not close them again.
    live::Medium::close(sink);
    live::Medium::close(source);
    return packets;
  }

  Environment e;
  UdpReceiver rx;
  live::Groupsock gs{*e.env, Loopback(), live::Port(rx.port()), 1};
};

// Checks that every packet is version 2, has the given payload type, is at most 1448 bytes, shares
// one SSRC, and has consecutive sequence numbers. The cast to uint16_t lets the sequence wrap from
// 65535 to 0.
void ExpectCommonHeader(std::vector<RtpPacket> const& packets, int payloadType) {
  ASSERT_FALSE(packets.empty());
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].version, 2);
    EXPECT_EQ(packets[i].payloadType, payloadType);
    EXPECT_LE(packets[i].size, 1448u);
    EXPECT_EQ(packets[i].ssrc, packets[0].ssrc);
    EXPECT_EQ(packets[i].seq, static_cast<uint16_t>(packets[0].seq + i)) << "packet " << i;
  }
}

// The 20-byte SPS and the 5-byte PPS fit one packet each, the 3000-byte IDR needs three FU-A
// packets, and the two 500-byte and 300-byte slices go whole, which makes seven packets.
TEST_F(LiveSinkTest, H264SendsSmallUnitsWholeAndLargeOnesAsFuAWithMarkerOnLastPacketOfPicture) {
  auto* sink = live::H264VideoRTPSink::createNew(*e.env, &gs, 96);
  auto* source = new ListSource(*e.env, Kind::H264);
  std::vector<uint8_t> idr = Bytes(3000, 0x65);
  // Counting bytes make each payload distinct, so a fragment sent out of order or dropped would
  // change the rebuilt unit.
  std::iota(idr.begin() + 1, idr.end(), 0);
  source->Add({Bytes(20, 0x67), At(100, 0), 0, false});
  source->Add({Bytes(5, 0x68), At(100, 0), 0, false});
  source->Add({idr, At(100, 0), 0, true});
  source->Add({Bytes(500, 0x41), At(100, 40000), 0, false});
  source->Add({Bytes(300, 0x41), At(100, 40000), 0, true});
  auto packets = Play(sink, source);

  ExpectCommonHeader(packets, 96);
  ASSERT_EQ(packets.size(), 2u + 3u + 2u);
  EXPECT_EQ(packets[0].payload, Bytes(20, 0x67));
  EXPECT_FALSE(packets[0].marker);
  EXPECT_FALSE(packets[1].marker);
  // FU-A: indicator keeps F and NRI with type 28; S on the first, E on the last.
  std::vector<uint8_t> rebuilt{0x65};
  for (int i = 2; i < 5; ++i) {
    auto const& p = packets[i].payload;
    // Header 0x65 has F 0, NRI 3 (0x60) and type 5. The indicator keeps 0x60 and puts 28 in the
    // type, giving 0x7C, while the FU header carries type 5.
    EXPECT_EQ(p[0], 0x60 | 28);
    EXPECT_EQ(p[1] & 0x1F, 5);
    EXPECT_EQ(bool(p[1] & 0x80), i == 2) << i;
    EXPECT_EQ(bool(p[1] & 0x40), i == 4) << i;
    EXPECT_EQ(p[1] & 0x20, 0);
    EXPECT_EQ(packets[i].marker, i == 4) << i;
    rebuilt.insert(rebuilt.end(), p.begin() + 2, p.end());
  }
  EXPECT_EQ(rebuilt, idr);
  EXPECT_FALSE(packets[5].marker);
  EXPECT_TRUE(packets[6].marker);
  // One timestamp per access unit, 90 kHz apart by the presentation times.
  for (int i = 1; i < 5; ++i) EXPECT_EQ(packets[i].timestamp, packets[0].timestamp);
  // 40 ms at 90 kHz is 3600 ticks.
  EXPECT_EQ(packets[5].timestamp, packets[0].timestamp + 3600);
  EXPECT_EQ(packets[6].timestamp, packets[5].timestamp);
}

TEST_F(LiveSinkTest, MPEG1or2VideoHeaderCarriesPictureFactsAndCutsAtSliceBoundaries) {
  auto* sink = live::MPEG1or2VideoRTPSink::createNew(*e.env, &gs);
  auto* source = new ListSource(*e.env, Kind::MPEG1or2);
  std::vector<uint8_t> frame = {0, 0, 1, 0xB3, 0x0A, 0x00, 0x78, 0x13, 0xFF, 0xFF, 0xE0, 0x18,  // sequence
                                0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00};                         // GOP
  // Picture header: temporal reference 5, type P (2), vbv_delay, full_pel_forward 0, f_code 3.
  // Bits: TR(10)=0000000101 PCT(3)=010 vbv(16)=1..1 fpf(1)=0 ffc(3)=011 -> bytes below.
  std::vector<uint8_t> picture = {0, 0, 1, 0x00, 0x01, 0x57, 0xFF, 0xF9, 0x80};
  frame.insert(frame.end(), picture.begin(), picture.end());
  // Six 700-byte slices, each starting with 00 00 01 followed by its slice number 1 to 6.
  for (int slice = 1; slice <= 6; ++slice) {
    std::vector<uint8_t> s(700, 0x33);
    s[0] = 0, s[1] = 0, s[2] = 1, s[3] = static_cast<uint8_t>(slice);
    frame.insert(frame.end(), s.begin(), s.end());
  }
  source->Add({frame, At(5, 0), 40000, true});
  source->Add({std::vector<uint8_t>(frame.begin(), frame.begin() + 12), At(5, 40000), 0, false});
  auto packets = Play(sink, source);

  // The frame is 12 + 8 + 9 + 4200 = 4229 bytes. The first packet holds 29 header bytes and two
  // slices, which is 1429 bytes plus a 4-byte MPEG header and 12 RTP bytes, for 1445. A third
  // slice would pass 1448, so the cut falls at a slice start.
  ExpectCommonHeader(packets, 32);
  // 4229 bytes in fragments of whole slices (headers + 2 slices, 2 slices, 2 slices), then the
  // lone header.
  ASSERT_EQ(packets.size(), 3u + 1u);
  EXPECT_EQ(packets[0].payload.size(), 4u + 1429u);
  std::vector<uint8_t> rebuilt;
  for (size_t i = 0; i < 3; ++i) {
    auto const& p = packets[i].payload;
    EXPECT_EQ((p[0] & 3) << 8 | p[1], 5) << i;  // temporal reference
    EXPECT_EQ(p[2] & 7, 2) << i;                // picture type P
    EXPECT_EQ(p[3], 0x03) << i;                 // FFV 0, FFC 3
    EXPECT_EQ(bool(p[2] & 0x20), i == 0) << i;  // S: sequence header at the start
    EXPECT_TRUE(p[2] & 0x10) << i;              // B: begins at a start code
    EXPECT_TRUE(p[2] & 0x08) << i;              // E: ends at the end of a slice
    // Payload bytes 4 to 6 are 00 00 01, so each fragment begins at a start code.
    EXPECT_EQ(p[4], 0);
    EXPECT_EQ(p[6], 1);
    EXPECT_EQ(packets[i].marker, i == 2) << i;
    EXPECT_EQ(packets[i].timestamp, packets[0].timestamp);
    rebuilt.insert(rebuilt.end(), p.begin() + 4, p.end());
  }
  EXPECT_EQ(rebuilt, frame);
  EXPECT_FALSE(packets[3].marker);
  EXPECT_EQ(packets[3].timestamp, packets[0].timestamp + 3600);
}

TEST_F(LiveSinkTest, MPEGAudioAggregatesWholeFramesAndGivesFragmentOffsets) {
  auto* sink = live::MPEG1or2AudioRTPSink::createNew(*e.env, &gs);
  auto* source = new ListSource(*e.env, Kind::Generic);
  // Three 417-byte frames plus the 4-byte header fill 1255 bytes, and a fourth would pass the
  // limit. Frame 3 goes alone because the 2000-byte frame after it does not fit, and that frame is
  // then split into two fragments.
  for (int i = 0; i < 4; ++i) source->Add({Bytes(417, 0xFF, uint8_t(i)), At(1, i * 26122), 26122, true});
  source->Add({Bytes(2000, 0xFF, 9), At(1, 4 * 26122), 26122, true});
  auto packets = Play(sink, source);

  ExpectCommonHeader(packets, 14);
  ASSERT_EQ(packets.size(), 1u + 1u + 2u);  // frames 0-2, frame 3, two fragments
  EXPECT_EQ(packets[0].payload.size(), 4u + 3 * 417);
  EXPECT_EQ(packets[1].payload.size(), 4u + 417);
  for (auto const& p : packets) EXPECT_FALSE(p.marker);
  auto offset = [](RtpPacket const& p) { return p.payload[2] << 8 | p.payload[3]; };
  EXPECT_EQ(offset(packets[0]), 0);
  EXPECT_EQ(offset(packets[2]), 0);
  // The second fragment's offset equals the number of frame bytes carried in the first.
  EXPECT_EQ(offset(packets[3]), static_cast<int>(packets[2].payload.size() - 4));
  EXPECT_EQ(packets[2].timestamp, packets[3].timestamp);
  // 90 kHz clock: frame 3 starts 3 x 26122 us after frame 0.
  EXPECT_EQ(packets[1].timestamp - packets[0].timestamp, (3u * 26122u * 90u + 500u) / 1000u);
}

TEST_F(LiveSinkTest, AACHbrWritesAUHeadersAndMarksCompleteUnitsAndLastFragments) {
  auto* sink = live::MPEG4GenericRTPSink::createNew(*e.env, &gs, 97, 44100, "audio", "AAC-hbr", "1208", 1);
  auto* source = new ListSource(*e.env, Kind::Generic);
  for (int i = 0; i < 3; ++i) source->Add({Bytes(300, 0x21), At(2, i * 23220), 23220, true});
  source->Add({Bytes(2000, 0x21), At(2, 3 * 23220), 23220, true});
  auto packets = Play(sink, source);

  ExpectCommonHeader(packets, 97);
  ASSERT_EQ(packets.size(), 1u + 2u);
  auto const& first = packets[0].payload;
  // AU-headers-length is given in bits. Each header has 16 bits, a 13-bit size and a 3-bit index,
  // so a size of 300 appears as 2400. The packet is 2 + 6 + 900 bytes.
  EXPECT_EQ(first[0] << 8 | first[1], 48);  // three 16-bit AU headers
  for (int i = 0; i < 3; ++i) EXPECT_EQ((first[2 + 2 * i] << 8 | first[3 + 2 * i]), 300 << 3);
  EXPECT_EQ(first.size(), 2u + 6u + 900u);
  EXPECT_TRUE(packets[0].marker);
  for (int i = 1; i < 3; ++i) {
    auto const& p = packets[i].payload;
    EXPECT_EQ(p[0] << 8 | p[1], 16);
    // The 2000-byte unit splits into two fragments, and each one carries a single header, with the
    // marker only on the last fragment.
    EXPECT_EQ((p[2] << 8 | p[3]) >> 3, 2000) << "a fragment gives the whole unit's size";
    EXPECT_EQ(packets[i].marker, i == 2);
  }
  // 69660 µs at 44100 Hz is 3072.006 ticks, which rounds to 3072.
  EXPECT_EQ(packets[1].timestamp - packets[0].timestamp, (3u * 23220u * 44100u + 500000u) / 1000000u);
}

TEST_F(LiveSinkTest, AC3HeaderGivesFrameTypeAndCount) {
  auto* sink = live::AC3AudioRTPSink::createNew(*e.env, &gs, 98, 48000);
  auto* source = new ListSource(*e.env, Kind::Generic);
  source->Add({Bytes(600, 0x0B), At(3, 0), 32000, true});
  source->Add({Bytes(600, 0x0B), At(3, 32000), 32000, true});
  source->Add({Bytes(1800, 0x0B), At(3, 64000), 32000, true});
  source->Add({Bytes(3000, 0x0B), At(3, 96000), 32000, true});
  auto packets = Play(sink, source);

  ExpectCommonHeader(packets, 98);
  // The two 600-byte frames share one packet. The 1800-byte frame splits as 1434 + 366 and the
  // 3000-byte frame as 1434 + 1434 + 132, since 1448 - 12 RTP bytes - 2 header bytes leaves 1434.
  // NF counts the frames or fragments in the packet.
  ASSERT_EQ(packets.size(), 1u + 2u + 3u);
  struct Expect {
    int ft, nf;
    bool marker;
  };
  // 1800 bytes: the first fragment holds 1434 >= 5/8 of it (FT 1); 3000 bytes: 1434 < 5/8 (FT 2).
  Expect expected[] = {{0, 2, true}, {1, 2, false}, {3, 2, true}, {2, 3, false}, {3, 3, false}, {3, 3, true}};
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].payload[0], expected[i].ft) << i;
    EXPECT_EQ(packets[i].payload[1], expected[i].nf) << i;
    EXPECT_EQ(packets[i].marker, expected[i].marker) << i;
  }
  EXPECT_EQ(packets[1].timestamp - packets[0].timestamp, 3072u);  // 64 ms at 48 kHz
}

TEST_F(LiveSinkTest, MPEG4VideoMarksPictureEndsOnly) {
  auto* sink = live::MPEG4ESVideoRTPSink::createNew(*e.env, &gs, 96);
  auto* source = new ListSource(*e.env, Kind::MPEG4);
  source->Add({{0, 0, 1, 0xB0, 1}, At(4, 0), 0, false});
  source->Add({Bytes(2000, 0), At(4, 0), 40000, true});
  auto packets = Play(sink, source);
  ExpectCommonHeader(packets, 96);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_FALSE(packets[0].marker);
  EXPECT_FALSE(packets[1].marker);
  // The marker goes only on the last packet of the frame that the source flagged as the end of a
  // picture.
  EXPECT_TRUE(packets[2].marker);
}

TEST_F(LiveSinkTest, RefusesAWrongSourceAndASecondStart) {
  auto* sink = live::H264VideoRTPSink::createNew(*e.env, &gs, 96);
  ListSource generic(*e.env, Kind::Generic);
  // A source of the wrong kind is refused before playing starts, and the reason is left in the
  // result message.
  EXPECT_FALSE(sink->startPlaying(generic, nullptr, nullptr));
  EXPECT_EQ(e.env->getResultMsg(), "MediaSink::startPlaying(): source is not compatible!");

  auto* source = new ListSource(*e.env, Kind::H264);
  source->SetCloseAtEnd(false);
  ASSERT_TRUE(sink->startPlaying(*source, nullptr, nullptr));
  EXPECT_FALSE(sink->startPlaying(*source, nullptr, nullptr));
  EXPECT_EQ(e.env->getResultMsg(), "This sink is already being played");
  live::Medium::close(sink);
  live::Medium::close(source);
}

TEST_F(LiveSinkTest, ReportsFramesTruncatedByItsBuffer) {
  auto* sink = live::H264VideoRTPSink::createNew(*e.env, &gs, 96);
  sink->setMaxFrameSize(1000);
  auto* source = new ListSource(*e.env, Kind::H264);
  source->Add({Bytes(1500, 0x65), At(1, 0), 0, true});
  auto packets = Play(sink, source);
  EXPECT_NE(e.env->getResultMsg().find("too large for our buffer size (1000).  500 bytes"), std::string::npos)
      << e.env->getResultMsg();
  ASSERT_EQ(packets.size(), 1u);
  // The 1500-byte unit is cut to the 1000-byte buffer, which drops 500 bytes. What remains fits in
  // one packet.
  EXPECT_EQ(packets[0].payload.size(), 1000u);
}

TEST_F(LiveSinkTest, AsksForTheNextFrameOnlyAfterTheLastOneHasPlayed) {
  auto* sink = live::AC3AudioRTPSink::createNew(*e.env, &gs, 96, 48000);
  auto* source = new ListSource(*e.env, Kind::Generic);
  // Two frames of 10 s each: the second request must wait that long, far beyond this test.
  source->Add({Bytes(100, 0x0B), At(1, 0), 10000000, true});
  source->Add({Bytes(100, 0x0B), At(11, 0), 10000000, true});
  ASSERT_TRUE(sink->startPlaying(*source, nullptr, nullptr));
  // The loop runs only briefly, far less than the first frame's 10 s duration, so a second request
  // would mean the sink did not wait.
  e.RunUntil([] { return false; }, 20);
  EXPECT_EQ(source->requests, 1);
  live::Medium::close(sink);
  live::Medium::close(source);
}

TEST(LiveRtpSinkTimestamps, FollowPresentationTimesFromARandomBase) {
  Environment e;
  live::Groupsock gs(*e.env, Loopback(), live::Port(9), 1, live::Groupsock::NoSocket{});
  auto* a = live::AC3AudioRTPSink::createNew(*e.env, &gs, 96, 48000);
  auto* b = live::AC3AudioRTPSink::createNew(*e.env, &gs, 96, 48000);
  struct timeval t0 {
    1000, 0
  }, t1{1001, 500000};
  // 1.5 s at 48 kHz is 72000 ticks, whatever the random base.
  EXPECT_EQ(a->convertToRTPTimestamp(t1) - a->convertToRTPTimestamp(t0), 72000u);
  // Two sinks are told apart by SSRC; their bases are random too.
  EXPECT_TRUE(a->SSRC() != b->SSRC() || a->timestampBase() != b->timestampBase());
  live::Medium::close(a);
  live::Medium::close(b);
}

}  // namespace
