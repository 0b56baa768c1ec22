// The camera source in a graph: with no sink writing, the background picture from the registry
// (upright, scaled to the output) and the start-up program, started once; then sinks of any size
// coming and going.
#include <gtest/gtest.h>

#include <fstream>

#include "camera_graph.h"
#include "vcamera_sink.h"

namespace {

using namespace mirrorcam_test;
using namespace std::chrono_literals;
using CameraSourceTest = CameraGraphTest;

// Writes a REG_SZ under the settings key in the 64-bit registry view. The string is widened one
// char at a time, so only ASCII paths carry over unchanged, and the length counts the terminator:
// (size + 1) * 2 bytes.
void SetSetting(const char16_t* name, const std::string& value) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, mirrorcam::kSettingsKey, 0, nullptr, 0,
                            KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  const std::u16string wide(value.begin(), value.end());
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                           static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// A missing file reads as 0 lines.
int LineCount(const std::filesystem::path& file) {
  std::ifstream in(file);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// Mean U and V of a frame row.
std::pair<int, int> RowChroma(const std::vector<BYTE>& frame, int width, int row) {
  long u = 0, v = 0;
  const BYTE* p = frame.data() + static_cast<std::size_t>(row) * width * 2;
  for (int pair = 0; pair < width / 2; ++pair) {
    u += p[pair * 4 + 1];
    v += p[pair * 4 + 3];
  }
  return {static_cast<int>(u / (width / 2)), static_cast<int>(v / (width / 2))};
}

TEST_F(CameraSourceTest, ShowsTheBackgroundPictureUprightAtTheOutputSize) {
  struct Case {
    const char* what;
    const char* file;
    int width, height;  // of the picture: red above, blue below
  };
  const Case cases[] = {
      {"a PNG of the output size", "same.png", 320, 240},
      {"a smaller PNG, scaled", "small.png", 160, 90},
      {"a larger JPEG, scaled", "large.jpg", 640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto picture = dir_ / c.file;
    // ImageMagick stacks a red half over a blue half (-append joins them vertically), so a correct
    // picture shows red on the top row and blue on the bottom row.
    const std::string command = "convert -size " + std::to_string(c.width) + "x" +
                                std::to_string(c.height / 2) + " xc:red -size " + std::to_string(c.width) +
                                "x" + std::to_string(c.height / 2) + " xc:blue -append '" + picture.string() +
                                "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    SetSetting(u"BackgroundImage", picture.string());

    MakeGraph();
    const std::string path = picture.string();
    EXPECT_EQ(source_->BackgroundPath(), std::u16string(path.begin(), path.end()));
    CMediaType qvga = Yuy2Type(320, 240, 333333);
    ASSERT_EQ(config_->SetFormat(&qvga), S_OK);
    ASSERT_EQ(Connect(), S_OK);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    std::vector<BYTE> frame;
    // Waits for a full-size frame that is not black, since black frames may arrive before the
    // picture is loaded.
    const bool shown = WaitUntil(
        [&] {
          frame = renderer_->LastFrame();
          return frame.size() == 320u * 240 * 2 && IdentifyFrame(frame.data(), frame.size()) != -1;
        },
        5s);
    control_->Stop();
    ASSERT_TRUE(shown) << "only black frames";
    const auto [top_u, top_v] = RowChroma(frame, 320, 0);
    const auto [bottom_u, bottom_v] = RowChroma(frame, 320, 239);
    EXPECT_GT(top_v, 200) << "the top row is not red";
    EXPECT_LT(top_u, 120);
    EXPECT_GT(bottom_u, 200) << "the bottom row is not blue";
    EXPECT_LT(bottom_v, 140);
    // Each case rebuilds the fixture, so every picture is shown by a fresh graph.
    TearDown();
    SetUp();
  }
}

TEST_F(CameraSourceTest, StartsTheStartupProgramOncePerFilter) {
  const auto marker = dir_ / "started.txt";
  const auto program = dir_ / "startup.sh";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\necho started >> '" << marker.string() << "'\n";
  }
  // owner_all makes the script executable so the filter can run it.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  SetSetting(u"StartupEXE", program.string());

  MakeGraph();
  ASSERT_EQ(Connect(), S_OK);
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    // The renderer's count is not reset between runs, so the thresholds add up: 5 frames, then 10.
    ASSERT_TRUE(WaitUntil([&] { return renderer_->Count() >= static_cast<std::size_t>(5 * (run + 1)); }, 5s));
    control_->Stop();
  }
  ASSERT_TRUE(WaitUntil([&] { return LineCount(marker) >= 1; }, 5s)) << "never started";
  std::this_thread::sleep_for(200ms);
  // The extra 200 ms gives a second start time to show up; the marker must still hold exactly one
  // line.
  EXPECT_EQ(LineCount(marker), 1);
  EXPECT_TRUE(source_->StartupPath().empty());
}

TEST_F(CameraSourceTest, WithoutSettingsTheOutputIsBlack) {
  MakeGraph();
  EXPECT_TRUE(source_->BackgroundPath().empty());
  EXPECT_TRUE(source_->StartupPath().empty());
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_TRUE(WaitUntil([&] { return renderer_->Count() >= 3; }, 5s));
  control_->Stop();
  // Every frame must be black (IdentifyFrame's -1).
  for (const auto& seen : renderer_->Snapshot()) EXPECT_EQ(seen.frame, -1);
}

}  // namespace

namespace {

// A sink's graph in this process: a YUY2 source into the virtual camera sink, running.
struct SinkGraph {
  SinkGraph(LONG width, LONG height, bool solid) {
    graph = NewGraph();
    HRESULT hr = S_OK;
    // The source has no end (-1 frames); `solid` makes every frame kSolidPair instead of a
    // numbered frame.
    source = AsFilter(new Yuy2Source(Yuy2Type(width, height, kFrameTime30), -1, &hr, solid));
    sink = AsFilter(mirrorcam::CVCameraSink::CreateInstance(nullptr, &hr));
    graph->AddFilter(source.Get(), u"Source");
    graph->AddFilter(sink.Get(), u"Sink");
    EXPECT_EQ(graph->ConnectDirect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(),
                                   FirstPin(sink.Get(), PINDIR_INPUT).Get(), nullptr),
              S_OK);
    // The graph runs as soon as it is built, so a SinkGraph writes frames for as long as it lives.
    EXPECT_TRUE(SUCCEEDED(Query<IMediaControl>(graph.Get())->Run()));
  }
  ~SinkGraph() {
    Query<IMediaControl>(graph.Get())->Stop();
    // The sink is removed before the source.
    graph->RemoveFilter(sink.Get());  // disconnects: the sink lets go of the shared memory
    graph->RemoveFilter(source.Get());
  }
  com::ComPtr<IGraphBuilder> graph;
  com::ComPtr<IBaseFilter> source, sink;
};

long long Identify(const std::vector<BYTE>& frame) {
  // -3 marks a frame that is not 320 x 240, apart from IdentifyFrame's -1 and -2.
  return frame.size() == 320u * 240 * 2 ? IdentifyFrame(frame.data(), frame.size()) : -3;
}

bool AllSolid(const std::vector<BYTE>& frame) {
  // An empty frame is not solid. Only whole 4-byte groups are compared, so trailing bytes fewer
  // than four are not checked.
  if (frame.empty()) return false;
  for (std::size_t i = 0; i + 3 < frame.size(); i += 4)
    if (std::memcmp(frame.data() + i, kSolidPair, 4) != 0) return false;
  return true;
}

TEST_F(CameraSourceTest, FollowsSinksAsTheyComeAndGoWhateverTheirSize) {
  MakeGraph();
  CMediaType qvga = Yuy2Type(320, 240, 333333);
  ASSERT_EQ(config_->SetFormat(&qvga), S_OK);
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  {
    // Another size and aspect ratio: stretched to the pin's format.
    SinkGraph small(160, 90, true);
    // A solid colour stays the same colour wherever it is stretched, so the whole output frame
    // must equal kSolidPair.
    EXPECT_TRUE(WaitUntil([&] { return AllSolid(renderer_->LastFrame()); }, 5s))
        << "the small sink never showed";
  }
  // After the small sink's graph is gone, the output must go back to black.
  EXPECT_TRUE(WaitUntil([&] { return Identify(renderer_->LastFrame()) == -1; }, 5s))
      << "the picture of a departed sink stays";
  {
    SinkGraph same(320, 240, false);
    EXPECT_TRUE(WaitUntil([&] { return Identify(renderer_->LastFrame()) >= 0; }, 5s))
        << "the next sink's frames never arrived whole";
  }
  control_->Stop();
}

}  // namespace

namespace {

TEST_F(CameraSourceTest, AReaderBeyondTheStreamsLimitIsRefusedAtRunAndDeliversNothing) {
  SinkGraph sink(320, 240, false);
  // The 64 readers a stream takes at most, each attached as a camera would be.
  std::vector<std::unique_ptr<mirrorcam::CSharedMemory>> readers;
  for (int i = 0; i < 64; ++i) {
    readers.push_back(std::make_unique<mirrorcam::CSharedMemory>());
    // Opening is retried because the sink's graph may not have made the stream yet when this loop
    // starts.
    ASSERT_TRUE(
        WaitUntil([&] { return readers.back()->OpenExisting(mirrorcam::kDefaultStreamName) == S_OK; }, 5s))
        << "reader " << i;
  }
  MakeGraph();
  CMediaType qvga = Yuy2Type(320, 240, 333333);
  ASSERT_EQ(config_->SetFormat(&qvga), S_OK);
  ASSERT_EQ(Connect(), S_OK);
  // With all 64 reader places taken, pausing the camera filter must fail with E_ACCESSDENIED, and
  // running the graph must fail too.
  EXPECT_EQ(camera_->Pause(), E_ACCESSDENIED);
  EXPECT_TRUE(FAILED(control_->Run()));
  std::this_thread::sleep_for(300ms);
  // Nothing may reach the renderer during the 300 ms after the refused run.
  EXPECT_EQ(renderer_->Count(), 0u);
  control_->Stop();

  // Once one of them leaves, the camera runs and shows the sink's frames.
  readers.pop_back();
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_TRUE(WaitUntil([&] { return Identify(renderer_->LastFrame()) >= 0; }, 5s));
  control_->Stop();
}

}  // namespace
