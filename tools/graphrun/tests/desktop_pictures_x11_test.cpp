// The sample writer behind a live source, as the default graph of scripts/run uses it: a noisy
// 1080p desktop (an Xvfb of the test's own) through graphrun. Drawing PNG pictures of such frames
// is slow; it must cost pictures, never samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/xvfb_server.h"
#include "test_support.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using dshow::runtime::testing::bin_path;
using dshow::runtime::testing::Outcome;
using dshow::runtime::testing::run_program;
using test_support::XvfbServer;
namespace fs = std::filesystem;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The samples graphrun's summary gives for a pin, -1 when it does not say.
long long SamplesOf(const std::string& output, const std::string& pin) {
  std::smatch m;
  if (!std::regex_search(output, m, std::regex("\n  " + pin + ": ([0-9]+) samples"))) return -1;
  return std::stoll(m[1]);
}

class DesktopIntoTheWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.error().empty()) GTEST_SKIP() << server_.error();
    const Outcome reg = run_program({bin_path("regsvr32"), "/s", bin_path("deskgrab.ax")});
    ASSERT_EQ(reg.exit_code, 0) << reg.output;
    display_ = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(display_, nullptr);
    PaintNoise();
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  // Every pixel of the desktop a random colour: the worst case for PNG's compression.
  void PaintNoise() {
    const int screen = DefaultScreen(display_);
    const Window root = RootWindow(display_, screen);
    std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (uint32_t& p : pixels) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      p = static_cast<uint32_t>(state >> 40) & 0xFFFFFF;
    }
    XImage* image =
        XCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap, 0,
                     reinterpret_cast<char*>(pixels.data()), kWidth, kHeight, 32, kWidth * 4);
    ASSERT_NE(image, nullptr);
    const Pixmap pixmap = XCreatePixmap(display_, root, kWidth, kHeight, DefaultDepth(display_, screen));
    XPutImage(display_, pixmap, DefaultGC(display_, screen), image, 0, 0, 0, 0, kWidth, kHeight);
    image->data = nullptr;  // ours
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(display_, root, pixmap);
    XClearWindow(display_, root);
    XSync(display_, False);
  }

  XvfbServer server_{kWidth, kHeight};
  Display* display_ = nullptr;
};

TEST_F(DesktopIntoTheWriter, PicturesNeverHoldBackTheSamplesAndTheSkippedOnesAreCounted) {
  // What the source gives when nothing downstream takes time.
  const Outcome plain = run_program(
      {bin_path("graphrun"), "--quiet", "--duration", "2", "Screen Capture DD", "Null Renderer"}, 60);
  ASSERT_EQ(plain.exit_code, 0) << plain.output;
  const long long baseline = SamplesOf(plain.output, "Null Renderer/In");
  ASSERT_GT(baseline, 10) << plain.output;

  // In memory: the test is about the pictures, not about how fast this machine's disk takes
  // 6 MB frames (a disk behind on its writes would hold back any writer).
  char pattern[] = "/dev/shm/desktop-pictures.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  struct RemovedAtEnd {
    fs::path path;
    ~RemovedAtEnd() {
      std::error_code error;
      fs::remove_all(path, error);
    }
  } removed{folder};
  const fs::path raw = folder / "desktop.rgb";
  const Outcome written = run_program({bin_path("graphrun"), "--quiet", "--duration", "2",
                                       "Screen Capture DD", "Platform Sample Writer=" + raw.string()},
                                      60);
  ASSERT_EQ(written.exit_code, 0) << written.output;
  const long long samples = SamplesOf(written.output, "Platform Sample Writer/In");
  std::printf("samples in 2 s: %lld with pictures, %lld into a null renderer\n", samples, baseline);
#ifndef __SANITIZE_THREAD__
  // ThreadSanitizer checks every byte of each 6 MB frame the writer copies and writes: the time
  // that takes says nothing of the writer.
  EXPECT_GE(samples * 10, baseline * 8) << "with pictures " << samples << ", without " << baseline << "\n"
                                        << written.output;
#endif

  // The raw file has every sample the writer took (one may come after graphrun's summary, before
  // the graph stops); the pictures drawn and those skipped add up to them.
  long long recorded = -1;  // the sample log's lines, less its heading
  std::ifstream log(raw.string() + ".samples.tsv");
  for (std::string line; std::getline(log, line);) ++recorded;
  EXPECT_GE(recorded, samples);
  EXPECT_EQ(static_cast<long long>(fs::file_size(raw)), recorded * kWidth * 3 * kHeight);
  long long pictures = 0;
  for (const auto& entry : fs::directory_iterator(folder)) pictures += entry.path().extension() == ".png";
  long long skipped = 0;
  std::smatch m;
  if (std::regex_search(written.output, m,
                        std::regex("Platform Sample Writer: ([0-9]+) of ([0-9]+) pictures skipped"))) {
    skipped = std::stoll(m[1]);
    EXPECT_EQ(std::stoll(m[2]), recorded);
  }
  EXPECT_GE(pictures, 1);
  EXPECT_EQ(pictures + skipped, recorded) << written.output;
}

}  // namespace
