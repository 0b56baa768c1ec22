/*
 * Runs the HTTP reader against ffmpeg acting as a live camera on a free local port, and skips when
 * ffmpeg or the JPEG tools are absent. The first test serves one JPEG looped as a multipart stream
 * and checks the decoded rows against the djpeg reference. It then stops and restarts the ffmpeg
 * child to drive the reader's reconnect path, and bounds how long Close takes. The second test
 * serves raw H.264 and checks that the stream is registered but never cached. Reader log lines
 * reach a shared vector through CollectLog, and the tests wait on them with Eventually.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg_process.h"
#include "pictures.h"
#include "qj/http_av_file_reader.h"
#include "qj/log.h"
#include "qj/wininet_http_client.h"
#include "test_http_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Guards g_log, which both the log callback and LogCount touch.
std::mutex g_log_mutex;
std::vector<std::string> g_log;

// Drops the first 17 characters, the "[MM-DD HH:MM:SS] " stamp that Log puts before each message,
// so tests can match the bare message. Each UTF-16 unit is narrowed to one char, which keeps ASCII
// text intact. A line shorter than 17 yields an empty string rather than an iterator past the end.
void CollectLog(const WCHAR* line) {
  std::u16string wide(line);
  std::lock_guard lock(g_log_mutex);
  g_log.emplace_back(wide.begin() + std::min<size_t>(17, wide.size()), wide.end());
}

// Counts whole-line matches only, so the text must be the complete message without its stamp.
int LogCount(const std::string& text) {
  std::lock_guard lock(g_log_mutex);
  return static_cast<int>(std::count(g_log.begin(), g_log.end(), text));
}

template <typename F>
bool Eventually(F condition, int ms) {
  // Polls every 20 ms until the condition holds or `ms` milliseconds pass. The check after the
  // loop lets a condition met during the final sleep still pass.
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// ffmpeg repeating one JPEG file as a multipart stream: every part carries the same picture.
std::vector<std::string> LoopingCamera(const std::string& jpeg_path, int port) {
  // -re paces output at the 10 frames per second set by -framerate, and -loop 1 repeats the single
  // input. -c:v copy sends the file's JPEG bytes unchanged, mpjpeg wraps each in a part cut at the
  // "ffmpeg" boundary named in content_type, and -listen 1 makes ffmpeg serve the result over HTTP
  // itself.
  return {"ffmpeg",
          "-hide_banner",
          "-nostdin",
          "-loglevel",
          "error",
          "-re",
          "-framerate",
          "10",
          "-loop",
          "1",
          "-i",
          jpeg_path,
          "-c:v",
          "copy",
          "-f",
          "mpjpeg",
          "-content_type",
          "multipart/x-mixed-replace;boundary=ffmpeg",
          "-listen",
          "1",
          "http://127.0.0.1:" + std::to_string(port) + "/cam.mjpg"};
}

// A real camera emulation: pictures arrive decoded as djpeg decodes them, rows unsheared at an
// odd width; when the camera goes away the reader retries until it is back, and Close ends it.
TEST(FfmpegCamera, ReaderDecodesReconnectsAndCloses) {
  if (!test_http::HaveProgram("ffmpeg") || !qj_test::HaveJpegTools())
    GTEST_SKIP() << "ffmpeg or djpeg missing";
  qj_test::GdiplusSession gdiplus;
  qj_test::TempDir dir;
  // 321 pixels give 963 bytes of RGB per row, which pads to a 964-byte pitch, so unpadded or
  // sheared rows would fail the comparison.
  const std::string jpeg = qj_test::MakeJpeg(321, 241);
  dir.Write("pic.jpg", jpeg);
  int w = 0, h = 0;
  const std::string reference = qj_test::ReferenceRows(jpeg, &w, &h);

  const int port = test_http::UnusedPort();
  // Held in a unique_ptr so the camera can later be replaced by a fresh process on the same port.
  auto camera = std::make_unique<test_http::ChildProcess>(LoopingCamera(dir.Path("pic.jpg"), port));
  QJ::Log log;
  log.GetSettings().callback = &CollectLog;
  QJ::WININETHTTPClientFactory clients;
  QJ::HTTPAVFileReader reader;
  reader.GetSettings().clientFactory = &clients;
  reader.GetSettings().log = &log;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/cam.mjpg";
  reader.GetSettings().url = std::u16string(url.begin(), url.end());

  // ffmpeg takes a moment before it listens.
  bool opened = false;
  // Open fails while ffmpeg is not yet listening, so it is retried every 100 ms for up to 10 s.
  for (auto deadline = Clock::now() + std::chrono::seconds(10); !opened && Clock::now() < deadline;) {
    opened = reader.Open(3).ok();
    if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(opened);
  ASSERT_EQ(reader.GetStreams().size(), 1u);
  EXPECT_EQ(reader.GetStreams()[0].codecId, QJ::kCodecRgb24);
  EXPECT_EQ(reader.GetSettings().pictureWidth, 321);
  QJ::CachedFrame frame;
  ASSERT_TRUE(reader.GetVideoFrame(frame).ok());
  // A 964-byte pitch times 241 rows.
  EXPECT_EQ(frame.payload.size(), 964u * 241u);
  EXPECT_TRUE(frame.payload == reference);

  // With the camera gone, the reader's retries fail and each failure is logged.
  camera->Stop();
  ASSERT_TRUE(
      Eventually([] { return LogCount("HTTPAVFileReaderHTTPClientCallback Reconnect Failed") >= 1; }, 10000));
  // A new ffmpeg on the same port lets a later retry succeed.
  camera = std::make_unique<test_http::ChildProcess>(LoopingCamera(dir.Path("pic.jpg"), port));
  ASSERT_TRUE(Eventually([] { return LogCount("HTTPAVFileReaderHTTPClientCallback Reconnect Success") >= 1; },
                         15000));
  // Frames cached before the outage are drained, so the one checked below arrived after the
  // reconnect.
  while (reader.GetVideoFrame(frame).ok()) {
  }
  ASSERT_TRUE(Eventually([&] { return reader.GetVideoFrame(frame).ok(); }, 5000));
  EXPECT_TRUE(frame.payload == reference);

  // Close runs on another thread so the test can check that it finishes within 3 s.
  auto closed = std::async(std::launch::async, [&] { return reader.Close(); });
  EXPECT_EQ(closed.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  camera->Stop();
}

}  // namespace

namespace {

// A bare H.264 answer registers its stream, is received without being buffered, and Close ends it.
TEST(FfmpegCamera, ReaderTakesABareH264Answer) {
  if (!test_http::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const int port = test_http::UnusedPort();
  // testsrc generates a 320x240 pattern at 25 fps, which libx264 encodes and ffmpeg serves as a
  // raw H.264 stream labelled video/h264.
  test_http::ChildProcess camera({"ffmpeg",
                                  "-hide_banner",
                                  "-nostdin",
                                  "-loglevel",
                                  "error",
                                  "-re",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc=size=320x240:rate=25",
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  "ultrafast",
                                  "-f",
                                  "h264",
                                  "-content_type",
                                  "video/h264",
                                  "-listen",
                                  "1",
                                  "http://127.0.0.1:" + std::to_string(port) + "/h264"});
  QJ::WININETHTTPClientFactory clients;
  QJ::HTTPAVFileReader reader;
  reader.GetSettings().clientFactory = &clients;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/h264";
  reader.GetSettings().url = std::u16string(url.begin(), url.end());
  bool opened = false;
  for (auto deadline = Clock::now() + std::chrono::seconds(10); !opened && Clock::now() < deadline;) {
    opened = reader.Open(5).ok();
    if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(opened);
  ASSERT_EQ(reader.GetStreams().size(), 1u);
  EXPECT_EQ(reader.GetStreams()[0].codecId, QJ::kCodecH264);
  // Gives the reader 300 ms of incoming data, none of which may end up cached.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  QJ::CachedFrame frame;
  EXPECT_FALSE(reader.GetVideoFrame(frame).ok());
  auto closed = std::async(std::launch::async, [&] { return reader.Close(); });
  EXPECT_EQ(closed.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  camera.Stop();
}

}  // namespace
