// The capture filter streaming into a recording sink, its samples paced by a clock the test moves:
// the frames it delivers, their time stamps, freezing, the settings in each state, and stopping.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>

#include "capture_test_support.h"
#include "desktop_duplicator.h"
#include "push_pin_desktop.h"
#include "push_source_desktop.h"

namespace {

using deskgrab::CPushSourceDesktop;
using namespace deskgrab_test;
using namespace std::chrono_literals;

constexpr REFERENCE_TIME kThirtyFps = 333333;

class CaptureGraphTest : public ::testing::Test {
 protected:
  // Builds source and sink on `set`; `configure` runs before the pins connect; `type` (optional) is
  // the type to connect with; a test clock paces the samples unless `own_clock`.
  void Build(dxgi::sim::DisplaySet set,
             const std::function<void(deskgrab::IKQScreenCapture3*)>& configure = {},
             const AM_MEDIA_TYPE* type = nullptr, bool own_clock = false) {
    UseDesktop(std::move(set));
    HRESULT hr = E_FAIL;
    CUnknown* object = CPushSourceDesktop::CreateInstance(nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IBaseFilter,
                                                  reinterpret_cast<void**>(source_.GetAddressOf())),
              S_OK);
    impl_ = static_cast<CPushSourceDesktop*>(object);
    ASSERT_EQ(source_->QueryInterface(deskgrab::IID_IKQScreenCapture3,
                                      reinterpret_cast<void**>(settings_.GetAddressOf())),
              S_OK);
    if (configure) configure(settings_.Get());
    if (!own_clock) {
      clock_ = new TestClock(&hr);
      clock_->NonDelegatingAddRef();
      impl_->SetPacingClock(clock_);
    }
    hr = S_OK;
    sink_ = new RecordingSink(&hr);
    sink_->NonDelegatingAddRef();
    ASSERT_EQ(impl_->GetPin(0)->Connect(sink_->Pin(), type), S_OK);
  }

  void TearDown() override {
    if (sink_) sink_->Stop();
    if (source_) {
      source_->Stop();
      impl_->GetPin(0)->Disconnect();
      sink_->Pin()->Disconnect();
    }
    settings_.Reset();
    source_.Reset();
    if (sink_) sink_->NonDelegatingRelease();
    if (clock_) clock_->NonDelegatingRelease();
    impl_ = nullptr;
    sink_ = nullptr;
    clock_ = nullptr;
  }

  void Pause() {
    ASSERT_EQ(sink_->Pause(), S_OK);
    ASSERT_EQ(source_->Pause(), S_OK);
  }
  void Run() {
    ASSERT_EQ(sink_->Run(0), S_OK);
    ASSERT_EQ(source_->Run(0), S_OK);
  }
  void Stop() {
    sink_->Stop();
    ASSERT_EQ(source_->Stop(), S_OK);
  }

  // Waits (bounded) until the capture thread has made `more` passes beyond now.
  bool WaitForPasses(LONG more) {
    const LONG target = impl_->CapturePasses() + more;
    for (int i = 0; i < 2000 && impl_->CapturePasses() < target; ++i) Sleep(5);
    return impl_->CapturePasses() >= target;
  }

  // Moves the clock one period and waits for the sample it lets through.
  void Tick(REFERENCE_TIME by = kThirtyFps) {
    const size_t before = sink_->Count();
    clock_->Advance(by);
    ASSERT_TRUE(sink_->WaitFor(before + 1));
  }

  com::ComPtr<IBaseFilter> source_;
  com::ComPtr<deskgrab::IKQScreenCapture3> settings_;
  CPushSourceDesktop* impl_ = nullptr;
  TestClock* clock_ = nullptr;
  RecordingSink* sink_ = nullptr;
};

// An RGB24 video type of the given size, for connecting with a type of the test's choice.
CMediaType Rgb24(LONG width, LONG height) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_RGB24);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  std::memset(vih, 0, sizeof(VIDEOINFOHEADER));
  vih->AvgTimePerFrame = kThirtyFps;
  vih->bmiHeader = {40, width, height, 1, 24, BI_RGB, Stride(width) * static_cast<DWORD>(height), 0, 0, 0, 0};
  mt.SetSampleSize(vih->bmiHeader.biSizeImage);
  return mt;
}

struct FrameCase {
  const char* name;
  RECT desktop;
  RECT capture;    // empty: the default, the whole primary display
  SIZE connected;  // 0 x 0: the type the pin proposes
};

class FrameTest : public CaptureGraphTest, public ::testing::WithParamInterface<FrameCase> {};

// The first frame, and again after several passes over a desktop that did not change (the engine
// then writes nothing new): both upright, each row starting on a DWORD boundary.
TEST_P(FrameTest, DeliversTheCaptureRectangleUprightWithPaddedRows) {
  const FrameCase& c = GetParam();
  const CMediaType type = Rgb24(c.connected.cx, c.connected.cy);
  Build(
      Desktop({Monitor(c.desktop, true)}),
      [&](deskgrab::IKQScreenCapture3* s) {
        ASSERT_EQ(s->SetDisplayIndex(1), S_OK);
        ASSERT_EQ(s->SetFrameRate(30.0), S_OK);
        if (!IsRectEmpty(&c.capture)) {
          ASSERT_EQ(s->SetCaptureRect(c.capture.left, c.capture.top, c.capture.right, c.capture.bottom),
                    S_OK);
        }
      },
      c.connected.cx ? &type : nullptr);
  const RECT rect = IsRectEmpty(&c.capture) ? c.desktop : c.capture;
  const int width = c.connected.cx ? c.connected.cx : rect.right - rect.left;
  const int height = c.connected.cy ? c.connected.cy : rect.bottom - rect.top;
  const auto expected = ExpectedFrame(c.desktop.right, c.desktop.bottom, rect, width, height);

  Pause();
  ASSERT_TRUE(sink_->WaitFor(1));
  EXPECT_TRUE(sink_->LastData() == expected) << "first frame";
  ASSERT_TRUE(WaitForPasses(3));
  Tick();
  EXPECT_TRUE(sink_->LastData() == expected) << "after passes over a still desktop";
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameTest,
    ::testing::Values(FrameCase{"width_1366", {0, 0, 1366, 768}, {}, {}},
                      FrameCase{"cropped_1366", {0, 0, 1920, 1080}, {100, 50, 1466, 818}, {}},
                      FrameCase{"odd_width_crop", {0, 0, 800, 600}, {3, 7, 644, 488}, {}},
                      FrameCase{"larger_connected_type", {0, 0, 800, 600}, {0, 0, 640, 480}, {702, 500}},
                      FrameCase{"rectangle_beyond_desktop", {0, 0, 800, 600}, {700, 500, 901, 700}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A rectangle changed while streaming keeps the connected frame size: the new rectangle's
// picture is clipped to it, never written past it.
TEST_F(CaptureGraphTest, CaptureRectangleChangedWhileRunningKeepsTheConnectedSize) {
  Build(Desktop({Monitor({0, 0, 800, 600}, true)}), [](auto* s) {
    ASSERT_EQ(s->SetDisplayIndex(1), S_OK);
    ASSERT_EQ(s->SetCaptureRect(0, 0, 320, 240), S_OK);
  });
  Pause();
  Run();
  ASSERT_TRUE(sink_->WaitFor(1));
  ASSERT_EQ(settings_->SetCaptureRect(100, 100, 740, 580), S_OK);
  ASSERT_TRUE(WaitForPasses(2));
  Tick(500000);
  EXPECT_TRUE(sink_->LastData() == ExpectedFrame(800, 600, {100, 100, 740, 580}, 320, 240));
  ASSERT_EQ(settings_->SetCaptureRect(700, 500, 760, 530), S_OK);
  ASSERT_TRUE(WaitForPasses(2));
  Tick(500000);
  EXPECT_TRUE(sink_->LastData() == ExpectedFrame(800, 600, {700, 500, 760, 530}, 320, 240));
}

TEST_F(CaptureGraphTest, NoDisplaySelectedDeliversBlack) {
  Build(Desktop({Monitor({0, 0, 1366, 768}, true)}));  // display index 0: none
  Pause();
  ASSERT_TRUE(sink_->WaitFor(1));
  const auto data = sink_->LastData();
  ASSERT_EQ(data.size(), 4100u * 768);
  EXPECT_EQ(std::count(data.begin(), data.end(), BYTE{0}), static_cast<std::ptrdiff_t>(data.size()));
}

// A host that cannot reach the settings interfaces (a graph built from the command line) names
// the display in the environment; anything but a non-negative number is ignored.
TEST_F(CaptureGraphTest, EnvironmentNamesTheDefaultDisplay) {
  const RECT screen{0, 0, 320, 240};
  const auto picture = ExpectedFrame(320, 240, screen, 320, 240);
  const std::vector<BYTE> black(picture.size(), 0);
  struct {
    const char* value;
    bool shows_desktop;
  } const cases[] = {{"1", true}, {"-1", false}, {"1x", false}, {"", false}};
  for (const auto& c : cases) {
    setenv("DESKGRAB_DISPLAY_INDEX", c.value, 1);
    Build(Desktop({Monitor(screen, true)}));
    unsetenv("DESKGRAB_DISPLAY_INDEX");
    Pause();
    ASSERT_TRUE(sink_->WaitFor(1));
    EXPECT_TRUE(sink_->LastData() == (c.shows_desktop ? picture : black)) << c.value;
    TearDown();
  }
}

// Paused, each sample lasts one frame time; running, it lasts what the clock measured since the
// previous one, unless that is more than three frame times; samples follow each other without gaps.
TEST_F(CaptureGraphTest, TimeStampsFollowThePacingClock) {
  Build(Desktop({Monitor({0, 0, 320, 240}, true)}), [](auto* s) { ASSERT_EQ(s->SetFrameRate(30.0), S_OK); });
  const REFERENCE_TIME ft = kThirtyFps;
  Pause();
  ASSERT_TRUE(sink_->WaitFor(1));  // the first sample does not wait for a period
  Tick(ft);                        // paused
  Run();
  const REFERENCE_TIME half = ft / 2;
  Tick(ft + half);  // running: the measured interval
  Tick(ft - half);
  const size_t before = sink_->Count();
  clock_->Advance(4 * ft);  // a gap of four periods lets four samples through at once
  ASSERT_TRUE(sink_->WaitFor(before + 4));

  const auto samples = sink_->Samples();
  ASSERT_GE(samples.size(), 8u);
  const REFERENCE_TIME lengths[] = {ft, ft, ft + half, ft - half, ft, ft, ft, ft};
  REFERENCE_TIME start = 0;
  for (size_t i = 0; i < 8; ++i) {
    ASSERT_TRUE(samples[i].timed) << i;
    EXPECT_EQ(samples[i].start, start) << i;
    EXPECT_EQ(samples[i].stop - samples[i].start, lengths[i]) << i;
    start = samples[i].stop;
  }
}

// Thirty periods of the clock, one second at 30 fps, give thirty samples after the first; the
// frame is refreshed far less often than that, and repeats in between.
TEST_F(CaptureGraphTest, DeliversOneSamplePerPeriodAtThirtyFramesASecond) {
  Build(Desktop({Monitor({0, 0, 320, 240}, true)}), [](auto* s) { ASSERT_EQ(s->SetFrameRate(30.0), S_OK); });
  Pause();
  Run();
  ASSERT_TRUE(sink_->WaitFor(1));
  for (int i = 0; i < 30; ++i) Tick(kThirtyFps);
  Sleep(50);  // nothing more may come without the clock moving
  const auto samples = sink_->Samples();
  EXPECT_EQ(samples.size(), 31u);
  EXPECT_NEAR(static_cast<double>(samples.back().stop - samples.front().stop), 1e7, 10.0);
  EXPECT_EQ(impl_->SamplesFilled(), 31);
}

TEST_F(CaptureGraphTest, FreezeKeepsDeliveringTheLastFrame) {
  const RECT screen{0, 0, 320, 240};
  Build(Desktop({Monitor(screen, true)}), [](auto* s) { ASSERT_EQ(s->SetDisplayIndex(1), S_OK); });
  const auto before = ExpectedFrame(320, 240, screen, 320, 240, 0);
  const auto after = ExpectedFrame(320, 240, screen, 320, 240, 99);
  Pause();
  Run();
  ASSERT_TRUE(sink_->WaitFor(1));
  EXPECT_TRUE(sink_->LastData() == before);

  ASSERT_EQ(settings_->SetFreeze(1), S_OK);
  ASSERT_TRUE(WaitForPasses(2));
  dxgi::sim::Modify(
      [&](dxgi::sim::DisplaySet& set) { set.adapters[0].outputs[0] = Monitor(screen, true, 99); });
  ASSERT_TRUE(WaitForPasses(3));
  Tick(500000);
  EXPECT_TRUE(sink_->LastData() == before) << "frozen";

  ASSERT_EQ(settings_->SetFreeze(0), S_OK);
  ASSERT_TRUE(WaitForPasses(3));
  Tick(500000);
  EXPECT_TRUE(sink_->LastData() == after) << "thawed";
}

TEST_F(CaptureGraphTest, SetFrameRateIsRefusedOutsideItsRangeAndWhileStreaming) {
  Build(Desktop({Monitor({0, 0, 320, 240}, true)}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct {
    double fps;
    HRESULT hr;
  } const cases[] = {{0.4, VFW_E_WRONG_STATE}, {30.0, VFW_E_WRONG_STATE}, {20.0, VFW_E_WRONG_STATE},
                     {0.39, E_INVALIDARG},     {30.01, E_INVALIDARG},     {nan, E_INVALIDARG}};
  Pause();
  for (const auto& c : cases) EXPECT_EQ(settings_->SetFrameRate(c.fps), c.hr) << "paused " << c.fps;
  Run();
  for (const auto& c : cases) EXPECT_EQ(settings_->SetFrameRate(c.fps), c.hr) << "running " << c.fps;
  FILTER_STATE state{};
  EXPECT_EQ(source_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  Stop();
  EXPECT_EQ(settings_->SetFrameRate(30.0), S_OK);
}

TEST_F(CaptureGraphTest, PausedFilterSaysItCannotCue) {
  Build(Desktop({Monitor({0, 0, 320, 240}, true)}));
  Pause();
  FILTER_STATE state{};
  EXPECT_EQ(source_->GetState(0, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(state, State_Paused);
}

// The clock never moves, so the streaming thread waits for a period that does not come.
TEST_F(CaptureGraphTest, StopReturnsWhileThePinWaitsForAPeriod) {
  Build(Desktop({Monitor({0, 0, 320, 240}, true)}));
  Pause();
  Run();
  ASSERT_TRUE(sink_->WaitFor(1));
  sink_->Stop();
  auto stopped = std::async(std::launch::async, [&] { return source_->Stop(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(stopped.get(), S_OK);
}

// A capture pass stuck in the engine (as on a still desktop) holds up neither the samples nor the
// settings.
TEST_F(CaptureGraphTest, SamplesAndSettingsDoNotWaitForTheDesktop) {
  Build(Desktop({Monitor({0, 0, 320, 240}, true)}), [](auto* s) { ASSERT_EQ(s->SetDisplayIndex(1), S_OK); });
  Pause();
  Run();
  ASSERT_TRUE(sink_->WaitFor(1));
  {
    auto busy = deskgrab::TheDesktopDuplicator().Lock();
    const LONG passes = impl_->CapturePasses();
    Sleep(200);  // the next pass is now inside the engine, waiting
    for (int i = 0; i < 5; ++i) Tick(500000);
    EXPECT_EQ(settings_->SetCaptureCursor(0), S_OK);
    EXPECT_EQ(settings_->SetFreeze(0), S_OK);
    EXPECT_LE(impl_->CapturePasses(), passes + 1);
  }
  ASSERT_TRUE(WaitForPasses(1));
}

// The display test re-points the process's engine; the running capture follows it.
TEST_F(CaptureGraphTest, TestDisplayWhileRunningSwitchesTheCapturedDisplay) {
  const RECT first{0, 0, 320, 240}, second{320, 0, 640, 240};
  Build(Desktop({Monitor(first, true), Monitor(second, false)}),
        [](auto* s) { ASSERT_EQ(s->SetDisplayIndex(1), S_OK); });
  Pause();
  Run();
  ASSERT_TRUE(sink_->WaitFor(1));
  EXPECT_TRUE(sink_->LastData() == ExpectedFrame(320, 240, first, 320, 240));
  com::ComPtr<deskgrab::IKQScreenCaptureDD> dd;
  ASSERT_EQ(
      source_->QueryInterface(deskgrab::IID_IKQScreenCaptureDD, reinterpret_cast<void**>(dd.GetAddressOf())),
      S_OK);
  EXPECT_EQ(dd->TestDisplay(2), S_OK);
  ASSERT_TRUE(WaitForPasses(2));
  Tick(500000);
  EXPECT_TRUE(sink_->LastData() == ExpectedFrame(320, 240, first, 320, 240, 0, {320, 0}));
}

TEST_F(CaptureGraphTest, PauseRunStopAHundredTimesLeavesNothingBehind) {
  const long dxgi_before = dxgi::LiveObjectCount();
  const LONG objects_before = CBaseObject::ObjectsActive();
  Build(
      Desktop({Monitor({0, 0, 320, 240}, true)}), [](auto* s) { ASSERT_EQ(s->SetDisplayIndex(1), S_OK); },
      nullptr, /*own_clock=*/true);
  for (int i = 0; i < 100; ++i) {
    // Paused only, paused then running, and running straight from stopped.
    if (i % 3 != 2) Pause();
    if (i % 3 != 0) Run();
    if (i % 10 == 0) {
      ASSERT_TRUE(sink_->WaitFor(1));
    }
    Stop();
    FILTER_STATE state{};
    ASSERT_EQ(source_->GetState(0, &state), S_OK);
    ASSERT_EQ(state, State_Stopped);
  }
  EXPECT_GE(impl_->SamplesFilled(), 1);
  TearDown();
  EXPECT_EQ(CBaseObject::ObjectsActive(), objects_before);
  // Every capture thread released the engine's duplications when it ended.
  EXPECT_EQ(dxgi::LiveObjectCount(), dxgi_before);
}

}  // namespace
