// The RTSP server's answers (RFC 2326) for a multicast session, request by request, and one
// exchange over a real connection.
#include <gtest/gtest.h>

#include <regex>

#include "live_test_support.h"

using namespace live_test;

namespace {

struct in_addr Group() {
  struct in_addr a {};
  inet_pton(AF_INET, "239.255.42.42", &a);
  return a;
}

std::string Header(std::string const& response, std::string const& name) {
  std::smatch m;
  if (std::regex_search(response, m, std::regex("\r\n" + name + ": ([^\r]*)\r\n"))) return m[1];
  return {};
}

std::string Status(std::string const& response) {
  return response.substr(0, response.find("\r\n"));
}

class LiveRtspServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = live::RTSPServer::createNew(*e.env, live::Port(0));
    ASSERT_NE(server, nullptr) << e.env->getResultMsg();
    video = live::H264VideoRTPSink::createNew(*e.env, &videoGs, 96, sps, 4, pps, 2);
    audio = live::AC3AudioRTPSink::createNew(*e.env, &audioGs, 97, 48000);
    auto* session = live::ServerMediaSession::createNew(*e.env, "cam", "media", "desc");
    session->addSubsession(live::PassiveServerMediaSubsession::createNew(*video));
    session->addSubsession(live::PassiveServerMediaSubsession::createNew(*audio));
    server->addServerMediaSession(session);
    prefix = server->rtspURLPrefix();
  }
  void TearDown() override {
    live::Medium::close(server);
    live::Medium::close(video);
    live::Medium::close(audio);
  }
  std::string Ask(std::string const& method, std::string const& url, std::string const& headers = {}) {
    return server->handleRequest(method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq) +
                                 "\r\n" + headers + "\r\n");
  }
  std::string SetUpTrack(int track, std::string const& session = {}) {
    return Ask("SETUP", prefix + "cam/track" + std::to_string(track),
               "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n" +
                   (session.empty() ? std::string() : "Session: " + session + "\r\n"));
  }

  uint8_t const sps[4] = {0x67, 0x42, 0xC0, 0x1E};
  uint8_t const pps[2] = {0x68, 0xCE};
  Environment e;
  live::Groupsock videoGs{*e.env, Group(), live::Port(6666), 1, live::Groupsock::NoSocket{}};
  live::Groupsock audioGs{*e.env, Group(), live::Port(6668), 1, live::Groupsock::NoSocket{}};
  live::RTSPServer* server = nullptr;
  live::RTPSink* video = nullptr;
  live::RTPSink* audio = nullptr;
  std::string prefix;
  int cseq = 0;
};

TEST_F(LiveRtspServerTest, OptionsListsEveryMethodAndEchoesCSeq) {
  std::string r = Ask("OPTIONS", "*");
  EXPECT_EQ(Status(r), "RTSP/1.0 200 OK");
  EXPECT_EQ(Header(r, "CSeq"), "1");
  EXPECT_EQ(Header(r, "Public"),
            "OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE, GET_PARAMETER, SET_PARAMETER");
}

TEST_F(LiveRtspServerTest, DescribeFindsTheStreamWithOrWithoutTrailingSlash) {
  for (std::string url : {prefix + "cam", prefix + "cam/", std::string("rtsp://elsewhere:1/cam")}) {
    std::string r = Ask("DESCRIBE", url);
    ASSERT_EQ(Status(r), "RTSP/1.0 200 OK") << url;
    EXPECT_EQ(Header(r, "Content-Type"), "application/sdp");
    EXPECT_EQ(Header(r, "Content-Base"), prefix + "cam/");
    std::string body = r.substr(r.find("\r\n\r\n") + 4);
    EXPECT_EQ(Header(r, "Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(body.rfind("v=0\r\n", 0), 0u);
    EXPECT_NE(body.find("a=control:track1\r\n"), std::string::npos);
    EXPECT_NE(body.find("m=audio 6668 RTP/AVP 97\r\n"), std::string::npos);
  }
  EXPECT_EQ(Status(Ask("DESCRIBE", prefix + "other")), "RTSP/1.0 404 Stream Not Found");
}

TEST_F(LiveRtspServerTest, SetupAnswersTheGroupWhateverTheClientAsked) {
  std::string r = SetUpTrack(1);
  ASSERT_EQ(Status(r), "RTSP/1.0 200 OK");
  std::string session = Header(r, "Session");
  ASSERT_EQ(session.substr(8), ";timeout=65");
  session.resize(8);
  std::string transport = Header(r, "Transport");
  EXPECT_EQ(std::regex_replace(transport, std::regex("source=[0-9.]+;"), ""),
            "RTP/AVP;multicast;destination=239.255.42.42;port=6666-6667;ttl=1");

  r = SetUpTrack(2, session);
  EXPECT_EQ(Header(r, "Session").substr(0, 8), session) << "the second track joins the same session";
  EXPECT_NE(Header(r, "Transport").find("port=6668-6669;ttl=1"), std::string::npos);

  EXPECT_EQ(Status(Ask("SETUP", prefix + "cam/track1", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")),
            "RTSP/1.0 461 Unsupported Transport");
  EXPECT_EQ(Status(SetUpTrack(7)), "RTSP/1.0 404 Stream Not Found");
  EXPECT_EQ(Status(Ask("SETUP", prefix + "cam/", "Transport: RTP/AVP;multicast\r\n")),
            "RTSP/1.0 459 Aggregate Operation Not Allowed")
      << "two tracks: the aggregate URL names none";
  EXPECT_EQ(Status(Ask("SETUP", prefix + "cam/track1", "Session: 0BADF00D\r\n")),
            "RTSP/1.0 454 Session Not Found");
}

TEST_F(LiveRtspServerTest, PlayGivesRangeAndRtpInfoForTheTracksSetUp) {
  std::string session = Header(SetUpTrack(1), "Session").substr(0, 8);
  SetUpTrack(2, session);
  std::string r = Ask("PLAY", prefix + "cam/", "Session: " + session + "\r\nRange: npt=0.000-\r\n");
  ASSERT_EQ(Status(r), "RTSP/1.0 200 OK");
  EXPECT_EQ(Header(r, "Range"), "npt=0.000-");
  std::regex info("url=" + prefix + "cam/track1;seq=([0-9]+);rtptime=[0-9]+,url=" + prefix +
                  "cam/track2;seq=([0-9]+);rtptime=[0-9]+");
  std::smatch m;
  std::string rtpInfo = Header(r, "RTP-Info");
  ASSERT_TRUE(std::regex_match(rtpInfo, m, info)) << rtpInfo;
  EXPECT_EQ(std::stoi(m[1]), video->currentSeqNo());
  EXPECT_EQ(std::stoi(m[2]), audio->currentSeqNo());
}

TEST_F(LiveRtspServerTest, SessionMethodsAndTeardown) {
  std::string session = Header(SetUpTrack(1), "Session").substr(0, 8);
  std::string with = "Session: " + session + "\r\n";
  struct Case {
    char const* method;
    char const* status;
  } cases[] = {{"PAUSE", "RTSP/1.0 200 OK"},
               {"GET_PARAMETER", "RTSP/1.0 200 OK"},
               {"SET_PARAMETER", "RTSP/1.0 200 OK"},
               {"TEARDOWN", "RTSP/1.0 200 OK"},
               {"PLAY", "RTSP/1.0 454 Session Not Found"},
               {"PAUSE", "RTSP/1.0 454 Session Not Found"},
               {"RECORD", "RTSP/1.0 405 Method Not Allowed"}};
  for (auto const& c : cases) EXPECT_EQ(Status(Ask(c.method, prefix + "cam", with)), c.status) << c.method;
  EXPECT_EQ(server->numClientSessions(), 0u);
  EXPECT_EQ(Status(server->handleRequest("garbage\r\n\r\n")), "RTSP/1.0 400 Bad Request");
  EXPECT_EQ(Status(Ask("GET_PARAMETER", prefix + "cam")), "RTSP/1.0 200 OK")
      << "keep-alive without a session";
}

TEST_F(LiveRtspServerTest, PublishedUrlNamesOurAddressAndPort) {
  auto* session = server->lookupServerMediaSession("cam");
  ASSERT_NE(session, nullptr);
  char* url = server->rtspURL(session);
  EXPECT_EQ(std::string(url), "rtsp://" + live::addressString(live::ourIPAddress(*e.env)) + ":" +
                                  std::to_string(server->serverPort().hostOrder()) + "/cam");
  delete[] url;
}

TEST_F(LiveRtspServerTest, AnswersOverAConnectionEvenWhenTheRequestArrivesInPieces) {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr = Loopback();
  addr.sin_port = server->serverPort().num();
  ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string request = "OPTIONS " + prefix + "cam RTSP/1.0\r\nCSeq: 7\r\n\r\n";
  ::send(sock, request.data(), 10, 0);
  e.RunUntil([] { return false; }, 20);
  ::send(sock, request.data() + 10, request.size() - 10, 0);
  std::string response;
  e.RunUntil([&] {
    char buffer[1024];
    ssize_t n = ::recv(sock, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) response.append(buffer, static_cast<size_t>(n));
    return response.find("\r\n\r\n") != std::string::npos;
  });
  ::close(sock);
  EXPECT_EQ(Status(response), "RTSP/1.0 200 OK");
  EXPECT_EQ(Header(response, "CSeq"), "7");
}

TEST_F(LiveRtspServerTest, MalformedRequestsGetAnAnswerNotACrash) {
  std::string const cases[] = {
      "",
      "\r\n\r\n",
      "DESCRIBE\r\n\r\n",
      "DESCRIBE rtsp://x/cam HTTP/1.1\r\n\r\n",
      "SETUP rtsp://x/cam/track1 RTSP/1.0\r\nCSeq: 1\r\nSession: ;;;\r\n\r\n",
      "PLAY rtsp:// RTSP/1.0\r\nCSeq\r\n\r\n",
      std::string(5000, 'A') + " " + std::string(5000, '/') + " RTSP/1.0\r\n\r\n",
  };
  for (auto const& request : cases) {
    std::string r = server->handleRequest(request);
    EXPECT_EQ(r.rfind("RTSP/1.0 ", 0), 0u) << request.substr(0, 40);
  }
}

TEST(LiveRtspServerPort, InUseGivesNoServer) {
  Environment e;
  auto* first = live::RTSPServer::createNew(*e.env, live::Port(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(live::RTSPServer::createNew(*e.env, first->serverPort()), nullptr);
  EXPECT_NE(e.env->getResultMsg().find("unable to open the RTSP port"), std::string::npos);
  live::Medium::close(first);
}

}  // namespace
