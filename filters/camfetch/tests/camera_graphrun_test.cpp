// The camera source as a user runs it: graphrun, the registered filter library and a real camera
// in another process. ffmpeg as a camera in a shell loop (one client per ffmpeg run, so the
// connection that plays comes while the camera restarts after the one that probed), and a camera
// that wants Digest authentication reached with the credentials written in the URL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera_process.h"
#include "pictures.h"
#include "test_http_server.h"
#include "test_support.h"

namespace {

using dshow::runtime::testing::bin_path;
using dshow::runtime::testing::Outcome;
using dshow::runtime::testing::run_program;
using dshow::runtime::testing::scratch_folder;
namespace fs = std::filesystem;

constexpr std::uintmax_t kFrameBytes640x480 = 640u * 480u * 3u;

class CameraGraphrun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* library : {"libplatform_dshow_runtime.so", "camfetch.ax"}) {
      const Outcome reg = run_program({bin_path("regsvr32"), "/s", bin_path(library)});
      ASSERT_EQ(reg.exit_code, 0) << library << ": " << reg.output;
    }
  }
};

std::uintmax_t SizeOf(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// The loop users write to make ffmpeg a camera, and the graphrun command that records it.
TEST_F(CameraGraphrun, FfmpegLoopCameraDeliversFrames) {
  if (!camfetch_test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  const int port = test_http::UnusedPort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/cam.mjpg";
  camfetch_test::CameraProcess camera(
      "-re -f lavfi -i testsrc=size=640x480:rate=10 -c:v mjpeg -f mpjpeg "
      "-content_type 'multipart/x-mixed-replace;boundary=ffmpeg' -listen 1 " +
      url);
  ASSERT_TRUE(camfetch_test::WaitListening(port, true, 10000));
  const fs::path out = scratch_folder("readme-camera") / "cam.rgb";
  const Outcome run =
      run_program({bin_path("graphrun"), "--duration", "5", "Tarrowmede IP HTTP Source=" + url,
                   "Platform Sample Writer=" + out.string()},
                  60);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // Ten pictures a second for five seconds, less the camera's restart between probe and play.
  EXPECT_EQ(SizeOf(out) % kFrameBytes640x480, 0u);
  EXPECT_GE(SizeOf(out) / kFrameBytes640x480, 10u) << run.output;
  camera.Stop();
}

// A 64 x 48 JPEG, the picture the Python camera serves.
bool WritePicture(const fs::path& path) {
  const std::string jpeg = qj_test::MakeJpeg(64, 48);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite(jpeg.data(), 1, jpeg.size(), f);
  return std::fclose(f) == 0;
}

// A Python camera wanting Digest; `port` once it listens.
class DigestCamera {
 public:
  DigestCamera(const std::string& jpeg, const std::string& user, const std::string& password) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execlp("python3", "python3", CAMFETCH_TEST_DIR "/digest_camera.py", jpeg.c_str(), user.c_str(),
             password.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char line[64] = {};
    if (lines && std::fgets(line, sizeof line, lines)) port_ = std::atoi(line);
    if (lines) std::fclose(lines);
  }
  ~DigestCamera() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST_F(CameraGraphrun, DigestCameraStreamsWithCredentialsFromTheUrl) {
  if (!qj_test::HaveJpegTools() || std::system("command -v python3 >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "cjpeg or python3 missing";
  const fs::path dir = scratch_folder("digest-camera");
  ASSERT_TRUE(WritePicture(dir / "pic.jpg"));
  DigestCamera camera((dir / "pic.jpg").string(), "viewer", "s3cret");
  ASSERT_GT(camera.port(), 0);
  const std::string where = "127.0.0.1:" + std::to_string(camera.port()) + "/video.cgi";
  const fs::path out = dir / "cam.rgb";
  const Outcome run = run_program(
      {bin_path("graphrun"), "--duration", "3", "Tarrowmede IP HTTP Source=http://viewer:s3cret@" + where,
       "Platform Sample Writer=" + out.string()},
      60);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_GE(SizeOf(out) / (64u * 48u * 3u), 5u) << run.output;

  // Without the right credentials the camera stays closed, and graphrun says so.
  const Outcome refused = run_program(
      {bin_path("graphrun"), "--duration", "1", "Tarrowmede IP HTTP Source=http://viewer:wrong@" + where,
       "Platform Sample Writer=" + (dir / "none.rgb").string()},
      60);
  EXPECT_NE(refused.exit_code, 0) << refused.output;
  EXPECT_EQ(SizeOf(dir / "none.rgb"), 0u);
}

// Credentials with reserved characters are written percent-encoded in the URL, as curl and
// ffmpeg take them.
TEST_F(CameraGraphrun, PercentEncodedCredentialsInTheUrlStream) {
  if (!qj_test::HaveJpegTools() || std::system("command -v python3 >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "cjpeg or python3 missing";
  const fs::path dir = scratch_folder("encoded-credentials");
  ASSERT_TRUE(WritePicture(dir / "pic.jpg"));
  DigestCamera camera((dir / "pic.jpg").string(), "admin", "p@ss:w/rd");
  ASSERT_GT(camera.port(), 0);
  const fs::path out = dir / "cam.rgb";
  const Outcome run = run_program({bin_path("graphrun"), "--duration", "3",
                                   "Tarrowmede IP HTTP Source=http://admin:p%40ss%3Aw%2Frd@127.0.0.1:" +
                                       std::to_string(camera.port()) + "/video.cgi",
                                   "Platform Sample Writer=" + out.string()},
                                  60);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_GE(SizeOf(out) / (64u * 48u * 3u), 5u) << run.output;
}

const char kHead[] = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myb\r\n\r\n";

std::string JpegPart(const std::string& body) {
  return std::string("--myb\r\nContent-Type: image/jpeg\r\nContent-Length: ") + std::to_string(body.size()) +
         "\r\n\r\n" + body + "\r\n";
}

// A camera whose first connection (the probe) streams pictures and whose later ones do
// `later`.
test_http::Server::Handler GoodThen(const std::string& jpeg, std::function<void(test_http::Peer&)> later) {
  auto connections = std::make_shared<std::atomic<int>>(0);
  return [=](const test_http::Request&, test_http::Peer& peer) {
    if ((*connections)++ > 0) return later(peer);
    if (!peer.Send(kHead)) return;
    while (peer.Send(JpegPart(jpeg)) && !peer.Pause(20)) {
    }
  };
}

// graphrun with the camera's log on stderr.
Outcome Graphrun(const std::string& url, const std::string& seconds, const fs::path& out, int limit = 60) {
  return run_program({"env", "PLATFORM_DEBUG_OUTPUT=1", bin_path("graphrun"), "--quiet", "--duration", seconds,
                      "Tarrowmede IP HTTP Source=" + url, "Platform Sample Writer=" + out.string()},
                     limit);
}

// The camera goes silent once the graph runs: the run still ends when asked, not when the camera
// lets it.
TEST_F(CameraGraphrun, ASilentCameraDoesNotHoldTheRun) {
  if (!qj_test::HaveJpegTools()) GTEST_SKIP() << "cjpeg missing";
  test_http::Server camera(GoodThen(qj_test::MakeJpeg(32, 24), [](test_http::Peer& p) {
    if (p.Send(kHead)) p.Pause(30000);
  }));
  const auto began = std::chrono::steady_clock::now();
  const Outcome run = Graphrun(camera.url("/cam"), "4", scratch_folder("silent-camera") / "cam.rgb");
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_LT(took, std::chrono::seconds(7)) << run.output;
  camera.Stop();
}

// A camera that answers and closes at once, over and over: a few connections a second at most.
TEST_F(CameraGraphrun, ReconnectsToAClosingCameraArePaced) {
  if (!qj_test::HaveJpegTools()) GTEST_SKIP() << "cjpeg missing";
  test_http::Server camera(GoodThen(qj_test::MakeJpeg(32, 24), [](test_http::Peer& p) { p.Send(kHead); }));
  const Outcome run = Graphrun(camera.url("/cam"), "5", scratch_folder("closing-camera") / "cam.rgb");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // The probe, then attempts about 0, 1, 3 s into the run (and 7 s, were it that long).
  EXPECT_GE(camera.requests(), 3) << run.output;
  EXPECT_LE(camera.requests(), 6) << run.output;
  camera.Stop();
}

// A camera that sends only parts that are no picture gets no pin: the source cannot be loaded,
// and says why.
TEST_F(CameraGraphrun, ACameraWithoutPicturesFailsWithTheCause) {
  test_http::Server camera([](const test_http::Request&, test_http::Peer& peer) {
    if (!peer.Send(kHead)) return;
    while (peer.Send(JpegPart("<html><body>login</body></html>")) && !peer.Pause(50)) {
    }
  });
  const fs::path out = scratch_folder("html-camera") / "cam.rgb";
  const Outcome run = Graphrun(camera.url("/cam"), "3", out);
  EXPECT_NE(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("no frame after 10 seconds: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("none was a picture"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("VFW_E_INVALID_FILE_FORMAT"), std::string::npos) << run.output;
  EXPECT_EQ(SizeOf(out), 0u);
  camera.Stop();
}

// The same once running: a connection that brings no picture ends the run with an error and the
// cause, rather than running on with nothing.
TEST_F(CameraGraphrun, AStreamWithoutPicturesAtRunStopsWithTheCause) {
  if (!qj_test::HaveJpegTools()) GTEST_SKIP() << "cjpeg missing";
  test_http::Server camera(GoodThen(qj_test::MakeJpeg(32, 24), [](test_http::Peer& p) {
    if (!p.Send(kHead)) return;
    while (p.Send(JpegPart("<html><body>login</body></html>")) && !p.Pause(50)) {
    }
  }));
  const auto began = std::chrono::steady_clock::now();
  const Outcome run = Graphrun(camera.url("/cam"), "30", scratch_folder("html-at-run") / "cam.rgb");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20)) << run.output;
  EXPECT_NE(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("VFW_E_TIMEOUT"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("no frame after 10 seconds: "), std::string::npos) << run.output;
  camera.Stop();
}

// What failed is said: a camera that is not there is not one that has no such page.
TEST_F(CameraGraphrun, RefusedAndNotFoundAreToldApart) {
  test_http::Server missing([](const test_http::Request&, test_http::Peer& peer) {
    peer.Send(test_http::Answer("404 Not Found", "Content-Type: text/plain\r\n", "no such camera"));
  });
  const fs::path dir = scratch_folder("camera-causes");
  const Outcome refused =
      Graphrun("http://127.0.0.1:" + std::to_string(test_http::UnusedPort()) + "/cam", "1", dir / "a.rgb");
  const Outcome not_found = Graphrun(missing.url("/cam"), "1", dir / "b.rgb");
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(not_found.exit_code, 0);
  EXPECT_NE(refused.output.find("HttpQueryInfo Failed: cannot connect"), std::string::npos) << refused.output;
  EXPECT_NE(not_found.output.find("return status code was not 200: 404 Not Found"), std::string::npos)
      << not_found.output;
  missing.Stop();
}

}  // namespace
