// The X11 display: each RandR monitor is an output of one adapter, placed so that the primary
// monitor's top-left is the desktop origin, as on Windows. Pictures come through MIT-SHM (XGetImage
// where shared memory is not available) and the pointer through XFixes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include <win32/x11_connection.h>

#include "backend.h"

namespace dxgi::detail {
namespace {

// Holds the last X error code that RecordXError saw. It is process-wide, like the Xlib error
// handler that sets it. MakeShmGrabber zeroes it, syncs, then reads it to learn whether the server
// refused its attach.
std::atomic<int> g_last_x_error{0};

// Records only the error code instead of letting the default handling run. Callers test the code
// after an XSync, once the failing request's reply has come in.
int RecordXError(Display*, XErrorEvent* event) {
  g_last_x_error = event->error_code;
  return 0;
}

// One monitor in raw root-window coordinates. It has not yet been shifted so that the primary's
// top-left is the origin; Adapters does that shift.
struct Monitor {
  std::u16string name;
  int x, y, width, height;  // root-window coordinates
  bool primary;
};

class Connection {
 public:
  // Check display() before use.
  Connection() : display_(win32::OpenX11Connection(OnLost, this)) {
    // With no display, every other member keeps its default, and MakeX11Backend throws the
    // connection away.
    if (!display_) return;
    root_ = DefaultRootWindow(display_);
    int major = 0, minor = 0;
    // Shared memory counts as available only when both the extension query and the version query
    // succeed.
    shm_ = XShmQueryExtension(display_) && XShmQueryVersion(display_, &major, &minor, &pixmaps_);
    int event_base = 0, error_base = 0;
    xfixes_ = XFixesQueryExtension(display_, &event_base, &error_base);
    // XRRGetMonitors needs RandR 1.5. Version 1.4 fails this test and 1.5 or 2.0 passes it.
    randr_ = XRRQueryExtension(display_, &event_base, &error_base) &&
             XRRQueryVersion(display_, &major, &minor) && (major > 1 || minor >= 5);
  }
  ~Connection() { win32::CloseX11Connection(display_); }

  // Every Xlib call on this connection is made under it; recursive because a picture's last
  // reference can go (detaching its segment) while a call holds it.
  std::recursive_mutex mutex;
  Display* display() const { return display_; }
  // The server went away or dropped this client: no Xlib call may use the connection again.
  bool lost() const { return lost_; }
  Window root() const { return root_; }
  bool shm() const { return shm_; }
  bool xfixes() const { return xfixes_; }

  // Caller holds the mutex.
  std::vector<Monitor> Monitors() {
    std::vector<Monitor> out;
    if (randr_) {
      int n = 0;
      // True asks the server for active monitors only. When none are reported, n stays 0.
      XRRMonitorInfo* info = XRRGetMonitors(display_, root_, True, &n);
      for (int i = 0; i < n; ++i) {
        std::u16string name;
        // Atom names are widened byte by byte. An ASCII name comes through unchanged, and a byte
        // above 127 becomes the code point of the same value.
        if (char* atom = info[i].name ? XGetAtomName(display_, info[i].name) : nullptr) {
          for (const char* c = atom; *c; ++c)
            name.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
          XFree(atom);
        }
        out.push_back({name, info[i].x, info[i].y, info[i].width, info[i].height, info[i].primary != 0});
      }
      if (info) XRRFreeMonitors(info);
    }
    // With no RandR, or no monitors reported, the whole default screen becomes one primary monitor
    // at (0, 0) named SCREEN.
    if (out.empty()) {
      const int screen = DefaultScreen(display_);
      out.push_back({u"SCREEN", 0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen), true});
    }
    // Windows has exactly one primary display.
    if (std::none_of(out.begin(), out.end(), [](const Monitor& m) { return m.primary; }))
      out.front().primary = true;
    // Keeps only the first monitor flagged primary. For example, the flags {false, true, true}
    // become {false, true, false}.
    bool seen = false;
    for (auto& m : out) {
      if (m.primary && seen) m.primary = false;
      seen = seen || m.primary;
    }
    return out;
  }

 private:
  // Only sets the atomic flag that lost() reads. Acquire, Duplicate, Refresh and the grabber's
  // destructor check that flag before touching the display.
  static void OnLost(void* self) { static_cast<Connection*>(self)->lost_ = true; }

  Display* display_;
  std::atomic<bool> lost_{false};
  Window root_ = 0;
  Bool pixmaps_ = False;
  bool shm_ = false, xfixes_ = false, randr_ = false;
};

// Makes a handle from the index plus 1, added to a fixed base. Index 0 gives 0x7100001, so no
// handle is null.
HMONITOR MonitorHandle(size_t index) {
  return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x7100000 + index + 1));
}

// Returns the top-left of the first primary monitor. Monitors always yields exactly one primary,
// so the fallback {0, 0} is reached only for an empty list.
POINT Origin(const std::vector<Monitor>& monitors) {
  for (const auto& m : monitors)
    if (m.primary) return {m.x, m.y};
  return {0, 0};
}

// One picture of a monitor's area, in shared memory when the server offers it.
struct Grabber {
  std::shared_ptr<Connection> connection;  // the display lives as long as any picture of it
  // A shared-memory XImage whose data points at the attached segment.
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  // True only once the server has accepted the attach. It decides whether the destructor sends a
  // detach.
  bool attached = false;

  // Runs when the last holder lets go, whether that is the pool, a surface or a texture. It
  // detaches on the server first, then destroys the image, then unmaps the segment locally.
  ~Grabber() {
    std::lock_guard lock(connection->mutex);
    // A lost connection cannot take the detach request, but the local shmdt below still runs.
    if (attached && !connection->lost()) XShmDetach(connection->display(), &shm);
    if (image) XDestroyImage(image);
    // A null address means the segment was never mapped, and -1 is shmat's failure value; neither
    // is unmapped.
    if (shm.shmaddr && shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
  }
};

// Duplicates one monitor. Each Acquire grabs a fresh picture of the monitor's rectangle and reads
// the pointer. Shared-memory buffers are pooled across frames while textures still hold older
// ones.
class X11Duplication final : public DuplicationSource {
 public:
  X11Duplication(std::shared_ptr<Connection> connection, size_t index, Monitor monitor, POINT origin)
      : connection_(std::move(connection)), index_(index), monitor_(std::move(monitor)), origin_(origin) {}

  DXGI_OUTDUPL_DESC Desc() override {
    // Reports the size the monitor had at creation, as 32-bit BGRA, progressive and unrotated. The
    // refresh rate is a fixed 60/1 and is not read from the server.
    DXGI_OUTDUPL_DESC d{};
    d.ModeDesc = {static_cast<UINT>(monitor_.width),
                  static_cast<UINT>(monitor_.height),
                  {60, 1},
                  DXGI_FORMAT_B8G8R8A8_UNORM,
                  DXGI_MODE_SCANLINE_ORDER_PROGRESSIVE,
                  DXGI_MODE_SCALING_UNSPECIFIED};
    d.Rotation = DXGI_MODE_ROTATION_IDENTITY;
    d.DesktopImageInSystemMemory = TRUE;
    return d;
  }

  // The server always has a current picture: every acquisition delivers one at once.
  HRESULT Acquire(UINT, AcquiredFrame* frame) override {
    // The timeout is ignored. The layout check, the grab and the pointer read all run under the
    // connection mutex.
    std::lock_guard lock(connection_->mutex);
    // The code draws a line between two failures. A lost connection gives DEVICE_REMOVED, while
    // ACCESS_LOST below ends only this duplication.
    if (connection_->lost()) return DXGI_ERROR_DEVICE_REMOVED;
    Display* dpy = connection_->display();
    // A monitor that moved or changed size ends this duplication, as a mode change does on Windows.
    const auto monitors = connection_->Monitors();
    // The name and the primary flag are not compared here, so changing them does not end the
    // duplication.
    if (index_ >= monitors.size() || monitors[index_].x != monitor_.x || monitors[index_].y != monitor_.y ||
        monitors[index_].width != monitor_.width || monitors[index_].height != monitor_.height)
      return DXGI_ERROR_ACCESS_LOST;
    auto surface = std::make_shared<Surface>();
    // A failed grab is ACCESS_LOST unless the connection dropped during it.
    if (!Grab(dpy, surface.get()))
      return connection_->lost() ? DXGI_ERROR_DEVICE_REMOVED : DXGI_ERROR_ACCESS_LOST;
    frame->surface = std::move(surface);
    // The microsecond count of the steady clock times 10 gives 100-nanosecond units. For example,
    // 1.5 s becomes 1,500,000 × 10 = 15,000,000.
    const LONGLONG now = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count() *
                         10;
    DXGI_OUTDUPL_FRAME_INFO& info = frame->info;
    info = {};
    info.LastPresentTime = now;
    // Always 1, because every call grabs a new picture.
    info.AccumulatedFrames = 1;
    // Checks lost again because the connection may have dropped during the grab.
    if (connection_->xfixes() && !connection_->lost()) ReadPointer(dpy, now, &info);
    return S_OK;
  }

  // Hands out the shape last built by ReadPointer. required is filled before the size check, so a
  // too-small buffer still learns the size. A successful copy marks that shape's serial as
  // reported.
  HRESULT PointerShape(UINT size, void* buffer, UINT* required,
                       DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) override {
    std::lock_guard lock(connection_->mutex);
    *required = static_cast<UINT>(shape_.size());
    // The shape stays empty until a ReadPointer has run with XFixes.
    if (shape_.empty()) return DXGI_ERROR_NOT_FOUND;
    if (size < shape_.size()) return DXGI_ERROR_MORE_DATA;
    std::memcpy(buffer, shape_.data(), shape_.size());
    *info = shape_info_;
    reported_serial_ = shape_serial_;
    return S_OK;
  }

 private:
  // Tries the pooled shared-memory path first. After any failure there, it uses XGetImage for the
  // rest of this duplication. Either way, the surface's keep pointer owns the pixel memory, so the
  // pixels live as long as any surface or texture holding them.
  bool Grab(Display* dpy, Surface* surface) {
    const int screen = DefaultScreen(dpy);
    const UINT w = static_cast<UINT>(monitor_.width), h = static_cast<UINT>(monitor_.height);
    if (connection_->shm() && !shm_failed_) {
      if (auto grabber = FreeGrabber(dpy, screen, w, h)) {
        // Only 32-bit pixels can pass as BGRA. Any other depth counts as a shared-memory failure.
        if (XShmGetImage(dpy, connection_->root(), grabber->image, monitor_.x, monitor_.y, AllPlanes) &&
            grabber->image->bits_per_pixel == 32) {
          surface->width = w;
          surface->height = h;
          // Keeps the server's own row stride, which may differ from AlignedPitch.
          surface->pitch = static_cast<UINT>(grabber->image->bytes_per_line);
          surface->bits = reinterpret_cast<const BYTE*>(grabber->image->data);
          // While a surface or texture holds this grabber, its use count stays above 1, so
          // FreeGrabber will not reuse the segment.
          surface->keep = grabber;
          return true;
        }
      }
      // Clearing the pool frees the segments nobody holds. Segments still held are freed when
      // their last surface goes.
      shm_failed_ = true;
      pool_.clear();
    }
    XImage* image = XGetImage(dpy, connection_->root(), monitor_.x, monitor_.y, w, h, AllPlanes, ZPixmap);
    if (!image) return false;
    if (image->bits_per_pixel != 32) {
      XDestroyImage(image);
      return false;
    }
    // Rows are copied into an AlignedPitch stride. Only w × 4 bytes per row are copied, so any
    // padding stays zero.
    auto pixels = std::make_shared<std::vector<BYTE>>(static_cast<size_t>(AlignedPitch(w)) * h);
    for (UINT y = 0; y < h; ++y)
      std::memcpy(pixels->data() + static_cast<size_t>(y) * AlignedPitch(w),
                  image->data + static_cast<size_t>(y) * image->bytes_per_line, static_cast<size_t>(w) * 4);
    XDestroyImage(image);
    surface->width = w;
    surface->height = h;
    surface->pitch = AlignedPitch(w);
    surface->bits = pixels->data();
    surface->keep = pixels;
    return true;
  }

  // A segment that no texture holds any more, else a new one (a texture keeps its picture).
  std::shared_ptr<Grabber> FreeGrabber(Display* dpy, int screen, UINT w, UINT h) {
    // A use count of 1 means only the pool holds the grabber. Any surface or texture holding its
    // frame raises the count.
    for (const auto& g : pool_)
      if (g.use_count() == 1) return g;
    auto g = MakeShmGrabber(dpy, screen, w, h);
    // At most three segments are kept. While three frames are still held, a fourth grab makes a
    // segment that serves once and is freed with its last holder.
    if (g && pool_.size() < 3) pool_.push_back(g);
    return g;
  }

  // Creates the image without data to learn its stride. It then makes and maps a private segment
  // of bytes_per_line × height, attaches it on the server, syncs, and marks the segment for
  // removal. Any failure returns null, and the partial grabber's destructor undoes whatever steps
  // were done.
  std::shared_ptr<Grabber> MakeShmGrabber(Display* dpy, int screen, UINT w, UINT h) {
    auto g = std::make_shared<Grabber>();
    g->connection = connection_;
    g->image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, nullptr,
                               &g->shm, w, h);
    if (!g->image) return nullptr;
    g->shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(g->image->bytes_per_line) * g->image->height,
                          IPC_CREAT | 0600);
    if (g->shm.shmid < 0) return nullptr;
    g->shm.shmaddr = g->image->data = static_cast<char*>(shmat(g->shm.shmid, nullptr, 0));
    g->shm.readOnly = False;
    // shmat reports failure as -1, not null. data is cleared so the image no longer points at that
    // address.
    if (g->shm.shmaddr == reinterpret_cast<char*>(-1)) {
      g->image->data = nullptr;
      shmctl(g->shm.shmid, IPC_RMID, nullptr);
      return nullptr;
    }
    // Cleared first so that any error recorded after this point belongs to the attach.
    g_last_x_error = 0;
    g->attached = XShmAttach(dpy, &g->shm);
    // XShmAttach only queues the request. XSync waits for the server, so a refusal reaches
    // RecordXError before the check below.
    XSync(dpy, False);
    shmctl(g->shm.shmid, IPC_RMID, nullptr);  // goes once both sides have detached
    // attached is cleared so the destructor sends no detach for a segment the server refused.
    if (!g->attached || g_last_x_error) {
      g->attached = false;
      return nullptr;
    }
    return g;
  }

  // Reports the pointer relative to the monitor and whether it lies on this monitor. The colour
  // shape is rebuilt only when the cursor serial from XFixes changes.
  void ReadPointer(Display* dpy, LONGLONG now, DXGI_OUTDUPL_FRAME_INFO* info) {
    XFixesCursorImage* cursor = XFixesGetCursorImage(dpy);
    if (!cursor) return;
    // This is the image's top-left, not the hot spot. For example, a pointer at (110, 50) with hot
    // spot (4, 4), on a monitor at (100, 0), gives (6, 46).
    const POINT top_left{cursor->x - cursor->xhot - monitor_.x, cursor->y - cursor->yhot - monitor_.y};
    // Visibility follows the hot spot, which can be on this monitor while the image's corner lies
    // outside it.
    const bool here = cursor->x >= monitor_.x && cursor->x < monitor_.x + monitor_.width &&
                      cursor->y >= monitor_.y && cursor->y < monitor_.y + monitor_.height;
    // shape_.empty() forces the first build even when the serial equals the initial 0.
    if (cursor->cursor_serial != shape_serial_ || shape_.empty()) {
      shape_serial_ = cursor->cursor_serial;
      // XFixes gives premultiplied ARGB in the low 32 bits of each long; DXGI's colour shape is straight.
      const UINT w = cursor->width, h = cursor->height;
      shape_.assign(static_cast<size_t>(w) * h * 4, 0);
      for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        const auto p = static_cast<std::uint32_t>(cursor->pixels[i]);
        const unsigned a = p >> 24;
        unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        // Removes premultiplication, with rounding. For example, a = 128 and r = 64 give (64 × 255
        // + 64) / 128 = 128. Pixels with alpha 0 or 255 are left as they are.
        if (a && a < 255) {
          r = std::min(255u, (r * 255 + a / 2) / a);
          g = std::min(255u, (g * 255 + a / 2) / a);
          b = std::min(255u, (b * 255 + a / 2) / a);
        }
        shape_[i * 4] = static_cast<BYTE>(b), shape_[i * 4 + 1] = static_cast<BYTE>(g);
        shape_[i * 4 + 2] = static_cast<BYTE>(r), shape_[i * 4 + 3] = static_cast<BYTE>(a);
      }
      // Type 2 is the colour shape, and the pitch is w × 4 bytes.
      shape_info_ = {2, w, h, w * 4, {cursor->xhot, cursor->yhot}};
    }
    XFree(cursor);
    info->PointerPosition = {top_left, here ? TRUE : FALSE};
    // Stamped only when the position, the visibility or an unreported shape differs. A still
    // pointer leaves the time at the 0 that Acquire set.
    if (top_left.x != last_position_.x || top_left.y != last_position_.y || here != last_here_ ||
        reported_serial_ != shape_serial_) {
      info->LastMouseUpdateTime = now;
      last_position_ = top_left;
      last_here_ = here;
    }
    // A new shape is announced only while the pointer is on this monitor. It is announced again
    // each frame until PointerShape copies it.
    if (here && reported_serial_ != shape_serial_)
      info->PointerShapeBufferSize = static_cast<UINT>(shape_.size());
  }

  std::shared_ptr<Connection> connection_;
  size_t index_;
  Monitor monitor_;
  POINT origin_;
  std::vector<std::shared_ptr<Grabber>> pool_;
  // Set by the first shared-memory failure and never cleared.
  bool shm_failed_ = false;
  std::vector<BYTE> shape_;
  DXGI_OUTDUPL_POINTER_SHAPE_INFO shape_info_{};
  // reported_serial_ starts at ~0, so the first shape read differs from it.
  unsigned long shape_serial_ = 0, reported_serial_ = ~0ul;
  // Starts far off-screen, so the first position read differs from it.
  POINT last_position_{-1000000, -1000000};
  bool last_here_ = false;
};

// Presents one adapter whose outputs are the monitors, in Monitors order. The generation count
// goes up whenever Refresh sees a different layout.
class X11Backend final : public Backend {
 public:
  explicit X11Backend(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  DisplayBackend Kind() const override { return DisplayBackend::kX11; }
  HRESULT CreateFactory() override { return S_OK; }
  // Generation refreshes as well, so a caller that only polls it still sees layout changes.
  unsigned long long Generation() override {
    std::lock_guard lock(connection_->mutex);
    Refresh();
    return generation_;
  }
  std::vector<AdapterRecord> Adapters() override {
    std::lock_guard lock(connection_->mutex);
    const auto monitors = Refresh();
    const POINT origin = Origin(monitors);
    AdapterRecord adapter{u"X11 display", {}};
    for (size_t i = 0; i < monitors.size(); ++i) {
      const Monitor& m = monitors[i];
      // Shifts rectangles so the primary's top-left is (0, 0). For example, a primary at (1920, 0)
      // puts a 1920-wide monitor at (0, 0) at {-1920, 0, 0, height}.
      adapter.outputs.push_back(
          {m.name,
           {m.x - origin.x, m.y - origin.y, m.x - origin.x + m.width, m.y - origin.y + m.height},
           true,
           DXGI_MODE_ROTATION_IDENTITY,
           MonitorHandle(i),
           m.primary});
    }
    return {adapter};
  }
  // Only adapter 0 exists, and a lost connection refuses new devices.
  HRESULT CreateDevice(size_t adapter) override {
    return adapter == 0 && !connection_->lost() ? S_OK : DXGI_ERROR_DEVICE_REMOVED;
  }
  HRESULT Duplicate(size_t adapter, size_t output, std::unique_ptr<DuplicationSource>* source) override {
    std::lock_guard lock(connection_->mutex);
    if (connection_->lost()) return DXGI_ERROR_DEVICE_REMOVED;
    const auto monitors = Refresh();
    // An output past the current list gives ACCESS_LOST, for example when a monitor goes away
    // between enumeration and duplication.
    if (adapter != 0 || output >= monitors.size()) return DXGI_ERROR_ACCESS_LOST;
    const int screen = DefaultScreen(connection_->display());
    // Grab needs 32 bits per pixel, so depths below 24 are refused here rather than failing every
    // frame.
    if (DefaultDepth(connection_->display(), screen) < 24) return DXGI_ERROR_UNSUPPORTED;
    *source = std::make_unique<X11Duplication>(connection_, output, monitors[output], Origin(monitors));
    return S_OK;
  }

 private:
  // Caller holds the connection's mutex. A lost connection keeps the last monitors it saw.
  std::vector<Monitor> Refresh() {
    if (connection_->lost()) return last_;
    auto monitors = connection_->Monitors();
    // Compares geometry and the primary flag, element by element in order. A change of name alone
    // does not raise the generation.
    bool same = monitors.size() == last_.size();
    for (size_t i = 0; same && i < monitors.size(); ++i)
      same = monitors[i].x == last_[i].x && monitors[i].y == last_[i].y &&
             monitors[i].width == last_[i].width && monitors[i].height == last_[i].height &&
             monitors[i].primary == last_[i].primary;
    if (!same) {
      ++generation_;
      last_ = monitors;
    }
    return monitors;
  }

  std::shared_ptr<Connection> connection_;
  std::vector<Monitor> last_;
  unsigned long long generation_ = 0;
};

}  // namespace

// Returns null when no display opens. Only then does it skip installing the process-wide error
// handler.
std::shared_ptr<Backend> MakeX11Backend() {
  auto connection = std::make_shared<Connection>();
  if (!connection->display()) return nullptr;
  XSetErrorHandler(RecordXError);
  return std::make_shared<X11Backend>(std::move(connection));
}

}  // namespace dxgi::detail
