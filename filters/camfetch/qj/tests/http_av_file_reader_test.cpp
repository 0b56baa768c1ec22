/*
 * Drives the HTTP reader against a local test server whose handler plays a camera. The cameras
 * cover multipart streams of JPEG and u-law parts, still pictures behind Basic authentication,
 * HTML pages, endless bodies, bare H.264, and cameras that stall or hang up. The fixture clears
 * the shared log, routes the reader's log to CollectLog and closes the reader after each test.
 * Tests then assert on registered streams, cached frames, request counts at the server, log lines
 * and timing. Reconnect and refresh pacing is judged by counting requests within fixed windows.
 */
#include "qj/http_av_file_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pictures.h"
#include "qj/log.h"
#include "qj/wininet_http_client.h"
#include "test_http_server.h"

namespace {

using QJ::CachedFrame;
using QJ::OperationResult;
using test_http::Answer;
using test_http::Peer;
using test_http::Request;
using test_http::Server;
using Clock = std::chrono::steady_clock;

// Guards g_log, which CollectLog fills, LogCount reads and SetUp clears.
std::mutex g_log_mutex;
std::vector<std::string> g_log;

// Strips the 17-character time stamp that Log puts before each message, narrowing every UTF-16
// unit to a char.
void CollectLog(const WCHAR* line) {
  std::u16string wide(line);
  std::lock_guard lock(g_log_mutex);
  g_log.emplace_back(wide.begin() + std::min<size_t>(17, wide.size()), wide.end());
}

int LogCount(const std::string& text) {
  std::lock_guard lock(g_log_mutex);
  return static_cast<int>(std::count(g_log.begin(), g_log.end(), text));
}

// Widens byte by byte, so it is right only for ASCII.
std::u16string Wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

// Polls `condition` every 10 ms for at most `ms`.
template <typename F>
bool Eventually(F condition, int ms) {
  // The check after the loop lets a condition met during the final sleep still pass.
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Each part states a Content-Length equal to its payload size and ends with the CRLF that comes
// before the next "--camb" delimiter.
std::string Part(const std::string& type, const std::string& payload) {
  return "--camb\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(payload.size()) +
         "\r\n\r\n" + payload + "\r\n";
}

class Reader : public testing::Test {
 protected:
  void SetUp() override {
    {
      // g_log is global, so lines left by an earlier test are cleared first.
      std::lock_guard lock(g_log_mutex);
      g_log.clear();
    }
    log_.GetSettings().callback = &CollectLog;
    reader_.GetSettings().clientFactory = &clients_;
    reader_.GetSettings().log = &log_;
    // jpeg_ stays empty without cjpeg/djpeg, and tests that need pictures skip on that.
    if (qj_test::HaveJpegTools()) jpeg_ = qj_test::MakeJpeg(96, 64);
  }
  // Closing here ends any connection or retry that a test left running.
  void TearDown() override { reader_.Close(); }

  // A multipart camera: a picture and a u-law part every 20 ms, `parts` times, then the body ends
  // (0: until the server stops).
  Server::Handler Camera(int parts = 0) {
    // 160 bytes of u-law at 8000 samples per second is 20 ms of sound, matching the 20 ms pause
    // between pairs. The handler stops as soon as a Send fails or Pause returns true.
    return [this, parts](const Request&, Peer& peer) {
      if (!peer.Send("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=camb\r\n\r\n"))
        return;
      for (int i = 0; parts == 0 || i < parts; ++i) {
        if (!peer.Send(Part("image/jpeg", jpeg_) +
                       Part("audio/PCMU", std::string(160, static_cast<char>(0xFF))))) {
          return;
        }
        if (peer.Pause(20)) return;
      }
    };
  }

  void Use(const Server& server, const std::string& path = "/video.cgi") {
    reader_.GetSettings().url = Wide(server.url(path));
  }

  qj_test::GdiplusSession gdiplus_;
  QJ::Log log_;
  QJ::WININETHTTPClientFactory clients_;
  QJ::HTTPAVFileReader reader_;
  std::string jpeg_;
};

TEST_F(Reader, OpensAMultipartCameraOnceEnoughFramesAreCached) {
  if (jpeg_.empty()) GTEST_SKIP() << "cjpeg/djpeg are not installed";
  Server camera(Camera());
  Use(camera);
  // The streams are checked right after Open returns, so both kinds must already be registered by
  // then.
  ASSERT_TRUE(reader_.Open(5).ok());
  const auto streams = reader_.GetStreams();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].kind, QJ::StreamInfo::kVideo);
  EXPECT_EQ(streams[0].codecId, QJ::kCodecRgb24);
  EXPECT_EQ(streams[1].codecId, QJ::kCodecG711Ulaw);
  EXPECT_EQ(streams[1].sampleRate, 8000);
  EXPECT_EQ(reader_.GetSettings().pictureWidth, 96);
  EXPECT_EQ(reader_.GetSettings().pictureHeight, 64);

  reader_.MarkStart();  // after the frames: their times come out as 0
  CachedFrame frame;
  ASSERT_TRUE(reader_.GetVideoFrame(frame).ok());
  int w = 0, h = 0;
  EXPECT_TRUE(frame.payload == qj_test::ReferenceRows(jpeg_, &w, &h));
  EXPECT_EQ(frame.timestamp, 0);
  ASSERT_TRUE(reader_.GetAudioFrame(frame).ok());
  EXPECT_EQ(frame.kind, CachedFrame::kAudio);
  EXPECT_EQ(frame.payload.size(), 160u);

  // Later frames are stamped after the mark.
  ASSERT_TRUE(Eventually(
      [&] {
        CachedFrame f;
        while (reader_.GetVideoFrame(f).ok()) {
          if (f.timestamp > 0) return true;
        }
        return false;
      },
      3000));

  reader_.Close();
  const OperationResult empty = reader_.GetVideoFrame(frame);
  EXPECT_EQ(empty.message, "cache is empty");
  EXPECT_EQ(reader_.GetStreams().size(), 2u);  // the list outlives the connection
  // Nothing ended the stream, so no reconnect was logged.
  EXPECT_EQ(LogCount("HTTPAVFileReaderHTTPClientCallback Reconnect Success"), 0);
}

TEST_F(Reader, RefusesAnHtmlAnswer) {
  Server page(
      [](const Request&, Peer& peer) { peer.Send(Answer("200 OK", "Content-Type: text/html\r\n", "<p>")); });
  Use(page);
  const OperationResult result = reader_.Open(5);
  EXPECT_EQ(result.status, OperationResult::kFailure);
  EXPECT_EQ(result.message, "return data was text/html not a static image type");
  EXPECT_TRUE(reader_.GetStreams().empty());
}

TEST_F(Reader, ReportsAProbeFailureAndIgnoresNonHttpUrls) {
  // UnusedPort gives a port nothing listens on, so the connection is refused and the probe reports
  // it.
  reader_.GetSettings().url = u"http://127.0.0.1:" + Wide(std::to_string(test_http::UnusedPort())) + u"/";
  EXPECT_EQ(reader_.Open(1).message, "HttpQueryInfo Failed: cannot connect (refused or unreachable) (error 12029)");
  // A non-HTTP scheme opens without any request and registers no streams.
  reader_.GetSettings().url = u"rtsp://camera/";
  EXPECT_TRUE(reader_.Open(5).ok());
  EXPECT_TRUE(reader_.GetStreams().empty());
}

TEST_F(Reader, FetchesStillPicturesWithCredentialsOnlyWhenAsked) {
  if (jpeg_.empty()) GTEST_SKIP() << "cjpeg/djpeg are not installed";
  Server camera([this](const Request& r, Peer& peer) {
    // Only this Authorization value is accepted, and anything else gets a Basic challenge, so the
    // user name and password set below must produce exactly this header.
    if (r.Header("Authorization") != "Basic YWRtaW46MTIzNA==") {
      peer.Send(Answer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"cam\"\r\n", ""));
    } else {
      peer.Send(Answer("200 OK", "Content-Type: image/jpeg\r\n", jpeg_));
    }
  });
  Use(camera, "/snapshot.jpg");
  reader_.GetSettings().userName = u"admin";
  reader_.GetSettings().password = u"1234";
  ASSERT_TRUE(reader_.Open(5).ok());
  ASSERT_EQ(reader_.GetStreams().size(), 1u);
  EXPECT_EQ(reader_.GetStreams()[0].codecId, QJ::kCodecRgb24);
  CachedFrame frame;
  ASSERT_TRUE(reader_.GetVideoFrame(frame).ok());
  // 96*3 = 288 is already a multiple of four, so rows need no padding: 288 * 64 = 18432 bytes.
  EXPECT_EQ(frame.payload.size(), 96u * 3 * 64);
  EXPECT_FALSE(reader_.GetVideoFrame(frame).ok());  // no refresh asked: one picture only
  // Requests so far, the base for counting the refresh fetches below.
  const int before = camera.requests();

  // With a refresh set, the three GetVideoFrame calls below make three fetches, six requests in
  // all.
  reader_.GetSettings().snapshotRefresh = 1;
  EXPECT_FALSE(reader_.GetVideoFrame(frame).ok());  // empty, but it fetches the next one
  ASSERT_TRUE(reader_.GetVideoFrame(frame).ok());
  ASSERT_TRUE(reader_.GetVideoFrame(frame).ok());
  EXPECT_EQ(camera.requests(), before + 2 * 3);  // each fetch: a challenge, then the authorised GET
}

// A still-picture camera that stops answering with pictures is asked again a second later,
// then later still, not at each poll of the pin.
TEST_F(Reader, PacesSnapshotRefreshesThatFail) {
  if (jpeg_.empty()) GTEST_SKIP() << "cjpeg/djpeg are not installed";
  // Only the first request gets a picture, and every later one gets a 503.
  std::atomic<int> served{0};
  Server camera([&](const Request&, Peer& peer) {
    if (served++ == 0) {
      peer.Send(Answer("200 OK", "Content-Type: image/jpeg\r\n", jpeg_));
    } else {
      peer.Send(Answer("503 Service Unavailable", "", ""));
    }
  });
  Use(camera, "/snapshot.jpg");
  reader_.GetSettings().snapshotRefresh = 1;
  ASSERT_TRUE(reader_.Open(1).ok());
  CachedFrame frame;
  // The pin polls every 10 ms: half a second of it.
  for (int i = 0; i < 50; ++i) {
    reader_.GetVideoFrame(frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Half a second of polling allows the opening fetch plus at most two retries.
  EXPECT_LE(camera.requests(), 3);
  EXPECT_GE(LogCount("HttpQueryInfo Failed: status 503 Service Unavailable"), 1);
}

TEST_F(Reader, NeverRefreshesAStream) {
  if (jpeg_.empty()) GTEST_SKIP() << "cjpeg/djpeg are not installed";
  Server camera(Camera());
  Use(camera);
  // A refresh is set but must not apply to a multipart stream, so only one request is made.
  reader_.GetSettings().snapshotRefresh = 1;
  ASSERT_TRUE(reader_.Open(2).ok());
  CachedFrame frame;
  for (int i = 0; i < 5; ++i) reader_.GetVideoFrame(frame);
  EXPECT_EQ(camera.requests(), 1);
}

TEST_F(Reader, BoundsAStillPictureAnswerThatNeverEnds) {
  // Keeps sending 64 KiB blocks until the reader drops the connection.
  Server endless([](const Request&, Peer& peer) {
    peer.Send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
    const std::string block(65536, 'e');
    while (peer.Send(block)) {
    }
  });
  Use(endless);
  // Open runs on another thread so the test can bound its duration at 20 s.
  auto opened = std::async(std::launch::async, [&] { return reader_.Open(1); });
  ASSERT_EQ(opened.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(opened.get().message, "body too large");
}

TEST_F(Reader, RegistersABareH264StreamWithoutBufferingIt) {
  Server camera([](const Request&, Peer& peer) {
    peer.Send("HTTP/1.1 200 OK\r\nContent-Type: video/h264\r\n\r\n");
    // Ten 1 MiB blocks of zeros, after which the handler idles until the server stops.
    const std::string block(1 << 20, '\0');
    for (int i = 0; i < 10 && peer.Send(block); ++i) {
    }
    while (!peer.Pause(20)) {
    }
  });
  Use(camera);
  ASSERT_TRUE(reader_.Open(5).ok());  // no wait for frames that never come
  ASSERT_EQ(reader_.GetStreams().size(), 1u);
  EXPECT_EQ(reader_.GetStreams()[0].codecId, QJ::kCodecH264);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  CachedFrame frame;
  EXPECT_FALSE(reader_.GetVideoFrame(frame).ok());
  auto closed = std::async(std::launch::async, [&] { return reader_.Close(); });
  EXPECT_EQ(closed.wait_for(std::chrono::seconds(3)), std::future_status::ready);
}

TEST_F(Reader, ReconnectsWhenTheStreamEndsAndCloseStopsRetrying) {
  if (jpeg_.empty()) GTEST_SKIP() << "cjpeg/djpeg are not installed";
  // Camera(3) ends the body after three picture and audio pairs, which makes the reader reconnect.
  auto camera = std::make_unique<Server>(Camera(3));
  Use(*camera);
  ASSERT_TRUE(reader_.Open(1).ok());
  ASSERT_TRUE(Eventually([&] { return camera->requests() >= 2; }, 5000));
  ASSERT_TRUE(
      Eventually([] { return LogCount("HTTPAVFileReaderHTTPClientCallback Reconnect Success") >= 1; }, 5000));
  EXPECT_GE(LogCount("HTTPAVFileReaderHTTPClientCallback OnRecvFinish"), 1);

  camera.reset();  // the camera goes away: attempts fail about once a second
  ASSERT_TRUE(
      Eventually([] { return LogCount("HTTPAVFileReaderHTTPClientCallback Reconnect Failed") >= 2; }, 5000));
  const auto started = Clock::now();
  auto closed = std::async(std::launch::async, [&] { return reader_.Close(); });
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  // Close must cut the wait between retries short, finishing in under 2 s.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
  const int failures = LogCount("HTTPAVFileReaderHTTPClientCallback Reconnect Failed");
  // 1.2 s is longer than the gap between retries, so any retry after Close would show up as
  // another failure line.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(LogCount("HTTPAVFileReaderHTTPClientCallback Reconnect Failed"),
            failures);  // no retry after Close
}

// A camera that accepts, answers its head and closes at once: attempts are paced (one second,
// doubling while no frame comes), and the end of the stream that comes before the reconnecting
// thread runs is still answered with another connection.
TEST_F(Reader, PacesReconnectsToACameraThatClosesAtOnce) {
  Server closing([](const Request&, Peer& peer) {
    peer.Send("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=camb\r\n\r\n");
  });
  Use(closing);
  // Open(0) returns even though no frame will ever come.
  ASSERT_TRUE(reader_.Open(0).ok());
  // Attempts at 0, 1, 3 and 7 s.
  EXPECT_TRUE(Eventually([&] { return closing.requests() >= 3; }, 6000)) << closing.requests();
  // Three attempts must be in by 6 s, and no more than four.
  EXPECT_LE(closing.requests(), 4);
  reader_.Close();
  const int requests = closing.requests();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(closing.requests(), requests);

  // The same opened in the background, as Run does.
  ASSERT_TRUE(reader_.OpenInBackground(2).ok());
  // Pacing starts over for this open: three more attempts fit within 6 s.
  EXPECT_TRUE(Eventually([&] { return closing.requests() >= requests + 3; }, 6000));
  EXPECT_LE(closing.requests(), requests + 4);
}

// Opened in the background, a connection that brings no frame within ten seconds (parts that are
// no picture) fails the stream, saying why; frames are held back until the pre-buffer is there.
TEST_F(Reader, FailsARunningStreamWithoutFrames) {
  if (jpeg_.empty()) GTEST_SKIP() << "cjpeg/djpeg are not installed";
  Server pages([](const Request&, Peer& peer) {
    if (!peer.Send("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=camb\r\n\r\n")) return;
    // Every part claims image/jpeg but carries HTML, so no frame ever decodes.
    while (peer.Send(Part("image/jpeg", "<html><body>login</body></html>"))) {
      if (peer.Pause(50)) return;
    }
  });
  Use(pages);
  const auto began = Clock::now();
  ASSERT_TRUE(reader_.OpenInBackground(2).ok());
  // OpenInBackground returns at once instead of waiting for frames.
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(1));
  EXPECT_TRUE(reader_.StreamFailure().ok());
  // The 10 s allowed without frames, plus margin, fits within 13 s.
  ASSERT_TRUE(Eventually([&] { return !reader_.StreamFailure().ok(); }, 13000));
  // rfind at position 0 checks that the message starts with the prefix, and the reason follows it.
  EXPECT_EQ(reader_.StreamFailure().message.rfind("no frame after 10 seconds: ", 0), 0u)
      << reader_.StreamFailure().message;
  EXPECT_TRUE(reader_.GetStreams().empty());  // parts that only claim to be pictures
  reader_.Close();
  // Close clears the stored failure.
  EXPECT_TRUE(reader_.StreamFailure().ok());

  Server camera(Camera());
  Use(camera);
  ASSERT_TRUE(reader_.OpenInBackground(6).ok());
  CachedFrame frame;
  // Asked before the pre-buffer is filled, the reader names the reason instead of giving a frame.
  EXPECT_EQ(reader_.GetVideoFrame(frame).message, "pre-buffering");
  EXPECT_TRUE(Eventually([&] { return reader_.GetVideoFrame(frame).ok(); }, 5000));
  EXPECT_TRUE(reader_.StreamFailure().ok());
}

TEST_F(Reader, ClosesPromptlyOnAStalledCamera) {
  Server stalled([](const Request&, Peer& peer) {
    // The head and the first delimiter arrive, then nothing more, and Close must not wait on that
    // blocked read for more than 2 s.
    peer.Send("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=camb\r\n\r\n--camb\r\n");
    while (!peer.Pause(20)) {
    }
  });
  Use(stalled);
  ASSERT_TRUE(reader_.Open(0).ok());
  auto closed = std::async(std::launch::async, [&] { return reader_.Close(); });
  EXPECT_EQ(closed.wait_for(std::chrono::seconds(2)), std::future_status::ready);
}

TEST_F(Reader, ReopeningReplacesTheConnection) {
  if (jpeg_.empty()) GTEST_SKIP() << "cjpeg/djpeg are not installed";
  Server camera(Camera());
  Use(camera);
  ASSERT_TRUE(reader_.Open(1).ok());
  ASSERT_TRUE(reader_.Open(1).ok());  // without a Close in between
  // Each Open makes a request of its own.
  EXPECT_EQ(camera.requests(), 2);
  EXPECT_EQ(reader_.GetStreams().size(), 2u);  // known streams are not added twice
}

TEST_F(Reader, FactoryMakesAndDestroysReaders) {
  QJ::HTTPAVFileReaderFactory factory;
  // Destroy also sets the caller's pointer to null, as checked below.
  QJ::InterfaceAVFileReader* reader = factory.Create();
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(reader->IsEndOfStream());
  double start = 1.5, end = 2.5;
  // GetDuration leaves both values as it was given them.
  reader->GetDuration(start, end);
  EXPECT_EQ(start, 1.5);
  EXPECT_EQ(end, 2.5);
  factory.Destroy(reader);
  EXPECT_EQ(reader, nullptr);
}

}  // namespace
