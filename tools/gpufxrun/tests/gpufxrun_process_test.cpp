// gpufxrun as a user runs it: frames made by ffmpeg, the results checked against ffmpeg's own
// filters where they match byte for byte, and bad input met with one line and exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using dshow::runtime::testing::bin_path;
using dshow::runtime::testing::Outcome;
using dshow::runtime::testing::run_program;
using dshow::runtime::testing::scratch_folder;
namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each test gets its own scratch folder named after it, holding three 320x240 frames from ffmpeg's
// testsrc2; without a working ffmpeg the test is skipped, not failed.
class Gpufxrun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_folder("gpufxrun-" +
                          std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    frames_ = (dir_ / "in.bgr").string();
    // bgr24 rawvideo gives the layout gpufxrun's usage text describes: B, G, R bytes, rows of
    // width x 3.
    auto made = run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                             "testsrc2=size=320x240:rate=25", "-frames:v", "3", "-pix_fmt", "bgr24", "-f",
                             "rawvideo", frames_});
    if (made.exit_code != 0) GTEST_SKIP() << "ffmpeg cannot make frames: " << made.output;
  }
  // Runs the built gpufxrun with `args`, taken by value so the program's path can be put in front.
  Outcome gpufxrun(std::vector<std::string> args) {
    args.insert(args.begin(), bin_path("gpufxrun"));
    return run_program(args, 60);
  }
  fs::path dir_;
  std::string frames_;  // three 320x240 frames
};

TEST_F(Gpufxrun, InvertGivesTheBytesOfFfmpegsNegate) {
  const std::string ours = (dir_ / "inverted.bgr").string(), theirs = (dir_ / "negated.bgr").string();
  const Outcome r = gpufxrun({"--size", "320x240", "invert", frames_, ours});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The summary line reports the frame count and both sizes.
  EXPECT_TRUE(contains(r.output, "gpufxrun: 3 frames of 320x240 into 320x240")) << r.output;
  const Outcome f =
      run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                   "320x240", "-i", frames_, "-vf", "negate", "-pix_fmt", "bgr24", "-f", "rawvideo", theirs});
  ASSERT_EQ(f.exit_code, 0) << f.output;
  const std::string a = read_all(ours), b = read_all(theirs);
  // 3 frames x 320 x 240 x 3 bytes = 691200 bytes.
  EXPECT_EQ(a.size(), 3u * 320 * 240 * 3);
  // Compared with == rather than EXPECT_EQ, so a failure prints one short message instead of two
  // large byte strings.
  EXPECT_TRUE(a == b) << "the inverted frames differ from ffmpeg's negate";
}

// Through pipes, with a view that scales, a frame limit, and a chain after the view: ffprobe
// reads what comes out as frames of the size asked for.
TEST_F(Gpufxrun, AViewAndAChainRunThroughPipesAtTheOutputSize) {
  const std::string out = (dir_ / "view.bgr").string();
  // Runs through sh so that '<' and '>' turn the two "-" files into pipes; the single quotes keep
  // paths with spaces whole.
  const std::string command = "'" + bin_path("gpufxrun") +
                              "' --size 320x240 --out-size 160x96 --frames 2 equirectangular:30,10,0,90 "
                              "brightness:0.1 - - < '" +
                              frames_ + "' > '" + out + "'";
  const Outcome r = run_program({"sh", "-c", command});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // --frames 2 stops after two of the three input frames.
  EXPECT_TRUE(contains(r.output, "gpufxrun: 2 frames of 320x240 into 160x96")) << r.output;
  // 2 x 160 x 96 x 3 = 92160 bytes: frames of the output size, not the input's.
  EXPECT_EQ(fs::file_size(out), 2u * 160 * 96 * 3);
  const Outcome probe = run_program({"ffprobe", "-v", "error", "-f", "rawvideo", "-pixel_format", "bgr24",
                                     "-video_size", "160x96", "-count_frames", "-show_entries",
                                     "stream=width,height,nb_read_frames", "-of", "default=nw=1", out});
  // ffprobe must read exactly two frames of 160x96.
  EXPECT_TRUE(contains(probe.output, "width=160\nheight=96\nnb_read_frames=2")) << probe.output;
}

TEST_F(Gpufxrun, BadInputEndsInOneLineAndKeepsTheWholeFramesBeforeIt) {
  // Two and a half frames: the two whole ones are written, the half one is named.
  const std::string cut = (dir_ / "cut.bgr").string(), out = (dir_ / "out.bgr").string();
  {
    const std::string whole = read_all(frames_);
    // 320 x 240 x 3 x 5 / 2 = 288000 bytes: two whole frames of 115200 bytes and half of a third.
    std::ofstream(cut, std::ios::binary).write(whole.data(), 320 * 240 * 3 * 5 / 2);
  }
  Outcome r = gpufxrun({"--size", "320x240", "invert", cut, out});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "ends 115200 bytes into frame 2, short of a whole 320x240 frame"))
      << r.output;
  // The two whole frames, 230400 bytes, are written before the failure.
  EXPECT_EQ(fs::file_size(out), 2u * 320 * 240 * 3);

  // Each case gives the arguments, the exit status, and a part of the one output line; read and
  // write failures exit with 1, command-line errors with 2.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* line;
  } const cases[] = {
      {{"--size", "320x240", "invert", (dir_ / "missing.bgr").string(), out}, 1, "cannot read"},
      {{"--size", "320x240", "invert", frames_, (dir_ / "no" / "such" / "out.bgr").string()},
       1,
       "cannot write"},
      {{"--size", "322x240", "invert", frames_, out}, 2, "width 322 is not a multiple of 4"},
      {{"--size", "320x240", "sparkle", frames_, out}, 2, "no effect is called \"sparkle\""},
  };
  // The same `out` is reused; each case checks only the status and the message.
  for (const Case& c : cases) {
    r = gpufxrun(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    EXPECT_TRUE(contains(r.output, c.line)) << r.output;
  }
}

}  // namespace
