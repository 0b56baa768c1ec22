// paintview.ax as a user meets it: registered with the registration tool, created by CLSID and run
// by the graph manager behind the platform's test pattern, drawing into the application's window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <d2d/memory_surface.h>
#include <dshow_runtime/platform_filters.h>
#include <streams.h>

#include "video_renderer.h"

namespace {

namespace fs = std::filesystem;
using paintview::CLSID_D2DVideoRender;
using paintview::IVideoRenderer;

// The directory comes from PROJECT_BIN_DIR, or the working directory when that is unset, and is
// made absolute so the quoted command in SetUp works wherever the test runs.
std::string BinPath(const std::string& name) {
  const char* bin = std::getenv("PROJECT_BIN_DIR");
  return fs::absolute(std::string(bin ? bin : ".") + "/" + name).string();
}

// CoCreateInstance's result is not checked, so a failed creation yields an empty pointer; callers
// test the pointer itself, as SetUp's ASSERT_TRUE does.
template <class T>
com::ComPtr<T> Create(REFCLSID clsid) {
  com::ComPtr<T> object;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(T),
                   reinterpret_cast<void**>(object.GetAddressOf()));
  return object;
}

// Walks the pins in enumeration order and returns the first one facing the wanted direction. It
// returns empty when enumeration fails or no pin matches. ReleaseAndGetAddressOf drops the
// previous pin before each Next fills the pointer.
com::ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  com::ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.GetAddressOf()))) return {};
  com::ComPtr<IPin> pin;
  while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) return pin;
  }
  return {};
}

// Default handling only: the window is needed just as a drawing target for the renderer.
LRESULT Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

class PaintviewInTheGraph : public ::testing::Test {
 protected:
  // PLATFORM_REGISTRY_DIR is pointed at a fresh temporary directory before regsvr32 runs and
  // before any CoCreateInstance, so both the registration and the lookups by CLSID happen with
  // that directory set.
  void SetUp() override {
    char pattern[] = "/tmp/paintview_graph_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("PLATFORM_REGISTRY_DIR", dir_.c_str(), 1);
    const std::string command = "'" + BinPath("regsvr32") + "' /s '" + BinPath("paintview.ax") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"paintview graph test";
    RegisterClassExW(&wc);
    // The 160×120 client size is what the first test later expects as the presented frame's size.
    window_ =
        CreateWindowExW(0, wc.lpszClassName, u"", 0, 0, 0, 160, 120, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);

    // The filters are only added here, not joined; each test calls Connect itself, after any
    // settings that must come first.
    graph_ = Create<IGraphBuilder>(CLSID_FilterGraph);
    source_ = Create<IBaseFilter>(CLSID_PlatformTestPattern);
    renderer_ = Create<IBaseFilter>(CLSID_D2DVideoRender);
    ASSERT_TRUE(graph_ && source_ && renderer_);
    ASSERT_EQ(graph_->AddFilter(source_.Get(), u"Pattern"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer_.Get(), u"Tarrowmede Direct2D Video Renderer"), S_OK);
    ASSERT_EQ(graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control_.GetAddressOf())),
              S_OK);
    ASSERT_EQ(graph_->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events_.GetAddressOf())),
              S_OK);
  }
  // Every COM pointer is released before CoFreeUnusedLibraries, so the renderer's library can be
  // let go. WM_CLOSE is posted ahead of the quit message, so it is dispatched before GetMessageW
  // returns zero and ends the pump.
  void TearDown() override {
    events_ = nullptr;
    control_ = nullptr;
    renderer_ = nullptr;
    source_ = nullptr;
    graph_ = nullptr;
    CoFreeUnusedLibraries();
    if (window_) {
      PostMessageW(window_, WM_CLOSE, 0, 0);
      PostQuitMessage(0);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
    }
    unsetenv("PLATFORM_REGISTRY_DIR");
    fs::remove_all(dir_);
  }
  // No media type is given, so the two pins settle one between themselves; a missing pin on either
  // side fails the test before connecting.
  void Connect() {
    com::ComPtr<IPin> out = FirstPin(source_.Get(), PINDIR_OUTPUT),
                      in = FirstPin(renderer_.Get(), PINDIR_INPUT);
    ASSERT_TRUE(out && in);
    ASSERT_EQ(graph_->ConnectDirect(out.Get(), in.Get(), nullptr), S_OK);
  }

  fs::path dir_;
  HWND window_ = nullptr;
  com::ComPtr<IGraphBuilder> graph_;
  com::ComPtr<IBaseFilter> source_, renderer_;
  com::ComPtr<IMediaControl> control_;
  com::ComPtr<IMediaEvent> events_;
};

TEST_F(PaintviewInTheGraph, DrawsEveryFrameOfTheTestPatternIntoTheBoundWindow) {
  com::ComPtr<IVideoRenderer> view;
  ASSERT_EQ(
      renderer_->QueryInterface(paintview::IID_IVideoRenderer, reinterpret_cast<void**>(view.GetAddressOf())),
      S_OK);
  // Binding the application's window makes the renderer draw there; the second test binds none and
  // so runs with the renderer's own window.
  ASSERT_EQ(view->SetVideoWindow(window_), S_OK);
  ASSERT_EQ(view->SetBackgroundColor(RGB(0x10, 0x20, 0x30)), S_OK);
  Connect();

  // No clock: the frames are drawn as fast as they come.
  com::ComPtr<IMediaFilter> graph_filter;
  ASSERT_EQ(graph_->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(graph_filter.GetAddressOf())),
            S_OK);
  ASSERT_EQ(graph_filter->SetSyncSource(nullptr), S_OK);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  LONG code = 0;
  // Waits up to 20 seconds for the pattern to end, which the graph reports as EC_COMPLETE.
  EXPECT_EQ(events_->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(control_->Stop(), S_OK);

  EXPECT_TRUE(win32::IsTopLevelWindowShown(window_));
  const auto shown = d2d::ReadPresentedFrame(window_);
  // The frame that completes the pause is drawn then, and again when its time comes.
  EXPECT_GE(shown.presentations, 90u);
  EXPECT_LE(shown.presentations, 91u);
  ASSERT_EQ(shown.width, 160);
  ASSERT_EQ(shown.height, 120);
  // The picture fills the window: no background shows at its middle row.
  for (int x = 0; x < 160; x += 8) EXPECT_NE(shown.at(x, 60), 0xFF102030u) << "at " << x;
}

// The graph keeps its default clock here, and GetState waits up to 5 seconds for each state change
// to finish.
TEST_F(PaintviewInTheGraph, StopsWhileRunningWithAClockInItsOwnWindow) {
  Connect();
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  OAFilterState state = State_Stopped;
  EXPECT_EQ(control_->GetState(5000, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  ASSERT_EQ(control_->Stop(), S_OK);
  EXPECT_EQ(control_->GetState(5000, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

}  // namespace
