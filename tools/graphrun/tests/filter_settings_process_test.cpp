// Filters' settings by name on graphrun's command line (--set LABEL.NAME=VALUE): what reaches a
// filter's interface, and the one line and exit status 2 of every mistake. What the mapper does
// with its settings is shown in wave_chain_process_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using dshow::runtime::testing::bin_path;
using dshow::runtime::testing::run_program;
using dshow::runtime::testing::scratch_folder;
namespace fs = std::filesystem;

// True when `part` occurs anywhere in `text`. An empty `part` would always match, so each expected
// string below has to be non-empty to check anything.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class FilterSettings : public ::testing::Test {
 protected:
  // Registers the runtime and the three filter libraries once for the whole suite, before any test
  // runs graphrun. Every test builds filters from these libraries, and a failure names the library
  // and shows what regsvr32 printed.
  static void SetUpTestSuite() {
    for (const char* library :
         {"libplatform_dshow_runtime.so", "chanroute.ax", "paintview.ax", "deskgrab.ax"}) {
      auto reg = run_program({bin_path("regsvr32"), "/s", bin_path(library)});
      ASSERT_EQ(0, reg.exit_code) << library << ": " << reg.output;
    }
  }
};

// With --no-clock the pattern runs as fast as the renderer takes it. The renderer's count of 90
// samples shows the graph played the whole stream after the renderer took rotation=90 and
// mirror=both; a refused value would have ended the run with exit status 2 before anything was
// connected.
TEST_F(FilterSettings, TheRenderersRotationAndMirrorAreSetBeforeItPlays) {
  auto r =
      run_program({bin_path("graphrun"), "--no-clock", "--set", "view.rotation=90", "--set",
                   "view.mirror=both", "Platform Test Pattern", "Tarrowmede Direct2D Video Renderer#view"});
  EXPECT_EQ(0, r.exit_code) << r.output;
  EXPECT_TRUE(contains(r.output, "Tarrowmede Direct2D Video Renderer/In: 90 samples")) << r.output;
}

// The capture's rate is set before it plays: five frames a second against its default twenty, on
// the simulated display.
TEST_F(FilterSettings, TheScreenCapturesRateAndDisplayAreSetBeforeItPlays) {
  // env -u DISPLAY removes any X display from the environment, so the capture uses the simulated
  // backend that PLATFORM_DISPLAY_BACKEND selects; cap.display=1 picks display index 1 on that
  // backend.
  auto r = run_program({"env", "-u", "DISPLAY", "PLATFORM_DISPLAY_BACKEND=simulated", bin_path("graphrun"),
                        "--duration", "2", "--set", "cap.fps=5", "--set", "cap.display=1",
                        "Screen Capture DD#cap", "Null Renderer"});
  ASSERT_EQ(0, r.exit_code) << r.output;
  const size_t at = r.output.find("Null Renderer/In: ");
  ASSERT_NE(at, std::string::npos) << r.output;
  // 18 is the length of "Null Renderer/In: ", so stol starts at the sample count after it and
  // stops at the first character that is not a digit.
  const long samples = std::stol(r.output.substr(at + 18));
  EXPECT_GE(samples, 1) << r.output;
  // At 5 frames a second over 2 seconds, about 10 frames arrive; 11 leaves room for one more at
  // the edges. The default rate of twenty would give about 40, which fails here.
  EXPECT_LE(samples, 11) << "at most one frame every 200 ms over 2 s\n" << r.output;
}

// Each mistake stops graphrun before anything is connected, with one line saying what is there
// or what was refused.
TEST_F(FilterSettings, AMistakeIsOneLineNamingWhatThereIsAndExitStatus2) {
  // A 0.2 s stereo 16-bit WAV at 8000 Hz, made with ffmpeg, gives the File Source, Wave Parser and
  // mapper chain a real file to open. ffmpeg has to be on the path.
  const fs::path in = scratch_folder("filter-settings") / "in.wav";
  auto made = run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=8000:duration=0.2", "-ac", "2", "-c:a",
                           "pcm_s16le", in.string()});
  ASSERT_EQ(0, made.exit_code) << made.output;
  // The way graphrun names the mapper in its messages, shared by the mapper cases so each expected
  // line spells it the same way.
  const std::string mapper = "filter \"Tarrowmede Audio Channel Mapper\" (#map)";
  // Each case pairs one --set argument with text expected after "graphrun: error: ". `says` may be
  // only the start of that line, because it is checked with contains and not with equality.
  const struct {
    const char* setting;
    std::string says;
  } cases[] = {
      {"map.volume=2", mapper + " has no setting \"volume\"; its settings: channels, route, gain"},
      {"map.channels=17",
       mapper + " refused channels=17: SetOutputChannelCount(17) failed with E_FAIL (0x80004005)"},
      {"map.route=0:1,16:0", mapper + " refused route=0:1,16:0: SetChannelRoute(0, 16) failed with E_FAIL"},
      {"map.route=0-1", "bad value \"0-1\" for " + mapper + " setting route (DST:SRC[,DST:SRC]..."},
      {"map.gain=0:loud", "bad value \"0:loud\" for " + mapper + " setting gain (DST:GAIN"},
      {"map.channels=two", "bad value \"two\" for " + mapper + " setting channels"},
      {"src.channels=2",
       "filter \"File Source (Async)\" (#src) has no setting \"channels\"; it has no settings graphrun can "
       "set"},
      {"view.rotation=45",
       "bad value \"45\" for filter \"Tarrowmede Direct2D Video Renderer\" (#view) setting rotation"},
      {"view.mirror=sideways",
       "bad value \"sideways\" for filter \"Tarrowmede Direct2D Video Renderer\" (#view) setting mirror"},
      {"cap.fps=0.2",
       "filter \"Screen Capture DD\" (#cap) refused fps=0.2: SetFrameRate(0.2) failed with E_INVALIDARG "
       "(0x80070057)"},
      {"cap.fps=fast",
       "bad value \"fast\" for filter \"Screen Capture DD\" (#cap) setting fps (F: frames a second"},
      {"cap.display=-1",
       "filter \"Screen Capture DD\" (#cap) refused display=-1: SetDisplayIndex(-1) failed with "
       "E_INVALIDARG"},
      {"nobody.channels=2", "no filter is labelled #nobody for \"--set nobody.channels=2\"; labels so far:"},
  };
  // Every case runs the same three chains, so the labels #src, #map, #view and #cap always exist
  // and only the setting changes from case to case. The trace names the setting in any failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    auto r = run_program({bin_path("graphrun"), "--no-clock", "--set", c.setting,
                          "File Source (Async)=" + in.string() + "#src", "Wave Parser",
                          "Tarrowmede Audio Channel Mapper#map", "Null Renderer", "+",
                          "Platform Test Pattern", "Tarrowmede Direct2D Video Renderer#view", "+",
                          "Screen Capture DD#cap", "Null Renderer"});
    // Exit status 2, no "connected" text and exactly one newline in the output together show that
    // graphrun stopped at the setting before it connected anything.
    EXPECT_EQ(2, r.exit_code) << r.output;
    EXPECT_TRUE(contains(r.output, "graphrun: error: " + c.says)) << r.output;
    EXPECT_FALSE(contains(r.output, "connected")) << r.output;
    EXPECT_EQ(1, std::count(r.output.begin(), r.output.end(), '\n')) << r.output;
  }
}

}  // namespace
