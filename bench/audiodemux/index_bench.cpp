// How long the splitter takes to index a 10-minute MP3 when its input connects, beside ffprobe
// reading the same file: -show_packets (parsing only, as the splitter does) and -show_frames
// (decoding as well). The file is made once per run by ffmpeg and lame.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <streams.h>
#include <win32/unicode.h>

#include "file_source.h"
#include "mp3_files.h"
#include "mp3_splitter.h"

namespace {

namespace fs = std::filesystem;
using audiodemux::testing::MakeMp3;
using audiodemux::testing::Run;

const fs::path& TenMinutes() {
  // Built on the first call and kept for the rest of the run, so every benchmark reuses one file;
  // an empty path stands for a failed build, which each benchmark checks before timing.
  static const fs::path file = MakeMp3("ten_minutes_vbr", 44100, 2, 600, "-V 4");
  return file;
}

void SplitterIndex(benchmark::State& state) {
  const fs::path& file = TenMinutes();
  if (file.empty()) {
    state.SkipWithError("ffmpeg or lame failed");
    return;
  }
  CMediaType type;
  type.SetType(&MEDIATYPE_Stream);
  type.SetSubtype(&MEDIASUBTYPE_MPEG1Audio);
  // Converted once, outside the timed loop.
  const std::u16string name = win32::to_utf16(file.string());
  size_t frames = 0;
  // Each iteration makes a new source and splitter, so every pass pays for the indexing done on
  // connection rather than reusing an index built earlier.
  for (auto _ : state) {
    HRESULT hr = S_OK;
    auto* source = new dshow::runtime::FileSource(nullptr, &hr);
    com::ComPtr<IBaseFilter> source_ref(source);
    auto* splitter = new audiodemux::CMP3Splitter(nullptr, &hr);
    com::ComPtr<IBaseFilter> splitter_ref(splitter);
    source->Load(name.c_str(), &type);
    if (source->GetPin(0)->Connect(splitter->GetPin(0), nullptr) != S_OK) {
      state.SkipWithError("connection failed");
      return;
    }
    frames = splitter->Index().size();
    // Both pins are disconnected before the ComPtrs above go out of scope at the end of the
    // iteration, so no connection is left between filters that are being released.
    source->GetPin(0)->Disconnect();
    splitter->GetPin(0)->Disconnect();
  }
  state.counters["frames"] = static_cast<double>(frames);
  // Bytes per iteration are the file's size, so the rate is MP3 bytes indexed per second,
  // comparable with the ffprobe figures below.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(file)));
}
BENCHMARK(SplitterIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

void Ffprobe(benchmark::State& state, const char* what) {
  const fs::path& file = TenMinutes();
  if (file.empty()) {
    state.SkipWithError("ffmpeg or lame failed");
    return;
  }
  // The path is single-quoted for the shell and ffprobe's listing goes to /dev/null, so only its
  // reading of the file and its exit status count.
  const std::string command =
      std::string("ffprobe -v error -select_streams a:0 ") + what + " '" + file.string() + "' > /dev/null";
  for (auto _ : state) {
    if (!Run(command)) {
      state.SkipWithError("ffprobe failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(file)));
}
BENCHMARK_CAPTURE(Ffprobe, show_packets, "-show_packets")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ffprobe, show_frames, "-show_frames")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
