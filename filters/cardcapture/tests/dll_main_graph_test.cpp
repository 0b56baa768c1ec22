// cardcapture.ax in the platform's graph manager: registered with the registration tool, created
// by CLSID, both pins rendered by null renderers, and run, paused and stopped over simulated cards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <decklink/simulated_cards.h>
#include <dshow_runtime/platform_filters.h>
#include <streams.h>

namespace {

namespace fs = std::filesystem;
namespace sim = decklink::sim;
using namespace std::chrono_literals;

// {3FCA18C6-7EF5-45AD-B854-5D9D8F60D0CA}
DEFINE_GUID(kSourceClsid, 0x3FCA18C6, 0x7EF5, 0x45AD, 0xB8, 0x54, 0x5D, 0x9D, 0x8F, 0x60, 0xD0, 0xCA);

// PROJECT_BIN_DIR names the build output; if it is unset, the current directory is used instead.
std::string BinPath(const std::string& name) {
  const char* bin = std::getenv("PROJECT_BIN_DIR");
  return fs::absolute(std::string(bin ? bin : ".") + "/" + name).string();
}

// The HRESULT is not returned: on failure the ComPtr stays null and callers test it for
// truthiness.
template <class T>
com::ComPtr<T> Create(REFCLSID clsid) {
  com::ComPtr<T> object;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(T),
                   reinterpret_cast<void**>(object.GetAddressOf()));
  return object;
}

template <class T>
com::ComPtr<T> Query(IUnknown* object) {
  com::ComPtr<T> result;
  object->QueryInterface(__uuidof(T), reinterpret_cast<void**>(result.GetAddressOf()));
  return result;
}

com::ComPtr<IPin> Pin(IBaseFilter* filter, const char16_t* name) {
  com::ComPtr<IPin> pin;
  filter->FindPin(name, pin.GetAddressOf());
  return pin;
}

// Returns the filter's first input pin, or null. ReleaseAndGetAddressOf drops the pin from the
// previous iteration before Next fills it again.
com::ComPtr<IPin> InputPin(IBaseFilter* filter) {
  com::ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.GetAddressOf()))) return {};
  com::ComPtr<IPin> pin;
  while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_INPUT) return pin;
  }
  return {};
}

// Reads the renderer input's sample statistics; returns -1 if the pin lacks IPinSampleStats or the
// call fails. The byte total goes to *bytes only when a pointer is given.
LONGLONG Samples(IPin* renderer_input, LONGLONG* bytes = nullptr) {
  auto stats = Query<IPinSampleStats>(renderer_input);
  LONGLONG samples = 0, b = 0;
  BOOL ended = FALSE;
  if (!stats || FAILED(stats->GetSampleStats(&samples, &b, &ended))) return -1;
  if (bytes) *bytes = b;
  return samples;
}

// Polls every 2 ms and gives up after 10 seconds.
bool Eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class CardcaptureInTheGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the Xs in place. The registry directory is pointed at this fresh directory
    // so registration stays private to the test.
    char pattern[] = "/tmp/cardcapture_graph_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("PLATFORM_REGISTRY_DIR", dir_.c_str(), 1);
    const std::string command = "'" + BinPath("regsvr32") + "' /s '" + BinPath("cardcapture.ax") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Only the name is set. The checks below expect v210 video in 5529600-byte frames from this
    // default config.
    sim::CardConfig card;
    card.name = u"Graph Card";
    sim::SetCards({card});

    graph_ = Create<IGraphBuilder>(CLSID_FilterGraph);
    source_ = Create<IBaseFilter>(kSourceClsid);
    video_renderer_ = Create<IBaseFilter>(CLSID_NullRenderer);
    audio_renderer_ = Create<IBaseFilter>(CLSID_NullRenderer);
    ASSERT_TRUE(graph_ && source_ && video_renderer_ && audio_renderer_);
    ASSERT_EQ(graph_->AddFilter(source_.Get(), u"Tarrowmede Decklink Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(video_renderer_.Get(), u"Video"), S_OK);
    ASSERT_EQ(graph_->AddFilter(audio_renderer_.Get(), u"Audio"), S_OK);
    video_in_ = InputPin(video_renderer_.Get());
    audio_in_ = InputPin(audio_renderer_.Get());
    // Pins are looked up by their names, "Video out" and "Audio out", and connected straight to
    // the renderers.
    ASSERT_EQ(graph_->ConnectDirect(Pin(source_.Get(), u"Video out").Get(), video_in_.Get(), nullptr), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(Pin(source_.Get(), u"Audio out").Get(), audio_in_.Get(), nullptr), S_OK);
    // No clock: the renderers take the samples as they come.
    ASSERT_EQ(Query<IMediaFilter>(graph_.Get())->SetSyncSource(nullptr), S_OK);
    control_ = Query<IMediaControl>(graph_.Get());
    ASSERT_TRUE(control_);
  }
  void TearDown() override {
    // Stops the graph, then drops the pins before the filters and the graph last.
    // CoFreeUnusedLibraries then lets the module unload before the leak checks.
    if (control_) control_->Stop();
    control_ = nullptr;
    video_in_ = nullptr;
    audio_in_ = nullptr;
    audio_renderer_ = nullptr;
    video_renderer_ = nullptr;
    source_ = nullptr;
    graph_ = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_TRUE(Eventually([] { return sim::GetCounters().live_objects == 0; }));
    EXPECT_EQ(sim::GetCounters().streaming_threads, 0);
    sim::Reset();
    unsetenv("PLATFORM_REGISTRY_DIR");
    fs::remove_all(dir_);
  }

  fs::path dir_;
  com::ComPtr<IGraphBuilder> graph_;
  com::ComPtr<IBaseFilter> source_, video_renderer_, audio_renderer_;
  com::ComPtr<IPin> video_in_, audio_in_;
  com::ComPtr<IMediaControl> control_;
};

TEST_F(CardcaptureInTheGraph, DeliversTheCardsFramesAndAudioUntilStopped) {
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(video_in_->ConnectionMediaType(&mt), S_OK);
  // The video connection must carry the v210 FourCC, and the audio connection must carry PCM.
  EXPECT_EQ(mt.subtype, FOURCCMap(MAKEFOURCC('v', '2', '1', '0')));
  FreeMediaType(mt);
  ASSERT_EQ(audio_in_->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_PCM);
  FreeMediaType(mt);

  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_TRUE(Eventually([&] { return Samples(video_in_.Get()) >= 10 && Samples(audio_in_.Get()) >= 10; }));
  // Stopped while the card's callback thread is busy delivering.
  ASSERT_EQ(control_->Stop(), S_OK);
  EXPECT_EQ(sim::GetCounters().streaming_threads, 0);
  LONGLONG bytes = 0;
  const LONGLONG frames = Samples(video_in_.Get(), &bytes);
  // Every delivered frame is whole: the byte total is exactly the frame count times 5529600.
  EXPECT_EQ(bytes, frames * 5529600);
  Samples(audio_in_.Get(), &bytes);
  // Audio bytes come in whole 7680-byte packets.
  EXPECT_EQ(bytes % (1920 * 4), 0);
}

TEST_F(CardcaptureInTheGraph, RunPauseAndStopRepeatedLeaveNoThreadBehind) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    EXPECT_TRUE(Eventually([&] { return Samples(video_in_.Get()) >= 2; }));
    // Pause between two Runs; the second Run must keep delivery going.
    ASSERT_TRUE(SUCCEEDED(control_->Pause()));
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    EXPECT_TRUE(Eventually([&] { return Samples(video_in_.Get()) >= 4; }));
    ASSERT_EQ(control_->Stop(), S_OK);
    EXPECT_EQ(sim::GetCounters().streaming_threads, 0);
    EXPECT_EQ(sim::GetCounters().callbacks_set, 0);
  }
}

// Once Stop has returned the card is stopped: no stream thread, no callback left with the driver,
// no call reaching the pins; many runs in a row leave nothing behind.
TEST_F(CardcaptureInTheGraph, StopStopsTheCardBeforeItReturnsRunAfterRun) {
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const int64_t before = sim::GetCounters().callbacks;
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    // Only every twentieth round waits for callbacks before stopping. Every other round stops
    // right after Run, possibly before the card's first callback.
    if (round % 20 == 0) {
      ASSERT_TRUE(Eventually([&] { return sim::GetCounters().callbacks > before + 2; }));
    }
    ASSERT_EQ(control_->Stop(), S_OK);
    const sim::Counters after = sim::GetCounters();
    ASSERT_EQ(after.streaming_threads, 0);
    ASSERT_EQ(after.callbacks_set, 0);
    // Each start of a stream has been matched by a stop.
    ASSERT_EQ(after.streams_started, after.streams_stopped);
  }
}

}  // namespace
