/*
 * Runs a real ffmpeg process as an HTTP camera and reads its multipart JPEG stream through
 * WinINet. The test skips when no ffmpeg binary is found, starts the camera on a free port, and
 * retries sending the request until ffmpeg listens or ten seconds pass. It then checks the content
 * type and reads until four boundaries have arrived. Finally it checks that the body holds the
 * boundary, part headers and JPEG data with no chunk framing left, and closes the handles before
 * stopping the process.
 */
#include <wininet.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ffmpeg_process.h"
#include "test_http_server.h"

namespace {

// ffmpeg's HTTP server answers a multipart JPEG stream with a chunked body: reading it through
// WinINet gives the de-chunked parts, and closing the handle ends the stream.
TEST(FfmpegCamera, StreamsMultipartJpegThroughWinInet) {
  if (!test_http::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const int port = test_http::UnusedPort();
  // The boundary "frameb" set here is the same one the content type and body checks below look
  // for.
  test_http::ChildProcess camera(test_http::FfmpegMjpegCamera(port, "/cam.mjpg", 160, 120, 10, "frameb"));
  ASSERT_TRUE(camera.running());

  HINTERNET session = InternetOpenW(u"http-get", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  DWORD timeout = 5000;
  InternetSetOptionW(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
  HINTERNET connection = InternetConnectW(session, u"127.0.0.1", static_cast<INTERNET_PORT>(port), nullptr,
                                          nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = nullptr;
  // ffmpeg needs a moment before it listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool sent = false;
  // The loop also stops when ffmpeg has exited, so a camera that failed to start does not cost the
  // full ten seconds.
  while (!sent && std::chrono::steady_clock::now() < deadline && camera.running()) {
    request = HttpOpenRequestW(connection, u"GET", u"/cam.mjpg", u"HTTP/1.1", nullptr, nullptr,
                               INTERNET_FLAG_RELOAD, 0);
    sent = HttpSendRequestW(request, nullptr, 0, nullptr, 0);
    if (!sent) {
      // A failed request handle is closed before the next try, so only the handle that was finally
      // sent is left open.
      InternetCloseHandle(request);
      request = nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_TRUE(sent) << GetLastError();

  WCHAR type[256] = {};
  // The size is in bytes, not characters, as HttpQueryInfoW counts it.
  DWORD size = sizeof type;
  ASSERT_TRUE(HttpQueryInfoW(request, HTTP_QUERY_CONTENT_TYPE, type, &size, nullptr));
  EXPECT_EQ(std::u16string(type), u"multipart/x-mixed-replace;boundary=frameb");

  std::string body;
  char buffer[4096];
  int boundaries = 0;
  // The 4 MiB cap ends the loop if the boundaries never show up.
  while (boundaries < 4 && body.size() < 4 * 1024 * 1024) {
    DWORD got = 0;
    ASSERT_TRUE(InternetReadFile(request, buffer, sizeof buffer, &got)) << GetLastError();
    ASSERT_GT(got, 0u);
    body.append(buffer, got);
    // The count restarts over the whole body on each pass, because a boundary can be split between
    // two reads.
    boundaries = 0;
    for (size_t at = body.find("--frameb"); at != std::string::npos; at = body.find("--frameb", at + 1))
      ++boundaries;
  }
  // rfind from position 0 matches only at the start, so the body must begin with a boundary.
  EXPECT_EQ(body.rfind("--frameb", 0), 0u);
  EXPECT_NE(body.find("Content-type: image/jpeg"), std::string::npos);
  EXPECT_NE(body.find("\xFF\xD8\xFF"), std::string::npos);  // JPEG start of image, no chunk sizes between
  // A zero-size last chunk in the body would mean the chunked framing was handed over instead of
  // removed.
  EXPECT_EQ(body.find("\r\n0\r\n\r\n"), std::string::npos);

  // Handles are closed child first, then the camera process is ended and reaped.
  InternetCloseHandle(request);
  InternetCloseHandle(connection);
  InternetCloseHandle(session);
  camera.Stop();
}

}  // namespace
