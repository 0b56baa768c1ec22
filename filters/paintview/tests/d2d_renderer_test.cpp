/*
 * Tests the Direct2D renderer, which draws 32-bit frames into a window's client area, against a
 * memory surface whose presented image the tests read back and whose failures they can inject.
 * Each view test makes a window and passes it to SetVideoFormat with a frame header. It sets
 * rotation, flip, stretch, zoom, pan and background, then draws one frame of four coloured
 * quadrants and probes chosen pixels. Probes go through Nearest because linear filtering blends
 * colours along edges. The fault tests count presentations to show which draws reached the window.
 */
#include "d2d_renderer.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <d2d/memory_surface.h>
#include <gtest/gtest.h>

namespace paintview {
namespace {

// Colours as read back: alpha 0xFF, then red, green and blue bytes.
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;
// Red and green at 0x80 with blue 0, matching the {0x80 / 255, 0x80 / 255, 0, 1} the tests pass to
// SetBackgroundColor in red, green, blue, alpha order.
constexpr uint32_t kBackground = 0xFF808000;  // olive, unlike any quadrant

LRESULT Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

// A window of the calling thread with the given client size, closed at the end of the test.
class TestWindow {
 public:
  TestWindow(int width, int height) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"paintview test";
    RegisterClassExW(&wc);  // later windows find it registered
    handle_ =
        CreateWindowExW(0, wc.lpszClassName, u"", 0, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
  }
  // DefWindowProcW destroys the window on the posted WM_CLOSE. GetMessageW returns WM_QUIT only
  // once no other message is queued, so the close is dispatched before the loop ends.
  ~TestWindow() {
    PostMessageW(handle_, WM_CLOSE, 0, 0);
    PostQuitMessage(0);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  }
  HWND get() const { return handle_; }

 private:
  HWND handle_;
};

// Picture quadrants red, green (top), blue, white (bottom); bottom-up stores the last row first.
std::vector<uint32_t> QuadrantFrame(int w, int h, bool bottom_up) {
  std::vector<uint32_t> frame(static_cast<size_t>(w) * h);
  for (int row = 0; row < h; ++row) {
    // With bottom_up, memory row 0 holds the picture's last row: for h 4, memory rows 0 and 1 are
    // the blue and white half.
    const int picture_row = bottom_up ? h - 1 - row : row;
    for (int x = 0; x < w; ++x) {
      // Halves split at h / 2 and w / 2, so an odd size gives its extra row or column to the
      // bottom or right quadrants.
      const bool top = picture_row < h / 2, left = x < w / 2;
      frame[static_cast<size_t>(row) * w + x] = top ? (left ? kRed : kGreen) : (left ? kBlue : kWhite);
    }
  }
  return frame;
}

// A positive biHeight marks a bottom-up DIB and a negative one top-down; the remaining fields stay
// zero.
BITMAPINFOHEADER Header(int w, int h) {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(header);
  header.biWidth = w;
  header.biHeight = h;
  header.biPlanes = 1;
  header.biBitCount = 32;
  return header;
}

// Linear filtering blends near quadrant edges: a probe names the colour it is closest to.
uint32_t Nearest(uint32_t pixel) {
  const uint32_t palette[] = {kRed, kGreen, kBlue, kWhite, kBackground};
  uint32_t best = 0;
  int best_distance = 1 << 30;
  for (uint32_t c : palette) {
    int d = 0;
    for (int shift = 0; shift < 24; shift += 8)
      d += std::abs(int((pixel >> shift) & 0xFF) - int((c >> shift) & 0xFF));
    if (d < best_distance) best_distance = d, best = c;
  }
  // At 60 or more from every colour, the pixel comes back unchanged and so matches no probe
  // colour. For example, 0xFFF00808 is 15 + 8 + 8 = 31 from red and reads as red.
  return best_distance < 60 ? best : pixel;
}

struct Probe {
  int x, y;
  uint32_t colour;
};

// Zoom is the factor itself, pan is in client pixels, and stretch follows IVideoRenderer's modes.
struct ViewCase {
  std::string name;
  int frame_w, frame_h, client_w, client_h;
  int rotation;
  bool vflip, hflip;
  int stretch;
  float zoom;
  int pan_x, pan_y;
  std::vector<Probe> probes;
};

class ViewTransform : public testing::TestWithParam<ViewCase> {};

// Every setting is made before the single DrawFrame, so the presented image shows their combined
// effect.
TEST_P(ViewTransform, ShowsThePictureWhereExpected) {
  const ViewCase& c = GetParam();
  TestWindow window(c.client_w, c.client_h);
  CD2DRenderer renderer;
  renderer.SetBackgroundColor({0x80 / 255.0f, 0x80 / 255.0f, 0, 1});
  // The bottom-up frames here pass true; the top-down test passes false with a negative height.
  ASSERT_EQ(renderer.SetVideoFormat(window.get(), Header(c.frame_w, c.frame_h), true), S_OK);
  renderer.SetRotation(c.rotation);
  renderer.SetFlip(c.vflip, c.hflip);
  renderer.SetStretchMode(c.stretch);
  renderer.SetZoom(c.zoom, c.pan_x, c.pan_y);
  const auto frame = QuadrantFrame(c.frame_w, c.frame_h, true);
  ASSERT_EQ(renderer.DrawFrame(reinterpret_cast<const BYTE*>(frame.data())), S_OK);
  // The returned image has the client's size, which is checked before any probe is read.
  const auto shown = d2d::ReadPresentedFrame(window.get());
  ASSERT_EQ(shown.width, c.client_w);
  ASSERT_EQ(shown.height, c.client_h);
  for (const Probe& p : c.probes) {
    EXPECT_EQ(Nearest(shown.at(p.x, p.y)), p.colour) << "at " << p.x << ", " << p.y;
  }
}

// Frame 8x4 (aspect 2) in an 80x80 client: letterboxed it spans rows 20 to 60.
const std::vector<Probe> kUpright = {{20, 30, kRed},   {60, 30, kGreen},     {20, 50, kBlue},
                                     {60, 50, kWhite}, {40, 5, kBackground}, {40, 75, kBackground}};

// Probes assume letterboxing scales by the smaller ratio and centres the picture: 8x4 in 160x40
// scales by min(20, 10) to 80x40, at columns 40 to 120. Turned 90, the frame becomes 4x8 and fills
// 40x80 at columns 20 to 60, blue top left and red top right. Zoom 2 doubles 80x40 about the
// centre to 160x80, spanning columns -40 to 120, so row 2 has no bar. In the HD case, 1080x1920
// becomes 562.5x1000, spanning columns 218.75 to 781.25.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewTransform,
    testing::Values(
        ViewCase{"BottomUpShownUpright", 8, 4, 80, 80, 0, false, false, 0, 1.0f, 0, 0, kUpright},
        ViewCase{"Mirror",
                 8,
                 4,
                 80,
                 80,
                 0,
                 false,
                 true,
                 0,
                 1.0f,
                 0,
                 0,
                 {{20, 30, kGreen}, {60, 30, kRed}, {20, 50, kWhite}, {60, 50, kBlue}}},
        ViewCase{"Flip",
                 8,
                 4,
                 80,
                 80,
                 0,
                 true,
                 false,
                 0,
                 1.0f,
                 0,
                 0,
                 {{20, 30, kBlue}, {60, 30, kWhite}, {20, 50, kRed}, {60, 50, kGreen}}},
        ViewCase{"FlipAndMirror",
                 8,
                 4,
                 80,
                 80,
                 0,
                 true,
                 true,
                 0,
                 1.0f,
                 0,
                 0,
                 {{20, 30, kWhite}, {60, 30, kBlue}, {20, 50, kGreen}, {60, 50, kRed}}},
        ViewCase{"HalfTurnIsUpsideDownAndMirrored",
                 8,
                 4,
                 80,
                 80,
                 180,
                 false,
                 false,
                 0,
                 1.0f,
                 0,
                 0,
                 {{20, 30, kWhite}, {60, 30, kBlue}, {20, 50, kGreen}, {60, 50, kRed}, {40, 5, kBackground}}},
        ViewCase{"HalfTurnWithFlipIsMirrored",
                 8,
                 4,
                 80,
                 80,
                 180,
                 true,
                 false,
                 0,
                 1.0f,
                 0,
                 0,
                 {{20, 30, kGreen}, {60, 30, kRed}, {20, 50, kWhite}, {60, 50, kBlue}}},
        ViewCase{"OtherRotationsActAsNone", 8, 4, 80, 80, 45, false, false, 0, 1.0f, 0, 0, kUpright},
        ViewCase{"Stretch",
                 8,
                 4,
                 80,
                 80,
                 0,
                 false,
                 false,
                 1,
                 1.0f,
                 0,
                 0,
                 {{20, 20, kRed}, {60, 20, kGreen}, {20, 60, kBlue}, {60, 60, kWhite}, {20, 2, kRed}}},
        ViewCase{"LetterboxPillarsInAWideClient",
                 8,
                 4,
                 160,
                 40,
                 0,
                 false,
                 false,
                 0,
                 1.0f,
                 0,
                 0,
                 {{10, 20, kBackground}, {150, 20, kBackground}, {60, 10, kRed}, {100, 30, kWhite}}},
        // A quarter turn clockwise, letterboxed to 40x80 between bars at the sides.
        ViewCase{"QuarterTurn",
                 8,
                 4,
                 80,
                 80,
                 90,
                 false,
                 false,
                 0,
                 1.0f,
                 0,
                 0,
                 {{30, 20, kBlue},
                  {50, 20, kRed},
                  {30, 60, kWhite},
                  {50, 60, kGreen},
                  {5, 40, kBackground},
                  {75, 40, kBackground}}},
        ViewCase{"ThreeQuarterTurn",
                 8,
                 4,
                 80,
                 80,
                 270,
                 false,
                 false,
                 0,
                 1.0f,
                 0,
                 0,
                 {{30, 20, kGreen}, {50, 20, kWhite}, {30, 60, kRed}, {50, 60, kBlue}, {5, 40, kBackground}}},
        ViewCase{"QuarterTurnMirrored",
                 8,
                 4,
                 80,
                 80,
                 90,
                 false,
                 true,
                 0,
                 1.0f,
                 0,
                 0,
                 {{30, 20, kWhite}, {50, 20, kGreen}, {30, 60, kBlue}, {50, 60, kRed}}},
        ViewCase{"QuarterTurnStretched",
                 8,
                 4,
                 80,
                 80,
                 90,
                 false,
                 false,
                 1,
                 1.0f,
                 0,
                 0,
                 {{20, 20, kBlue}, {60, 20, kRed}, {20, 60, kWhite}, {60, 60, kGreen}, {2, 20, kBlue}}},
        // 1920x1080 turned in a 1000x1000 client: scaled by 16/9 to 562.5 x 1000, centred.
        ViewCase{"QuarterTurnOfHdInASquare",
                 1920,
                 1080,
                 1000,
                 1000,
                 90,
                 false,
                 false,
                 0,
                 1.0f,
                 0,
                 0,
                 {{200, 500, kBackground}, {800, 500, kBackground}, {240, 250, kBlue}, {760, 750, kGreen}}},
        ViewCase{"ZoomAboutTheCentre",
                 8,
                 4,
                 80,
                 80,
                 0,
                 false,
                 false,
                 0,
                 2.0f,
                 0,
                 0,
                 {{30, 30, kRed}, {50, 30, kGreen}, {30, 50, kBlue}, {50, 50, kWhite}, {30, 2, kRed}}},
        // Unpanned, x 52 would be green: the pan moves the red quadrant's edge from 40 to 70.
        ViewCase{"ZoomThenPanRight",
                 8,
                 4,
                 80,
                 80,
                 0,
                 false,
                 false,
                 0,
                 2.0f,
                 30,
                 0,
                 {{52, 30, kRed}, {52, 50, kBlue}, {5, 30, kRed}}},
        ViewCase{"ZoomOf101IsNoZoomAndNoPan", 8, 4, 80, 80, 0, false, false, 0, 1.01f, 30, 30, kUpright}),
    [](const auto& info) { return info.param.name; });

// A negative height marks a top-down frame, which must still show red at the top left. The bar is
// compared exactly because nothing blends there: 0x99, 0x66, 0x33 gives 0xFF996633.
TEST(D2DRenderer, TopDownFramesAndBackgroundColour) {
  TestWindow window(80, 80);
  CD2DRenderer renderer;
  renderer.SetBackgroundColor({0x99 / 255.0f, 0x66 / 255.0f, 0x33 / 255.0f, 1});
  ASSERT_EQ(renderer.SetVideoFormat(window.get(), Header(8, -4), false), S_OK);
  const auto frame = QuadrantFrame(8, 4, false);
  ASSERT_EQ(renderer.DrawFrame(reinterpret_cast<const BYTE*>(frame.data())), S_OK);
  const auto shown = d2d::ReadPresentedFrame(window.get());
  EXPECT_EQ(Nearest(shown.at(20, 30)), kRed);
  EXPECT_EQ(Nearest(shown.at(60, 50)), kWhite);
  EXPECT_EQ(shown.at(40, 5), 0xFF996633u);
}

TEST(D2DRenderer, ResizedWindowResizesTheTargetBeforeTheNextDraw) {
  TestWindow window(80, 80);
  CD2DRenderer renderer;
  ASSERT_EQ(renderer.SetVideoFormat(window.get(), Header(8, 4), true), S_OK);
  const auto frame = QuadrantFrame(8, 4, true);
  // The window changes after SetVideoFormat, so DrawFrame must take up the new 160x40 client. That
  // gives pillars, with red and white where the wide letterbox case puts them.
  ASSERT_TRUE(SetWindowPos(window.get(), nullptr, 0, 0, 160, 40, SWP_NOMOVE | SWP_NOZORDER));
  ASSERT_EQ(renderer.DrawFrame(reinterpret_cast<const BYTE*>(frame.data())), S_OK);
  const auto shown = d2d::ReadPresentedFrame(window.get());
  ASSERT_EQ(shown.width, 160);
  ASSERT_EQ(shown.height, 40);
  EXPECT_EQ(Nearest(shown.at(60, 10)), kRed);
  EXPECT_EQ(Nearest(shown.at(100, 30)), kWhite);
}

// A three-quarter turn shows exactly the quarter turn's picture turned half way round, for even
// and odd client sizes alike: neither sits a pixel off the client's centre.
TEST(D2DRenderer, QuarterTurnsAreHalfATurnApart) {
  const struct {
    int frame_w, frame_h, client_w, client_h, stretch;
  } cases[] = {{16, 8, 80, 80, 0},  {16, 8, 81, 81, 0}, {16, 9, 101, 60, 0},
               {9, 16, 60, 101, 0}, {16, 8, 83, 47, 1}, {16, 8, 64, 48, 1}};
  // Odd and uneven client sizes such as 81x81 and 83x47 leave a half pixel of centring, which
  // would show as a one-pixel shift between the two turns.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.client_w) + "x" + std::to_string(c.client_h) + " stretch " +
                 std::to_string(c.stretch));
    TestWindow window(c.client_w, c.client_h);
    CD2DRenderer renderer;
    renderer.SetBackgroundColor({0x80 / 255.0f, 0x80 / 255.0f, 0, 1});
    renderer.SetStretchMode(c.stretch);
    ASSERT_EQ(renderer.SetVideoFormat(window.get(), Header(c.frame_w, c.frame_h), true), S_OK);
    const auto frame = QuadrantFrame(c.frame_w, c.frame_h, true);
    renderer.SetRotation(90);
    ASSERT_EQ(renderer.DrawFrame(reinterpret_cast<const BYTE*>(frame.data())), S_OK);
    const auto quarter = d2d::ReadPresentedFrame(window.get());
    renderer.SetRotation(270);
    ASSERT_EQ(renderer.DrawFrame(reinterpret_cast<const BYTE*>(frame.data())), S_OK);
    const auto three_quarter = d2d::ReadPresentedFrame(window.get());
    // Nearest returns blends unchanged, so only pixels that equal a palette colour count as clean.
    auto clean = [](uint32_t c) {
      return c == kRed || c == kGreen || c == kBlue || c == kWhite || c == kBackground;
    };
    int wrong = 0, compared = 0;
    for (int y = 0; y < c.client_h; ++y)
      for (int x = 0; x < c.client_w; ++x) {
        const uint32_t a = Nearest(three_quarter.at(x, y));
        // The quarter turn is read at the point opposite (x, y), which is its picture turned half
        // way round.
        const uint32_t b = Nearest(quarter.at(c.client_w - 1 - x, c.client_h - 1 - y));
        // Blends at the edges are near no colour; only clean pixels are compared.
        if (!clean(a) || !clean(b)) continue;
        ++compared;
        if (a != b) ++wrong;
      }
    // Requiring over half the pixels to be compared keeps a picture made only of blends from
    // passing.
    EXPECT_GT(compared, c.client_w * c.client_h / 2);
    EXPECT_EQ(wrong, 0);
  }
}

TEST(D2DRenderer, SettingsAreKeptAsGiven) {
  CD2DRenderer renderer;
  // 7 must come back unchanged rather than reduced to 0 or 1.
  renderer.SetStretchMode(7);
  EXPECT_EQ(renderer.GetStretchMode(), 7);
}

class D2DRendererFaults : public testing::Test {
 protected:
  // Injected faults are cleared after each test so they cannot reach the next one.
  void TearDown() override { d2d::ResetFaults(); }
  const std::vector<uint32_t> frame_ = QuadrantFrame(8, 4, true);
  const BYTE* data() const { return reinterpret_cast<const BYTE*>(frame_.data()); }
};

TEST_F(D2DRendererFaults, CreationAndCopyAreTriedTwice) {
  TestWindow window(16, 16);
  CD2DRenderer renderer;
  d2d::InjectFaults({.create_target = 1});
  EXPECT_EQ(renderer.SetVideoFormat(window.get(), Header(8, 4), true), S_OK);
  d2d::InjectFaults({.create_target = 2});
  // With create_target 1 the call still succeeds, while 2 fails it with E_OUTOFMEMORY, so creation
  // is tried twice.
  EXPECT_EQ(renderer.SetVideoFormat(window.get(), Header(8, 4), true), E_OUTOFMEMORY);
  // The first frame makes the target itself.
  d2d::InjectFaults({.copy = 1});
  EXPECT_EQ(renderer.DrawFrame(data()), S_OK);
  EXPECT_EQ(d2d::ReadPresentedFrame(window.get()).presentations, 1u);
  d2d::InjectFaults({.copy = 2});
  // Two copy failures fail the draw, and a null frame gives E_POINTER; neither presents, so the
  // count stays at 1.
  EXPECT_EQ(renderer.DrawFrame(data()), E_FAIL);
  EXPECT_EQ(renderer.DrawFrame(nullptr), E_POINTER);
  EXPECT_EQ(d2d::ReadPresentedFrame(window.get()).presentations, 1u);
}

TEST_F(D2DRendererFaults, LostDeviceIsRecreatedAndOccludedWindowSkipsDrawing) {
  TestWindow window(16, 16);
  CD2DRenderer renderer;
  ASSERT_EQ(renderer.SetVideoFormat(window.get(), Header(8, 4), true), S_OK);
  d2d::InjectFaults({.lose_device = 1});
  // After a lost device the draw still reports S_OK but presents nothing; the next draw presents
  // again.
  EXPECT_EQ(renderer.DrawFrame(data()), S_OK);
  EXPECT_EQ(d2d::ReadPresentedFrame(window.get()).presentations, 0u);
  EXPECT_EQ(renderer.DrawFrame(data()), S_OK);
  EXPECT_EQ(d2d::ReadPresentedFrame(window.get()).presentations, 1u);
  d2d::InjectFaults({.occluded = true});
  // An occluded window is reported as success without presenting.
  EXPECT_EQ(renderer.DrawFrame(data()), S_OK);
  EXPECT_EQ(d2d::ReadPresentedFrame(window.get()).presentations, 1u);
}

TEST(D2DRenderer, BadFormatsAreRefused) {
  TestWindow window(16, 16);
  CD2DRenderer renderer;
  // A zero width or height is refused with E_INVALIDARG, and so is a null window.
  EXPECT_EQ(renderer.SetVideoFormat(window.get(), Header(0, 4), true), E_INVALIDARG);
  EXPECT_EQ(renderer.SetVideoFormat(window.get(), Header(8, 0), true), E_INVALIDARG);
  // A render target needs a window.
  EXPECT_EQ(renderer.SetVideoFormat(nullptr, Header(8, 4), true), E_INVALIDARG);
}

}  // namespace
}  // namespace paintview
