// Windows on the X11 display named by DISPLAY: one connection per backend, every Xlib call made
// under its lock, and a thread of its own that turns the display's events into window messages
// (ConfigureNotify -> WM_SIZE, Expose -> WM_PAINT, WM_DELETE_WINDOW -> WM_CLOSE, a window destroyed
// by someone else or a lost connection -> the window is destroyed). The last picture shown in a
// window is kept, so that an uncovered window is repainted without its owner. Positions are
// Win32's: the primary monitor's top-left corner is (0, 0).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "win32/unicode.h"
#include "win32/x11_connection.h"
#include "window_system.h"

namespace win32::detail {
namespace {

// Xlib's error handler is one per process: errors on our connections (a window the window
// manager already destroyed) are ignored, the others go to whoever handled them before.
std::mutex g_error_mutex;
std::set<Display*>* g_displays = new std::set<Display*>;
XErrorHandler g_previous_handler = nullptr;

int OnXError(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_error_mutex);
    if (g_displays->count(display)) return 0;
    previous = g_previous_handler;
  }
  return previous ? previous(display, event) : 0;
}

void AdoptDisplay(Display* display) {
  std::lock_guard lock(g_error_mutex);
  g_displays->insert(display);
  static bool installed = false;
  if (!installed) {
    g_previous_handler = XSetErrorHandler(OnXError);
    installed = true;
  }
}

void DisownDisplay(Display* display) {
  std::lock_guard lock(g_error_mutex);
  g_displays->erase(display);
}

struct NativeWindow {
  Window id = 0;
  // The last picture shown, 0xXXRRGGBB top-down, for repainting.
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

class X11WindowSystem final : public WindowSystem {
 public:
  // Check Opened() before use.
  X11WindowSystem(int wake_read, int wake_write)
      : display_(OpenX11Connection(OnConnectionLost, this)), wake_read_(wake_read), wake_write_(wake_write) {
    if (!display_) return;
    screen_ = DefaultScreen(display_);
    root_ = RootWindow(display_, screen_);
    visual_ = DefaultVisual(display_, screen_);
    depth_ = DefaultDepth(display_, screen_);
    protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    delete_window_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    net_wm_name_ = XInternAtom(display_, "_NET_WM_NAME", False);
    utf8_string_ = XInternAtom(display_, "UTF8_STRING", False);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    randr_ = XRRQueryExtension(display_, &event_base, &error_base) &&
             XRRQueryVersion(display_, &major, &minor) && (major > 1 || minor >= 5);
    AdoptDisplay(display_);
    events_ = std::thread([this] { EventLoop(); });
  }

  bool Opened() const { return display_ != nullptr; }

  ~X11WindowSystem() override {
    if (!display_) {
      close(wake_read_);
      close(wake_write_);
      return;
    }
    stopping_ = true;
    Wake();
    events_.join();
    {
      std::lock_guard lock(mutex_);
      if (!lost_) {
        for (auto& [hwnd, native] : windows_) {
          XDestroyWindow(display_, native.id);
        }
      }
    }
    DisownDisplay(display_);
    CloseX11Connection(display_);
    close(wake_read_);
    close(wake_write_);
  }

  WindowBackend Kind() const override { return WindowBackend::kX11; }

  bool Create(HWND window, const std::u16string& title, const std::u16string& class_name, int x, int y,
              int width, int height) override {
    Locked lock(this);
    if (lost_) return false;
    const unsigned long black = BlackPixel(display_, screen_);
    const POINT origin = PrimaryOrigin();
    if (lost_) return false;
    x += origin.x;
    y += origin.y;
    const Window id =
        XCreateSimpleWindow(display_, root_, x, y, Extent(width), Extent(height), 0, black, black);
    if (!id) return false;
    XSelectInput(display_, id, ExposureMask | StructureNotifyMask);
    XSetWMProtocols(display_, id, &delete_window_, 1);
    const std::string name = to_utf8(title);
    XStoreName(display_, id, name.c_str());
    XChangeProperty(display_, id, net_wm_name_, utf8_string_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
    std::string klass = to_utf8(class_name);
    XClassHint hint{klass.data(), klass.data()};
    XSetClassHint(display_, id, &hint);
    // Win32 places the window where asked; tell the window manager so.
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = x;
    size.y = y;
    size.width = static_cast<int>(Extent(width));
    size.height = static_cast<int>(Extent(height));
    XSetWMNormalHints(display_, id, &size);
    NativeWindow& native = windows_[window];
    native.id = id;
    by_id_[id] = window;
    XFlush(display_);
    return true;
  }

  void Destroy(HWND window) override {
    Locked lock(this);
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    if (!lost_) {
      XDestroyWindow(display_, it->second.id);
      XFlush(display_);
    }
    by_id_.erase(it->second.id);
    windows_.erase(it);
  }

  void Show(HWND window, bool shown) override {
    Locked lock(this);
    NativeWindow* native = Find(window);
    if (!native) return;
    if (shown) {
      XMapRaised(display_, native->id);
    } else {
      XWithdrawWindow(display_, native->id, screen_);  // unmaps it with a window manager too
    }
    XFlush(display_);
  }

  void Place(HWND window, int x, int y, int width, int height) override {
    Locked lock(this);
    NativeWindow* native = Find(window);
    if (!native) return;
    const POINT origin = PrimaryOrigin();
    XMoveResizeWindow(display_, native->id, x + origin.x, y + origin.y, Extent(width), Extent(height));
    XFlush(display_);
  }

  bool Present(HWND window, int width, int height, const uint32_t* pixels, size_t stride) override {
    if (width <= 0 || height <= 0 || !pixels || stride < static_cast<size_t>(width) * 4) return false;
    Locked lock(this);
    NativeWindow* native = Find(window);
    if (!native) return false;
    native->width = width;
    native->height = height;
    native->pixels.resize(static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row)
      std::memcpy(native->pixels.data() + static_cast<size_t>(row) * width,
                  reinterpret_cast<const uint8_t*>(pixels) + row * stride, static_cast<size_t>(width) * 4);
    PutPicture(*native);
    XFlush(display_);
    return true;
  }

 private:
  // Holds the connection's lock; on release, wakes the event thread when a call made under it
  // read events into Xlib's queue, where poll() on the socket cannot see them.
  class Locked {
   public:
    explicit Locked(X11WindowSystem* system) : system_(system), lock_(system->mutex_) {}
    ~Locked() {
      const bool queued = !system_->lost_ && XEventsQueued(system_->display_, QueuedAlready) > 0;
      lock_.unlock();
      if (queued) system_->Wake();
    }

   private:
    X11WindowSystem* system_;
    std::unique_lock<std::mutex> lock_;
  };

  static unsigned Extent(int v) { return v > 0 ? static_cast<unsigned>(v) : 1u; }

  // Runs inside the Xlib call (made under the lock) that found the connection broken.
  static void OnConnectionLost(void* context) {
    auto* self = static_cast<X11WindowSystem*>(context);
    self->lost_ = true;
    self->Wake();
  }

  // Where the primary monitor's top-left corner is on the root window, which Win32 calls (0, 0).
  // Caller holds the lock.
  POINT PrimaryOrigin() {
    POINT origin{0, 0};
    if (!randr_) return origin;
    int n = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, root_, True, &n);
    for (int i = 0; i < n; ++i) {
      if (monitors[i].primary || i == 0) origin = {monitors[i].x, monitors[i].y};
      if (monitors[i].primary) break;
    }
    if (monitors) XRRFreeMonitors(monitors);
    return origin;
  }

  NativeWindow* Find(HWND window) {
    if (lost_) return nullptr;
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : &it->second;
  }

  void Wake() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(wake_write_, &byte, 1);
  }

  // Caller holds the lock.
  void PutPicture(NativeWindow& native) {
    if (native.pixels.empty()) return;
    const bool direct = visual_->red_mask == 0xFF0000 && visual_->green_mask == 0xFF00 &&
                        visual_->blue_mask == 0xFF && (depth_ == 24 || depth_ == 32);
    std::vector<uint32_t> converted;
    uint32_t* data = native.pixels.data();
    if (!direct) {
      converted.resize(native.pixels.size());
      for (size_t i = 0; i < converted.size(); ++i) converted[i] = ToVisual(native.pixels[i]);
      data = converted.data();
    }
    XImage* image = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                                 reinterpret_cast<char*>(data), static_cast<unsigned>(native.width),
                                 static_cast<unsigned>(native.height), 32, native.width * 4);
    if (!image) return;
    // Our words are in this machine's order; Xlib swaps them for a server that differs.
    image->byte_order = LSBFirst;
    // The screen's own GC fits every window here (all have the root's depth), and owns nothing
    // that a lost connection would leave behind.
    XPutImage(display_, native.id, DefaultGC(display_, screen_), image, 0, 0, 0, 0,
              static_cast<unsigned>(native.width), static_cast<unsigned>(native.height));
    image->data = nullptr;  // not Xlib's to free
    XDestroyImage(image);
  }

  uint32_t ToVisual(uint32_t pixel) const {
    auto place = [](uint32_t value, unsigned long mask) -> uint32_t {
      if (!mask) return 0;
      int shift = 0, bits = 0;
      while (!((mask >> shift) & 1)) ++shift;
      while ((mask >> (shift + bits)) & 1) ++bits;
      return static_cast<uint32_t>(((value >> (8 - std::min(bits, 8))) << shift) & mask);
    };
    return place((pixel >> 16) & 0xFF, visual_->red_mask) | place((pixel >> 8) & 0xFF, visual_->green_mask) |
           place(pixel & 0xFF, visual_->blue_mask);
  }

  void EventLoop() {
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_read_, POLLIN, 0}};
    while (!stopping_ && !lost_) {
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        char drain[64];
        while (read(wake_read_, drain, sizeof drain) > 0) {
        }
      }
      // Messages are posted after the lock is let go: the window table is never locked under it.
      std::vector<std::pair<HWND, XEvent>> happened;
      {
        std::lock_guard lock(mutex_);
        if (lost_) break;
        while (!lost_ && XPending(display_) > 0) {
          XEvent event;
          XNextEvent(display_, &event);
          auto it = by_id_.find(event.xany.window);
          if (it == by_id_.end()) continue;
          const HWND window = it->second;
          if (event.type == Expose && event.xexpose.count == 0) PutPicture(windows_[window]);
          // Destroyed by someone else (ours are forgotten before they go).
          if (event.type == DestroyNotify && event.xdestroywindow.window == event.xany.window) {
            windows_.erase(window);
            by_id_.erase(it);
          }
          happened.emplace_back(window, event);
        }
        if (!lost_) XFlush(display_);
      }
      for (const auto& [window, event] : happened) Dispatch(window, event);
    }
    if (!lost_) return;
    // The server is gone, and every window with it. No Xlib call may touch the connection again:
    // the thread that found it broken may still hold the display's lock.
    std::vector<HWND> gone;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [window, native] : windows_) gone.push_back(window);
      windows_.clear();
      by_id_.clear();
    }
    for (const HWND window : gone) NotifyDestroyed(window);
    // Joined by the destructor, as always: until then the thread waits for it.
    pollfd wake{wake_read_, POLLIN, 0};
    while (!stopping_) {
      if (poll(&wake, 1, -1) > 0) {
        char drain[64];
        while (read(wake_read_, drain, sizeof drain) > 0) {
        }
      }
    }
  }

  void Dispatch(HWND window, const XEvent& event) {
    switch (event.type) {
      case ConfigureNotify:
        NotifyResized(window, event.xconfigure.width, event.xconfigure.height);
        break;
      case Expose:
        if (event.xexpose.count == 0) NotifyExposed(window);
        break;
      case DestroyNotify:
        NotifyDestroyed(window);
        break;
      case ClientMessage:
        if (event.xclient.message_type == protocols_ &&
            static_cast<Atom>(event.xclient.data.l[0]) == delete_window_)
          NotifyCloseRequested(window);
        break;
      default:
        break;
    }
  }

  Display* display_;
  int screen_ = 0;
  Window root_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  bool randr_ = false;
  Atom protocols_ = 0, delete_window_ = 0, net_wm_name_ = 0, utf8_string_ = 0;
  const int wake_read_, wake_write_;
  std::mutex mutex_;
  std::map<HWND, NativeWindow> windows_;
  std::map<Window, HWND> by_id_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> lost_{false};
  std::thread events_;
};

}  // namespace

std::shared_ptr<WindowSystem> MakeX11WindowSystem() {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  auto system = std::make_shared<X11WindowSystem>(wake[0], wake[1]);
  return system->Opened() ? system : nullptr;
}

}  // namespace win32::detail
