// The capture filter on a real X server: Xvfb with a picture on its root window, captured through
// the filter into a recording sink and compared with the picture itself and with what ffmpeg's
// x11grab makes of the same screen (pointer not drawn by either).
#include <dxgi/display_backend.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <win32/window_backend.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_test_support.h"
#include "push_source_desktop.h"
#include "support/xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using deskgrab::CPushSourceDesktop;
using namespace deskgrab_test;

// 1366 columns make 4098 bytes of B, G, R a row, which is not a multiple of 4; the odd crop's 641
// columns are likewise. So the tests find delivered rows through Stride, not width times 3.
constexpr int kWidth = 1366, kHeight = 768;

// Screen colour at (x, y) as 0xRRGGBB. Each channel mixes the coordinates differently, so a
// shifted, mirrored or flipped frame shows as mismatches. For example, (1, 4) gives red 9, green 4
// and blue 1 ^ 1 = 0.
std::uint32_t RootPixel(int x, int y) {
  return static_cast<std::uint32_t>((x * 5 + y) & 0xFF) << 16 | static_cast<std::uint32_t>(y & 0xFF) << 8 |
         static_cast<std::uint32_t>((x ^ (y >> 2)) & 0xFF);
}

// Runs a program to its end within 30 s; true when it exits with 0.
bool RunProgram(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The program's output and errors go to /dev/null, so they do not mix into the test's own
  // output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const pid_t pid = test_support::XvfbServer::Spawn(args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  // Polls every 10 ms instead of blocking, so a hung program can be killed at the deadline. A
  // death by signal or a nonzero exit also gives false.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // The killed child is reaped, so no zombie remains.
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class X11CaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // If the server cannot start, its error is kept in skip_ instead of failing, and SetUp then
    // skips each test with that message. Otherwise the root is painted before the display backend
    // is switched to X11.
    xvfb_ = new test_support::XvfbServer(kWidth, kHeight);
    if (!xvfb_->error().empty()) {
      skip_ = xvfb_->error();
      return;
    }
    display_ = xvfb_->display();
    PaintRoot();
    dxgi::SelectDisplayBackend(dxgi::DisplayBackend::kX11);
    deskgrab::TheDesktopDuplicator().ReleaseDuplication();
  }

  static void TearDownTestSuite() {
    // The backend's connection must go before the server does.
    deskgrab::TheDesktopDuplicator().ReleaseDuplication();
    dxgi::SelectDisplayBackend(dxgi::DisplayBackend::kSimulated);
    delete xvfb_;
    xvfb_ = nullptr;
  }

  static void PaintRoot() {
    Display* d = XOpenDisplay(display_.c_str());
    ASSERT_NE(d, nullptr);
    const int s = DefaultScreen(d);
    // bytes_per_line 0 lets Xlib compute the row size from the 32-bit pad. The data is allocated
    // with malloc because XDestroyImage frees it along with the image.
    XImage* image = XCreateImage(d, DefaultVisual(d, s), static_cast<unsigned>(DefaultDepth(d, s)), ZPixmap,
                                 0, nullptr, kWidth, kHeight, 32, 0);
    image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * kHeight));
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) XPutPixel(image, x, y, RootPixel(x, y));
    const Window root = RootWindow(d, s);
    const Pixmap pixmap = XCreatePixmap(d, root, kWidth, kHeight, static_cast<unsigned>(DefaultDepth(d, s)));
    XPutImage(d, pixmap, DefaultGC(d, s), image, 0, 0, 0, 0, kWidth, kHeight);
    // The picture becomes the root's background and XClearWindow repaints it. The pixmap can be
    // freed right after, since the server keeps it as the background.
    XSetWindowBackgroundPixmap(d, root, pixmap);
    XClearWindow(d, root);
    XFreePixmap(d, pixmap);
    XDestroyImage(image);
    // Makes the server process every request before the connection closes, so the picture is on
    // screen before any capture.
    XSync(d, False);
    XCloseDisplay(d);
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
  }

  // One frame of `rect` through the filter, as delivered.
  std::vector<BYTE> Capture(RECT rect) {
    HRESULT hr = E_FAIL;
    CUnknown* object = CPushSourceDesktop::CreateInstance(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    com::ComPtr<IBaseFilter> source;
    object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(source.GetAddressOf()));
    auto* filter = static_cast<CPushSourceDesktop*>(object);
    // Display 1 with the cursor left out matches ffmpeg's -draw_mouse 0.
    EXPECT_EQ(filter->SetDisplayIndex(1), S_OK);
    EXPECT_EQ(filter->SetCaptureCursor(0), S_OK);
    EXPECT_EQ(filter->SetCaptureRect(rect.left, rect.top, rect.right, rect.bottom), S_OK);
    hr = S_OK;
    auto* sink = new RecordingSink(&hr);
    // An explicit reference keeps the sink alive until the end, after both filters are stopped,
    // both pin ends are disconnected and the source pointer is dropped.
    sink->NonDelegatingAddRef();
    std::vector<BYTE> frame;
    // The sink is paused before the source so it is ready to receive, and WaitFor(1) waits for one
    // frame. If any step fails, frame stays empty, and the test's size check then reports it.
    if (filter->GetPin(0)->Connect(sink->Pin(), nullptr) == S_OK && sink->Pause() == S_OK &&
        source->Pause() == S_OK && sink->WaitFor(1))
      frame = sink->LastData();
    sink->Stop();
    source->Stop();
    filter->GetPin(0)->Disconnect();
    sink->Pin()->Disconnect();
    source.Reset();
    sink->NonDelegatingRelease();
    return frame;
  }

  // ffmpeg's grab of the whole screen: top-down rows of B, G, R, packed.
  static std::vector<BYTE> FfmpegGrab() {
    // The process id in the file name keeps concurrent runs apart.
    const auto file =
        std::filesystem::temp_directory_path() / ("deskgrab-x11grab-" + std::to_string(getpid()));
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    std::vector<BYTE> bytes;
    // One bgr24 rawvideo frame is kWidth × kHeight × 3 bytes with no row padding. bytes stays
    // empty when ffmpeg is missing, times out or fails; the file is removed in every case.
    if (RunProgram({"ffmpeg", "-nostdin",    "-loglevel", "error", "-f",     "x11grab",    "-draw_mouse",
                    "0",      "-video_size", size,        "-i",    display_, "-frames:v",  "1",
                    "-f",     "rawvideo",    "-pix_fmt",  "bgr24", "-y",     file.string()})) {
      std::ifstream in(file, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::remove(file);
    return bytes;
  }

  static test_support::XvfbServer* xvfb_;
  static std::string display_;
  static std::string skip_;
};
test_support::XvfbServer* X11CaptureTest::xvfb_ = nullptr;
std::string X11CaptureTest::display_;
std::string X11CaptureTest::skip_;

// The delivered frame's picture row y (top-down), column x, as B, G, R.
const BYTE* At(const std::vector<BYTE>& frame, int width, int height, int x, int y) {
  // Delivered frames are bottom-up: picture row y sits at stored row height - 1 - y. In the odd
  // crop (641 × 401), row 0 is stored row 400.
  return frame.data() + static_cast<size_t>(height - 1 - y) * Stride(width) + static_cast<size_t>(x) * 3;
}

TEST_F(X11CaptureTest, FramesShowTheRootWindowUprightAsFfmpegSeesIt) {
  const struct {
    const char* name;
    RECT rect;
  } cases[] = {{"whole screen", {0, 0, kWidth, kHeight}}, {"odd crop", {101, 33, 742, 434}}};
  const std::vector<BYTE> reference = FfmpegGrab();
  for (const auto& c : cases) {
    const int w = c.rect.right - c.rect.left, h = c.rect.bottom - c.rect.top;
    const std::vector<BYTE> frame = Capture(c.rect);
    ASSERT_EQ(frame.size(), static_cast<size_t>(Stride(w)) * h) << c.name;
    // Mismatches are counted rather than asserted per pixel, so a wrong frame gives one failure
    // per case instead of a flood.
    int wrong = 0, unlike_ffmpeg = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const BYTE* got = At(frame, w, h, x, y);
        const int rx = c.rect.left + x, ry = c.rect.top + y;
        const std::uint32_t p = RootPixel(rx, ry);
        if (got[0] != (p & 0xFF) || got[1] != ((p >> 8) & 0xFF) || got[2] != ((p >> 16) & 0xFF)) ++wrong;
        // The reference is the full, unpadded screen, so it is indexed by screen coordinates (rx,
        // ry) at 3 bytes a pixel.
        if (!reference.empty() &&
            std::memcmp(
                got, reference.data() + (static_cast<size_t>(ry) * kWidth + static_cast<size_t>(rx)) * 3, 3))
          ++unlike_ffmpeg;
      }
    }
    EXPECT_EQ(wrong, 0) << c.name;
    EXPECT_EQ(unlike_ffmpeg, 0) << c.name;
  }
  // The skip comes after the root-picture checks, so those still count when ffmpeg is absent.
  if (reference.empty())
    GTEST_SKIP() << "ffmpeg's grab was not available; compared with the root picture only";
}

LRESULT PlainWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

TEST_F(X11CaptureTest, WindowClientSizeIsTheShownWindowsSizeAfterTheUserResizesIt) {
  // The X11 window backend is used for this test only and is set back to kMemory at its end.
  win32::SelectWindowBackend(win32::WindowBackend::kX11);
  ASSERT_EQ(win32::CurrentWindowBackend(), win32::WindowBackend::kX11);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = PlainWindowProc;
  wc.lpszClassName = u"client size on X11";
  RegisterClassExW(&wc);
  const HWND window = CreateWindowExW(0, wc.lpszClassName, u"client size on X11", WS_OVERLAPPEDWINDOW, 50, 60,
                                      320, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ShowWindowAsync(window, SW_SHOW);

  HRESULT hr = E_FAIL;
  CUnknown* object = CPushSourceDesktop::CreateInstance(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  com::ComPtr<IBaseFilter> source;
  object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(source.GetAddressOf()));
  auto* filter = static_cast<CPushSourceDesktop*>(object);
  int width = 0, height = 0;
  // Before any resize, the client size is the 320 × 200 passed to CreateWindowExW.
  EXPECT_EQ(filter->GetWindowClientSize(window, &width, &height), S_OK);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 200);

  // The user drags the window larger: find it on the server and resize it from outside.
  Display* d = XOpenDisplay(display_.c_str());
  ASSERT_NE(d, nullptr);
  // X errors are ignored because a child listed by XQueryTree can vanish before XFetchName reads
  // it. The lambda captures nothing, so it converts to Xlib's handler pointer.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Window x_window = 0;
  // One 10 s deadline covers both finding the window and waiting for the new size.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!x_window && std::chrono::steady_clock::now() < deadline) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
    // Searches only the root's direct children, matching the title given at creation.
    for (unsigned i = 0; i < count && !x_window; ++i) {
      char* name = nullptr;
      if (XFetchName(d, children[i], &name) && name) {
        if (std::string(name) == "client size on X11") x_window = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
  }
  ASSERT_NE(x_window, 0u);
  XResizeWindow(d, x_window, 517, 389);
  XSync(d, False);
  // The filter sees the resize asynchronously, so the size is polled until the width becomes 517
  // or the deadline passes.
  while (std::chrono::steady_clock::now() < deadline &&
         (filter->GetWindowClientSize(window, &width, &height) != S_OK || width != 517))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(width, 517);
  EXPECT_EQ(height, 389);
  XCloseDisplay(d);

  DestroyWindow(window);
  // A destroyed window is reported as E_INVALIDARG.
  EXPECT_EQ(filter->GetWindowClientSize(window, &width, &height), E_INVALIDARG);
  source.Reset();
  win32::SelectWindowBackend(win32::WindowBackend::kMemory);
}

}  // namespace
