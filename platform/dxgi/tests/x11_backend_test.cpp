// The X11 backend under an Xvfb of its own: monitors as outputs, the root window's pixels, an ARGB
// pointer turned into a straight-alpha colour shape, a monitor change ending a duplication, and a
// server going away ending it without ending the process.
#include <d3d11.h>
#include <dxgi/display_backend.h>
#include <dxgi/gdi_display.h>
#include <dxgi1_2.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <objbase.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <win32/x11_connection.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>

// Spawned programs get this process's environment, which includes the DISPLAY value set in SetUp.
extern char** environ;

namespace {

using com::ComPtr;

// posix_spawnp searches PATH. It takes char* arguments, hence the const_cast; args must outlive
// the call. Returns -1 when the spawn fails.
pid_t Spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

int RunProgram(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The program's standard output is discarded.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const pid_t pid = Spawn(args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) return -1;
  // The child is polled every 10 ms for up to 30 s. After that it is killed and reaped, and -1 is
  // returned.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by a signal also gives -1, so only a normal exit returns a code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets its own Xvfb, found through a display number the server picks itself, and the X11
// backend selected over it.
class X11BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's write end becomes fd 3. -displayfd 3 makes Xvfb write the chosen
    // display number there, followed by a newline.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // -noreset keeps the server from resetting when its last client disconnects.
    xvfb_ = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-noreset", "-nolisten", "tcp"},
                  &actions);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end is closed, so if Xvfb exits without writing, read returns
    // 0 and the loop stops.
    close(fds[1]);
    // A failed spawn is taken to mean Xvfb is missing. xvfb_ stays -1, so TearDown kills nothing.
    if (xvfb_ < 0) {
      close(fds[0]);
      GTEST_SKIP() << "Xvfb is not installed";
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Bytes are gathered until a newline arrives or 20 s pass. Each poll waits at most 100 ms.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 100) <= 0) continue;
      char c[16];
      const ssize_t n = read(fds[0], c, sizeof c);
      if (n <= 0) break;
      number.append(c, static_cast<size_t>(n));
    }
    close(fds[0]);
    ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not start";
    // A reply of "1\n" gives the name ":1".
    display_name_ = ":" + number.substr(0, number.find('\n'));
    // Setting DISPLAY lets the backend and the spawned xrandr reach this server.
    setenv("DISPLAY", display_name_.c_str(), 1);
    display_ = XOpenDisplay(display_name_.c_str());
    ASSERT_NE(display_, nullptr);
    dxgi::SelectDisplayBackend(dxgi::DisplayBackend::kX11);
    ASSERT_EQ(dxgi::CurrentDisplayBackend(), dxgi::DisplayBackend::kX11);
  }

  void TearDown() override {
    // The backend is switched back before the live count is checked and before the server is
    // stopped.
    dxgi::SelectDisplayBackend(dxgi::DisplayBackend::kSimulated);
    EXPECT_EQ(dxgi::LiveObjectCount(), 0);
    if (display_) XCloseDisplay(display_);
    // Both guards cover tests that skipped or already closed the connection or stopped the server.
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
  }

  // Painting the root's background and clearing it fills the screen. XSync waits until the server
  // has done both, so a later capture sees the colour.
  void FillRoot(unsigned long pixel) {
    XSetWindowBackground(display_, DefaultRootWindow(display_), pixel);
    XClearWindow(display_, DefaultRootWindow(display_));
    XSync(display_, False);
  }

  struct Duplicated {
    ComPtr<IDXGIOutput1> output;
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ComPtr<IDXGIOutputDuplication> duplication;
  };

  // This is static and returns a value, so failures use EXPECT, since ASSERT only works in void
  // functions. The factory, adapter and plain output are released on return; the returned struct
  // keeps the output, device, context and duplication.
  static Duplicated Duplicate() {
    Duplicated d;
    ComPtr<IDXGIFactory1> factory;
    ComPtr<IDXGIAdapter1> adapter;
    ComPtr<IDXGIOutput> output;
    EXPECT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(factory.ReleaseAndGetAddressOf())), S_OK);
    EXPECT_EQ(factory->EnumAdapters1(0, adapter.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(adapter->EnumOutputs(0, output.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(output.As(std::addressof(d.output)), S_OK);
    EXPECT_EQ(
        D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                          d.device.ReleaseAndGetAddressOf(), nullptr, d.context.ReleaseAndGetAddressOf()),
        S_OK);
    EXPECT_EQ(d.output->DuplicateOutput(d.device.Get(), d.duplication.ReleaseAndGetAddressOf()), S_OK);
    return d;
  }

  pid_t xvfb_ = -1;
  std::string display_name_;
  Display* display_ = nullptr;
};

TEST_F(X11BackendTest, TheScreenIsOnePrimaryOutputAndItsPixelsComeThroughAStagingCopy) {
  // The checks below expect the colour as bytes 0x40, 0x30, 0x20 in blue, green, red order.
  FillRoot(0x203040);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 480);
  Duplicated d = Duplicate();
  DXGI_OUTPUT_DESC desc;
  ASSERT_EQ(d.output->GetDesc(&desc), S_OK);
  EXPECT_EQ(desc.DesktopCoordinates.right, 640);
  EXPECT_EQ(desc.Rotation, DXGI_MODE_ROTATION_IDENTITY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(desc.Monitor, &info));
  EXPECT_EQ(info.dwFlags, static_cast<DWORD>(MONITORINFOF_PRIMARY));

  DXGI_OUTDUPL_FRAME_INFO frame;
  ComPtr<IDXGIResource> resource;
  ASSERT_EQ(d.duplication->AcquireNextFrame(100, &frame, resource.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<ID3D11Texture2D> acquired, staging;
  ASSERT_EQ(resource.As(std::addressof(acquired)), S_OK);
  D3D11_TEXTURE2D_DESC td;
  acquired->GetDesc(&td);
  // Only usage and CPU access change, so the staging texture matches the acquired one for
  // CopyResource.
  td.Usage = D3D11_USAGE_STAGING;
  td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ASSERT_EQ(d.device->CreateTexture2D(&td, nullptr, staging.ReleaseAndGetAddressOf()), S_OK);
  d.context->CopyResource(staging.Get(), acquired.Get());
  ASSERT_EQ(d.duplication->ReleaseFrame(), S_OK);
  D3D11_MAPPED_SUBRESOURCE mapped;
  ASSERT_EQ(d.context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  const auto* bits = static_cast<const BYTE*>(mapped.pData);
  // Four corners and the centre of the 640 x 480 screen are checked.
  for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {320, 240}, {639, 479}}) {
    // Rows are addressed by RowPitch, which may exceed 640 * 4.
    const BYTE* p = bits + static_cast<size_t>(y) * mapped.RowPitch + x * 4;
    EXPECT_EQ(p[0], 0x40);
    EXPECT_EQ(p[1], 0x30);
    EXPECT_EQ(p[2], 0x20);
  }
  d.context->Unmap(staging.Get(), 0);
}

TEST_F(X11BackendTest, AnArgbPointerBecomesAStraightAlphaColourShapeAtItsTopLeft) {
  // 4 x 2 cursor, premultiplied: opaque red, half-transparent (200, 100, 50), transparent, opaque white.
  const std::uint32_t premultiplied[8] = {0xFFFF0000u, 0x80643219u, 0x00000000u, 0xFFFFFFFFu,
                                          0xFFFF0000u, 0x80643219u, 0x00000000u, 0xFFFFFFFFu};
  const Window root = DefaultRootWindow(display_);
  // The image uses depth 32 with 16 bytes a line (4 pixels at 4 bytes) over the caller's array,
  // which XDestroyImage must not free.
  XImage* image =
      XCreateImage(display_, nullptr, 32, ZPixmap, 0,
                   reinterpret_cast<char*>(const_cast<std::uint32_t*>(premultiplied)), 4, 2, 32, 16);
  const Pixmap pixmap = XCreatePixmap(display_, root, 4, 2, 32);
  GC gc = XCreateGC(display_, pixmap, 0, nullptr);
  XPutImage(display_, pixmap, gc, image, 0, 0, 0, 0, 4, 2);
  image->data = nullptr;  // not ours to free
  XDestroyImage(image);
  XRenderPictFormat* format = XRenderFindStandardFormat(display_, PictStandardARGB32);
  const Picture picture = XRenderCreatePicture(display_, pixmap, format, 0, nullptr);
  // The hot spot is (1, 1).
  const Cursor cursor = XRenderCreateCursor(display_, picture, 1, 1);
  XDefineCursor(display_, root, cursor);
  XWarpPointer(display_, None, root, 0, 0, 0, 0, 100, 50);
  XSync(display_, False);

  Duplicated d = Duplicate();
  DXGI_OUTDUPL_FRAME_INFO frame;
  ComPtr<IDXGIResource> resource;
  ASSERT_EQ(d.duplication->AcquireNextFrame(100, &frame, resource.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(frame.PointerPosition.Visible);
  // The pointer is at (100, 50). The reported position is that point minus the hot spot, (99, 49),
  // the shape's top-left.
  EXPECT_EQ(frame.PointerPosition.Position.x, 99);
  EXPECT_EQ(frame.PointerPosition.Position.y, 49);
  // 4 x 2 pixels at 4 bytes each is 32 bytes.
  EXPECT_EQ(frame.PointerShapeBufferSize, 32u);
  std::vector<BYTE> shape(32);
  UINT required = 0;
  DXGI_OUTDUPL_POINTER_SHAPE_INFO info;
  ASSERT_EQ(d.duplication->GetFramePointerShape(32, shape.data(), &required, &info), S_OK);
  EXPECT_EQ(info.Type, static_cast<UINT>(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR));
  EXPECT_EQ(info.Width, 4u);
  EXPECT_EQ(info.Height, 2u);
  EXPECT_EQ(info.Pitch, 16u);
  EXPECT_EQ(info.HotSpot.x, 1);
  const std::vector<BYTE> first_row(shape.begin(), shape.begin() + 16);
  // Straight alpha divides by alpha. For 0x80643219, alpha is 128 and red 100 * 255 / 128 is about
  // 199, green 50 * 255 / 128 about 100, and blue 25 * 255 / 128 about 50, stored blue, green,
  // red, alpha.
  const BYTE want[16] = {0, 0, 255, 255, 50, 100, 199, 128, 0, 0, 0, 0, 255, 255, 255, 255};
  // A tolerance of 1 allows for rounding in the division.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(first_row[i], want[i], 1) << "byte " << i;
  d.duplication->ReleaseFrame();

  // Moved without a new shape: a pointer update, no shape to fetch.
  XWarpPointer(display_, None, root, 0, 0, 0, 0, 300, 200);
  XSync(display_, False);
  ASSERT_EQ(d.duplication->AcquireNextFrame(100, &frame, resource.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_NE(frame.LastMouseUpdateTime, 0);
  EXPECT_EQ(frame.PointerPosition.Position.x, 299);
  // A size of 0 means there is no new shape to fetch.
  EXPECT_EQ(frame.PointerShapeBufferSize, 0u);
  d.duplication->ReleaseFrame();

  // The cursor is taken off the root before it is freed. XSync makes sure the server has handled
  // all of this before TearDown closes the connection.
  XUndefineCursor(display_, root);
  XFreeCursor(display_, cursor);
  XRenderFreePicture(display_, picture);
  XFreeGC(display_, gc);
  XFreePixmap(display_, pixmap);
  XSync(display_, False);
}

TEST_F(X11BackendTest, AMonitorChangeEndsTheDuplicationForGood) {
  Duplicated d = Duplicate();
  DXGI_OUTDUPL_FRAME_INFO frame;
  ComPtr<IDXGIResource> resource;
  ASSERT_EQ(d.duplication->AcquireNextFrame(100, &frame, resource.ReleaseAndGetAddressOf()), S_OK);
  d.duplication->ReleaseFrame();
  // Defines a monitor named HALF, 320 x 480 pixels (85 x 127 mm) at the origin. A missing xrandr
  // or a time-out gives -1 and fails here.
  ASSERT_EQ(RunProgram({"xrandr", "--setmonitor", "HALF", "320/85x480/127+0+0", "screen"}), 0);
  // Two calls both report ACCESS_LOST, so the state does not clear on its own.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(d.duplication->AcquireNextFrame(100, &frame, resource.ReleaseAndGetAddressOf()),
              DXGI_ERROR_ACCESS_LOST);
  // A new duplication sees the new monitor.
  Duplicated again = Duplicate();
  DXGI_OUTPUT_DESC desc;
  ASSERT_EQ(again.output->GetDesc(&desc), S_OK);
  // Output 0 is now the 320-wide monitor.
  EXPECT_EQ(desc.DesktopCoordinates.right, 320);
  EXPECT_EQ(again.duplication->AcquireNextFrame(100, &frame, resource.ReleaseAndGetAddressOf()), S_OK);
  again.duplication->ReleaseFrame();
}

TEST_F(X11BackendTest, AServerThatGoesAwayEndsTheDuplicationAndNotTheProcess) {
  Duplicated d = Duplicate();
  DXGI_OUTDUPL_FRAME_INFO frame;
  ComPtr<IDXGIResource> resource;
  ASSERT_EQ(d.duplication->AcquireNextFrame(100, &frame, resource.ReleaseAndGetAddressOf()), S_OK);
  // The frame's resource and the frame are let go while the server is still up.
  resource.Reset();
  d.duplication->ReleaseFrame();
  // The test's own connection goes first: Xlib's default handler would end the process for it.
  XCloseDisplay(display_);
  display_ = nullptr;
  // The server is stopped and reaped. xvfb_ is cleared so TearDown does not kill it again.
  kill(xvfb_, SIGTERM);
  waitpid(xvfb_, nullptr, 0);
  xvfb_ = -1;
  // The first call that meets the broken connection ends the duplication; so do all after it.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(d.duplication->AcquireNextFrame(100, &frame, resource.ReleaseAndGetAddressOf()),
              DXGI_ERROR_DEVICE_REMOVED);
  // The backend records that an X11 connection was lost.
  EXPECT_TRUE(win32::AnyX11ConnectionLost());
  ComPtr<IDXGIOutputDuplication> again;
  // A new duplication on the same output and device is refused the same way.
  EXPECT_EQ(d.output->DuplicateOutput(d.device.Get(), again.ReleaseAndGetAddressOf()),
            DXGI_ERROR_DEVICE_REMOVED);
  // The displays seen last stay: GDI's view does not fall apart under a caller.
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
}

}  // namespace
