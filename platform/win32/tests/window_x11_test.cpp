// Windows on a real X server (an Xvfb of the test's own), seen from outside with Xlib as a user's
// window manager or tools would: title, mapping, geometry, pictures, and the user's resizes,
// uncovering, closing and destroying (and the server dropping the connection) coming back as
// window messages.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <win32/window_backend.h>
#include <win32/x11_connection.h>
#include <windows.h>

#include "support/xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using test_support::WaitUntil;
using test_support::XvfbServer;

struct Seen {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

std::mutex g_seen_mutex;
std::vector<Seen> g_seen;

LRESULT Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  {
    std::lock_guard lock(g_seen_mutex);
    g_seen.push_back({message, wparam, lparam});
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(7);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool SawMessage(UINT message, LPARAM lparam = -1) {
  std::lock_guard lock(g_seen_mutex);
  for (const Seen& s : g_seen)
    if (s.message == message && (lparam == -1 || s.lparam == lparam)) return true;
  return false;
}

// A window with its message loop on a thread of its own, as a renderer's window is.
class WindowThread {
 public:
  WindowThread(int x, int y, int width, int height) {
    thread_ = std::thread([=, this] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = Proc;
      wc.lpszClassName = u"x11 window test";
      RegisterClassExW(&wc);
      window_ = CreateWindowExW(0, wc.lpszClassName, u"Fenêtre d'essai", WS_OVERLAPPEDWINDOW, x, y, width,
                                height, nullptr, nullptr, nullptr, nullptr);
      created_ = true;
      if (!window_) return;
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      exit_code_ = static_cast<int>(msg.wParam);
      ended_ = true;
    });
    WaitUntil([&] { return created_.load(); });
  }
  ~WindowThread() {
    if (!ended_) PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  HWND window() const { return window_; }
  bool ended() const { return ended_; }
  int exit_code() const { return exit_code_; }

 private:
  std::thread thread_;
  std::atomic<HWND> window_{nullptr};
  std::atomic<bool> created_{false}, ended_{false};
  std::atomic<int> exit_code_{-1};
};

class X11Windows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new XvfbServer(800, 600);
    if (!server_->error().empty()) return;
    win32::SelectWindowBackend(win32::WindowBackend::kX11);
  }
  static void TearDownTestSuite() {
    // The backend's connection goes before the server does.
    win32::SelectWindowBackend(win32::WindowBackend::kMemory);
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->error().empty()) GTEST_SKIP() << server_->error();
    ASSERT_EQ(win32::CurrentWindowBackend(), win32::WindowBackend::kX11);
    display_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(display_, nullptr);
    // A window may go between finding it and asking about it; the call then just fails.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::lock_guard lock(g_seen_mutex);
    g_seen.clear();
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  // The top-level X window with this title, 0 when there is none.
  Window FindByTitle(const char* title) {
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count))
      return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      XTextProperty name{};
      if (XGetTextProperty(display_, children[i], &name, XInternAtom(display_, "_NET_WM_NAME", False)) &&
          name.value) {
        if (std::string(reinterpret_cast<char*>(name.value), name.nitems) == title) found = children[i];
        XFree(name.value);
      }
    }
    if (children) XFree(children);
    return found;
  }
  // Waits for the window made on the backend's connection to reach the server.
  Window WaitForTitle(const char* title) {
    Window w = 0;
    WaitUntil([&] { return (w = FindByTitle(title)) != 0; });
    return w;
  }
  XWindowAttributes Attributes(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, w, &a);
    return a;
  }

  static XvfbServer* server_;
  Display* display_ = nullptr;
};

XvfbServer* X11Windows::server_ = nullptr;

constexpr char kTitle[] = "Fen\xC3\xAAtre d'essai";

TEST_F(X11Windows, CreateWindowMakesAnXWindowWithTheTitleShownAndHiddenOnRequest) {
  WindowThread thread(40, 30, 200, 100);
  ASSERT_NE(thread.window(), nullptr);
  const Window w = WaitForTitle(kTitle);
  ASSERT_NE(w, 0u);
  XWindowAttributes a = Attributes(w);
  EXPECT_EQ(a.x, 40);
  EXPECT_EQ(a.y, 30);
  EXPECT_EQ(a.width, 200);
  EXPECT_EQ(a.height, 100);
  EXPECT_EQ(a.map_state, IsUnmapped);
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(display_, w, &hint));
  EXPECT_STREQ(hint.res_class, "x11 window test");
  XFree(hint.res_name);
  XFree(hint.res_class);

  EXPECT_TRUE(ShowWindowAsync(thread.window(), SW_SHOW));
  EXPECT_TRUE(WaitUntil([&] { return Attributes(w).map_state == IsViewable; }));
  // Mapping uncovers the window: the system asks it to paint.
  EXPECT_TRUE(WaitUntil([] { return SawMessage(WM_PAINT); }));
  EXPECT_TRUE(ShowWindowAsync(thread.window(), SW_HIDE));
  EXPECT_TRUE(WaitUntil([&] { return Attributes(w).map_state == IsUnmapped; }));
}

TEST_F(X11Windows, SetWindowPosMovesAndResizesTheXWindow) {
  WindowThread thread(0, 0, 64, 48);
  const Window w = WaitForTitle(kTitle);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(SetWindowPos(thread.window(), nullptr, 100, 120, 321, 123, SWP_NOZORDER));
  // The request went on another connection: the server takes it in its own time.
  ASSERT_TRUE(WaitUntil([&] { return Attributes(w).width == 321; }));
  XWindowAttributes a = Attributes(w);
  EXPECT_EQ(a.x, 100);
  EXPECT_EQ(a.y, 120);
  EXPECT_EQ(a.width, 321);
  EXPECT_EQ(a.height, 123);
  RECT rc{};
  ASSERT_TRUE(GetClientRect(thread.window(), &rc));
  EXPECT_EQ(rc.right, 321);
  EXPECT_EQ(rc.bottom, 123);
  EXPECT_TRUE(WaitUntil([] { return SawMessage(WM_SIZE, MAKELONG(321, 123)); }));

  // A move alone keeps the size.
  ASSERT_TRUE(SetWindowPos(thread.window(), nullptr, 7, 9, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  ASSERT_TRUE(WaitUntil([&] { return Attributes(w).x == 7; }));
  a = Attributes(w);
  EXPECT_EQ(a.x, 7);
  EXPECT_EQ(a.width, 321);
}

TEST_F(X11Windows, AResizeFromOutsideComesAsWmSizeAndChangesTheClientRect) {
  WindowThread thread(0, 0, 160, 120);
  const Window w = WaitForTitle(kTitle);
  ASSERT_NE(w, 0u);
  ShowWindowAsync(thread.window(), SW_SHOW);
  XResizeWindow(display_, w, 333, 222);
  XSync(display_, False);
  EXPECT_TRUE(WaitUntil([] { return SawMessage(WM_SIZE, MAKELONG(333, 222)); }));
  RECT rc{};
  ASSERT_TRUE(GetClientRect(thread.window(), &rc));
  EXPECT_EQ(rc.right - rc.left, 333);
  EXPECT_EQ(rc.bottom - rc.top, 222);
}

TEST_F(X11Windows, ClosingTheWindowFromOutsideSendsCloseThenDestroyAndEndsTheLoop) {
  WindowThread thread(0, 0, 100, 100);
  const Window w = WaitForTitle(kTitle);
  ASSERT_NE(w, 0u);
  // What a window manager sends when the user clicks the close button.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, w, False, NoEventMask, &event);
  XSync(display_, False);
  ASSERT_TRUE(WaitUntil([&] { return thread.ended(); }));
  EXPECT_EQ(thread.exit_code(), 7);
  {
    std::lock_guard lock(g_seen_mutex);
    std::vector<UINT> order;
    for (const Seen& s : g_seen)
      if (s.message == WM_CLOSE || s.message == WM_DESTROY) order.push_back(s.message);
    EXPECT_EQ(order, (std::vector<UINT>{WM_CLOSE, WM_DESTROY}));
  }
  EXPECT_FALSE(win32::IsTopLevelWindow(thread.window()));
  EXPECT_TRUE(WaitUntil([&] { return FindByTitle(kTitle) == 0; }));
}

// The messages of this kind the window procedure saw, in order.
std::vector<UINT> CloseAndDestroy() {
  std::lock_guard lock(g_seen_mutex);
  std::vector<UINT> order;
  for (const Seen& s : g_seen)
    if (s.message == WM_CLOSE || s.message == WM_DESTROY) order.push_back(s.message);
  return order;
}

TEST_F(X11Windows, AWindowDestroyedFromOutsideIsDestroyedOnItsThreadAndEndsTheLoop) {
  WindowThread thread(0, 0, 100, 100);
  const Window w = WaitForTitle(kTitle);
  ASSERT_NE(w, 0u);
  // What `xdotool windowclose`, a window manager or the ending session does.
  XDestroyWindow(display_, w);
  XSync(display_, False);
  ASSERT_TRUE(WaitUntil([&] { return thread.ended(); }, 5));
  EXPECT_EQ(thread.exit_code(), 7);
  EXPECT_EQ(CloseAndDestroy(), std::vector<UINT>{WM_DESTROY});
  EXPECT_FALSE(win32::IsTopLevelWindow(thread.window()));
  EXPECT_FALSE(SetWindowPos(thread.window(), nullptr, 0, 0, 10, 10, SWP_NOMOVE));
}

TEST_F(X11Windows, PositionsCountFromThePrimaryMonitorsTopLeftCorner) {
  // As on Windows, (0, 0) is the primary monitor's corner, wherever it is on the screen.
  ASSERT_EQ(std::system("xrandr --setmonitor '*MAIN' 400/106x300/79+300+200 screen >/dev/null 2>&1"), 0);
  ASSERT_EQ(std::system("xrandr --setmonitor SIDE 300/79x300/79+0+0 none >/dev/null 2>&1"), 0);
  {
    WindowThread thread(10, 20, 64, 48);
    const Window w = WaitForTitle(kTitle);
    ASSERT_NE(w, 0u);
    XWindowAttributes a = Attributes(w);
    EXPECT_EQ(a.x, 310);
    EXPECT_EQ(a.y, 220);
    ASSERT_TRUE(SetWindowPos(thread.window(), nullptr, -250, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    EXPECT_TRUE(WaitUntil([&] { return Attributes(w).x == 50; })) << Attributes(w).x;
    EXPECT_EQ(Attributes(w).y, 205);
  }
  std::system("xrandr --delmonitor MAIN >/dev/null 2>&1");
  std::system("xrandr --delmonitor SIDE >/dev/null 2>&1");
}

// Ends the backend's connection, then makes a new one for the tests after it.
TEST_F(X11Windows, ALostConnectionDestroysEveryWindowAndLeavesTheProcessRunning) {
  {
    WindowThread first(0, 0, 50, 50);
    WindowThread second(60, 0, 50, 50);
    const Window w = WaitForTitle(kTitle);
    ASSERT_NE(w, 0u);
    ASSERT_FALSE(win32::AnyX11ConnectionLost());
    // What `xdotool windowkill` does: the server drops the client that made the window.
    XKillClient(display_, w);
    XSync(display_, False);
    ASSERT_TRUE(WaitUntil([&] { return first.ended() && second.ended(); }, 5));
    EXPECT_EQ(first.exit_code(), 7);
    EXPECT_EQ(second.exit_code(), 7);
    EXPECT_TRUE(win32::AnyX11ConnectionLost());
    EXPECT_FALSE(win32::IsTopLevelWindow(first.window()));
    // Nothing more goes to the dead connection, and nothing fails harder than a refusal.
    EXPECT_FALSE(win32::PresentPixels(first.window(), 1, 1, std::vector<uint32_t>(1).data(), 4));
    WindowThread late(0, 0, 20, 20);
    EXPECT_EQ(late.window(), nullptr);
  }
  // A new connection works as before.
  win32::SelectWindowBackend(win32::WindowBackend::kX11);
  WindowThread again(0, 0, 30, 30);
  EXPECT_NE(WaitForTitle(kTitle), 0u);
}

TEST_F(X11Windows, APresentedPictureIsWhatTheWindowShowsAndComesBackWhenUncovered) {
  WindowThread thread(10, 10, 40, 30);
  const Window w = WaitForTitle(kTitle);
  ASSERT_NE(w, 0u);
  ShowWindowAsync(thread.window(), SW_SHOW);
  ASSERT_TRUE(WaitUntil([&] { return Attributes(w).map_state == IsViewable; }));
  std::vector<uint32_t> picture(40 * 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      picture[y * 40 + x] = static_cast<uint32_t>(x * 6) << 16 | (y * 8) << 8 | 0x5A;
  ASSERT_TRUE(win32::PresentPixels(thread.window(), 40, 30, picture.data(), 40 * 4));
  auto shows_picture = [&] {
    XImage* image = XGetImage(display_, w, 0, 0, 40, 30, AllPlanes, ZPixmap);
    if (!image) return false;
    bool same = true;
    for (int y = 0; y < 30 && same; ++y)
      for (int x = 0; x < 40 && same; ++x) same = (XGetPixel(image, x, y) & 0xFFFFFF) == picture[y * 40 + x];
    XDestroyImage(image);
    return same;
  };
  EXPECT_TRUE(WaitUntil(shows_picture));

  // Covered by another window and uncovered again: the picture is back without a new present.
  const Window cover =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0xFFFFFF);
  XMapRaised(display_, cover);
  XSync(display_, False);
  XDestroyWindow(display_, cover);
  XSync(display_, False);
  EXPECT_TRUE(WaitUntil(shows_picture));
  EXPECT_FALSE(win32::PresentPixels(reinterpret_cast<HWND>(0x1234), 40, 30, picture.data(), 40 * 4));
}

TEST_F(X11Windows, WindowsMadeBeforeASwitchKeepTheirBackend) {
  WindowThread on_x11(0, 0, 50, 50);
  ASSERT_NE(WaitForTitle(kTitle), 0u);
  win32::SelectWindowBackend(win32::WindowBackend::kMemory);
  {
    WindowThread in_memory(0, 0, 60, 60);
    ASSERT_NE(in_memory.window(), nullptr);
    // Only the first is on the display.
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count);
    EXPECT_EQ(count, 1u);
    if (children) XFree(children);
    EXPECT_TRUE(SetWindowPos(on_x11.window(), nullptr, 0, 0, 77, 66, SWP_NOMOVE));
    EXPECT_TRUE(WaitUntil([&] {
      const Window w = FindByTitle(kTitle);
      return w && Attributes(w).width == 77;
    }));
  }
  win32::SelectWindowBackend(win32::WindowBackend::kX11);
}

}  // namespace
