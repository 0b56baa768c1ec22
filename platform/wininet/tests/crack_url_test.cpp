/*
 * Checks InternetCrackUrlA in both of its output modes. A table of URLs gives the scheme, host,
 * port, credentials, path and extra info each must split into, and the first test gives a buffer
 * for every part and compares the copies. The error test runs bad URLs, a host buffer that is too
 * small and a bad record size. The last test passes null pointers with nonzero lengths, which asks
 * for pointers into the URL itself.
 */
#include <wininet.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct CrackCase {
  const char* url;
  const char* scheme;
  const char* host;
  INTERNET_PORT port;
  const char* user;
  const char* password;
  const char* path;
  const char* extra;
};

class InternetCrackUrl : public testing::TestWithParam<CrackCase> {};

TEST_P(InternetCrackUrl, CopiesEachPartIntoItsBuffer) {
  const CrackCase& c = GetParam();
  // Each buffer's size goes into its length field, and on success that field is rewritten with the
  // length that was copied.
  char scheme[32], host[256], user[128], password[128], path[2048], extra[260];
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszScheme = scheme;
  parts.dwSchemeLength = sizeof scheme;
  parts.lpszHostName = host;
  parts.dwHostNameLength = sizeof host;
  parts.lpszUserName = user;
  parts.dwUserNameLength = sizeof user;
  parts.lpszPassword = password;
  parts.dwPasswordLength = sizeof password;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = sizeof path;
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = sizeof extra;
  ASSERT_TRUE(InternetCrackUrlA(c.url, 0, 0, &parts)) << GetLastError();
  EXPECT_STREQ(scheme, c.scheme);
  EXPECT_STREQ(host, c.host);
  EXPECT_EQ(parts.nPort, c.port);
  EXPECT_STREQ(user, c.user);
  EXPECT_STREQ(password, c.password);
  EXPECT_STREQ(path, c.path);
  // The path length comes back without the terminator, so "/live" gives 5.
  EXPECT_EQ(parts.dwUrlPathLength, std::string(c.path).size());
  EXPECT_STREQ(extra, c.extra);
}

// The rtsp URL without a port cracks to port 0, while the http one without a port gets 80. The
// IPv6 host keeps its brackets, and the query and fragment together form the extra info.
INSTANTIATE_TEST_SUITE_P(
    Urls, InternetCrackUrl,
    testing::Values(CrackCase{"rtsp://239.1.2.3:9000/live", "rtsp", "239.1.2.3", 9000, "", "", "/live", ""},
                    CrackCase{"rtsp://cam.local/", "rtsp", "cam.local", 0, "", "", "/", ""},
                    CrackCase{"http://u:p@h/a/b?x=1#f", "http", "h", 80, "u", "p", "/a/b", "?x=1#f"},
                    CrackCase{"https://[::1]:8443/x", "https", "[::1]", 8443, "", "", "/x", ""}));

TEST(InternetCrackUrlErrors, RefusesBadUrlsShortBuffersAndBadRecords) {
  struct {
    const char* url;
    DWORD error;
  } const cases[] = {{"no scheme", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
                     {"://host", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
                     {"rtsp:///path", ERROR_INTERNET_INVALID_URL},
                     {"rtsp://h:70000/", ERROR_INTERNET_INVALID_URL},
                     {"rtsp://h:12x/", ERROR_INTERNET_INVALID_URL}};
  // Each record has no buffers and zero lengths, so only parsing can fail: a missing or empty
  // scheme, an empty host, a port above the 16-bit INTERNET_PORT range, or a port with trailing
  // non-digits.
  for (const auto& c : cases) {
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    // Clearing the error first shows that the code read afterwards was set by this call.
    SetLastError(0);
    EXPECT_FALSE(InternetCrackUrlA(c.url, 0, 0, &parts)) << c.url;
    EXPECT_EQ(GetLastError(), c.error) << c.url;
  }

  char host[4];
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = sizeof host;
  EXPECT_FALSE(InternetCrackUrlA("rtsp://longhost/", 0, 0, &parts));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // "longhost" has 8 characters, so the size reported back is 9, which counts the terminator.
  EXPECT_EQ(parts.dwHostNameLength, 9u);

  // A struct size of 12 is smaller than URL_COMPONENTSA, so the otherwise reusable record is
  // refused.
  parts.dwStructSize = 12;
  EXPECT_FALSE(InternetCrackUrlA("rtsp://h/", 0, 0, &parts));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(InternetCrackUrlPointers, PointsIntoTheUrlWhenNoBufferIsGiven) {
  const char url[] = "rtsp://host:554/stream?x";
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  // A null pointer with a nonzero length asks for a pointer into url plus a length instead of a
  // copy. The ?x extra info is not asked for.
  parts.dwHostNameLength = 1;
  parts.dwUrlPathLength = 1;
  ASSERT_TRUE(InternetCrackUrlA(url, 0, 0, &parts));
  EXPECT_EQ(std::string(parts.lpszHostName, parts.dwHostNameLength), "host");
  EXPECT_EQ(std::string(parts.lpszUrlPath, parts.dwUrlPathLength), "/stream");
  EXPECT_EQ(parts.lpszUserName, nullptr);  // length 0: left out
  EXPECT_EQ(parts.nPort, 554);
}

}  // namespace
