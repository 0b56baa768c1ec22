// The renderer on a real X server (an Xvfb of the test's own), judged from outside as a user sees
// it: the window "Direct2D Video Window" is found and grabbed with Xlib, and its picture compared
// with where the view transform says the frame's parts belong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <d2d/memory_surface.h>
#include <dxgi/display_backend.h>
#include <win32/window_backend.h>

#include "d2d_video_render.h"
#include "graph_fixtures.h"
#include "support/xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace paintview {
namespace {

namespace fs = std::filesystem;
using test_support::WaitUntil;
using test_support::XvfbServer;

constexpr char kTitle[] = "Direct2D Video Window";
constexpr int kBackground = -1;  // region of the window the picture does not cover
constexpr int kDontCare = -2;    // a part of the frame that moves (the test pattern's square)

// Which part of an upright frame a pixel belongs to, and that part's colour (0xRRGGBB).
struct Picture {
  std::function<int(int x, int y)> region;
  std::function<uint32_t(int region)> colour;
};

// Eight cells, four across and two down, each its own colour: any turn or flip moves them apart.
Picture Cells(int width, int height) {
  static constexpr uint32_t kColours[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF,
                                           0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080};
  return {[=](int x, int y) { return (y * 2 / height) * 4 + x * 4 / width; },
          [](int region) { return kColours[region]; }};
}

// The platform's test pattern: eight bars, and a grey square moving along the middle rows.
Picture TestPatternBars() {
  static constexpr uint32_t kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                        0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
  return {[](int x, int y) { return y >= 95 && y < 145 ? kDontCare : x * 8 / 320; },
          [](int region) { return kBars[region]; }};
}

struct View {
  int frame_width, frame_height;
  int client_width, client_height;
  int rotation = 0;
  bool mirror = false, flip = false;
  int stretch = 0;
  int zoom_percent = 0, pan_x = 0, pan_y = 0;
};

// Where a point of the client area falls, from what the settings mean (not from the renderer's
// matrices): the upright frame, mirrored and flipped, turned clockwise, fitted to the client area
// (keeping its shape unless stretched), zoomed about the centre and panned.
int RegionAt(const View& v, const Picture& picture, double x, double y, double* scale = nullptr) {
  const double zoom = std::max(v.zoom_percent, 0) / 100.0 + 1.0;
  if (zoom > 1.01) {
    x -= v.pan_x;
    y -= v.pan_y;
    const double cx = v.client_width / 2.0, cy = v.client_height / 2.0;
    x = cx + (x - cx) / zoom;
    y = cy + (y - cy) / zoom;
  }
  const bool quarter = v.rotation == 90 || v.rotation == 270;
  const double pw = quarter ? v.frame_height : v.frame_width;
  const double ph = quarter ? v.frame_width : v.frame_height;
  double left = 0, top = 0, width = v.client_width, height = v.client_height;
  if (v.stretch == 0) {
    const double s = std::min(v.client_width / pw, v.client_height / ph);
    width = pw * s;
    height = ph * s;
    left = (v.client_width - width) / 2;
    top = (v.client_height - height) / 2;
  }
  if (scale) *scale = std::max(width / pw, height / ph) * (zoom > 1.01 ? zoom : 1.0);
  if (x < left || x >= left + width || y < top || y >= top + height) return kBackground;
  const double u = (x - left) / width, w = (y - top) / height;
  double a = u, b = w;
  if (v.rotation == 90) a = w, b = 1 - u;
  if (v.rotation == 180) a = 1 - u, b = 1 - w;
  if (v.rotation == 270) a = 1 - w, b = u;
  if (v.mirror) a = 1 - a;
  if (v.flip) b = 1 - b;
  const int fx = std::clamp(static_cast<int>(a * v.frame_width), 0, v.frame_width - 1);
  const int fy = std::clamp(static_cast<int>(b * v.frame_height), 0, v.frame_height - 1);
  return picture.region(fx, fy);
}

// Compares a grab with the view, at every pixel whose surroundings (a source pixel and a bit
// around it) all belong to one region: edges between regions are blended by the filtering.
struct Comparison {
  int checked = 0;
  int wrong = 0;
  std::string first;
};

Comparison Compare(const View& v, const Picture& picture, const std::vector<uint32_t>& grab,
                   uint32_t background) {
  Comparison result;
  double scale = 1;
  RegionAt(v, picture, 0, 0, &scale);
  const double margin = 2.0 + 0.6 * scale;
  for (int y = 0; y < v.client_height; ++y) {
    for (int x = 0; x < v.client_width; ++x) {
      const double cx = x + 0.5, cy = y + 0.5;
      const int region = RegionAt(v, picture, cx, cy);
      if (region == kDontCare) continue;
      bool solid = true;
      for (const auto& [dx, dy] : {std::pair{-margin, 0.0},
                                   {margin, 0.0},
                                   {0.0, -margin},
                                   {0.0, margin},
                                   {-margin, -margin},
                                   {margin, margin},
                                   {-margin, margin},
                                   {margin, -margin}})
        solid = solid && RegionAt(v, picture, cx + dx, cy + dy) == region;
      if (!solid) continue;
      const uint32_t want = region == kBackground ? background : picture.colour(region);
      const uint32_t got = grab[static_cast<size_t>(y) * v.client_width + x];
      ++result.checked;
      bool same = true;
      for (int shift = 0; shift < 24; shift += 8)
        same = same && std::abs(static_cast<int>((want >> shift) & 0xFF) -
                                static_cast<int>((got >> shift) & 0xFF)) <= 3;
      if (!same && result.wrong++ == 0) {
        std::ostringstream s;
        s << "at (" << x << ", " << y << ") want " << std::hex << want << " got " << got;
        result.first = s.str();
      }
    }
  }
  return result;
}

class RendererOnX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new XvfbServer(1600, 1200);
    if (!server_->error().empty()) return;
    win32::SelectWindowBackend(win32::WindowBackend::kX11);
    dxgi::SelectDisplayBackend(dxgi::DisplayBackend::kX11);
  }
  static void TearDownTestSuite() {
    // The connections go before the server does.
    win32::SelectWindowBackend(win32::WindowBackend::kMemory);
    dxgi::SelectDisplayBackend(dxgi::DisplayBackend::kSimulated);
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->error().empty()) GTEST_SKIP() << server_->error();
    display_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(display_, nullptr);
    // A window may go between finding it and asking about it; the call then just fails.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    if (filter_) filter_->NonDelegatingRelease();
    if (display_) XCloseDisplay(display_);
  }

  void MakeFilter() {
    HRESULT hr = S_OK;
    filter_ = new CD2DVideoRender(nullptr, &hr);
    filter_->NonDelegatingAddRef();
    ASSERT_EQ(hr, S_OK);
  }

  // Waits for the renderer's window to reach the server (it is made on another connection).
  Window WaitForVideoWindow() {
    Window w = 0;
    WaitUntil([&] { return (w = FindVideoWindow()) != 0; });
    return w;
  }

  // The top-level window with the renderer's title, 0 when there is none.
  Window FindVideoWindow() {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) && name) {
        if (std::strcmp(name, kTitle) == 0) found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }

  bool Viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
  }

  // The window's client area as the screen shows it, 0xRRGGBB.
  std::vector<uint32_t> Grab(Window w, int width, int height) {
    std::vector<uint32_t> pixels;
    XImage* image = XGetImage(display_, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (!image) return pixels;
    pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        pixels[static_cast<size_t>(y) * width + x] = static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return pixels;
  }

  // Waits until the window shows the view; the last comparison.
  Comparison WaitForView(Window w, const View& v, const Picture& picture, uint32_t background) {
    Comparison c;
    WaitUntil([&] {
      c = Compare(v, picture, Grab(w, v.client_width, v.client_height), background);
      return c.wrong == 0 && c.checked > 0;
    });
    return c;
  }

  // Resizes the window as a user (or window manager) would, and waits until the renderer's side
  // has heard of it.
  void ResizeFromOutside(Window w, int width, int height) {
    XMoveResizeWindow(display_, w, 20, 20, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display_, False);
    ASSERT_TRUE(WaitUntil([&] {
      RECT rc{};
      return GetClientRect(filter_->WindowInUse(), &rc) && rc.right == width && rc.bottom == height;
    }));
  }

  void CloseFromOutside(Window w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &event);
    XSync(display_, False);
  }

  static XvfbServer* server_;
  Display* display_ = nullptr;
  CD2DVideoRender* filter_ = nullptr;
};

XvfbServer* RendererOnX11::server_ = nullptr;

CMediaType VideoType(const GUID& subtype, int width, int height, WORD bits) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  std::memset(vih, 0, sizeof(*vih));
  vih->bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, height, 1, bits, 0, 0, 0, 0, 0, 0};
  return mt;
}

// A bottom-up DIB of the picture: rows padded to whole DWORDs; padding bytes are left 0.
std::vector<BYTE> Dib(const Picture& picture, int width, int height, int bytes_per_pixel) {
  const size_t stride = (static_cast<size_t>(width) * bytes_per_pixel + 3) & ~size_t{3};
  std::vector<BYTE> bytes(stride * height, 0);
  for (int y = 0; y < height; ++y) {
    BYTE* row = bytes.data() + stride * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const uint32_t c = picture.colour(picture.region(x, y));
      BYTE* px = row + x * bytes_per_pixel;
      px[0] = c & 0xFF;
      px[1] = (c >> 8) & 0xFF;
      px[2] = (c >> 16) & 0xFF;
      if (bytes_per_pixel == 4) px[3] = 0xFF;
    }
  }
  return bytes;
}

HRESULT Render(CD2DVideoRender* filter, std::vector<BYTE>& bytes) {
  HRESULT hr = S_OK;
  CMediaSample sample("frame", nullptr, &hr, bytes.data(), static_cast<LONG>(bytes.size()));
  sample.SetActualDataLength(static_cast<LONG>(bytes.size()));
  return filter->DoRenderSample(&sample);
}

struct Case {
  const char* name;
  View view;
  bool rgb24 = false;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class RendererViews : public RendererOnX11, public ::testing::WithParamInterface<Case> {};

TEST_P(RendererViews, TheWindowShowsTheFrameWhereTheViewPutsIt) {
  const Case& c = GetParam();
  const View& v = c.view;
  MakeFilter();
  ASSERT_EQ(filter_->SetRotation(v.rotation), S_OK);
  ASSERT_EQ(filter_->SetFlip(v.flip, v.mirror), S_OK);
  ASSERT_EQ(filter_->SetStretchMode(v.stretch), S_OK);
  ASSERT_EQ(filter_->SetZoom(v.zoom_percent, v.pan_x, v.pan_y), S_OK);
  ASSERT_EQ(filter_->SetBackgroundColor(RGB(0x20, 0x40, 0x60)), S_OK);
  const CMediaType mt = c.rgb24 ? VideoType(MEDIASUBTYPE_RGB24, v.frame_width, v.frame_height, 24)
                                : VideoType(MEDIASUBTYPE_RGB32, v.frame_width, v.frame_height, 32);
  ASSERT_EQ(filter_->SetMediaType(&mt), S_OK);

  // The own window is made at the frame's size, hidden until streaming starts.
  const Window w = WaitForVideoWindow();
  ASSERT_NE(w, 0u) << "no window called " << kTitle;
  EXPECT_FALSE(Viewable(w));
  ASSERT_EQ(filter_->StartStreaming(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return Viewable(w); }));
  ResizeFromOutside(w, v.client_width, v.client_height);

  const Picture picture = Cells(v.frame_width, v.frame_height);
  std::vector<BYTE> frame = Dib(picture, v.frame_width, v.frame_height, c.rgb24 ? 3 : 4);
  ASSERT_EQ(Render(filter_, frame), S_OK);
  const Comparison result = WaitForView(w, v, picture, 0x204060);
  EXPECT_EQ(result.wrong, 0) << result.first << " of " << result.checked;
  EXPECT_GT(result.checked, v.client_width * v.client_height / 20);
}

// frame w, h; client w, h; rotation; mirror; flip; stretch; zoom percent; pan x, y.
const Case kCases[] = {
    {"same_size", {320, 240, 320, 240}},
    {"letterboxed_in_a_tall_window", {320, 240, 200, 300}},
    {"pillarboxed_in_a_wide_window", {320, 240, 500, 200}},
    {"stretched", {320, 240, 500, 200, 0, false, false, 1}},
    {"odd_sizes", {161, 97, 333, 211}},
    {"mirrored", {320, 240, 320, 240, 0, true}},
    {"flipped", {320, 240, 300, 300, 0, false, true}},
    {"half_turn", {320, 240, 400, 240, 180}},
    {"half_turn_mirrored", {320, 240, 320, 240, 180, true}},
    {"quarter_turn_wide_frame_square_window", {320, 180, 300, 300, 90}},
    {"three_quarter_turn_wide_frame_square_window", {320, 180, 300, 300, 270}},
    {"quarter_turn_wide_frame_wide_window", {320, 180, 500, 200, 90}},
    {"quarter_turn_wide_frame_tall_window", {320, 180, 150, 400, 90}},
    {"quarter_turn_tall_frame_wide_window", {180, 320, 400, 200, 90}},
    {"quarter_turn_tall_frame_tall_window", {180, 320, 160, 400, 270}},
    {"quarter_turn_odd_window", {320, 240, 301, 243, 270}},
    {"quarter_turn_mirrored_and_flipped", {320, 240, 300, 400, 90, true, true}},
    {"quarter_turn_stretched", {240, 160, 400, 300, 90, false, false, 1}},
    {"zoomed_and_panned", {320, 240, 320, 240, 0, false, false, 0, 50, 20, -10}},
    {"zoom_of_one_percent_neither_zooms_nor_pans", {320, 240, 320, 240, 0, false, false, 0, 1, 30, 30}},
    {"zoomed_quarter_turn", {320, 240, 360, 360, 90, false, false, 0, 100, -15, 25}},
    {"rgb24_seven_pixels_wide_with_padded_rows", {7, 8, 140, 160}, true},
    {"rgb24_odd_width_turned", {161, 97, 300, 300, 90}, true},
};

INSTANTIATE_TEST_SUITE_P(Table, RendererViews, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RendererOnX11, AResizeWhilePlayingIsFittedAtTheNextFrame) {
  MakeFilter();
  const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 320, 240, 32);
  ASSERT_EQ(filter_->SetMediaType(&mt), S_OK);
  ASSERT_EQ(filter_->StartStreaming(), S_OK);
  const Window w = WaitForVideoWindow();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(WaitUntil([&] { return Viewable(w); }));
  const Picture picture = Cells(320, 240);
  std::vector<BYTE> frame = Dib(picture, 320, 240, 4);
  ASSERT_EQ(Render(filter_, frame), S_OK);
  const Comparison first = WaitForView(w, {320, 240, 320, 240}, picture, 0);
  EXPECT_EQ(first.wrong, 0) << first.first << " of " << first.checked;

  for (const auto& [width, height] : {std::pair{640, 240}, {320, 480}, {111, 333}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    ResizeFromOutside(w, width, height);
    ASSERT_EQ(Render(filter_, frame), S_OK);
    // That frame was drawn at the new size, letterboxed.
    const d2d::PresentedFrame drawn = d2d::ReadPresentedFrame(filter_->WindowInUse());
    EXPECT_EQ(drawn.width, width);
    EXPECT_EQ(drawn.height, height);
    const Comparison c = WaitForView(w, {320, 240, width, height}, picture, 0);
    EXPECT_EQ(c.wrong, 0) << c.first;
  }
}

TEST_F(RendererOnX11, TheOwnWindowIsCentredOnThePrimaryMonitor) {
  // The primary monitor away from the screen's corner, another one at the corner.
  ASSERT_EQ(std::system("xrandr --setmonitor '*MAIN' 800/211x600/159+600+400 screen >/dev/null 2>&1"), 0);
  ASSERT_EQ(std::system("xrandr --setmonitor SIDE 600/159x400/106+0+0 none >/dev/null 2>&1"), 0);
  MakeFilter();
  const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 320, 240, 32);
  ASSERT_EQ(filter_->SetMediaType(&mt), S_OK);
  const Window w = WaitForVideoWindow();
  XWindowAttributes a{};
  const bool found = w && XGetWindowAttributes(display_, w, &a);
  std::system("xrandr --delmonitor MAIN >/dev/null 2>&1");
  std::system("xrandr --delmonitor SIDE >/dev/null 2>&1");
  ASSERT_TRUE(found);
  EXPECT_EQ(a.x, 600 + 400 - 160);
  EXPECT_EQ(a.y, 400 + 300 - 120);
  EXPECT_EQ(a.width, 320);
  EXPECT_EQ(a.height, 240);
}

TEST_F(RendererOnX11, AWindowDestroyedFromOutsideAbortsPlaybackOnceAndLaterFramesAreDropped) {
  fixtures::EventGraph graph;
  MakeFilter();
  ASSERT_EQ(filter_->JoinFilterGraph(&graph, u"Renderer"), S_OK);
  const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 64, 48, 32);
  ASSERT_EQ(filter_->SetMediaType(&mt), S_OK);
  ASSERT_EQ(filter_->StartStreaming(), S_OK);
  const Window w = WaitForVideoWindow();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(WaitUntil([&] { return Viewable(w); }));
  const HWND own = filter_->WindowInUse();
  std::vector<BYTE> frame(64 * 48 * 4, 0x80);
  ASSERT_EQ(Render(filter_, frame), S_OK);
  // As a window manager or an ending session destroys it (`xdotool windowclose`).
  XDestroyWindow(display_, w);
  XSync(display_, False);
  ASSERT_TRUE(graph.WaitFor(EC_USERABORT));
  EXPECT_TRUE(WaitUntil([&] { return !win32::IsTopLevelWindow(own); }));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Render(filter_, frame), S_OK);
  EXPECT_EQ(graph.Count(EC_USERABORT), 1);
  EXPECT_EQ(graph.Count(EC_ERRORABORT), 0);
  filter_->JoinFilterGraph(nullptr, nullptr);
}

TEST_F(RendererOnX11, ClosingTheWindowAbortsPlaybackAndLaterFramesAreDropped) {
  MakeFilter();
  const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 64, 48, 32);
  ASSERT_EQ(filter_->SetMediaType(&mt), S_OK);
  ASSERT_EQ(filter_->StartStreaming(), S_OK);
  const Window w = WaitForVideoWindow();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(WaitUntil([&] { return Viewable(w); }));
  const HWND own = filter_->WindowInUse();
  CloseFromOutside(w);
  ASSERT_TRUE(WaitUntil([&] { return !win32::IsTopLevelWindow(own); }));
  EXPECT_TRUE(WaitUntil([&] { return FindVideoWindow() == 0; }));
  // Frames still on their way are dropped, not failed.
  std::vector<BYTE> frame(64 * 48 * 4, 0x80);
  EXPECT_EQ(Render(filter_, frame), S_OK);

  // Playing again shows a new window.
  ASSERT_EQ(filter_->StartStreaming(), S_OK);
  EXPECT_NE(filter_->WindowInUse(), own);
  ASSERT_TRUE(WaitUntil([&] { return FindVideoWindow() != 0 && Viewable(FindVideoWindow()); }));
  EXPECT_EQ(Render(filter_, frame), S_OK);
  EXPECT_EQ(d2d::ReadPresentedFrame(filter_->WindowInUse()).presentations >= 1, true);
}

// graphrun, as a user runs it with a display: the test pattern in the renderer's own window.
class GraphrunOnX11 : public RendererOnX11 {
 protected:
  void SetUp() override {
    RendererOnX11::SetUp();
    if (IsSkipped()) return;
    char pattern[] = "/tmp/paintview_x11_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("PLATFORM_REGISTRY_DIR", dir_.c_str(), 1);
    for (const char* library : {"paintview.ax", "deskgrab.ax"}) {
      const std::string command = "'" + BinPath("regsvr32") + "' /s '" + BinPath(library) + "'";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
  }
  void TearDown() override {
    if (graphrun_ > 0) {
      kill(graphrun_, SIGKILL);
      waitpid(graphrun_, nullptr, 0);
    }
    unsetenv("PLATFORM_REGISTRY_DIR");
    if (!dir_.empty()) fs::remove_all(dir_);
    RendererOnX11::TearDown();
  }
  static std::string BinPath(const std::string& name) {
    const char* bin = std::getenv("PROJECT_BIN_DIR");
    return fs::absolute(std::string(bin ? bin : ".") + "/" + name).string();
  }
  void StartGraphrun(const std::vector<std::string>& args) {
    std::vector<std::string> all{BinPath("graphrun")};
    all.insert(all.end(), args.begin(), args.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (dir_ / "graphrun.out").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    graphrun_ = XvfbServer::Spawn(all, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(graphrun_, 0);
  }
  // Its exit status, -1 when it did not end in time or ended by a signal (then in *signal).
  int WaitGraphrun(double seconds, int* signal = nullptr) {
    int status = 0;
    if (!WaitUntil([&] { return waitpid(graphrun_, &status, WNOHANG) == graphrun_; }, seconds)) return -1;
    graphrun_ = -1;
    if (signal) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Waits until `count` renderer windows are on the screen; one of them.
  Window WaitForVideoWindows(size_t count) {
    std::vector<Window> shown;
    WaitUntil([&] {
      shown.clear();
      Window root = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n)) return false;
      for (unsigned i = 0; i < n; ++i) {
        char* name = nullptr;
        if (XFetchName(display_, children[i], &name) && name) {
          if (std::strcmp(name, kTitle) == 0 && Viewable(children[i])) shown.push_back(children[i]);
          XFree(name);
        }
      }
      if (children) XFree(children);
      return shown.size() >= count;
    });
    return shown.size() >= count ? shown.front() : 0;
  }
  std::string Output() {
    std::ifstream in(dir_ / "graphrun.out");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  pid_t graphrun_ = -1;
};

TEST_F(GraphrunOnX11, ShowsTheTestPatternRefitsItOnResizeAndStopsWhenTheUserClosesTheWindow) {
  StartGraphrun({"--quiet", "Platform Test Pattern", "Tarrowmede Direct2D Video Renderer"});
  Window w = 0;
  ASSERT_TRUE(WaitUntil([&] { return (w = FindVideoWindow()) != 0 && Viewable(w); })) << Output();
  // The window is made at the frame's size, and the bars fill it.
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(display_, w, &a));
  EXPECT_EQ(a.width, 320);
  EXPECT_EQ(a.height, 240);
  const Picture bars = TestPatternBars();
  Comparison c = WaitForView(w, {320, 240, 320, 240}, bars, 0);
  EXPECT_EQ(c.wrong, 0) << c.first;

  // Wider: the next frames are pillarboxed.
  XMoveResizeWindow(display_, w, 0, 0, 640, 240);
  XSync(display_, False);
  c = WaitForView(w, {320, 240, 640, 240}, bars, 0);
  EXPECT_EQ(c.wrong, 0) << c.first;

  // The user's close is the user's stop, not an error.
  CloseFromOutside(w);
  EXPECT_EQ(WaitGraphrun(20), 0) << Output();
  const std::string out = Output();
  EXPECT_NE(out.find("graphrun: stopped: the user closed the window (EC_USERABORT) after "),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("error"), std::string::npos) << out;
}

TEST_F(GraphrunOnX11, AWindowDestroyedFromOutsideStopsALiveGraphAsTheUsersClose) {
  StartGraphrun({"--quiet", "--duration", "60", "Screen Capture DD", "Tarrowmede Direct2D Video Renderer"});
  const Window w = WaitForVideoWindows(1);
  ASSERT_NE(w, 0u) << Output();
  // `xdotool windowclose`: the window is destroyed, not asked to close.
  XDestroyWindow(display_, w);
  XSync(display_, False);
  EXPECT_EQ(WaitGraphrun(2), 0) << Output();
  EXPECT_NE(Output().find("the user closed the window (EC_USERABORT)"), std::string::npos) << Output();
}

// How soon graphrun ends once its connection is gone; ThreadSanitizer slows the stopping capture
// and drawing threads several times over.
#ifdef __SANITIZE_THREAD__
constexpr double kEndsWithin = 10;
#else
constexpr double kEndsWithin = 3;
#endif

TEST_F(GraphrunOnX11, ALostXConnectionEndsTheGraphInOrderEveryTime) {
  // Live desktops and a test pattern into renderers of their own: capture and drawing threads
  // busy on both of the process's connections when the server drops it.
  const std::vector<std::string> args{"--quiet",
                                      "--duration",
                                      "60",
                                      "Screen Capture DD",
                                      "Tarrowmede Direct2D Video Renderer",
                                      "+",
                                      "Screen Capture DD",
                                      "Tarrowmede Direct2D Video Renderer",
                                      "+",
                                      "Screen Capture DD",
                                      "Tarrowmede Direct2D Video Renderer",
                                      "+",
                                      "Platform Test Pattern",
                                      "Tarrowmede Direct2D Video Renderer"};
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    StartGraphrun(args);
    const Window w = WaitForVideoWindows(4);
    ASSERT_NE(w, 0u) << Output();
    // `xdotool windowkill`: the server drops the client that made the window.
    XKillClient(display_, w);
    XSync(display_, False);
    int signal = 0;
    EXPECT_EQ(WaitGraphrun(kEndsWithin, &signal), 1) << "signal " << signal << "\n" << Output();
    EXPECT_EQ(signal, 0);
    const std::string out = Output();
    EXPECT_NE(out.find("graphrun: error: the connection to the X display was lost"), std::string::npos)
        << out;
    if (HasFailure()) break;
    // Its windows went with it.
    EXPECT_TRUE(WaitUntil([&] { return FindVideoWindow() == 0; }));
  }
}

}  // namespace
}  // namespace paintview
