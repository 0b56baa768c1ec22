// The RTSP server's answers (RFC 2326) for a multicast session, request by request, and one
// exchange over a real connection.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/time.h>

#include <regex>
#include <thread>

#include "live/rtsp_request_framing.h"

#include "live_test_support.h"

using namespace live_test;

namespace {

// Both groupsocks use this one multicast group, so DESCRIBE and SETUP answers are expected to name
// it as the destination.
struct in_addr Group() {
  struct in_addr a {};
  inet_pton(AF_INET, "239.255.42.42", &a);
  return a;
}

// Finds the value of a header by requiring a CRLF before the name and after the value, so the
// status line can never match. The name is case-sensitive and must be followed by exactly ": ". An
// absent header and an empty value both give an empty string, and only the first occurrence is
// returned.
std::string Header(std::string const& response, std::string const& name) {
  std::smatch m;
  if (std::regex_search(response, m, std::regex("\r\n" + name + ": ([^\r]*)\r\n"))) return m[1];
  return {};
}

// Returns the status line. If the text has no CRLF, find yields npos and the whole text comes
// back, so an empty answer gives an empty status.
std::string Status(std::string const& response) {
  return response.substr(0, response.find("\r\n"));
}

// Each test gets a fresh server on port 0, so the system picks a free port. It serves one session,
// "cam", with two passive tracks: H.264 with payload type 96, then AC-3 with payload type 97. That
// order is why track1 is video and track2 is audio.
class LiveRtspServerTest : public ::testing::Test {
 protected:
  // The server's result message is printed if creation fails. The session is registered before
  // prefix is read, so every URL the tests build uses the server's actual prefix.
  void SetUp() override {
    server = live::RTSPServer::createNew(*e.env, live::Port(0));
    ASSERT_NE(server, nullptr) << e.env->getResultMsg();
    // The lengths 4 and 2 match the sizes of sps and pps. Those members are declared above, so
    // they are initialized before SetUp uses them.
    video = live::H264VideoRTPSink::createNew(*e.env, &videoGs, 96, sps, 4, pps, 2);
    audio = live::AC3AudioRTPSink::createNew(*e.env, &audioGs, 97, 48000);
    auto* session = live::ServerMediaSession::createNew(*e.env, "cam", "media", "desc");
    session->addSubsession(live::PassiveServerMediaSubsession::createNew(*video));
    session->addSubsession(live::PassiveServerMediaSubsession::createNew(*audio));
    server->addServerMediaSession(session);
    prefix = server->rtspURLPrefix();
  }
  // The server is closed first, then the two sinks that were created separately from it.
  void TearDown() override {
    live::Medium::close(server);
    live::Medium::close(video);
    live::Medium::close(audio);
  }
  // Calls handleRequest directly, with no socket. cseq is incremented before use, so the first
  // request of a test carries CSeq 1. Each extra header must end in CRLF, and the final CRLF ends
  // the head.
  std::string Ask(std::string const& method, std::string const& url, std::string const& headers = {}) {
    return server->handleRequest(method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq) +
                                 "\r\n" + headers + "\r\n");
  }
  // Always asks for unicast client ports. The tests check that the answer is multicast anyway. A
  // Session header is added only when an id is given, so an empty session starts a new one.
  std::string SetUpTrack(int track, std::string const& session = {}) {
    return Ask("SETUP", prefix + "cam/track" + std::to_string(track),
               "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n" +
                   (session.empty() ? std::string() : "Session: " + session + "\r\n"));
  }

  uint8_t const sps[4] = {0x67, 0x42, 0xC0, 0x1E};
  uint8_t const pps[2] = {0x68, 0xCE};
  // Declared before the groupsocks because their initializers dereference e.env. Members are built
  // in declaration order.
  Environment e;
  // The answers are expected to report port pairs 6666-6667 and 6668-6669, with ttl 1. NoSocket is
  // passed to both groupsocks.
  live::Groupsock videoGs{*e.env, Group(), live::Port(6666), 1, live::Groupsock::NoSocket{}};
  live::Groupsock audioGs{*e.env, Group(), live::Port(6668), 1, live::Groupsock::NoSocket{}};
  live::RTSPServer* server = nullptr;
  live::RTPSink* video = nullptr;
  live::RTPSink* audio = nullptr;
  std::string prefix;
  // Reset to 0 for every test because each test gets a new fixture.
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
  // The third URL has a different host and port but still resolves, so only the path selects the
  // stream. Content-Base is prefix + "cam/" for all three URLs.
  for (std::string url : {prefix + "cam", prefix + "cam/", std::string("rtsp://elsewhere:1/cam")}) {
    std::string r = Ask("DESCRIBE", url);
    ASSERT_EQ(Status(r), "RTSP/1.0 200 OK") << url;
    EXPECT_EQ(Header(r, "Content-Type"), "application/sdp");
    EXPECT_EQ(Header(r, "Content-Base"), prefix + "cam/");
    // The body starts after the first blank line, and Content-Length must equal its exact byte
    // count.
    std::string body = r.substr(r.find("\r\n\r\n") + 4);
    EXPECT_EQ(Header(r, "Content-Length"), std::to_string(body.size()));
    // rfind with position 0 equals 0 only when the body starts with "v=0".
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
  // The Session value is an 8-character id followed by ";timeout=65". substr(8) checks the suffix,
  // and resize(8) keeps only the id.
  ASSERT_EQ(session.substr(8), ";timeout=65");
  session.resize(8);
  std::string transport = Header(r, "Transport");
  // The source= field depends on the host's address, so it is removed before comparing with the
  // fixed multicast text.
  EXPECT_EQ(std::regex_replace(transport, std::regex("source=[0-9.]+;"), ""),
            "RTP/AVP;multicast;destination=239.255.42.42;port=6666-6667;ttl=1");

  r = SetUpTrack(2, session);
  EXPECT_EQ(Header(r, "Session").substr(0, 8), session) << "the second track joins the same session";
  EXPECT_NE(Header(r, "Transport").find("port=6668-6669;ttl=1"), std::string::npos);

  // Interleaved TCP transport is refused with 461 even for an existing track.
  EXPECT_EQ(Status(Ask("SETUP", prefix + "cam/track1", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")),
            "RTSP/1.0 461 Unsupported Transport");
  EXPECT_EQ(Status(SetUpTrack(7)), "RTSP/1.0 404 Stream Not Found");
  // With two tracks, the aggregate URL names no single track, so SETUP on it gets 459.
  EXPECT_EQ(Status(Ask("SETUP", prefix + "cam/", "Transport: RTP/AVP;multicast\r\n")),
            "RTSP/1.0 459 Aggregate Operation Not Allowed")
      << "two tracks: the aggregate URL names none";
  // A Session header naming an id the server never issued gets 454.
  EXPECT_EQ(Status(Ask("SETUP", prefix + "cam/track1", "Session: 0BADF00D\r\n")),
            "RTSP/1.0 454 Session Not Found");
}

TEST_F(LiveRtspServerTest, PlayGivesRangeAndRtpInfoForTheTracksSetUp) {
  std::string session = Header(SetUpTrack(1), "Session").substr(0, 8);
  SetUpTrack(2, session);
  // PLAY goes to the aggregate URL, so RTP-Info must cover both tracks, in track order.
  std::string r = Ask("PLAY", prefix + "cam/", "Session: " + session + "\r\nRange: npt=0.000-\r\n");
  ASSERT_EQ(Status(r), "RTSP/1.0 200 OK");
  EXPECT_EQ(Header(r, "Range"), "npt=0.000-");
  std::regex info("url=" + prefix + "cam/track1;seq=([0-9]+);rtptime=[0-9]+,url=" + prefix +
                  "cam/track2;seq=([0-9]+);rtptime=[0-9]+");
  std::smatch m;
  std::string rtpInfo = Header(r, "RTP-Info");
  ASSERT_TRUE(std::regex_match(rtpInfo, m, info)) << rtpInfo;
  // Each seq must equal the sink's current sequence number at the time of the answer.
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
  // The cases run in order on one session. TEARDOWN ends it, so the later PLAY and PAUSE get 454.
  // RECORD gets 405 whatever the session.
  for (auto const& c : cases) EXPECT_EQ(Status(Ask(c.method, prefix + "cam", with)), c.status) << c.method;
  // Zero sessions confirms that TEARDOWN removed the only session.
  EXPECT_EQ(server->numClientSessions(), 0u);
  // A line with no method, URL and version is answered with 400 rather than ignored.
  EXPECT_EQ(Status(server->handleRequest("garbage\r\n\r\n")), "RTSP/1.0 400 Bad Request");
  EXPECT_EQ(Status(Ask("GET_PARAMETER", prefix + "cam")), "RTSP/1.0 200 OK")
      << "keep-alive without a session";
}

TEST_F(LiveRtspServerTest, PublishedUrlNamesOurAddressAndPort) {
  auto* session = server->lookupServerMediaSession("cam");
  ASSERT_NE(session, nullptr);
  // The test releases the returned buffer with delete[] below.
  char* url = server->rtspURL(session);
  // The URL uses the host's own address and the bound port in host order, not the port 0 that was
  // requested.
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
    // MSG_DONTWAIT keeps the predicate from blocking the loop that produces the answer.
    ssize_t n = ::recv(sock, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) response.append(buffer, static_cast<size_t>(n));
    return response.find("\r\n\r\n") != std::string::npos;
  });
  ::close(sock);
  EXPECT_EQ(Status(response), "RTSP/1.0 200 OK");
  EXPECT_EQ(Header(response, "CSeq"), "7");
}

TEST_F(LiveRtspServerTest, MalformedRequestsGetAnAnswerNotACrash) {
  // These cases cover: empty input, a blank head, a missing URL, a wrong protocol version, a
  // malformed Session value, an empty host with a CSeq header that has no colon, and a 5000-byte
  // method and URL.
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
    // Every case must still get an RTSP status line. Only the first 40 bytes are printed, to keep
    // failure output short.
    EXPECT_EQ(r.rfind("RTSP/1.0 ", 0), 0u) << request.substr(0, 40);
  }
}

// Where a request ends in what a connection received: every answer either takes bytes off the
// input or waits for more, and a length that is not plain digits or would pass the request
// limit is refused.
struct FramingCase {
  // Becomes the test name suffix through the lambda at the end of the instantiation.
  char const* name;
  std::string input;
  live::RTSPRequestFrame::Status status;
  // Bytes the request takes; checked only when the status is Complete.
  size_t length;
};

class LiveRtspFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(LiveRtspFraming, FindsTheEndOfTheRequestOrRefusesIt) {
  auto const& c = GetParam();
  // All cases share a request limit of 1000 bytes.
  live::RTSPRequestFrame const frame = live::frameRTSPRequest(c.input, 1000);
  EXPECT_EQ(frame.status, c.status);
  if (frame.status == live::RTSPRequestFrame::Status::Complete) {
    EXPECT_EQ(frame.length, c.length);
    // A Complete frame always consumes at least one byte, so a caller looping on frames always
    // makes progress.
    EXPECT_GT(frame.length, 0u);
  }
}

using FrameStatus = live::RTSPRequestFrame::Status;
// 46 bytes (37 for the request line, 9 for CSeq) with no blank line yet. Each case appends its own
// ending. Worked examples: BodyComplete is 46 + 21 ("content-length:10" with two CRLFs) + 10 = 77.
// LengthPastTheLimit is a 69-byte head plus 990 body bytes = 1059, which exceeds 1000.
std::string const kHead = "SET_PARAMETER rtsp://x/cam RTSP/1.0\r\nCSeq: 1\r\n";
// The bare-LF cases count only bytes up to the blank line. "OPTIONS * RTSP/1.0\n" is 19, plus
// "CSeq: 1\n" is 27, plus "\n" is 28, leaving the trailing OPTIONS for the next frame. With "\r\n"
// on the request line the total is 30. BareLineFeedsWithBody is 25 + 18 + 1 + 3 = 47, leaving "d".
// Both 1200-byte inputs exceed the limit, so they are Bad rather than NeedMore.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiveRtspFraming,
    ::testing::Values(
        FramingCase{"NoBody", kHead + "\r\n", FrameStatus::Complete, kHead.size() + 2},
        FramingCase{"HeaderInPieces", kHead, FrameStatus::NeedMore, 0},
        FramingCase{"BodyStillComing", kHead + "Content-Length: 10\r\n\r\n12345", FrameStatus::NeedMore, 0},
        FramingCase{"BodyComplete", kHead + "content-length:10\r\n\r\n0123456789", FrameStatus::Complete,
                    kHead.size() + 21 + 10},
        FramingCase{"PipelinedTakesTheFirst", kHead + "\r\n" + kHead + "\r\n", FrameStatus::Complete,
                    kHead.size() + 2},
        FramingCase{"LengthThatWrapsToZero", kHead + "Content-Length: 18446744073709551547\r\n\r\n",
                    FrameStatus::Bad, 0},
        FramingCase{"LengthPastTheLimit", kHead + "Content-Length: 990\r\n\r\n", FrameStatus::Bad, 0},
        FramingCase{"NegativeLength", kHead + "Content-Length: -5\r\n\r\n", FrameStatus::Bad, 0},
        FramingCase{"SignedLength", kHead + "Content-Length: +5\r\n\r\n", FrameStatus::Bad, 0},
        FramingCase{"LengthWithTrailingText", kHead + "Content-Length: 5x\r\n\r\n", FrameStatus::Bad, 0},
        FramingCase{"EmptyLength", kHead + "Content-Length:\r\n\r\n", FrameStatus::Bad, 0},
        FramingCase{"BareLineFeeds", "OPTIONS * RTSP/1.0\nCSeq: 1\n\nOPTIONS", FrameStatus::Complete, 28},
        FramingCase{"MixedLineEnds", "OPTIONS * RTSP/1.0\r\nCSeq: 1\n\r\n", FrameStatus::Complete, 30},
        FramingCase{"BareLineFeedsWithBody", "SET_PARAMETER * RTSP/1.0\nContent-Length: 3\n\nabcd",
                    FrameStatus::Complete, 47},
        FramingCase{"BareLineFeedHeaderStillComing", "OPTIONS * RTSP/1.0\nCSeq: 1\n", FrameStatus::NeedMore,
                    0},
        FramingCase{"HeaderPastTheLimit", std::string(1200, 'A'), FrameStatus::Bad, 0},
        FramingCase{"HeaderEndPastTheLimit", std::string(1200, 'A') + "\r\n\r\n", FrameStatus::Bad, 0}),
    [](auto const& info) { return std::string(info.param.name); });

// A client socket of the tests: connects, sends, and reads what the server answered while the
// test turns the server's loop.
class Client {
 public:
  // connect blocks until the kernel completes the handshake. On loopback that can happen while the
  // server has not yet accepted, for example when it sits in the listen queue.
  explicit Client(live::RTSPServer& server) {
    fSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    Connect(server);
  }
  // Connects a descriptor created by the caller, so no new descriptor is needed when descriptors
  // are exhausted.
  Client(int socket, live::RTSPServer& server) : fSocket(socket) { Connect(server); }
  // Destroying a Client closes its socket, which is how the tests end a connection, for example
  // with first.reset().
  ~Client() { Close(); }
  void Close() {
    if (fSocket >= 0) ::close(fSocket);
    fSocket = -1;
  }
  // Non-blocking, and MSG_NOSIGNAL avoids SIGPIPE on a closed peer. Returns true only if the
  // kernel took every byte in one call.
  bool Send(std::string const& text) {
    return ::send(fSocket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(text.size());
  }
  // Reads what is there; false once the server closed the connection.
  bool Read() {
    char buffer[4096];
    while (true) {
      // Drains until recv would block, which returns true. A zero return (orderly close) or any
      // other error returns false.
      ssize_t n = ::recv(fSocket, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        received.append(buffer, static_cast<size_t>(n));
      } else {
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      }
    }
  }
  int socket() const { return fSocket; }
  // Accumulates every byte read across calls. Tests clear it before expecting a new answer.
  std::string received;

 private:
  void Connect(live::RTSPServer& server) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr = Loopback();
    addr.sin_port = server.serverPort().num();
    // Records whether the connection was made, rather than asserting, so callers can check it.
    connected = ::connect(fSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }

 public:
  bool connected = false;

 private:
  int fSocket = -1;
};

TEST_F(LiveRtspServerTest, AWrappingContentLengthIsAnsweredWith400AndClosedWhileOthersAreServed) {
  Client bad(*server);
  ASSERT_TRUE(bad.Send("SET_PARAMETER " + prefix +
                       "cam RTSP/1.0\r\nCSeq: 1\r\n"
                       "Content-Length: 18446744073709551547\r\n\r\nparameter"));
  bool closed = false;
  // RunUntil returns whether the predicate held within its bound, so the assertion fails if the
  // server never closes.
  ASSERT_TRUE(e.RunUntil([&] {
    closed = !bad.Read();
    return closed;
  }));
  EXPECT_EQ(Status(bad.received), "RTSP/1.0 400 Bad Request");

  // A connection opened after the refused one must still be answered normally.
  Client good(*server);
  ASSERT_TRUE(good.Send("OPTIONS " + prefix + "cam RTSP/1.0\r\nCSeq: 2\r\n\r\n"));
  ASSERT_TRUE(e.RunUntil([&] {
    good.Read();
    return good.received.find("\r\n\r\n") != std::string::npos;
  }));
  EXPECT_EQ(Status(good.received), "RTSP/1.0 200 OK");
}

TEST_F(LiveRtspServerTest, AClientThatNeverReadsIsDroppedAndOthersAreStillAnswered) {
  Client flood(*server);
  Client other(*server);
  // Waits until the server has accepted both connections, so numConnections can detect the drop.
  ASSERT_TRUE(e.RunUntil([&] { return server->numConnections() == 2; }));
  std::string const describe = "DESCRIBE " + prefix + "cam RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  std::string burst;
  for (int i = 0; i < 50; ++i) burst += describe;
  // Pipelined requests, never a byte read: the answers pile up on the server until it drops us.
  for (int round = 0; round < 5000 && server->numConnections() == 2; ++round) {
    // Each round sends 50 pipelined DESCRIBEs. Once the socket buffers fill, Send may take only
    // part, and its result is ignored. The loop stops as soon as one connection is dropped, or
    // after 5000 rounds.
    flood.Send(burst);
    e.scheduler->SingleStep(1000);
  }
  EXPECT_EQ(server->numConnections(), 1u) << "the server holds every answer for a client that reads none";

  ASSERT_TRUE(other.Send(describe));
  ASSERT_TRUE(e.RunUntil([&] {
    other.Read();
    return other.received.find("v=0") != std::string::npos;
  }));
  EXPECT_EQ(Status(other.received), "RTSP/1.0 200 OK");
}

TEST_F(LiveRtspServerTest, IdleConnectionsWithoutASessionAreClosed) {
  // The second limit is small here, so a connection holding no session is closed soon.
  server->setConnectionLimits(8, 100);
  Client idle(*server);
  Client withSession(*server);
  ASSERT_TRUE(withSession.Send("SETUP " + prefix +
                               "cam/track1 RTSP/1.0\r\nCSeq: 1\r\n"
                               "Transport: RTP/AVP;multicast\r\n\r\n"));
  // Both connections must be accepted and the SETUP handled before waiting, so the idle one is the
  // only candidate for closing.
  ASSERT_TRUE(e.RunUntil([&] { return server->numConnections() == 2 && server->numClientSessions() == 1; }));
  // Until the idle one is gone: a bounded number of turns, each up to a millisecond.
  ASSERT_TRUE(e.RunUntil([&] { return !idle.Read(); }, 5000));
  EXPECT_EQ(server->numConnections(), 1u);
  // true means the connection is still open: recv would block rather than report a close.
  EXPECT_TRUE(withSession.Read()) << "a connection that holds a session stays";
}

// Whether an answer arrived whole, the server's loop turned while waiting (bounded).
bool Answered(Environment& e, Client& client) {
  // Returns true once a full answer head arrived. A body after the blank line may still be in
  // transit.
  return e.RunUntil([&] {
    client.Read();
    return client.received.find("\r\n\r\n") != std::string::npos;
  });
}

TEST_F(LiveRtspServerTest, ConnectionsPastTheLimitWaitWhileEveryConnectionHoldsASession) {
  // Two connection slots. The second limit is large enough that no connection times out during the
  // test.
  server->setConnectionLimits(2, 60000);
  std::string const setup =
      "SETUP " + prefix + "cam/track1 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP\r\n\r\n";
  auto first = std::make_unique<Client>(*server);
  Client second(*server);
  ASSERT_TRUE(first->Send(setup));
  ASSERT_TRUE(second.Send(setup));
  ASSERT_TRUE(Answered(e, *first));
  ASSERT_TRUE(Answered(e, second));
  ASSERT_EQ(server->numClientSessions(), 2u);
  // connect succeeds through the kernel's listen queue even though the server will not accept it
  // yet.
  Client third(*server);  // in the listen queue
  ASSERT_TRUE(third.connected);
  ASSERT_TRUE(third.Send("OPTIONS * RTSP/1.0\r\nCSeq: 3\r\n\r\n"));
  // The loop turns for its whole bound. Both slots hold sessions, so none is given up and the
  // third stays unaccepted.
  e.RunUntil([&] { return false; }, 50);
  EXPECT_EQ(server->numConnections(), 2u);
  third.Read();
  EXPECT_EQ(third.received, "");
  // Closing the first connection frees a slot. The third is then accepted and its queued request
  // answered.
  first.reset();
  ASSERT_TRUE(Answered(e, third));
  EXPECT_EQ(Status(third.received), "RTSP/1.0 200 OK");
  EXPECT_EQ(server->numClientSessions(), 2u) << "a session outlives the connection that made it";
}

TEST_F(LiveRtspServerTest, WithTheSlotsFullANewcomerReplacesTheConnectionIdleLongestWithoutASession) {
  server->setConnectionLimits(3, 60000);
  Client withSession(*server);  // heard from first of all, but holds a session
  ASSERT_TRUE(
      withSession.Send("SETUP " + prefix + "cam/track1 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP\r\n\r\n"));
  ASSERT_TRUE(Answered(e, withSession));
  Client idlest(*server);
  // Waits until idlest is accepted, so its last activity is recorded before the sleep.
  ASSERT_TRUE(e.RunUntil([&] { return server->numConnections() == 2; }));
  // The pause orders the activity times: recent is heard from after idlest, so idlest is the one
  // idle longest.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Client recent(*server);
  ASSERT_TRUE(recent.Send("OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n"));
  ASSERT_TRUE(Answered(e, recent));
  Client newcomer(*server);
  ASSERT_TRUE(newcomer.Send("OPTIONS * RTSP/1.0\r\nCSeq: 3\r\n\r\n"));
  // With all three slots taken, the newcomer is still served. The one dropped is idlest, not
  // withSession, which is older but holds a session.
  ASSERT_TRUE(Answered(e, newcomer));
  EXPECT_EQ(Status(newcomer.received), "RTSP/1.0 200 OK");
  EXPECT_EQ(server->numConnections(), 3u);
  EXPECT_FALSE(idlest.Read()) << "the connection idle longest without a session made room";
  EXPECT_TRUE(withSession.Read());
  EXPECT_TRUE(recent.Read());
}

// A request must arrive whole within the deadline from its first byte, whoever sends it; one
// that arrives in pieces within it is answered.
TEST_F(LiveRtspServerTest, ARequestNotWholeByItsDeadlineClosesTheConnection) {
  // The third limit is the per-request deadline. The connection limits are loose enough not to
  // interfere.
  server->setConnectionLimits(8, 60000, 200);
  Client withSession(*server);
  ASSERT_TRUE(
      withSession.Send("SETUP " + prefix + "cam/track1 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP\r\n\r\n"));
  ASSERT_TRUE(Answered(e, withSession));
  Client slow(*server);
  Client prompt(*server);
  std::string const request = "OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n";
  // A request line with no blank line after it, so the deadline for this connection starts here
  // and never ends.
  ASSERT_TRUE(withSession.Send("GET_PARAMETER * RTSP/1.0\r\n"));
  ASSERT_TRUE(prompt.Send(request));
  ASSERT_TRUE(Answered(e, prompt));
  auto const start = std::chrono::steady_clock::now();
  bool slowOpen = true, withSessionOpen = true;
  // One byte every 20 ms: the slow client is heard from all the time, yet never done.
  for (size_t i = 0; slowOpen && std::chrono::steady_clock::now() - start < std::chrono::seconds(5); ++i) {
    // Sends bytes 0 to 11 of the request over and over, so the head never ends.
    slow.Send(request.substr(i % 12, 1));
    e.RunUntil([&] { return false; }, 20);
    slowOpen = slow.Read();
    withSessionOpen = withSessionOpen && withSession.Read();
  }
  EXPECT_FALSE(slowOpen) << "a request trickling in without end keeps its connection";
  // The slow connection must not be closed before the deadline has passed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  ASSERT_TRUE(e.RunUntil([&] { return !withSession.Read(); }, 2000))
      << "holding a session does not lift the deadline";
  // Connected for longer than the deadline: each request has its own, from its first byte.
  prompt.received.clear();
  // prompt has now been connected longer than the deadline, yet this request arrives in two pieces
  // 50 apart and must still be answered.
  ASSERT_TRUE(prompt.Send(request.substr(0, 10)));
  e.RunUntil([&] { return false; }, 50);
  ASSERT_TRUE(prompt.Send(request.substr(10)));
  ASSERT_TRUE(Answered(e, prompt));
  EXPECT_EQ(Status(prompt.received), "RTSP/1.0 200 OK");
}

// Sessions are bounded in all and per connection; past either bound SETUP is answered 453 and
// nothing is kept. A session that ends makes room.
TEST_F(LiveRtspServerTest, SetupPastTheSessionCapIsAnswered453) {
  // Five sessions in all, two per connection.
  server->setSessionLimits(5, 2);
  std::string const setup =
      "SETUP " + prefix + "cam/track1 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP\r\n\r\n";
  Client client(*server);
  std::vector<std::string> statuses;
  for (int i = 0; i < 3; ++i) {
    client.received.clear();
    ASSERT_TRUE(client.Send(setup));
    ASSERT_TRUE(Answered(e, client));
    statuses.push_back(Status(client.received));
  }
  // The third SETUP on one connection exceeds the per-connection bound of two.
  EXPECT_EQ(statuses, (std::vector<std::string>{"RTSP/1.0 200 OK", "RTSP/1.0 200 OK",
                                                "RTSP/1.0 453 Not Enough Bandwidth"}));
  // The three SETUPs sent through handleRequest bring the total to five, checked below. The first
  // one's id is kept for the later steps.
  std::string const first = Header(SetUpTrack(1), "Session").substr(0, 8);
  SetUpTrack(1);
  SetUpTrack(1);
  EXPECT_EQ(server->numClientSessions(), 5u);
  EXPECT_EQ(Status(SetUpTrack(1)), "RTSP/1.0 453 Not Enough Bandwidth");
  // Adding a track to an existing session creates no new session, so the count stays at five.
  EXPECT_EQ(Status(SetUpTrack(2, first)), "RTSP/1.0 200 OK") << "a session at the cap still takes its tracks";
  EXPECT_EQ(server->numClientSessions(), 5u);
  // The teardown frees one session, and the next SETUP succeeds.
  Ask("TEARDOWN", prefix + "cam", "Session: " + first + "\r\n");
  EXPECT_EQ(Status(SetUpTrack(1)), "RTSP/1.0 200 OK");
}

TEST_F(LiveRtspServerTest, ASetupFloodStopsAtTheDefaultCap) {
  // None of the 3000 answers is checked. Only the final count and the next refusal are.
  for (int i = 0; i < 3000; ++i) SetUpTrack(1);
  EXPECT_EQ(server->numClientSessions(), live::RTSPServer::kDefaultMaxSessions);
  EXPECT_EQ(live::RTSPServer::kDefaultMaxSessions, 1024u);
  EXPECT_EQ(Status(SetUpTrack(1)), "RTSP/1.0 453 Not Enough Bandwidth");
}

TEST_F(LiveRtspServerTest, ARequestWithBareLineFeedsIsAnswered) {
  Client client(*server);
  // A head that uses only LF line ends. The answer must still match Header's CRLF pattern and echo
  // CSeq 5.
  ASSERT_TRUE(client.Send("DESCRIBE " + prefix + "cam RTSP/1.0\nCSeq: 5\nAccept: application/sdp\n\n"));
  ASSERT_TRUE(e.RunUntil([&] {
    client.Read();
    // Waits for the body's last track line, not just the head, because the body follows it.
    return client.received.find("a=control:track2") != std::string::npos;
  }));
  EXPECT_EQ(Status(client.received), "RTSP/1.0 200 OK");
  EXPECT_EQ(Header(client.received, "CSeq"), "5");
}

// Out of descriptors the listening socket stays readable: the server must neither spin on it
// nor stop serving, and takes the waiting clients once descriptors are free again.
TEST_F(LiveRtspServerTest, OutOfDescriptorsItWaitsWithoutSpinningAndServesLater) {
  Client served(*server);
  ASSERT_TRUE(e.RunUntil([&] { return server->numConnections() == 1; }));
  std::vector<int> waiting;
  // The five sockets are created before the limit drops. socket() returns the lowest free numbers,
  // so back() is the highest of them.
  for (int i = 0; i < 5; ++i) waiting.push_back(::socket(AF_INET, SOCK_STREAM, 0));
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  rlimit tight = saved;
  // Allows descriptors only up to that highest socket, so the dup calls below use up every free
  // one and the server's accept cannot get a descriptor.
  tight.rlim_cur = static_cast<rlim_t>(waiting.back() + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;  // every free descriptor below the limit
  for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
  std::vector<std::unique_ptr<Client>> clients;
  // Connecting these sockets uses no new descriptors, and the kernel queues them.
  for (int sock : waiting) clients.push_back(std::make_unique<Client>(sock, *server));
  for (auto& c : clients) c->Send("OPTIONS * RTSP/1.0\r\nCSeq: 9\r\n\r\n");

  // CPU time over a 500 ms run of the loop: a loop that keeps retrying the readable listening
  // socket would use close to all of it.
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  auto const start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500))
    e.scheduler->SingleStep(10000);
  ::getrusage(RUSAGE_SELF, &after);
  auto cpuMs = [](rusage const& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
           (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
  };
  // A spinning loop burns the whole half second; waiting costs next to nothing.
  EXPECT_LT(cpuMs(after) - cpuMs(before), 250.0);
  // None of the waiting clients was accepted while descriptors were exhausted.
  EXPECT_EQ(server->numConnections(), 1u);

  // Frees the descriptors and restores the limit before any further request, so the server can
  // accept again.
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  // The connection already served is answered as before (asked only now: the sanitizers'
  // runtime needs a descriptor of its own now and then), and the waiting clients are taken.
  ASSERT_TRUE(served.Send("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
  ASSERT_TRUE(e.RunUntil([&] {
    served.Read();
    return served.received.find("\r\n\r\n") != std::string::npos;
  }));

  // Every queued client must get a full answer within the bound.
  ASSERT_TRUE(e.RunUntil(
      [&] {
        size_t answered = 0;
        for (auto& c : clients) {
          c->Read();
          answered += c->received.find("\r\n\r\n") != std::string::npos;
        }
        return answered == clients.size();
      },
      5000));
}

// Binding a second server to a port already in use yields no server and an explanatory message.
TEST(LiveRtspServerPort, InUseGivesNoServer) {
  Environment e;
  auto* first = live::RTSPServer::createNew(*e.env, live::Port(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(live::RTSPServer::createNew(*e.env, first->serverPort()), nullptr);
  EXPECT_NE(e.env->getResultMsg().find("unable to open the RTSP port"), std::string::npos);
  live::Medium::close(first);
}

}  // namespace
