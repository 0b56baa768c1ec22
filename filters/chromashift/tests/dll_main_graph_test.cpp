// chromashift.ax as a user meets it: registered with the registration tool, created by CLSID from
// the registry store and run by the graph manager between the platform's test pattern (RGB32) and
// its null renderer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <dshow_runtime/platform_filters.h>
#include <streams.h>

namespace {

namespace fs = std::filesystem;

// {3BDA461E-12DB-4C24-9815-B68D1AA4D34A}
DEFINE_GUID(kFilterClsid, 0x3BDA461E, 0x12DB, 0x4C24, 0x98, 0x15, 0xB6, 0x8D, 0x1A, 0xA4, 0xD3, 0x4A);

constexpr LONGLONG kPatternFrames = 90;
// Bytes of one YUY2 frame at 320x240: 2 bytes per pixel gives 640-byte rows, already DWORD-aligned
// (RowStride(320, 2) = 159 * 4 + 4 = 640), times 240 rows = 153600.
constexpr LONGLONG kYuy2FrameBytes = 320 * 2 * 240;

// Without PROJECT_BIN_DIR, the name is resolved against the current directory.
std::string BinPath(const std::string& name) {
  const char* bin = std::getenv("PROJECT_BIN_DIR");
  return fs::absolute(std::string(bin ? bin : ".") + "/" + name).string();
}

// The HRESULT is dropped: on failure the returned pointer stays empty, which callers test with
// ASSERT_TRUE.
template <class T>
com::ComPtr<T> Create(REFCLSID clsid) {
  com::ComPtr<T> object;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(T),
                   reinterpret_cast<void**>(object.GetAddressOf()));
  return object;
}

// Returns the first enumerated pin of the wanted direction, or an empty pointer when enumeration
// fails or no pin matches; ReleaseAndGetAddressOf drops the previous candidate on each step.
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

class ChromashiftInTheGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/chromashift_graph_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The variable is set before regsvr32 runs, so the child process inherits it and shares the
    // fresh directory with the CoCreateInstance calls below.
    setenv("PLATFORM_REGISTRY_DIR", dir_.c_str(), 1);
    // Both paths are single-quoted for the shell, so spaces in the binary directory do not split
    // them; /s keeps the tool silent.
    const std::string command = "'" + BinPath("regsvr32") + "' /s '" + BinPath("chromashift.ax") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    graph_ = Create<IGraphBuilder>(CLSID_FilterGraph);
    ASSERT_TRUE(graph_);
    source_ = Create<IBaseFilter>(CLSID_PlatformTestPattern);
    filter_ = Create<IBaseFilter>(kFilterClsid);
    renderer_ = Create<IBaseFilter>(CLSID_NullRenderer);
    ASSERT_TRUE(source_ && filter_ && renderer_);
  }
  // References are dropped before CoFreeUnusedLibraries so the library can be released; the
  // registry directory is removed only after that.
  void TearDown() override {
    renderer_ = nullptr;
    filter_ = nullptr;
    source_ = nullptr;
    graph_ = nullptr;
    CoFreeUnusedLibraries();
    unsetenv("PLATFORM_REGISTRY_DIR");
    fs::remove_all(dir_);
  }

  fs::path dir_;
  com::ComPtr<IGraphBuilder> graph_;
  com::ComPtr<IBaseFilter> source_, filter_, renderer_;
};

TEST_F(ChromashiftInTheGraph, ConvertsEveryFrameOfTheTestPatternToYuy2) {
  ASSERT_EQ(graph_->AddFilter(source_.Get(), u"Pattern"), S_OK);
  ASSERT_EQ(graph_->AddFilter(filter_.Get(), u"Tarrowmede RGB2YUV"), S_OK);
  ASSERT_EQ(graph_->AddFilter(renderer_.Get(), u"Null"), S_OK);
  com::ComPtr<IPin> sourceOut = FirstPin(source_.Get(), PINDIR_OUTPUT);
  com::ComPtr<IPin> filterIn = FirstPin(filter_.Get(), PINDIR_INPUT);
  com::ComPtr<IPin> filterOut = FirstPin(filter_.Get(), PINDIR_OUTPUT);
  com::ComPtr<IPin> rendererIn = FirstPin(renderer_.Get(), PINDIR_INPUT);
  ASSERT_EQ(graph_->ConnectDirect(sourceOut.Get(), filterIn.Get(), nullptr), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(filterOut.Get(), rendererIn.Get(), nullptr), S_OK);

  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(filterOut->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YUY2);
  // ConnectionMediaType allocated the format block, which FreeMediaType releases.
  FreeMediaType(mt);

  // No clock: the frames go through as fast as they come.
  com::ComPtr<IMediaFilter> graphFilter;
  ASSERT_EQ(graph_->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(graphFilter.GetAddressOf())),
            S_OK);
  // With no reference clock, the renderer does not wait on sample times, so the run lasts only as
  // long as the conversion.
  ASSERT_EQ(graphFilter->SetSyncSource(nullptr), S_OK);
  com::ComPtr<IMediaControl> control;
  com::ComPtr<IMediaEvent> events;
  ASSERT_EQ(graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.GetAddressOf())),
            S_OK);
  ASSERT_EQ(graph_->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events.GetAddressOf())), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  LONG code = 0;
  // Waits up to 20000 ms for the graph to report completion.
  EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(control->Stop(), S_OK);

  com::ComPtr<IPinSampleStats> stats;
  ASSERT_EQ(rendererIn->QueryInterface(IID_IPinSampleStats, reinterpret_cast<void**>(stats.GetAddressOf())),
            S_OK);
  LONGLONG samples = 0, bytes = 0;
  BOOL ended = FALSE;
  ASSERT_EQ(stats->GetSampleStats(&samples, &bytes, &ended), S_OK);
  // Transform drops a frame it cannot convert whole, so equal counts show that every pattern frame
  // was converted: 90 samples of 153600 bytes, 13824000 bytes in all.
  EXPECT_EQ(samples, kPatternFrames);
  EXPECT_EQ(bytes, kPatternFrames * kYuy2FrameBytes);
  EXPECT_TRUE(ended);
}

TEST_F(ChromashiftInTheGraph, RefusesAnUpstreamFilterNamedTarrowmedeYuv2Rgb) {
  // CheckConnect looks for the refused name anywhere in the upstream filter's graph name, so
  // naming the pattern source this way must make the connection fail.
  ASSERT_EQ(graph_->AddFilter(source_.Get(), u"Tarrowmede YUV2RGB"), S_OK);
  ASSERT_EQ(graph_->AddFilter(filter_.Get(), u"Tarrowmede RGB2YUV"), S_OK);
  com::ComPtr<IPin> sourceOut = FirstPin(source_.Get(), PINDIR_OUTPUT);
  com::ComPtr<IPin> filterIn = FirstPin(filter_.Get(), PINDIR_INPUT);
  EXPECT_TRUE(FAILED(graph_->ConnectDirect(sourceOut.Get(), filterIn.Get(), nullptr)));
  com::ComPtr<IPin> peer;
  // After the refused connection, the input pin must be left unconnected.
  EXPECT_EQ(filterIn->ConnectedTo(peer.GetAddressOf()), VFW_E_NOT_CONNECTED);
}

}  // namespace
