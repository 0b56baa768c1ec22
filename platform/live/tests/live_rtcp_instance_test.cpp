// RTCP: the compound packets we send (RFC 3550 6.4.1, 6.5, 6.6), the receiver reports we keep
// and the report interval.
#include <gtest/gtest.h>

#include <random>

#include "live_test_support.h"

using namespace live_test;

namespace {

uint32_t Get32(std::vector<uint8_t> const& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

class LiveRtcpTest : public ::testing::Test {
 protected:
  Environment e;
  UdpReceiver rx;
  live::Groupsock rtpGs{*e.env, Loopback(), live::Port(9), 1, live::Groupsock::NoSocket{}};
  live::Groupsock rtcpGs{*e.env, Loopback(), live::Port(rx.port()), 1};
  live::RTPSink* sink = live::AC3AudioRTPSink::createNew(*e.env, &rtpGs, 96, 48000);
  live::RTCPInstance* rtcp = live::RTCPInstance::createNew(
      *e.env, &rtcpGs, 500, reinterpret_cast<unsigned char const*>("castbox"), sink, nullptr);
  void TearDown() override {
    live::Medium::close(rtcp);
    live::Medium::close(sink);
  }
};

TEST_F(LiveRtcpTest, CloseSendsSenderReportCnameAndBye) {
  live::Medium::close(rtcp);
  rtcp = nullptr;
  std::vector<uint8_t> p = rx.Receive(1000);
  uint32_t ssrc = sink->SSRC();
  // SR: 7 words, no report blocks.
  ASSERT_GE(p.size(), 28u);
  EXPECT_EQ(p[0], 0x80);
  EXPECT_EQ(p[1], 200);
  EXPECT_EQ(p[2] << 8 | p[3], 6);
  EXPECT_EQ(Get32(p, 4), ssrc);
  EXPECT_GT(Get32(p, 8), 2208988800u) << "NTP seconds since 1900";
  EXPECT_EQ(Get32(p, 20), sink->packetCount());
  // SDES: one chunk with CNAME "castbox", end item, padded to 32 bits.
  ASSERT_GE(p.size(), 28u + 20u);
  EXPECT_EQ(p[28], 0x81);
  EXPECT_EQ(p[29], 202);
  size_t sdesLength = (size_t(p[30] << 8 | p[31]) + 1) * 4;
  EXPECT_EQ(sdesLength, 20u);
  EXPECT_EQ(Get32(p, 32), ssrc);
  EXPECT_EQ(p[36], 1);
  EXPECT_EQ(p[37], 7);
  EXPECT_EQ(std::string(p.begin() + 38, p.begin() + 45), "castbox");
  EXPECT_EQ(p[45], 0);
  // BYE with our SSRC ends the compound packet.
  size_t bye = 28 + sdesLength;
  ASSERT_EQ(p.size(), bye + 8);
  EXPECT_EQ(p[bye], 0x81);
  EXPECT_EQ(p[bye + 1], 203);
  EXPECT_EQ(p[bye + 3], 1);
  EXPECT_EQ(Get32(p, bye + 4), ssrc);
}

TEST_F(LiveRtcpTest, KeepsReceiverReportsAboutOurStreamUntilTheListenerSaysBye) {
  uint32_t const listener = 0xCAFE0001;
  std::vector<uint8_t> rr{0x81, 201, 0, 7};
  Put32(rr, listener);
  Put32(rr, sink->SSRC());
  Put32(rr, 0x10000005);  // fraction lost 16/256, cumulative 5
  Put32(rr, 70000);       // extended highest sequence
  Put32(rr, 12);          // jitter
  Put32(rr, 0x11112222);
  Put32(rr, 0x00010000);
  rtcp->incomingPacket(rr.data(), static_cast<unsigned>(rr.size()));
  ASSERT_EQ(rtcp->receptionReports().count(listener), 1u);
  auto const& report = rtcp->receptionReports().at(listener);
  EXPECT_EQ(report.fractionLost, 0x10);
  EXPECT_EQ(report.cumulativeLost, 5u);
  EXPECT_EQ(report.highestSeq, 70000u);
  EXPECT_EQ(report.jitter, 12u);
  EXPECT_EQ(rtcp->numMembers(), 2u);

  // Our own report looped back by the group is not a listener.
  std::vector<uint8_t> own = rtcp->buildCompoundPacket(false);
  rtcp->incomingPacket(own.data(), static_cast<unsigned>(own.size()));
  EXPECT_EQ(rtcp->numMembers(), 2u);

  std::vector<uint8_t> bye{0x81, 203, 0, 1};
  Put32(bye, listener);
  rtcp->incomingPacket(bye.data(), static_cast<unsigned>(bye.size()));
  EXPECT_EQ(rtcp->numMembers(), 1u);

  // A truncated or foreign packet is ignored whole.
  std::vector<uint8_t> junk{0x81, 201, 0, 40, 1, 2};
  rtcp->incomingPacket(junk.data(), static_cast<unsigned>(junk.size()));
  EXPECT_EQ(rtcp->numMembers(), 1u);
}

// Anyone on the group may report under any SSRC: the member table stays bounded and forgets
// listeners that fell silent.
TEST_F(LiveRtcpTest, MembersAreBoundedAndTimeOut) {
  auto const start = live::RTCPInstance::Clock::now();
  auto report = [&](uint32_t listener, live::RTCPInstance::Clock::time_point at) {
    std::vector<uint8_t> rr{0x81, 201, 0, 7};
    Put32(rr, listener);
    Put32(rr, sink->SSRC());
    for (int i = 0; i < 5; ++i) Put32(rr, 0);
    rtcp->incomingPacket(rr.data(), static_cast<unsigned>(rr.size()), at);
  };
  for (uint32_t listener = 1; listener <= 20000; ++listener) report(listener, start);
  EXPECT_EQ(rtcp->receptionReports().size(), live::RTCPInstance::kMaxMembers);

  // Five intervals (at least 5 s each, longer with many members); one listener keeps reporting.
  auto const later = start + std::chrono::hours(1);
  report(7, later);
  rtcp->expireMembers(start + std::chrono::seconds(20));
  EXPECT_EQ(rtcp->receptionReports().size(), live::RTCPInstance::kMaxMembers) << "not yet timed out";
  rtcp->expireMembers(later);
  EXPECT_EQ(rtcp->receptionReports().size(), 1u);
  EXPECT_EQ(rtcp->receptionReports().count(7), 1u);
  EXPECT_EQ(rtcp->numMembers(), 2u);
  report(30000, later);
  EXPECT_EQ(rtcp->receptionReports().count(30000), 1u) << "room again once the others timed out";
}

TEST_F(LiveRtcpTest, RandomPacketsAreReadWithinTheirBounds) {
  std::mt19937 random(5);
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> p(random() % 80);
    for (auto& b : p) b = static_cast<uint8_t>(random());
    if (p.size() > 1) p[0] = static_cast<uint8_t>(0x80 | (p[0] & 0x1F));  // version 2
    if (p.size() > 1) p[1] = static_cast<uint8_t>(200 + random() % 4);
    rtcp->incomingPacket(p.data(), static_cast<unsigned>(p.size()));
  }
  EXPECT_LE(rtcp->receptionReports().size(), live::RTCPInstance::kMaxMembers);
  // Whatever came before, a well-formed receiver report is still read.
  std::vector<uint8_t> rr{0x81, 201, 0, 7};
  Put32(rr, 0xC0FFEE01u);
  Put32(rr, sink->SSRC());
  for (int i = 0; i < 5; ++i) Put32(rr, 0);
  rtcp->incomingPacket(rr.data(), static_cast<unsigned>(rr.size()));
  EXPECT_EQ(rtcp->receptionReports().count(0xC0FFEE01u), 1u);
}

TEST(LiveRtcpInterval, FollowsTheRulesOfTheDeterministicInterval) {
  struct Case {
    unsigned members, senders;
    double bytesPerSecond;
    bool weSent, initial;
    double expected;
  } cases[] = {
      {2, 1, 3125, true, false, 5.0},         // below the minimum
      {2, 1, 3125, true, true, 2.5},          // halved minimum at start
      {1000, 1, 3125, false, false, 42.624},  // 999 receivers share 3/4 of 3125 B/s at 100 bytes
      {1000, 1, 3125, true, false, 5.0},      // the sender shares 1/4 alone
      {4, 4, 100, true, false, 5.0},          // all senders, no split: 4 s, raised to the minimum
  };
  for (auto const& c : cases) {
    EXPECT_NEAR(live::RTCPInstance::deterministicInterval(c.members, c.senders, c.bytesPerSecond, c.weSent,
                                                          100, c.initial),
                c.expected, 1e-3)
        << c.members << " members";
  }
}

}  // namespace
