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
#include <filesystem>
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
  const std::string jpeg = qj_test::MakeJpeg(64, 48);
  {
    std::FILE* f = std::fopen((dir / "pic.jpg").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(jpeg.data(), 1, jpeg.size(), f);
    std::fclose(f);
  }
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

}  // namespace
