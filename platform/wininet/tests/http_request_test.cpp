#include <wininet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "md5.h"
#include "test_http_server.h"

namespace {

using test_http::Answer;
using test_http::Peer;
using test_http::Request;
using test_http::Server;

std::u16string Wide(const std::string& s) {
  // Each byte is widened on its own, so this only suits ASCII paths.
  return std::u16string(s.begin(), s.end());
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // The sequence runs 'a', 'h', 'o', 'v', then 'c' at i = 4, and repeats every 26 bytes. A dropped
  // or repeated piece therefore shows up unless its length is a multiple of 26.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

// Session, connection and request handles for one GET, closed in reverse order.
struct Get {
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;

  // Handles are opened in order, and any of them may be null if a call fails. The user and
  // password given here are what the client answers challenges with.
  Get(int port, const std::string& path, const char16_t* user = nullptr, const char16_t* password = nullptr) {
    session = InternetOpenW(u"http-get", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    connection = InternetConnectW(session, u"127.0.0.1", static_cast<INTERNET_PORT>(port), user, password,
                                  INTERNET_SERVICE_HTTP, 0, 0);
    request = HttpOpenRequestW(connection, u"GET", Wide(path).c_str(), u"HTTP/1.1", nullptr, nullptr,
                               INTERNET_FLAG_RELOAD, 0);
  }
  // The destructor skips null handles, so a test that closed a handle itself must null it here
  // first.
  ~Get() {
    if (request) InternetCloseHandle(request);
    if (connection) InternetCloseHandle(connection);
    if (session) InternetCloseHandle(session);
  }
  void SetReceiveTimeout(DWORD ms) const {
    InternetSetOptionW(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
  }
  bool Send() const { return HttpSendRequestW(request, nullptr, 0, nullptr, 0) != FALSE; }
  // 0xFFFFFFFF marks a failed query, for instance a missing header or one whose value is not a
  // number.
  DWORD Number(DWORD attribute) const {
    DWORD value = 0, size = sizeof value;
    return HttpQueryInfoW(request, attribute | HTTP_QUERY_FLAG_NUMBER, &value, &size, nullptr) ? value
                                                                                               : 0xFFFFFFFF;
  }
  std::u16string Text(DWORD attribute) const {
    WCHAR buffer[512] = {};
    DWORD size = sizeof buffer;
    return HttpQueryInfoW(request, attribute, buffer, &size, nullptr) ? std::u16string(buffer) : u"<none>";
  }
  // Reads the whole body in reads of `piece` bytes, checking that no read returns more.
  std::string Body(DWORD piece) const {
    std::string body;
    std::string buffer(piece, '\0');
    for (;;) {
      DWORD got = 0;
      // On a failed read the failure is recorded and the body read so far is returned.
      if (!InternetReadFile(request, buffer.data(), piece, &got)) {
        ADD_FAILURE() << "read failed with " << GetLastError();
        break;
      }
      EXPECT_LE(got, piece);
      // A read of zero bytes marks the end of the body.
      if (got == 0) break;
      body.append(buffer, 0, got);
    }
    return body;
  }
};

TEST(HttpRequest, ReadsASizedBodyAndItsHeaders) {
  const std::string body = Pattern(10000);
  Server server([&](const Request&, Peer& peer) {
    peer.Send(Answer("200 OK", "Content-Type: image/jpeg\r\nX-Twice: one\r\nX-Twice: two\r\n", body));
  });
  Get get(server.port(), "/snapshot.jpg");
  ASSERT_TRUE(get.Send()) << GetLastError();
  EXPECT_EQ(get.Number(HTTP_QUERY_STATUS_CODE), 200u);
  EXPECT_EQ(get.Text(HTTP_QUERY_STATUS_CODE), u"200");
  EXPECT_EQ(get.Text(HTTP_QUERY_STATUS_TEXT), u"OK");
  EXPECT_EQ(get.Number(HTTP_QUERY_CONTENT_LENGTH), 10000u);
  EXPECT_EQ(get.Text(HTTP_QUERY_CONTENT_TYPE), u"image/jpeg");

  // Reads fill what they are asked for, up to the end, then answer 0 bytes.
  std::string buffer(4096, '\0');
  std::string got_body;
  std::vector<DWORD> sizes;
  for (;;) {
    DWORD got = 0;
    ASSERT_TRUE(InternetReadFile(get.request, buffer.data(), 4096, &got));
    sizes.push_back(got);
    if (got == 0) break;
    got_body.append(buffer, 0, got);
  }
  // 10000 bytes split into 4096 + 4096 + 1808, and the read after them returns 0.
  EXPECT_EQ(sizes, (std::vector<DWORD>{4096, 4096, 1808, 0}));
  EXPECT_EQ(got_body, body);
}

TEST(HttpRequest, QueriesReportMissingHeadersShortBuffersAndRepeats) {
  Server server([](const Request&, Peer& peer) {
    peer.Send(Answer("200 OK", "X-Twice: one\r\nX-Twice: two\r\nContent-Type: text/plain\r\n", "x"));
  });
  Get get(server.port(), "/");
  ASSERT_TRUE(get.Send());
  WCHAR buffer[64];
  DWORD size = sizeof buffer;
  EXPECT_FALSE(HttpQueryInfoW(get.request, HTTP_QUERY_LOCATION, buffer, &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);

  // The size is far too small for the 20 bytes of text, so the call must report the full need.
  size = 4;  // "text/plain" needs 22 bytes with its terminator
  EXPECT_FALSE(HttpQueryInfoW(get.request, HTTP_QUERY_CONTENT_TYPE, buffer, &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 22u);
  EXPECT_TRUE(HttpQueryInfoW(get.request, HTTP_QUERY_CONTENT_TYPE, buffer, &size, nullptr));
  // On success the size is 20 bytes, without the terminator.
  EXPECT_EQ(size, 20u);

  // The index carries from one call to the next and selects which X-Twice header comes back.
  DWORD index = 0;
  std::vector<std::u16string> values;
  for (;;) {
    std::u16string name = u"X-Twice";
    WCHAR value[64] = {};
    // The buffer must hold the header name on input, and each call overwrites it with the value,
    // so the name and the size are put back on every pass.
    std::copy(name.begin(), name.end(), value);
    size = sizeof value;
    if (!HttpQueryInfoW(get.request, HTTP_QUERY_CUSTOM, value, &size, &index)) break;
    values.emplace_back(value);
  }
  // The loop ends when the index runs past the last of the two headers.
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
  EXPECT_EQ(values, (std::vector<std::u16string>{u"one", u"two"}));
  EXPECT_EQ(get.Number(HTTP_QUERY_CONTENT_TYPE), 0xFFFFFFFFu);  // not a number
}

struct Framing {
  const char* name;
  std::function<std::string(const std::string&)> answer;
};

// Writes an answer with chunks of 1, 4, 13, 40, 121, 364, 1093, 3280 and 9841 bytes, each size
// three times the last plus one. For a 30000-byte body those chunks reach 14757 bytes, and a last
// chunk of 15243 holds the rest.
std::string Chunked(const std::string& body) {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  size_t pos = 0, size = 1;
  while (pos < body.size()) {
    const size_t n = std::min(size, body.size() - pos);
    char head[32];
    // Each size is hex and carries an extension that the reader has to skip.
    snprintf(head, sizeof head, "%zx;ext=1\r\n", n);
    out += head + body.substr(pos, n) + "\r\n";
    pos += n;
    size = size * 3 + 1;
  }
  // A trailer field follows the zero chunk, so the reader has to parse past it to the final blank
  // line.
  return out + "0\r\nTrailer-Field: x\r\n\r\n";
}

TEST(HttpRequest, DeliversEveryBodyFramingWhole) {
  const std::string body = Pattern(30000);
  const Framing framings[] = {
      {"sized", [](const std::string& b) { return Answer("200 OK", "", b); }},
      {"chunked", Chunked},
      {"until close", [](const std::string& b) { return Answer("200 OK", "", b, false); }},
  };
  for (const Framing& f : framings) {
    // Pieces of 1 and 7 bytes split chunks and headers across reads, and 65536 is more than the
    // whole 30000-byte body.
    for (DWORD piece : {1u, 7u, 4096u, 65536u}) {
      SCOPED_TRACE(std::string(f.name) + " in pieces of " + std::to_string(piece));
      // Each framing and piece size gets a fresh server and connection.
      Server server([&](const Request&, Peer& peer) { peer.Send(f.answer(body)); });
      Get get(server.port(), "/");
      ASSERT_TRUE(get.Send());
      EXPECT_EQ(get.Body(piece), body);
    }
  }
  // When Answer is given false, it sends no Content-Length, and the body ends when the connection
  // closes.
  Server unsized([&](const Request&, Peer& peer) { peer.Send(Answer("200 OK", "", "abc", false)); });
  Get get(unsized.port(), "/");
  ASSERT_TRUE(get.Send());
  DWORD value = 0, size = sizeof value;
  EXPECT_FALSE(HttpQueryInfoW(get.request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &value, &size,
                              nullptr));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
}

TEST(HttpRequest, ReportsABodyCutShortAfterHandingOverWhatArrived) {
  Server server([](const Request&, Peer& peer) {
    // Only 10 of the 100 announced bytes are sent before the handler returns.
    peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
  });
  Get get(server.port(), "/");
  ASSERT_TRUE(get.Send());
  char buffer[100];
  DWORD got = 0;
  ASSERT_TRUE(InternetReadFile(get.request, buffer, 100, &got));
  EXPECT_EQ(got, 10u);
  // The first read hands over the 10 bytes that came, and only the next read reports the abort.
  EXPECT_FALSE(InternetReadFile(get.request, buffer, 100, &got));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_CONNECTION_ABORTED);
}

// The object's path goes on the request line as UTF-8; a lone surrogate, which UTF-8 cannot
// carry, as U+FFFD.
struct ObjectCase {
  const char* name;
  std::u16string object;
  std::string path;
};

// Prints only the case's name, not its raw UTF-16 and byte strings.
void PrintTo(const ObjectCase& c, std::ostream* os) {
  *os << c.name;
}

class HttpRequestObject : public testing::TestWithParam<ObjectCase> {};

TEST_P(HttpRequestObject, GoesOnTheRequestLineAsUtf8) {
  // The server echoes the request path as the body, so the body shows exactly what went on the
  // request line.
  Server server([](const Request& r, Peer& peer) { peer.Send(Answer("200 OK", "", r.path)); });
  Get get(server.port(), "/");
  // Get only takes a narrow path, so its request is closed and reopened with the UTF-16 object.
  InternetCloseHandle(get.request);
  get.request = HttpOpenRequestW(get.connection, u"GET", GetParam().object.c_str(), u"HTTP/1.1", nullptr,
                                 nullptr, INTERNET_FLAG_RELOAD, 0);
  ASSERT_NE(get.request, nullptr);
  ASSERT_TRUE(get.Send()) << GetLastError();
  EXPECT_EQ(get.Body(4096), GetParam().path);
}

// HighLast ends the string on a high surrogate with nothing after it.
INSTANTIATE_TEST_SUITE_P(
    Objects, HttpRequestObject,
    testing::Values(ObjectCase{"Pair", u"/cam\xD83D\xDE00.jpg", "/cam\xF0\x9F\x98\x80.jpg"},
                    ObjectCase{"LoneHigh", u"/cam\xD800.jpg", "/cam\xEF\xBF\xBD.jpg"},
                    ObjectCase{"LoneLow", u"/cam\xDC00.jpg", "/cam\xEF\xBF\xBD.jpg"},
                    ObjectCase{"HighLast", u"/cam\xDBFF", "/cam\xEF\xBF\xBD"}),
    [](const testing::TestParamInfo<ObjectCase>& info) { return std::string(info.param.name); });

TEST(HttpRequest, IllFormedUtf8InAHeaderReadsAsReplacementCharacters) {
  // An overlong '/', an encoded surrogate and a code point past U+10FFFF: none may come back as
  // the character it pretends to be.
  Server server([](const Request&, Peer& peer) {
    peer.Send(Answer("200 OK",
                     "Content-Type: a\xC0\xAF"
                     "b\xED\xA0\x80"
                     "c\xF4\x90\x80\x80"
                     "d\r\n",
                     ""));
  });
  Get get(server.port(), "/");
  ASSERT_TRUE(get.Send()) << GetLastError();
  // Each ill-formed sequence turns into one replacement character per byte, giving two, three and
  // four of them.
  EXPECT_EQ(get.Text(HTTP_QUERY_CONTENT_TYPE), u"a\uFFFD\uFFFDb\uFFFD\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFD\uFFFDd");
}

TEST(HttpRequest, FollowsRelativeAndAbsoluteRedirects) {
  Server target([](const Request& r, Peer& peer) { peer.Send(Answer("200 OK", "", "landed at " + r.path)); });
  // /start sends a relative redirect to /moved?q=1 on the same server. Any other path sends an
  // absolute redirect to target.
  Server origin([&](const Request& r, Peer& peer) {
    if (r.path == "/start") {
      peer.Send(Answer("302 Found", "Location: /moved?q=1\r\n", ""));
    } else {
      peer.Send(Answer("301 Moved Permanently", "Location: " + target.url("/final") + "\r\n", "old"));
    }
  });
  Get get(origin.port(), "/start");
  ASSERT_TRUE(get.Send()) << GetLastError();
  EXPECT_EQ(get.Number(HTTP_QUERY_STATUS_CODE), 200u);
  EXPECT_EQ(get.Body(4096), "landed at /final");
  // The origin sees /start and /moved, and the target sees only /final.
  EXPECT_EQ(origin.requests(), 2);
  EXPECT_EQ(target.requests(), 1);
}

TEST(HttpRequest, GivesUpOnARedirectLoop) {
  Server server(
      [](const Request&, Peer& peer) { peer.Send(Answer("302 Found", "Location: /again\r\n", "")); });
  Get get(server.port(), "/");
  EXPECT_FALSE(get.Send());
  EXPECT_EQ(GetLastError(), ERROR_HTTP_REDIRECT_FAILED);
  // The cap of 12 bounds how many redirects the client tried before giving up.
  EXPECT_LE(server.requests(), 12);
}

TEST(HttpRequest, AnswersAChallengeWithBasicCredentialsOnce) {
  std::vector<std::string> authorizations;
  std::mutex mutex;
  Server server([&](const Request& r, Peer& peer) {
    const std::string auth = r.Header("Authorization");
    {
      std::lock_guard lock(mutex);
      authorizations.push_back(auth);
    }
    if (auth == "Basic YWRtaW46c8OpY3JldA==") {  // admin:sécret in UTF-8, as RFC 7617 sends it
      peer.Send(Answer("200 OK", "", "welcome"));
    } else {
      peer.Send(Answer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"camera\"\r\n", "no"));
    }
  });
  struct Case {
    const char16_t* user;
    const char16_t* password;
    DWORD status;
    int requests;
  } cases[] = {{u"admin", u"s\u00e9cret", 200, 2}, {u"admin", u"wrong", 401, 2}, {nullptr, nullptr, 401, 1}};
  for (const Case& c : cases) {
    authorizations.clear();
    Get get(server.port(), "/protected", c.user, c.password);
    // Send succeeds even when the final status is 401.
    ASSERT_TRUE(get.Send());
    EXPECT_EQ(get.Number(HTTP_QUERY_STATUS_CODE), c.status);
    std::lock_guard lock(mutex);
    EXPECT_EQ(static_cast<int>(authorizations.size()), c.requests);
    EXPECT_TRUE(authorizations.front().empty());  // nothing is sent before the challenge
  }
}

// Field `name` of an Authorization: Digest value (quoted or not); empty when absent.
std::string DigestField(const std::string& header, const std::string& name) {
  // The leading space or comma keeps "nonce" from matching inside "cnonce". With name "nc", at
  // first points at the separator, and adding 4 skips the separator, "nc" and '=' to land on the
  // value.
  size_t at = header.find(" " + name + "=");
  if (at == std::string::npos) at = header.find("," + name + "=");
  if (at == std::string::npos) return {};
  at += name.size() + 2;
  // A quoted value runs to the next quote, and an unquoted one to the next comma or the end of the
  // header.
  if (at < header.size() && header[at] == '"') {
    const size_t end = header.find('"', at + 1);
    return header.substr(at + 1, end - at - 1);
  }
  const size_t end = header.find(',', at);
  return header.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// A camera asking for Digest (offering Basic too) gets a Digest answer that the server checks as
// RFC 7616 says; a wrong password is not tried again; a nonce that went stale is answered once
// more with the new one.
TEST(HttpRequest, AnswersADigestChallengeInPreferenceToBasic) {
  std::mutex mutex;
  std::vector<std::string> authorizations;
  // Nonces handed out in turn; "stale" marks an answer with an old nonce as only stale.
  std::vector<std::string> nonces;
  Server server([&](const Request& r, Peer& peer) {
    const std::string auth = r.Header("Authorization");
    std::string nonce;
    {
      std::lock_guard lock(mutex);
      authorizations.push_back(auth);
      // Request n gets the nth nonce, and the last nonce repeats after that. With {"n1", "n2"},
      // the first challenge hands out n1. The answer to it then arrives while n2 is current and is
      // told it is stale, and the third request answers n2 and succeeds.
      nonce = nonces[std::min(authorizations.size(), nonces.size()) - 1];
    }
    const std::string challenge =
        "WWW-Authenticate: Basic realm=\"cam\"\r\nWWW-Authenticate: Digest realm=\"cam\", "
        "qop=\"auth\", algorithm=MD5, nonce=\"" +
        nonce + "\", opaque=\"op\"";
    // A request with no Digest answer gets both challenges, Basic listed first.
    if (auth.rfind("Digest ", 0) != 0) {
      peer.Send(Answer("401 Unauthorized", challenge + "\r\n", "no"));
      return;
    }
    const std::string ha1 = wininet::Md5Hex(DigestField(auth, "username") + ":cam:s3cret");
    const std::string ha2 = wininet::Md5Hex("GET:" + DigestField(auth, "uri"));
    // The response is checked in its qop=auth form, hashing HA1, nonce, count, client nonce,
    // "auth" and HA2.
    const std::string expected =
        wininet::Md5Hex(ha1 + ":" + DigestField(auth, "nonce") + ":" + DigestField(auth, "nc") + ":" +
                        DigestField(auth, "cnonce") + ":auth:" + ha2);
    // right means the answer is correct for the nonce it names. A right answer with an old nonce
    // draws a stale challenge, and a wrong one draws a plain challenge that the client does not
    // retry.
    const bool right = DigestField(auth, "response") == expected && DigestField(auth, "uri") == r.path &&
                       DigestField(auth, "opaque") == "op" && DigestField(auth, "qop") == "auth" &&
                       DigestField(auth, "username") == "admin";
    if (right && DigestField(auth, "nonce") == nonce) {
      peer.Send(Answer("200 OK", "", "welcome"));
    } else {
      peer.Send(Answer("401 Unauthorized", challenge + (right ? ", stale=true" : "") + "\r\n", "no"));
    }
  });
  struct Case {
    const char* name;
    const char16_t* password;
    std::vector<std::string> nonces;
    DWORD status;
    int requests;
  } cases[] = {{"right", u"s3cret", {"n1"}, 200, 2},
               {"wrong", u"wrong", {"n1"}, 401, 2},
               {"stale", u"s3cret", {"n1", "n2"}, 200, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      authorizations.clear();
      nonces = c.nonces;
    }
    // The query string in the path must also appear in the uri field, which is checked against the
    // request path.
    Get get(server.port(), "/video.cgi?res=1", u"admin", c.password);
    ASSERT_TRUE(get.Send());
    EXPECT_EQ(get.Number(HTTP_QUERY_STATUS_CODE), c.status);
    std::lock_guard lock(mutex);
    ASSERT_EQ(static_cast<int>(authorizations.size()), c.requests);
    EXPECT_TRUE(authorizations.front().empty());  // nothing is sent before the challenge
    // The last attempt used Digest even though Basic was offered first.
    EXPECT_EQ(authorizations.back().rfind("Digest ", 0), 0u) << authorizations.back();
  }
}

// A read hands over what has arrived as soon as there is something, whatever the framing: a
// camera's frame does not wait for the next one to fill the caller's buffer.
TEST(HttpRequest, ReadReturnsWhatHasArrived) {
  struct Case {
    const char* name;
    std::string head;
    std::string first;
    std::string rest;
  } cases[] = {
      {"sized", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n", "0123456789", "abcdefghij"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "a\r\n0123456789\r\n",
       "a\r\nabcdefghij\r\n0\r\n\r\n"},
      {"until close", "HTTP/1.1 200 OK\r\n\r\n", "0123456789", "abcdefghij"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> first_read;
    auto first_read_done = first_read.get_future().share();
    Server server([&](const Request&, Peer& peer) {
      // Only the head and the first ten bytes go out. In the chunked case, those ten bytes are the
      // whole first chunk.
      peer.Send(c.head + c.first);
      // The rest only once the first read has returned (or the test gave up on it).
      while (first_read_done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        // stopping() lets the handler leave when the server shuts down, so a failed test does not
        // hang here.
        if (peer.stopping()) return;
      }
      peer.Send(c.rest);
    });
    Get get(server.port(), "/");
    ASSERT_TRUE(get.Send());
    char buffer[4096];
    DWORD got = 0;
    // The read runs on its own thread, so a read that waits for a full buffer is cut off after 5
    // seconds instead of hanging.
    auto read = std::async(std::launch::async,
                           [&] { return InternetReadFile(get.request, buffer, sizeof buffer, &got); });
    const bool returned = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // The server is released before any assertion, otherwise its handler would wait until
    // shutdown.
    first_read.set_value();
    ASSERT_TRUE(returned);
    ASSERT_TRUE(read.get());
    // The buffer holds 4096 bytes, yet only what had arrived comes back.
    EXPECT_EQ(std::string(buffer, got), "0123456789");
    EXPECT_EQ(get.Body(4096), "abcdefghij");
  }
}

TEST(HttpRequest, ConnectsLazilySoARefusedPortFailsAtTheSend) {
  // Nothing listens on this port, but opening the connection and the request handle still
  // succeeds.
  Get get(test_http::UnusedPort(), "/");
  ASSERT_NE(get.connection, nullptr);
  ASSERT_NE(get.request, nullptr);
  EXPECT_FALSE(get.Send());
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_CANNOT_CONNECT);
  DWORD status = 0, size = sizeof status;
  EXPECT_FALSE(
      HttpQueryInfoW(get.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr));
  // After the failed send there is no answer to query.
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  char b[4];
  // got starts at 5 to show that the failed read still sets it to 0.
  DWORD got = 5;
  EXPECT_FALSE(InternetReadFile(get.request, b, 4, &got));
  EXPECT_EQ(got, 0u);
}

TEST(HttpRequest, RefusesAnAnswerThatIsNotHttp) {
  Server server([](const Request&, Peer& peer) { peer.Send("SSH-2.0-OpenSSH\r\n\r\n"); });
  Get get(server.port(), "/");
  EXPECT_FALSE(get.Send());
  EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_SERVER_RESPONSE);
}

TEST(HttpRequest, TimesOutOnAStalledServer) {
  // The handler never answers, so the 200 ms receive timeout ends the send.
  Server silent([](const Request&, Peer& peer) { peer.Pause(10000); });
  {
    Get get(silent.port(), "/");
    get.SetReceiveTimeout(200);
    EXPECT_FALSE(get.Send());
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
  }
  Server stalls([](const Request&, Peer& peer) {
    // The handler sends 10 of the 100 announced bytes and then stalls.
    peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
    peer.Pause(10000);
  });
  Get get(stalls.port(), "/");
  get.SetReceiveTimeout(200);
  ASSERT_TRUE(get.Send());
  char buffer[100];
  DWORD got = 0;
  ASSERT_TRUE(InternetReadFile(get.request, buffer, 100, &got));
  EXPECT_EQ(got, 10u);
  // The first read returns what arrived, and the next one times out.
  EXPECT_FALSE(InternetReadFile(get.request, buffer, 100, &got));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
}

TEST(HttpRequest, TimeoutsAreInheritedFromTheProcessDefaultsAndParents) {
  DWORD ms = 1234, size = sizeof ms;
  // The session is opened with access type 0.
  HINTERNET session = InternetOpenW(u"t", 0, nullptr, nullptr, 0);
  ASSERT_TRUE(InternetSetOptionW(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms));
  // The connection is opened after the timeout was set on the session, and it reports the same
  // value.
  HINTERNET connection =
      InternetConnectW(session, u"127.0.0.1", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  DWORD read = 0;
  ASSERT_TRUE(InternetQueryOptionW(connection, INTERNET_OPTION_RECEIVE_TIMEOUT, &read, &size));
  EXPECT_EQ(read, 1234u);
  // The unknown option 9999 is refused.
  EXPECT_FALSE(InternetSetOptionW(session, 9999, &ms, sizeof ms));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_OPTION);
  InternetCloseHandle(session);
  // Closing the session closed its child too.
  EXPECT_FALSE(InternetCloseHandle(connection));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(HttpRequest, ClosingTheHandleReleasesABlockedRead) {
  Server endless([](const Request&, Peer& peer) {
    peer.Send("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=b\r\n\r\n--b\r\n");
    // The connection stays open with nothing more sent until Pause returns true.
    while (!peer.Pause(20)) {
    }
  });
  // A blocked read must end both when its request handle is closed and when the session above it
  // is closed.
  for (bool close_session : {false, true}) {
    Get get(endless.port(), "/stream");
    ASSERT_TRUE(get.Send());
    // What arrived comes at once; the next read waits for more.
    char first[4096];
    DWORD first_got = 0;
    ASSERT_TRUE(InternetReadFile(get.request, first, sizeof first, &first_got));
    EXPECT_EQ(std::string(first, first_got), "--b\r\n");
    auto reader = std::async(std::launch::async, [&] {
      char buffer[4096];
      DWORD got = 0;
      const BOOL ok = InternetReadFile(get.request, buffer, sizeof buffer, &got);
      return std::make_pair(ok, GetLastError());
    });
    // Timing out here confirms that the reader is blocked waiting for more data.
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_TRUE(InternetCloseHandle(close_session ? get.session : get.request));
    // Handles that were closed along with the session are nulled, so ~Get does not close them
    // again.
    if (close_session) get.session = get.connection = nullptr;
    get.request = nullptr;
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto [ok, error] = reader.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, ERROR_INTERNET_OPERATION_CANCELLED);
  }
}

TEST(HttpRequest, MovesTheFilePointerOnlyForward) {
  Server server([](const Request&, Peer& peer) { peer.Send(Answer("200 OK", "", Pattern(100))); });
  Get get(server.port(), "/");
  ASSERT_TRUE(get.Send());
  // Seeking to 0 before any read is allowed.
  EXPECT_EQ(InternetSetFilePointer(get.request, 0, nullptr, FILE_BEGIN, 0), 0u);
  // Seeking to 20 skips forward, and the read then starts at byte 20.
  EXPECT_EQ(InternetSetFilePointer(get.request, 20, nullptr, FILE_BEGIN, 0), 20u);
  char buffer[10];
  DWORD got = 0;
  ASSERT_TRUE(InternetReadFile(get.request, buffer, 10, &got));
  EXPECT_EQ(std::string(buffer, got), Pattern(100).substr(20, 10));
  // After the read the position is 30, so a move back to 0 is refused.
  EXPECT_EQ(InternetSetFilePointer(get.request, 0, nullptr, FILE_BEGIN, 0), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_OPERATION);
  // With the 100-byte sized body, 10 before the end is 90, which is a forward move.
  EXPECT_EQ(InternetSetFilePointer(get.request, -10, nullptr, FILE_END, 0), 90u);
}

TEST(HttpRequest, RefusesHandlesOfTheWrongKind) {
  HINTERNET session = InternetOpenW(u"t", 0, nullptr, nullptr, 0);
  char buffer[4];
  DWORD got = 0;
  EXPECT_FALSE(InternetReadFile(session, buffer, 4, &got));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  // A request cannot be opened on a session handle.
  EXPECT_EQ(HttpOpenRequestW(session, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  InternetCloseHandle(session);
  // Once closed, the session handle is refused as invalid rather than as the wrong type.
  EXPECT_FALSE(InternetReadFile(session, buffer, 4, &got));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
