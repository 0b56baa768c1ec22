// Sinks whose input pins keep no counts of their own, run through the real graph tool: the
// tool counts what their pins take in. The Direct2D renderer draws into memory (no display is
// given to it); the RTSP sink sends multicast inside a network namespace of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using dshow::runtime::testing::bin_path;
using dshow::runtime::testing::Outcome;
using dshow::runtime::testing::run_program;
using dshow::runtime::testing::scratch_folder;
namespace fs = std::filesystem;

class SinkCounts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* library :
         {"libplatform_dshow_runtime.so", "paintview.ax", "castpoint.ax", "castpoint_clip_source.ax"}) {
      auto reg = run_program({bin_path("regsvr32"), "/s", bin_path(library)});
      ASSERT_EQ(0, reg.exit_code) << library << ": " << reg.output;
    }
  }
};

// The summary line of `pin`: its samples and bytes, both above zero.
void expect_counted(const std::string& output, const std::string& pin) {
  const std::regex line("\n  " + pin + ": ([0-9]+) samples, ([0-9]+) bytes");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(output, m, line)) << output;
  EXPECT_GT(std::stoll(m[1]), 0) << output;
  EXPECT_GT(std::stoll(m[2]), 0) << output;
}

TEST_F(SinkCounts, TheDirect2DRendererIsCountedAtItsInputPin) {
  auto r = run_program({"env", "-u", "DISPLAY", bin_path("graphrun"), "--duration", "1", "--progress", "0.3",
                        "Platform Test Pattern", "Tarrowmede Direct2D Video Renderer"});
  ASSERT_EQ(0, r.exit_code) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("] running  Tarrowmede Direct2D Video Renderer/In: "))
      << r.output;
  expect_counted(r.output, "Tarrowmede Direct2D Video Renderer/In");
}

TEST_F(SinkCounts, TheRtspSinkIsCountedAtItsInputPin) {
  const fs::path clip = scratch_folder("sink-counts-rtsp") / "clip.h264";
  auto made = run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                           "testsrc2=size=160x120:rate=25", "-t", "2", "-pix_fmt", "yuv420p", "-c:v",
                           "libx264", "-x264-params", "bframes=0:keyint=25", "-f", "h264", clip.string()});
  ASSERT_EQ(0, made.exit_code) << made.output;
  const std::string graph = "'" + bin_path("graphrun") +
                            "' --direct --duration 1 'Castpoint Clip Source=" + clip.string() +
                            "' 'Tarrowmede RTSP Sink Filter=rtsp://239.255.42.42:8554/live'";
  auto r = run_program({"unshare", "--net", "sh", "-c",
                        "ip link set lo up && ip route add 224.0.0.0/4 dev lo && exec " + graph});
  ASSERT_EQ(0, r.exit_code) << r.output;
  expect_counted(r.output, "Tarrowmede RTSP Sink Filter/Input 1");
}

}  // namespace
