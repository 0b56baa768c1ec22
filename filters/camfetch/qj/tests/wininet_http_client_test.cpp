#include "qj/wininet_http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "test_http_server.h"

namespace {

using QJ::HTTPResponseInfo;
using QJ::WININETHTTPClient;
using test_http::Answer;
using test_http::Peer;
using test_http::Request;
using test_http::Server;

std::u16string Wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

class Recorder : public QJ::InterfaceHTTPClientCallback {
 public:
  void OnRecvFinish() override {
    std::lock_guard lock(mutex_);
    ++finished_;
    done_.set_value();
  }
  void OnRecv(const unsigned char* bytes, int count) override {
    std::lock_guard lock(mutex_);
    chunks_.push_back(count);
    body_.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
  }
  bool WaitFinished(int ms) {
    return done_future_.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
  }
  std::mutex mutex_;
  std::vector<int> chunks_;
  std::string body_;
  int finished_ = 0;

 private:
  std::promise<void> done_;
  std::future<void> done_future_ = done_.get_future();
};

TEST(WininetHttpClient, SplitsUrls) {
  struct Case {
    const char16_t* url;
    const char16_t* host;
    int port;
    const char16_t* path;
  } cases[] = {{u"http://192.0.2.1/video.cgi?x=1", u"192.0.2.1", 80, u"/video.cgi?x=1"},
               {u"http://192.0.2.1:8080", u"192.0.2.1", 8080, u"/"},
               {u"http://cam:81/a/b", u"cam", 81, u"/a/b"},
               {u"nonsense", u"", 80, u"/"}};
  for (const Case& c : cases) {
    const auto parts = WININETHTTPClient::SplitUrl(c.url);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.path, c.path);
  }
}

TEST(WininetHttpClient, ProbesStatusTypeAndLengthLeavingTheBodyUnread) {
  Server server([](const Request& r, Peer& peer) {
    if (r.path == "/sized") peer.Send(Answer("200 OK", "Content-Type: image/jpeg\r\n", "0123456789"));
    if (r.path == "/unsized") peer.Send(Answer("200 OK", "Content-Type: text/html\r\n", "<html>", false));
    if (r.path == "/locked") peer.Send(Answer("401 Unauthorized", "", ""));
  });
  WININETHTTPClient client;
  HTTPResponseInfo info;
  ASSERT_TRUE(client.ProbeURL(info, Wide(server.url("/sized"))).ok());
  EXPECT_EQ(info.statusCode, 200);
  EXPECT_EQ(info.contentLength, 10);
  EXPECT_EQ(info.contentType, "image/jpeg");
  std::string body;
  ASSERT_TRUE(client.ReadBodyURL(body, Wide(server.url("/sized"))).ok());
  EXPECT_EQ(body, "0123456789");

  ASSERT_TRUE(client.ProbeURL(info, Wide(server.url("/unsized"))).ok());
  EXPECT_EQ(info.contentLength, -1);
  EXPECT_EQ(info.contentType, "text/html");

  auto result = client.ProbeURL(info, Wide(server.url("/locked")));
  EXPECT_EQ(result.status, QJ::OperationResult::kFailure);
  EXPECT_EQ(result.message, "return status code was not 200: 401 Unauthorized");
  result = client.GetURL(info, Wide(server.url("/locked")));
  EXPECT_EQ(result.message, "HttpQueryInfo Failed: status 401 Unauthorized");
  result = client.GetURL(info, u"http://127.0.0.1:" + Wide(std::to_string(test_http::UnusedPort())) + u"/");
  EXPECT_EQ(result.message, "HttpQueryInfo Failed: cannot connect (refused or unreachable) (error 12029)");
}

TEST(WininetHttpClient, GetSendsTheCredentialsAndBoundsTheBody) {
  Server server([](const Request& r, Peer& peer) {
    if (r.Header("Authorization") != "Basic dXNlcjpwdw==") {
      peer.Send(Answer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"cam\"\r\n", ""));
    } else if (r.path == "/endless") {
      peer.Send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
      const std::string block(65536, 'z');
      while (peer.Send(block)) {
      }
    } else {
      peer.Send(Answer("200 OK", "Content-Type: image/jpeg\r\n", "picture"));
    }
  });
  WININETHTTPClient client;
  client.GetSettings().userName = u"user";
  client.GetSettings().password = u"pw";
  client.GetSettings().maxBodyBytes = 1 << 20;
  HTTPResponseInfo info;
  ASSERT_TRUE(client.GetURL(info, Wide(server.url("/snap.jpg"))).ok());
  EXPECT_EQ(info.body, "picture");
  const auto result = client.GetURL(info, Wide(server.url("/endless")));
  EXPECT_EQ(result.message, "body too large");
}

TEST(WininetHttpClient, StreamsABodyInChunksThenFinishesOnce) {
  const std::string body(10000, 'q');
  Server server([&](const Request&, Peer& peer) {
    peer.Send("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace\r\nContent-Length: 10000\r\n\r\n");
    peer.Send(body.substr(0, 3000));
    peer.Pause(30);
    peer.Send(body.substr(3000));
  });
  Recorder recorder;
  WININETHTTPClient client;
  client.GetSettings().callback = &recorder;
  HTTPResponseInfo info;
  ASSERT_TRUE(client.ProbeURL(info, Wide(server.url("/stream"))).ok());
  ASSERT_TRUE(client.StreamURL(Wide(server.url("/stream"))).ok());
  ASSERT_TRUE(recorder.WaitFinished(5000));
  std::lock_guard lock(recorder.mutex_);
  EXPECT_EQ(recorder.body_, body);
  EXPECT_EQ(recorder.finished_, 1);
  for (int n : recorder.chunks_) EXPECT_LE(n, 4096);
}

TEST(WininetHttpClient, DestructionEndsAStalledStreamPromptly) {
  Server stalled([](const Request&, Peer& peer) {
    peer.Send("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=b\r\n\r\n--b\r\n");
    while (!peer.Pause(20)) {
    }
  });
  Recorder recorder;
  auto client = std::make_unique<WININETHTTPClient>();
  client->GetSettings().callback = &recorder;
  ASSERT_TRUE(client->RequestStreamURL(Wide(stalled.url("/"))).ok());
  EXPECT_FALSE(recorder.WaitFinished(100));
  auto destroyed = std::async(std::launch::async, [&] { client.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_TRUE(recorder.WaitFinished(0));
}

// Header numbers read as the C run-time's wtol reads them: a length too large for a LONG
// saturates instead of wrapping into garbage.
TEST(WininetHttpClient, ReadsLengthsAsSaturatedLongs) {
  struct Case {
    const char* header;
    int length;
  } cases[] = {{"09999999999999999999", 2147483647},
               {"2147483648", 2147483647},
               {"2147483647", 2147483647},
               {"18446744073709551615", 2147483647},
               {"0000012", 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    Server server([&](const Request&, Peer& peer) {
      peer.Send(std::string("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: ") + c.header +
                "\r\n\r\n");
      peer.Pause(5000);
    });
    WININETHTTPClient client;
    HTTPResponseInfo info;
    ASSERT_TRUE(client.ProbeURL(info, Wide(server.url("/snap.jpg"))).ok());
    EXPECT_EQ(info.contentLength, c.length);
    server.Stop();
  }
}

// Credentials written in the URL serve when none were set; set ones take precedence.
TEST(WininetHttpClient, UsesCredentialsFromTheUrlWhenNoneAreSet) {
  Server server([](const Request& r, Peer& peer) {
    if (r.Header("Authorization") == "Basic dXNlcjpwdw==") {  // user:pw
      peer.Send(Answer("200 OK", "Content-Type: image/jpeg\r\n", "picture"));
    } else {
      peer.Send(Answer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"cam\"\r\n", ""));
    }
  });
  const std::u16string url =
      u"http://user:pw@127.0.0.1:" + Wide(std::to_string(server.port())) + u"/snap.jpg";
  const auto parts = WININETHTTPClient::SplitUrl(url);
  EXPECT_EQ(parts.host, u"127.0.0.1");
  EXPECT_EQ(parts.userName, u"user");
  EXPECT_EQ(parts.password, u"pw");
  EXPECT_EQ(parts.path, u"/snap.jpg");
  WININETHTTPClient client;
  HTTPResponseInfo info;
  EXPECT_TRUE(client.ProbeURL(info, url).ok());
  ASSERT_TRUE(client.GetURL(info, url).ok());
  EXPECT_EQ(info.body, "picture");
  client.GetSettings().userName = u"other";
  client.GetSettings().password = u"pw";
  EXPECT_EQ(client.ProbeURL(info, url).message, "return status code was not 200: 401 Unauthorized");
}

// Credentials are written percent-encoded in a URL (RFC 3986) and used decoded, as curl and
// ffmpeg do: reserved characters and UTF-8 alike.
TEST(WininetHttpClient, DecodesPercentEncodedCredentialsInTheUrl) {
  Server server([](const Request& r, Peer& peer) {
    // "admin:p@ss:w/rd" in Base64.
    if (r.Header("Authorization") != "Basic YWRtaW46cEBzczp3L3Jk") {
      peer.Send(Answer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"cam\"\r\n", ""));
    } else {
      peer.Send(Answer("200 OK", "Content-Type: image/jpeg\r\n", "picture"));
    }
  });
  const std::u16string url =
      u"http://admin:p%40ss%3Aw%2Frd@127.0.0.1:" + Wide(std::to_string(server.port())) + u"/cam";
  const auto parts = WININETHTTPClient::SplitUrl(url);
  EXPECT_EQ(parts.userName, u"admin");
  EXPECT_EQ(parts.password, u"p@ss:w/rd");
  WININETHTTPClient client;
  HTTPResponseInfo info;
  ASSERT_TRUE(client.GetURL(info, url).ok());
  EXPECT_EQ(info.body, "picture");

  EXPECT_EQ(WININETHTTPClient::PercentDecode(u"caf%C3%A9"), u"caf\u00e9");
  EXPECT_EQ(WININETHTTPClient::PercentDecode(u"100%"), u"100%");      // no escape after it
  EXPECT_EQ(WININETHTTPClient::PercentDecode(u"a%zzb%4"), u"a%zzb%4");  // not hex digits
  EXPECT_EQ(WININETHTTPClient::PercentDecode(u"%41%2b"), u"A+");
  EXPECT_EQ(WININETHTTPClient::PercentDecode(u"\U0001F600%20x"), u"\U0001F600 x");  // a pair written as it is
}

struct CauseCase {
  const char* name;
  std::function<void(Peer&)> answer;  // null: nothing listens
  const char* message;
  const char* url = nullptr;  // instead of a port on 127.0.0.1
};

// Each way a camera fails is told apart in the message, with the status number or error code.
TEST(WininetHttpClient, NamesTheCauseOfEachFailure) {
  const CauseCase cases[] = {
      {"nothing listens", nullptr, "HttpQueryInfo Failed: cannot connect (refused or unreachable) (error 12029)"},
      {"not found", [](Peer& p) { p.Send(Answer("404 Not Found", "", "")); },
       "return status code was not 200: 404 Not Found"},
      {"wants credentials", [](Peer& p) { p.Send(Answer("401 Unauthorized", "", "")); },
       "return status code was not 200: 401 Unauthorized"},
      {"redirects to itself", [](Peer& p) { p.Send(Answer("302 Found", "Location: /cam\r\n", "")); },
       "HttpQueryInfo Failed: redirect failed (a loop or a bad Location) (error 12156)"},
      {"floods its headers",
       [](Peer& p) {
         p.Send("HTTP/1.1 200 OK\r\n");
         for (int i = 0; i < 2000 && p.Send("X-Flood: " + std::string(100, 'f') + "\r\n");) ++i;
       },
       "HttpQueryInfo Failed: invalid answer (bad status line or headers too long) (error 12152)"},
      {"never answers", [](Peer& p) { p.Pause(5000); }, "HttpQueryInfo Failed: timed out (error 12002)"},
      // An empty label: refused by the resolver itself, without asking a name server.
      {"a name that does not resolve", nullptr, "HttpQueryInfo Failed: host name not resolved (error 12007)",
       "http://no..such/cam"},
  };
  for (const CauseCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Server> server;
    std::string url = c.url ? c.url : "http://127.0.0.1:" + std::to_string(test_http::UnusedPort()) + "/cam";
    if (c.answer) {
      server = std::make_unique<Server>([&c](const Request&, Peer& peer) { c.answer(peer); });
      url = server->url("/cam");
    }
    WININETHTTPClient client;
    client.GetSettings().receiveTimeoutMs = 300;
    HTTPResponseInfo info;
    EXPECT_EQ(client.ProbeURL(info, Wide(url)).message, c.message);
  }
}

TEST(WininetHttpClient, FactoryMakesAndDestroysClients) {
  QJ::WININETHTTPClientFactory factory;
  QJ::InterfaceHTTPClient* client = factory.Create();
  ASSERT_NE(client, nullptr);
  factory.Destroy(client);
  EXPECT_EQ(client, nullptr);
}

}  // namespace
