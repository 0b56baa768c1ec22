// audiodemux.ax as a user meets it: registered with the registration tool, created by CLSID from
// the registry store, and run by the graph manager from the platform's File Source (Async) on an
// MP3 file to its null renderer; and the library exports nothing but its entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <dshow_runtime/platform_filters.h>
#include <streams.h>
#include <win32/unicode.h>

#include "mp3_files.h"
#include "mp3_frame_header.h"

namespace audiodemux::testing {
namespace {

namespace fs = std::filesystem;

// {8E35C27F-B635-4507-99BE-8BEBADC868F7}
DEFINE_GUID(kSplitterClsid, 0x8E35C27F, 0xB635, 0x4507, 0x99, 0xBE, 0x8B, 0xEB, 0xAD, 0xC8, 0x68, 0xF7);

template <class T>
com::ComPtr<T> Create(REFCLSID clsid) {
  com::ComPtr<T> object;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(T),
                   reinterpret_cast<void**>(object.GetAddressOf()));
  return object;
}

template <class T, class U>
com::ComPtr<T> Query(const com::ComPtr<U>& from) {
  com::ComPtr<T> to;
  if (from) from->QueryInterface(__uuidof(T), reinterpret_cast<void**>(to.GetAddressOf()));
  return to;
}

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

std::u16string ReadString(const std::u16string& path, const WCHAR* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<absent>";
  WCHAR data[512] = {};
  DWORD size = sizeof(data) - sizeof(WCHAR);
  DWORD type = 0;
  const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_SZ ? std::u16string(data) : u"<absent>";
}

std::u16string GuidText(REFGUID guid) {
  WCHAR text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

class SplitterLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchFolder() / ("registry_" + std::to_string(++count_));
    fs::create_directories(dir_);
    setenv("PLATFORM_REGISTRY_DIR", dir_.c_str(), 1);
    ASSERT_TRUE(
        audiodemux::testing::Run("'" + BinPath("regsvr32") + "' /s '" + BinPath("audiodemux.ax") + "'"));
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    unsetenv("PLATFORM_REGISTRY_DIR");
  }
  fs::path dir_;
  static inline int count_ = 0;
};

TEST_F(SplitterLibrary, ExportsOnlyItsEntryPoints) {
  const std::string command = "nm -D --defined-only '" + BinPath("audiodemux.ax") + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe)) {
    char kind = 0;
    char name[400] = {};
    if (std::sscanf(line, "%*s %c %399s", &kind, name) == 2 &&
        (kind == 'T' || kind == 'W' || kind == 'D' || kind == 'B' || kind == 'V' || kind == 'R'))
      exported.insert(name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  const std::set<std::string> expected = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                          "DllUnregisterServer"};
  for (const std::string& name : exported)
    EXPECT_TRUE(expected.count(name) || name.rfind("_", 0) == 0) << name;
  for (const std::string& name : expected) EXPECT_TRUE(exported.count(name)) << name;
}

TEST_F(SplitterLibrary, RegistersTheSplitterByNameInTheFilterCategory) {
  const std::u16string clsid = GuidText(kSplitterClsid);
  EXPECT_EQ(ReadString(u"CLSID\\" + clsid, nullptr), u"Tarrowmede MP3 Splitter");
  const std::u16string instance =
      u"CLSID\\" + GuidText(CLSID_LegacyAmFilterCategory) + u"\\Instance\\" + clsid;
  EXPECT_EQ(ReadString(instance, u"FriendlyName"), u"Tarrowmede MP3 Splitter");
  com::ComPtr<IBaseFilter> splitter = Create<IBaseFilter>(kSplitterClsid);
  ASSERT_TRUE(splitter);
  CLSID created{};
  ASSERT_EQ(splitter->GetClassID(&created), S_OK);
  EXPECT_EQ(created, kSplitterClsid);
}

TEST_F(SplitterLibrary, PlaysAnMp3FileFromTheFileSourceToTheEnd) {
  const fs::path file = MakeMp3("graph_vbr", 44100, 2, 6, "-V 3");
  ASSERT_FALSE(file.empty());
  const auto probed = ProbeFrames(file);
  int64_t frame_bytes = 0;
  for (const ProbedFrame& f : probed) frame_bytes += f.size;

  com::ComPtr<IGraphBuilder> graph = Create<IGraphBuilder>(CLSID_FilterGraph);
  com::ComPtr<IBaseFilter> source = Create<IBaseFilter>(CLSID_AsyncReader);
  com::ComPtr<IBaseFilter> splitter = Create<IBaseFilter>(kSplitterClsid);
  com::ComPtr<IBaseFilter> renderer = Create<IBaseFilter>(CLSID_NullRenderer);
  ASSERT_TRUE(graph && source && splitter && renderer);
  // No type given: the file source offers a plain byte stream and the splitter names the subtype.
  com::ComPtr<IFileSourceFilter> load = Query<IFileSourceFilter>(source);
  ASSERT_TRUE(load);
  ASSERT_EQ(load->Load(win32::to_utf16(file.string()).c_str(), nullptr), S_OK);
  ASSERT_EQ(graph->AddFilter(source.Get(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(splitter.Get(), u"Tarrowmede MP3 Splitter"), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer.Get(), u"Null"), S_OK);
  com::ComPtr<IPin> sourceOut = FirstPin(source.Get(), PINDIR_OUTPUT);
  com::ComPtr<IPin> splitterIn = FirstPin(splitter.Get(), PINDIR_INPUT);
  com::ComPtr<IPin> splitterOut = FirstPin(splitter.Get(), PINDIR_OUTPUT);
  com::ComPtr<IPin> rendererIn = FirstPin(renderer.Get(), PINDIR_INPUT);
  ASSERT_EQ(graph->ConnectDirect(sourceOut.Get(), splitterIn.Get(), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(splitterOut.Get(), rendererIn.Get(), nullptr), S_OK);

  com::ComPtr<IMediaSeeking> seeking = Query<IMediaSeeking>(splitterOut);
  ASSERT_TRUE(seeking);
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  // lame's information frame is no sound: it counts for nothing.
  EXPECT_NEAR(static_cast<double>(duration), probed.size() * 1152 * 1e7 / 44100, 1);

  com::ComPtr<IMediaFilter> graphFilter = Query<IMediaFilter>(graph);
  ASSERT_EQ(graphFilter->SetSyncSource(nullptr), S_OK);
  com::ComPtr<IMediaControl> control = Query<IMediaControl>(graph);
  com::ComPtr<IMediaEvent> events = Query<IMediaEvent>(graph);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  LONG code = 0;
  EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(control->Stop(), S_OK);

  com::ComPtr<IPinSampleStats> stats = Query<IPinSampleStats>(rendererIn);
  ASSERT_TRUE(stats);
  LONGLONG samples = 0, bytes = 0;
  BOOL ended = FALSE;
  ASSERT_EQ(stats->GetSampleStats(&samples, &bytes, &ended), S_OK);
  // The file starts with lame's information frame: it is left out, as ffprobe leaves it out.
  EXPECT_EQ(bytes, frame_bytes);
  EXPECT_GT(samples, 0);
  EXPECT_TRUE(ended);
  ASSERT_EQ(graph->RemoveFilter(source.Get()), S_OK);
  ASSERT_EQ(graph->RemoveFilter(splitter.Get()), S_OK);
  ASSERT_EQ(graph->RemoveFilter(renderer.Get()), S_OK);
}

// The README's example as a user runs it: graphrun from the file source through the splitter into
// the sample writer. The written file holds exactly the frames ffprobe reads as packets, the
// samples' times follow from their frame counts (each recording's at its own rate, where several
// are joined), and a file without a whole frame fails the run.
TEST_F(SplitterLibrary, GraphrunWritesTheFramesFfprobeReads) {
  const fs::path song = MakeMp3("graph_vbr", 44100, 2, 6, "-V 3");
  const fs::path mono = MakeMp3("graph_24000_mono", 24000, 1, 3, "-b 64 -m m");
  ASSERT_FALSE(song.empty() || mono.empty());
  const std::vector<uint8_t> whole = ReadFile(song);
  const std::vector<ProbedFrame> frames = ProbePackets(song);
  ASSERT_GT(frames.size(), 100u);
  std::vector<uint8_t> damaged = whole;
  std::fill_n(damaged.begin() + frames[frames.size() / 2].pos, 4, 0);
  // A second ID3v2 tag after the first, holding bytes that read as three frames.
  const auto id3v2 = [](std::vector<uint8_t> body) {
    const auto size = static_cast<uint32_t>(body.size());
    const uint8_t head[10] = {'I',
                              'D',
                              '3',
                              4,
                              0,
                              0,
                              static_cast<uint8_t>((size >> 21) & 0x7F),
                              static_cast<uint8_t>((size >> 14) & 0x7F),
                              static_cast<uint8_t>((size >> 7) & 0x7F),
                              static_cast<uint8_t>(size & 0x7F)};
    body.insert(body.begin(), head, head + 10);
    return body;
  };
  std::vector<uint8_t> tagged = id3v2(std::vector<uint8_t>(20, ' '));
  const std::vector<uint8_t> framed =
      id3v2(std::vector<uint8_t>(whole.begin() + frames[3].pos, whole.begin() + frames[6].pos));
  tagged.insert(tagged.end(), framed.begin(), framed.end());
  tagged.insert(tagged.end(), whole.begin(), whole.end());
  std::vector<uint8_t> joined = whole;
  const std::vector<uint8_t> second = ReadFile(mono);
  joined.insert(joined.end(), second.begin(), second.end());
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool plays;
  } cases[] = {
      {"lame_vbr", whole, true},
      {"header_damaged", damaged, true},
      {"two_id3v2_tags", tagged, true},
      {"joined_with_24000_mono", joined, true},
      {"cut_to_300_bytes", std::vector<uint8_t>(whole.begin(), whole.begin() + 300), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = WriteScratch(std::string(c.name) + ".mp3", c.bytes);
    const fs::path out = dir_ / (std::string(c.name) + "_frames.mp3");
    const std::string command =
        "'" + BinPath("graphrun") + "' --no-clock --quiet \"File Source (Async)=" + in.string() +
        "\" \"Tarrowmede MP3 Splitter\" \"Platform Sample Writer=" + out.string() + "\" > /dev/null 2>&1";
    ASSERT_EQ(audiodemux::testing::Run(command), c.plays);
    if (!c.plays) continue;

    // ffprobe leaves out lame's information frame where the data begins, not one met later.
    const std::vector<ProbedFrame> packets = ProbePackets(in);
    ASSERT_FALSE(packets.empty());
    std::vector<uint8_t> expected;
    // The samples of every frame over its rate (a damaged header: those of the frame before).
    double end = 0;
    std::optional<Mp3FrameHeader> header;
    for (const ProbedFrame& p : packets) {
      expected.insert(expected.end(), c.bytes.begin() + p.pos, c.bytes.begin() + p.pos + p.size);
      if (const auto read = Mp3FrameHeader::Parse(&c.bytes[p.pos])) header = read;
      ASSERT_TRUE(header.has_value()) << p.pos;
      end += header->Samples() * 1e7 / header->sample_rate;
    }
    EXPECT_EQ(ReadFile(out), expected);

    // index, start, stop, flags, length per sample: back to back from 0, ending at the frame count.
    std::ifstream log(out.string() + ".samples.tsv");
    std::string line;
    int64_t next_start = 0, bytes = 0;
    while (std::getline(log, line)) {
      if (line.empty() || line[0] == '#') continue;
      long long index = 0, start = 0, stop = 0, length = 0;
      char flags[64] = {};
      ASSERT_EQ(std::sscanf(line.c_str(), "%lld %lld %lld %63s %lld", &index, &start, &stop, flags, &length),
                5)
          << line;
      EXPECT_EQ(start, next_start) << line;
      next_start = stop;
      bytes += length;
    }
    EXPECT_EQ(bytes, static_cast<int64_t>(expected.size()));
    EXPECT_NEAR(static_cast<double>(next_start), end, 2);
  }
}

}  // namespace
}  // namespace audiodemux::testing
