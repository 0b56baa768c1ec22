// chanroute.ax as a user meets it: registered with the registration tool, created by CLSID from
// the registry store and run by the graph manager between a test audio source and a recording sink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <dshow_runtime/platform_filters.h>
#include <streams.h>

#include "audio_harness.h"
#include "kq_audio_channel_mapper.h"

namespace {

namespace fs = std::filesystem;
using chanroute::IKQAudioChannelMapper;
using chanroute::harness::Buffer;
using chanroute::harness::MakeFloatType;
using chanroute::harness::Received;
using chanroute::harness::RecordingSink;
using chanroute::harness::TestSource;

// {D6FBF5D0-876A-4FAF-8913-FD2E8E8E43B2}
DEFINE_GUID(kFilterClsid, 0xD6FBF5D0, 0x876A, 0x4FAF, 0x89, 0x13, 0xFD, 0x2E, 0x8E, 0x8E, 0x43, 0xB2);

// Falls back to the current directory when PROJECT_BIN_DIR is unset, and always returns an
// absolute path.
std::string BinPath(const std::string& name) {
  const char* bin = std::getenv("PROJECT_BIN_DIR");
  return fs::absolute(std::string(bin ? bin : ".") + "/" + name).string();
}

// The HRESULT is dropped; a failure shows up as an empty pointer, which callers test with
// ASSERT_TRUE.
template <class T>
com::ComPtr<T> Create(REFCLSID clsid) {
  com::ComPtr<T> object;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(T),
                   reinterpret_cast<void**>(object.GetAddressOf()));
  return object;
}

// Returns an empty pointer if enumeration fails or no pin has the wanted direction;
// ReleaseAndGetAddressOf drops the previous pin on each turn.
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

template <class T>
com::ComPtr<T> Query(IUnknown* object) {
  com::ComPtr<T> result;
  object->QueryInterface(__uuidof(T), reinterpret_cast<void**>(result.GetAddressOf()));
  return result;
}

class ChanrouteInTheGraph : public ::testing::Test {
 protected:
  // Each test gets its own registry directory. The variable must be set before registration runs
  // and before the CLSID is created, so both use this store. regsvr32 runs silently.
  void SetUp() override {
    char pattern[] = "/tmp/chanroute_graph_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("PLATFORM_REGISTRY_DIR", dir_.c_str(), 1);
    const std::string command = "'" + BinPath("regsvr32") + "' /s '" + BinPath("chanroute.ax") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    graph_ = Create<IGraphBuilder>(CLSID_FilterGraph);
    ASSERT_TRUE(graph_);
    mapper_ = Create<IBaseFilter>(kFilterClsid);
    ASSERT_TRUE(mapper_);
    source_ = new TestSource;
    sink_ = new RecordingSink;
    // The raw pointers reach harness methods; these references keep both filters alive until
    // TearDown.
    sourceRef_ = static_cast<IBaseFilter*>(source_);
    sinkRef_ = static_cast<IBaseFilter*>(sink_);
  }
  // The graph is stopped before any reference is released, and CoFreeUnusedLibraries lets the
  // module unload before its registry directory is deleted.
  void TearDown() override {
    if (graph_) {
      if (auto control = Query<IMediaControl>(graph_.Get())) control->Stop();
    }
    graph_ = nullptr;
    mapper_ = nullptr;
    sourceRef_ = nullptr;
    sinkRef_ = nullptr;
    CoFreeUnusedLibraries();
    unsetenv("PLATFORM_REGISTRY_DIR");
    fs::remove_all(dir_);
  }

  fs::path dir_;
  com::ComPtr<IGraphBuilder> graph_;
  com::ComPtr<IBaseFilter> mapper_;
  TestSource* source_ = nullptr;
  RecordingSink* sink_ = nullptr;
  com::ComPtr<IBaseFilter> sourceRef_, sinkRef_;
};

TEST_F(ChanrouteInTheGraph, SpreadsStereoFloatOverSixChannels) {
  auto settings = Query<IKQAudioChannelMapper>(mapper_.Get());
  ASSERT_TRUE(settings);
  ASSERT_EQ(settings->SetOutputChannelCount(6), S_OK);
  // Output i takes input routes[i]. With gains of 0.5 on output 4 and −1 on output 5 and right =
  // −left, the outputs are L, −L, L, −L, −0.5L and −L.
  const int routes[6] = {0, 1, 0, 1, 1, 0};
  for (int i = 0; i < 6; ++i) ASSERT_EQ(settings->SetChannelRoute(routes[i], i), S_OK);
  ASSERT_EQ(settings->SetChannelGain(4, 0.5f), S_OK);
  ASSERT_EQ(settings->SetChannelGain(5, -1.0f), S_OK);

  // 4800 frames × 2 channels × 4 bytes is 100 ms at 48 kHz.
  source_->SetType(MakeFloatType(2, 48000), 4800 * 8);
  ASSERT_EQ(graph_->AddFilter(sourceRef_.Get(), u"Audio"), S_OK);
  ASSERT_EQ(graph_->AddFilter(mapper_.Get(), u"Tarrowmede Audio Channel Mapper"), S_OK);
  ASSERT_EQ(graph_->AddFilter(sinkRef_.Get(), u"Recorder"), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(source_->Pin(), FirstPin(mapper_.Get(), PINDIR_INPUT).Get(), nullptr),
            S_OK);
  ASSERT_EQ(graph_->ConnectDirect(FirstPin(mapper_.Get(), PINDIR_OUTPUT).Get(), sink_->Pin(), nullptr), S_OK);

  auto graphFilter = Query<IMediaFilter>(graph_.Get());
  // With no clock, samples are rendered without waiting for their timestamps.
  ASSERT_EQ(graphFilter->SetSyncSource(nullptr), S_OK);
  auto control = Query<IMediaControl>(graph_.Get());
  ASSERT_TRUE(SUCCEEDED(control->Run()));

  // Ten buffers of 100 ms; frame n of buffer b carries (b + n / 4800, -(b + n / 4800)) / 10.
  constexpr int kBuffers = 10, kFrames = 4800;
  for (int b = 0; b < kBuffers; ++b) {
    std::vector<float> frames(2 * kFrames);
    for (int n = 0; n < kFrames; ++n) {
      frames[2 * n] = (b + static_cast<float>(n) / kFrames) / 10.0f;
      frames[2 * n + 1] = -frames[2 * n];
    }
    Buffer buffer;
    buffer.bytes.resize(frames.size() * sizeof(float));
    std::memcpy(buffer.bytes.data(), frames.data(), buffer.bytes.size());
    // Times are in 100 ns units, so 1,000,000 is 100 ms.
    buffer.start = b * 1000000LL;
    buffer.stop = (b + 1) * 1000000LL;
    ASSERT_EQ(source_->Push(buffer), S_OK) << b;
  }
  ASSERT_EQ(control->Stop(), S_OK);

  const std::vector<Received> got = sink_->Samples();
  ASSERT_EQ(got.size(), static_cast<size_t>(kBuffers));
  for (int b = 0; b < kBuffers; ++b) {
    ASSERT_EQ(got[b].bytes.size(), static_cast<size_t>(kFrames) * 6 * sizeof(float));
    EXPECT_EQ(got[b].start, b * 1000000LL);
    EXPECT_EQ(got[b].stop, (b + 1) * 1000000LL);
    std::vector<float> out(kFrames * 6);
    std::memcpy(out.data(), got[b].bytes.data(), got[b].bytes.size());
    // A stride of 997 checks frames 0, 997, 1994, 2991 and 3988 of each buffer. Exact equality
    // holds because values are only copied or scaled by 0.5 and −1.
    for (int n = 0; n < kFrames; n += 997) {
      const float left = (b + static_cast<float>(n) / kFrames) / 10.0f;
      const float expected[6] = {left, -left, left, -left, -left * 0.5f, -left};
      for (int c = 0; c < 6; ++c) EXPECT_EQ(out[n * 6 + c], expected[c]) << b << "/" << n << "/" << c;
    }
  }
}

// The second mapper's name marks it as a mapper, so the first mapper's output may not feed it; its
// input stays unconnected, and it is removed before TearDown.
TEST_F(ChanrouteInTheGraph, RefusesToFollowAnotherMapper) {
  com::ComPtr<IBaseFilter> second = Create<IBaseFilter>(kFilterClsid);
  ASSERT_TRUE(second);
  source_->SetType(MakeFloatType(2, 48000));
  ASSERT_EQ(graph_->AddFilter(sourceRef_.Get(), u"Audio"), S_OK);
  ASSERT_EQ(graph_->AddFilter(mapper_.Get(), u"Tarrowmede Audio Channel Mapper"), S_OK);
  ASSERT_EQ(graph_->AddFilter(second.Get(), u"Tarrowmede Audio Channel Mapper 0002"), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(source_->Pin(), FirstPin(mapper_.Get(), PINDIR_INPUT).Get(), nullptr),
            S_OK);
  com::ComPtr<IPin> secondIn = FirstPin(second.Get(), PINDIR_INPUT);
  EXPECT_TRUE(
      FAILED(graph_->ConnectDirect(FirstPin(mapper_.Get(), PINDIR_OUTPUT).Get(), secondIn.Get(), nullptr)));
  com::ComPtr<IPin> peer;
  EXPECT_EQ(secondIn->ConnectedTo(peer.GetAddressOf()), VFW_E_NOT_CONNECTED);
  ASSERT_EQ(graph_->RemoveFilter(second.Get()), S_OK);
}

}  // namespace
