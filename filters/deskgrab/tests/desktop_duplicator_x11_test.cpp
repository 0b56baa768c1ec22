// The desktop duplication engine on a real X server: Xvfb with two monitors made by xrandr (the
// primary right of the other), a picture on the root window, the pointer moved by xdotool, and
// ffmpeg's x11grab as a second opinion on the pixels.
#include <dxgi/display_backend.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_duplicator.h"
#include "support/xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Spawn passes environ on, so each child sees the same environment variables as this process.
extern char** environ;

namespace {

using deskgrab::DesktopDuplicator;

// This is the size the Xvfb server is started with and the extent PaintRoot fills. It equals
// SIDE's 600 plus MAIN's 1000 columns.
constexpr int kScreenWidth = 1600, kScreenHeight = 900;
// The primary monitor MAIN covers root x 600..1600, SIDE covers 0..600 and so lies at -600 on the desktop.
constexpr int kSideWidth = 600;

// The root window's picture: every pixel's colour says where it is.
std::uint32_t Pattern(int x, int y) {
  // Worked value: root pixel 600,10 gives red 600 & 0xFF = 0x58, green 0x0A, and blue (600 >> 8) =
  // 2 with no high bits from y, so 0x580A02. The high parts of x and y stay below 16 on this
  // screen, so no two pixels share a colour.
  const std::uint32_t r = x & 0xFF, g = y & 0xFF, b = ((x >> 8) & 0xF) | ((y >> 8) & 0xF) << 4;
  return r << 16 | g << 8 | b;
}

// Splits PATH on ':' and skips empty entries rather than treating them as the current directory.
// The `<=` bound lets the entry after the last colon be checked. A missing PATH answers false.
bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string dirs = path;
  for (size_t start = 0; start <= dirs.size();) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// argv borrows the strings' buffers, so it is valid only while `args` lives, which covers the
// call. posix_spawnp searches PATH for argv[0]. The result is -1 when the spawn fails, otherwise a
// pid the caller must reap.
pid_t Spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Runs a program to its end, at most `seconds`; its exit status, or -1 when it failed or overran.
int RunProgram(const std::vector<std::string>& args, int seconds = 30) {
  // Only standard output goes to /dev/null, so a failing tool's error messages still reach the
  // test log.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const pid_t pid = Spawn(args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) return -1;
  // Polls with WNOHANG every 10 ms instead of blocking, so a hung tool can be killed at the
  // deadline. The blocking wait after the kill reaps the child. A child ended by a signal also
  // gives -1.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class X11Desktop : public ::testing::Test {
 protected:
  // When a tool is missing, the server is never started and SetUp skips every test with
  // skip_reason_.
  static void SetUpTestSuite() {
    if (!OnPath("Xvfb") || !OnPath("xrandr")) {
      skip_reason_ = "Xvfb or xrandr is not installed";
      return;
    }
    // Xvfb picks a free display itself and says which once it accepts clients.
    xvfb_ = new test_support::XvfbServer(1600, 900);
    ASSERT_EQ(xvfb_->error(), "");
    display_ = xvfb_->display();
    PaintRoot();
    // xrandr geometry is width/millimetres x height/millimetres +x+y. MAIN, marked primary by '*',
    // is 1000x900 at root 600,0. SIDE is 600x900 at root 0,0 with no output.
    ASSERT_EQ(RunProgram({"xrandr", "--setmonitor", "*MAIN", "1000/264x900/238+600+0", "screen"}), 0);
    ASSERT_EQ(RunProgram({"xrandr", "--setmonitor", "SIDE", "600/159x900/238+0+0", "none"}), 0);
    // The backend is chosen only after the picture and both monitors exist. The assertion fails
    // the suite rather than letting it run on another backend.
    dxgi::SelectDisplayBackend(dxgi::DisplayBackend::kX11);
    ASSERT_EQ(dxgi::CurrentDisplayBackend(), dxgi::DisplayBackend::kX11);
  }

  static void TearDownTestSuite() {
    // The connection closes before the server goes.
    dxgi::SelectDisplayBackend(dxgi::DisplayBackend::kSimulated);
    delete xvfb_;
    xvfb_ = nullptr;
  }

  // Root 10,10 lies on SIDE, at desktop -590,10.
  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    MovePointer(10, 10);  // out of the way unless a test wants it
  }

  // Makes the picture the root window's background. Pixels are written client side into an XImage,
  // copied once into a server pixmap, and XClearWindow repaints the root from it.
  static void PaintRoot() {
    Display* d = XOpenDisplay(display_.c_str());
    ASSERT_NE(d, nullptr);
    const int screen = DefaultScreen(d);
    // The buffer comes from malloc because XDestroyImage frees the image data along with the
    // image. The bytes-per-line of 0 on the next call lets Xlib derive the row length.
    auto* data = static_cast<char*>(std::malloc(static_cast<size_t>(kScreenWidth) * kScreenHeight * 4));
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0, data,
                                 kScreenWidth, kScreenHeight, 32, 0);
    for (int y = 0; y < kScreenHeight; ++y)
      for (int x = 0; x < kScreenWidth; ++x) XPutPixel(image, x, y, Pattern(x, y));
    const Window root = DefaultRootWindow(d);
    const Pixmap pixmap = XCreatePixmap(d, root, kScreenWidth, kScreenHeight, DefaultDepth(d, screen));
    GC gc = XCreateGC(d, pixmap, 0, nullptr);
    XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, kScreenWidth, kScreenHeight);
    XSetWindowBackgroundPixmap(d, root, pixmap);
    XClearWindow(d, root);
    XFreeGC(d, gc);
    XFreePixmap(d, pixmap);
    XDestroyImage(image);
    // XSync waits until the server has handled every request, so the picture is in place before
    // any grab. The pixmap could be freed before this because the root keeps it as its background.
    XSync(d, False);
    XCloseDisplay(d);
  }

  static void MovePointer(int x, int y) {
    if (OnPath("xdotool")) {
      RunProgram({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
      return;
    }
    Display* d = XOpenDisplay(display_.c_str());
    // With no source window and the root as destination, XWarpPointer moves the pointer to
    // absolute root x,y. XSync makes the move land before the next grab.
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    XSync(d, False);
    XCloseDisplay(d);
  }

  // Holds the engine's bounds in desktop coordinates, the size GrabFrame reported, and one 32-bit
  // value per pixel. The tests compare the low 24 bits of each value against Pattern.
  struct Grab {
    RECT bounds{};
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
  };

  // Makes a fresh engine per grab. The cases use mode 1 for MAIN, 2 for SIDE and 3 for both. The
  // buffer is sized from the reported bounds, and its byte length tells GrabFrame how much it may
  // write.
  static Grab GrabMode(int mode, bool pointer) {
    DesktopDuplicator engine;
    engine.InitializeForDisplay(mode);
    Grab g;
    g.bounds = engine.InitBounds();
    g.pixels.assign(static_cast<size_t>(g.bounds.right - g.bounds.left) * (g.bounds.bottom - g.bounds.top),
                    0xDEADBEEF);
    engine.GrabFrame(reinterpret_cast<BYTE*>(g.pixels.data()), g.pixels.size() * 4, &g.width, &g.height,
                     pointer);
    return g;
  }

  static std::string skip_reason_;
  static std::string display_;
  static test_support::XvfbServer* xvfb_;
};

std::string X11Desktop::skip_reason_;
std::string X11Desktop::display_;
test_support::XvfbServer* X11Desktop::xvfb_ = nullptr;

struct ModeCase {
  int mode;
  RECT bounds;  // desktop coordinates: the primary's top-left is 0,0
  int root_x;   // where the picture's left edge is on the root window
};

TEST_F(X11Desktop, EachModeGivesThePictureOfItsMonitors) {
  // Mode 1's pixel 0,0 must be Pattern(600,0). Modes 2 and 3 start at root 0, though their desktop
  // left edge is -600.
  const ModeCase cases[] = {
      {1, {0, 0, 1000, 900}, kSideWidth}, {2, {-600, 0, 0, 900}, 0}, {3, {-600, 0, 1000, 900}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    const Grab g = GrabMode(c.mode, false);
    ASSERT_TRUE(EqualRect(&g.bounds, &c.bounds))
        << g.bounds.left << "," << g.bounds.top << "," << g.bounds.right << "," << g.bounds.bottom;
    ASSERT_EQ(g.width, c.bounds.right - c.bounds.left);
    ASSERT_EQ(g.height, 900);
    size_t wrong = 0;
    // Every mismatch is counted rather than stopping at the first, so a failure shows how many
    // pixels are wrong.
    for (int y = 0; y < g.height; ++y)
      for (int x = 0; x < g.width; ++x)
        wrong += (g.pixels[static_cast<size_t>(y) * g.width + x] & 0xFFFFFF) != Pattern(c.root_x + x, y);
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(X11Desktop, FfmpegGrabsTheSameRegionInEveryColourChannel) {
  if (!OnPath("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  // A pointer over the picture: neither grab draws it.
  MovePointer(900, 400);
  // The pid in the name keeps parallel runs apart. "-y" lets the second mode overwrite the first
  // mode's file.
  const std::filesystem::path raw =
      std::filesystem::temp_directory_path() / ("deskgrab_x11grab_" + std::to_string(getpid()) + ".raw");
  for (const ModeCase& c :
       {ModeCase{1, {0, 0, 1000, 900}, kSideWidth}, ModeCase{3, {-600, 0, 1000, 900}, 0}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    const Grab ours = GrabMode(c.mode, false);
    const std::string size = std::to_string(ours.width) + "x" + std::to_string(ours.height);
    // x11grab reads our grab's size at root offset root_x,0. bgr0 writes four bytes per pixel:
    // blue, green, red, then an unused byte.
    ASSERT_EQ(RunProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
                          "-video_size", size, "-i", display_ + ".0+" + std::to_string(c.root_x) + ",0",
                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgr0", raw.string()}),
              0);
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(theirs.size(), ours.pixels.size() * 4);
    size_t differ = 0;
    // Channel 0 of bgr0 is blue, which is our value's lowest byte. Channels 1 and 2 are green and
    // red, and the fourth byte is not compared.
    for (size_t i = 0; i < ours.pixels.size(); ++i)
      for (int channel = 0; channel < 3; ++channel)
        differ += static_cast<BYTE>(theirs[i * 4 + channel]) != ((ours.pixels[i] >> (8 * channel)) & 0xFF);
    EXPECT_EQ(differ, 0u);
  }
  std::filesystem::remove(raw);
}

TEST_F(X11Desktop, ThePointerIsDrawnOnTheMonitorItIsOn) {
  // Over MAIN at root 900,400 = desktop 300,400; then over SIDE at root 200,300 = desktop -400,300.
  struct Place {
    // drawn_in_mode shows the monitor the pointer is on. absent_in_mode shows the other monitor.
    int root_x, root_y, drawn_in_mode, absent_in_mode;
  };
  for (const Place& place : {Place{900, 400, 1, 2}, Place{200, 300, 2, 1}}) {
    SCOPED_TRACE(testing::Message() << "pointer at " << place.root_x << "," << place.root_y);
    MovePointer(place.root_x, place.root_y);
    const Grab with = GrabMode(place.drawn_in_mode, true);
    // This is the root x of the grab's left edge, so left + x turns a column into root x. Example:
    // the pointer at root 900,400 in mode 1 falls on column 300.
    const int left = place.drawn_in_mode == 1 ? kSideWidth : 0;
    size_t changed = 0, far_away = 0;
    // A pixel that differs from the pattern counts as pointer. Any such pixel more than 64 from
    // the hot spot on either axis is counted apart and must not occur.
    for (int y = 0; y < with.height; ++y)
      for (int x = 0; x < with.width; ++x) {
        if ((with.pixels[static_cast<size_t>(y) * with.width + x] & 0xFFFFFF) == Pattern(left + x, y))
          continue;
        ++changed;
        // The pointer picture lies around its hot spot.
        far_away += std::abs(left + x - place.root_x) > 64 || std::abs(y - place.root_y) > 64;
      }
    EXPECT_GT(changed, 0u);
    EXPECT_EQ(far_away, 0u);

    // The other monitor's picture must be the bare pattern, so the pointer is drawn only on its
    // own monitor.
    const Grab other = GrabMode(place.absent_in_mode, true);
    const int other_left = place.absent_in_mode == 1 ? kSideWidth : 0;
    size_t other_changed = 0;
    for (int y = 0; y < other.height; ++y)
      for (int x = 0; x < other.width; ++x)
        other_changed +=
            (other.pixels[static_cast<size_t>(y) * other.width + x] & 0xFFFFFF) != Pattern(other_left + x, y);
    EXPECT_EQ(other_changed, 0u);
  }
}

}  // namespace
