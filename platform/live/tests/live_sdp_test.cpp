// Session descriptions (RFC 4566): the media block of each payload format, golden, and the
// session-level lines.
#include <gtest/gtest.h>

#include <regex>

#include "live_test_support.h"

using namespace live_test;

namespace {

// All three groupsocks use this group as their destination, so it is the address that appears in
// every expected c= line.
struct in_addr Group() {
  struct in_addr a {};
  inet_pton(AF_INET, "239.255.42.42", &a);
  return a;
}

class LiveSdpTest : public ::testing::Test {
 protected:
  // Wraps the sink in an RTCP instance and a one-subsession session, takes that subsession's media
  // lines, then closes the session and the RTCP instance. The sink stays open for the caller to
  // close. A bandwidth of 0 gives no b= line: the "rate unknown" case expects none, while 500
  // gives "b=AS:500".
  std::string MediaLines(live::RTPSink* sink, unsigned bandwidth) {
    auto* rtcp = live::RTCPInstance::createNew(*e.env, &rtcpGs, bandwidth,
                                               reinterpret_cast<unsigned char const*>("host"), sink, nullptr);
    auto* session = live::ServerMediaSession::createNew(*e.env, "cam");
    session->addSubsession(live::PassiveServerMediaSubsession::createNew(*sink, rtcp));
    std::string lines = session->subsessions().front()->sdpLines();
    live::Medium::close(session);
    live::Medium::close(rtcp);
    return lines;
  }

  // e is declared first, so the environment exists before the groupsocks are built from *e.env.
  // Members are destroyed in reverse order, so it also outlives them.
  Environment e;
  // The fourth argument appears after the slash in the c= line: video with 1 gives "/1", and audio
  // below with 4 gives "/4". The ports 6666, 6668 and 6667 keep video, audio and RTCP apart.
  live::Groupsock videoGs{*e.env, Group(), live::Port(6666), 1, live::Groupsock::NoSocket{}};
  live::Groupsock audioGs{*e.env, Group(), live::Port(6668), 4, live::Groupsock::NoSocket{}};
  live::Groupsock rtcpGs{*e.env, Group(), live::Port(6667), 1, live::Groupsock::NoSocket{}};
};

TEST_F(LiveSdpTest, MediaBlockPerPayloadFormat) {
  // These are passed with their lengths 5 and 4. The expected fmtp line carries them in base64,
  // SPS first and separated by a comma.
  uint8_t const sps[] = {0x67, 0x42, 0xC0, 0x1E, 0xD9};
  uint8_t const pps[] = {0x68, 0xCE, 0x3C, 0x80};
  ListSource mpeg4Source(*e.env, Kind::MPEG4);
  // With closing turned off, an empty queue leaves the sink's request pending instead of ending
  // the stream, so the MPEG-4 sink stays playing.
  mpeg4Source.SetCloseAtEnd(false);
  // level appears as "profile-level-id=1", and the config bytes appear as upper-case hex
  // "config=000001B001".
  mpeg4Source.level = 1;
  mpeg4Source.config = {0x00, 0x00, 0x01, 0xB0, 0x01};

  // The MPEG-1/2 video and MPEG audio sinks get the static RTP payload types 32 and 14, so their
  // blocks have no rtpmap line. The others use a dynamic type and announce it with rtpmap.
  struct Case {
    char const* name;
    live::RTPSink* sink;
    unsigned bandwidth;
    // This is the exact media block with CRLF line ends. Each block ends in "a=control:track1"
    // because each sink is the only subsession of a fresh session.
    char const* expected;
  } cases[] = {
      {"H.264", live::H264VideoRTPSink::createNew(*e.env, &videoGs, 96, sps, 5, pps, 4), 500,
       "m=video 6666 RTP/AVP 96\r\nc=IN IP4 239.255.42.42/1\r\nb=AS:500\r\na=rtpmap:96 H264/90000\r\n"
       "a=fmtp:96 packetization-mode=1;profile-level-id=42C01E;sprop-parameter-sets=Z0LAHtk=,aM48gA==\r\n"
       "a=control:track1\r\n"},
      {"MPEG-4 visual", live::MPEG4ESVideoRTPSink::createNew(*e.env, &videoGs, 97), 300,
       "m=video 6666 RTP/AVP 97\r\nc=IN IP4 239.255.42.42/1\r\nb=AS:300\r\na=rtpmap:97 MP4V-ES/90000\r\n"
       "a=fmtp:97 profile-level-id=1;config=000001B001\r\na=control:track1\r\n"},
      {"MPEG-1/2 video", live::MPEG1or2VideoRTPSink::createNew(*e.env, &videoGs), 4000,
       "m=video 6666 RTP/AVP 32\r\nc=IN IP4 239.255.42.42/1\r\nb=AS:4000\r\na=control:track1\r\n"},
      {"MPEG audio", live::MPEG1or2AudioRTPSink::createNew(*e.env, &audioGs), 128,
       "m=audio 6668 RTP/AVP 14\r\nc=IN IP4 239.255.42.42/4\r\nb=AS:128\r\na=control:track1\r\n"},
      {"AAC",
       live::MPEG4GenericRTPSink::createNew(*e.env, &audioGs, 97, 44100, "audio", "AAC-hbr", "1210", 2), 96,
       "m=audio 6668 RTP/AVP 97\r\nc=IN IP4 239.255.42.42/4\r\nb=AS:96\r\na=rtpmap:97 "
       "MPEG4-GENERIC/44100/2\r\n"
       "a=fmtp:97 "
       "streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3;"
       "config=1210\r\na=control:track1\r\n"},
      {"AC-3", live::AC3AudioRTPSink::createNew(*e.env, &audioGs, 97, 48000), 192,
       "m=audio 6668 RTP/AVP 97\r\nc=IN IP4 239.255.42.42/4\r\nb=AS:192\r\na=rtpmap:97 AC3/48000\r\n"
       "a=control:track1\r\n"},
      // An unknown rate is not announced (a made-up one would mislead a client's buffering).
      {"rate unknown", live::MPEG1or2AudioRTPSink::createNew(*e.env, &audioGs), 0,
       "m=audio 6668 RTP/AVP 14\r\nc=IN IP4 239.255.42.42/4\r\na=control:track1\r\n"},
  };
  // The MPEG-4 sink reads its configuration from the source it plays.
  ASSERT_TRUE(cases[1].sink->startPlaying(mpeg4Source, nullptr, nullptr));
  // MediaLines closes only the session and RTCP instance it made, so each sink is closed here
  // after its lines are taken.
  for (auto& c : cases) {
    EXPECT_EQ(MediaLines(c.sink, c.bandwidth), c.expected) << c.name;
    live::Medium::close(c.sink);
  }
}

TEST_F(LiveSdpTest, H264WithoutParameterSetsAsksItsSourceAndOmitsFmtpUntilKnown) {
  auto* sink = live::H264VideoRTPSink::createNew(*e.env, &videoGs, 96);
  EXPECT_EQ(sink->auxSDPLine(), "");
  ListSource source(*e.env, Kind::H264);
  // Keeps the empty source from signalling closure, so the sink remains attached to it while the
  // line is read.
  source.SetCloseAtEnd(false);
  source.sps = {0x67, 0x64, 0x00, 0x0C, 0xAC};
  source.pps = {0x68, 0xEE};
  ASSERT_TRUE(sink->startPlaying(source, nullptr, nullptr));
  EXPECT_NE(sink->auxSDPLine().find("profile-level-id=64000C;sprop-parameter-sets=Z2QADKw=,aO4="),
            std::string::npos);
  live::Medium::close(sink);
}

// The first case gives the info and description explicitly, without SSM. The second passes null
// for both with SSM on: the description then defaults to "Session streamed by" the quoted tool
// name, and the info defaults to the session name "cam". SSM also adds the source-filter and
// rtcp-unicast lines.
TEST_F(LiveSdpTest, SessionLevelLinesNameOurToolAndTheSession) {
  auto* sink = live::AC3AudioRTPSink::createNew(*e.env, &audioGs, 96, 48000);
  struct in_addr us {};
  // This address is passed to generateSDPDescription and appears in the o= line and, with SSM, in
  // the source-filter line.
  inet_pton(AF_INET, "10.0.0.5", &us);
  struct Case {
    char const* info;
    char const* description;
    bool ssm;
    char const* expectedHead;
  } cases[] = {
      {"media", "Session streamed by \"Tarrowmede\"", false,
       "v=0\r\no=- ID 1 IN IP4 10.0.0.5\r\ns=Session streamed by \"Tarrowmede\"\r\ni=media\r\nt=0 0\r\n"
       "a=tool:Tarrowmede Streaming Media\r\na=type:broadcast\r\na=control:*\r\na=range:npt=0-\r\n"
       "a=x-qt-text-nam:Session streamed by \"Tarrowmede\"\r\na=x-qt-text-inf:media\r\n"},
      {nullptr, nullptr, true,
       "v=0\r\no=- ID 1 IN IP4 10.0.0.5\r\ns=Session streamed by \"Tarrowmede Streaming Media\"\r\ni=cam\r\n"
       "t=0 0\r\na=tool:Tarrowmede Streaming Media\r\na=type:broadcast\r\na=control:*\r\n"
       "a=source-filter: incl IN IP4 * 10.0.0.5\r\na=rtcp-unicast: reflection\r\na=range:npt=0-\r\n"
       "a=x-qt-text-nam:Session streamed by \"Tarrowmede Streaming Media\"\r\na=x-qt-text-inf:cam\r\n"},
  };
  for (auto const& c : cases) {
    auto* session = live::ServerMediaSession::createNew(*e.env, "cam", c.info, c.description, c.ssm);
    session->addSubsession(live::PassiveServerMediaSubsession::createNew(*sink));
    std::string sdp =
        std::regex_replace(session->generateSDPDescription(us.s_addr), std::regex("o=- [0-9]+ "), "o=- ID ");
    EXPECT_EQ(sdp, std::string(c.expectedHead) +
                       "m=audio 6668 RTP/AVP 96\r\nc=IN IP4 239.255.42.42/4\r\n"
                       "a=rtpmap:96 AC3/48000\r\na=control:track1\r\n");
    // Each session is closed inside the loop; the one sink is shared by both sessions and closed
    // once after the loop.
    live::Medium::close(session);
  }
  live::Medium::close(sink);
}

}  // namespace
