// The effects library beside the ffmpeg filter a user would pick instead, in the same run on the same
// frames. Our side: CPU time of the whole process (every pool thread) per frame through a handle,
// upload and readback included. ffmpeg's side: a child process filtering the same frames on one
// thread (-threads 1 -filter_threads 1), run once with the filter and once with -vf null, CPU time
// (user + system) per frame of the difference: the median of five such pairs, the two runs of a pair
// back to back so that a spell of load weighs on both alike, each run the bytes of 100 frames of
// 3840x2160 (a few distinct frames looped; 400 frames at 1920x1080), so that neither ffmpeg's
// start-up nor the machine's noise is what is measured. At 1920x1080 and
// 3840x2160 the counters are:
//   ffmpeg_ms, x_ffmpeg: ffmpeg taking and giving the same B, G, R frames as ours, as a user of the
//     filter would run it (ffmpeg converting to the filter's own pixel format and back where the
//     filter needs it); x_ffmpeg is our cpu_ms over ffmpeg_ms.
//   ffmpeg_native_ms, x_ffmpeg_native: ffmpeg fed the filter's own pixel format (yuv444p, gbrp or
//     bgr24, 3 bytes a pixel too), so that no conversion is counted on its side; ours over that.
// When ffmpeg is missing, fails, or its net time is not above zero, the label says so and the
// counters of that comparison are left out. Sizes from 640x360 to 3840x2160 show how the cost grows
// (`ns_per_pixel`). Run: bench/gpufx/gpufx_bench [--benchmark_filter=...].
#include <benchmark/benchmark.h>
#include <gpufx/directx_filters.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

// ffmpeg filters at least kFfmpegFrames frames (more of smaller ones, as many bytes as at 4K):
// kDistinctFrames written to a file, read over and over.
constexpr int kFfmpegFrames = 100;
constexpr int kDistinctFrames = 5;
constexpr int kFfmpegRounds = 5;

// A frame with edges and texture: smooth gradients under a coarse checker and some noise.
std::vector<uint8_t> Frame(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3);
  uint32_t s = seed;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      const int check = ((x / 64 + y / 64) % 2) * 60;
      uint8_t* p = f.data() + (static_cast<size_t>(y) * w + x) * 3;
      p[0] = static_cast<uint8_t>((x * 255 / w + check + (s >> 28)) & 0xFF);
      p[1] = static_cast<uint8_t>((y * 255 / h + check + (s >> 27 & 7)) & 0xFF);
      p[2] = static_cast<uint8_t>(((x + y) * 128 / (w + h) + check + (s >> 29)) & 0xFF);
    }
  return f;
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A folder of our own for the frame files, removed at exit.
const std::string& WorkFolder() {
  static const std::string folder = [] {
    std::string tmpl =
        (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/gpufx_bench.XXXXXX");
    if (!mkdtemp(tmpl.data())) return std::string();
    static std::string* doomed = new std::string(tmpl);  // still there when atexit handlers run
    std::atexit([] { std::system(("rm -rf '" + *doomed + "'").c_str()); });
    return tmpl;
  }();
  return folder;
}

// Runs ffmpeg with args; the CPU seconds it used, or a negative value when it failed.
double RunFfmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-filter_threads", "1"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// ffmpeg's CPU milliseconds per frame for one filter at w x h, net of a -vf null run on the same
// frames, the median of kFfmpegRounds pairs; or why there is none.
struct FfmpegTime {
  double ms = 0;
  std::string failure;  // empty when ms holds a time
};

FfmpegTime FfmpegMsPerFrame(const std::string& filter, const std::string& pix_fmt, uint32_t w, uint32_t h) {
  static std::map<std::string, FfmpegTime> cache;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string key = filter + "|" + pix_fmt + "|" + size;
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  FfmpegTime result{0, "ffmpeg missing or failed"};
  const std::string folder = WorkFolder();
  const std::string bgr = folder + "/frames_" + size + ".bgr24";
  const std::string native = folder + "/frames_" + size + "." + pix_fmt;
  if (!folder.empty()) {
    if (!std::ifstream(bgr)) {
      std::ofstream out(bgr, std::ios::binary);
      for (int i = 0; i < kDistinctFrames; ++i) {
        const auto f = Frame(w, h, static_cast<uint32_t>(i + 1));
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
      }
    }
    const bool have =
        std::ifstream(native) || RunFfmpeg({"-f", "rawvideo", "-pix_fmt", "bgr24", "-s", size, "-i", bgr,
                                            "-f", "rawvideo", "-pix_fmt", pix_fmt, "-y", native}) >= 0;
    const int frames =
        kFfmpegFrames * std::max<int>(1, static_cast<int>(uint64_t{3840} * 2160 / (uint64_t{w} * h)));
    auto once = [&](const std::string& vf) {
      return RunFfmpeg({"-stream_loop", std::to_string(frames / kDistinctFrames - 1), "-f", "rawvideo",
                        "-pix_fmt", pix_fmt, "-s", size, "-i", native, "-vf", vf, "-f", "rawvideo", "-pix_fmt",
                        pix_fmt, "-y", "/dev/null"});
    };
    if (have) {
      std::vector<double> net;
      for (int i = 0; i < kFfmpegRounds; ++i) {
        const double filtered = once(filter), plain = once("null");
        if (filtered < 0 || plain < 0) break;
        net.push_back(filtered - plain);
      }
      if (net.size() == kFfmpegRounds) {
        std::nth_element(net.begin(), net.begin() + kFfmpegRounds / 2, net.end());
        result.ms = net[kFfmpegRounds / 2] * 1000 / frames;
        result.failure = result.ms > 0 ? "" : "ffmpeg's net time not above zero";
      }
    }
  }
  cache[key] = result;
  return result;
}

// The ffmpeg filter, and the pixel format it works in without a conversion.
struct Compared {
  std::string ffmpeg_filter;  // empty: no comparison
  const char* pix_fmt;
};

void RunChain(benchmark::State& state, const std::vector<filter_description>& chain, const Compared& ffmpeg = {}) {
  const auto w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  const auto in = Frame(w, h, 1);
  std::vector<uint8_t> out(in.size());
  void* handle = DirectXFilters_InitializeHandleDescription(w, h, w, h, chain.data(),
                                                            static_cast<uint32_t>(chain.size()));
  if (!handle) {
    state.SkipWithError("no device");
    return;
  }
  DirectXFilters_TransformHandle(handle, in.data(), out.data());  // first frame: the prepare scratch
  const double cpu0 = ProcessCpuSeconds();
  for (auto _ : state) {
    DirectXFilters_TransformHandle(handle, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  const double cpu_ms = (ProcessCpuSeconds() - cpu0) * 1000 / static_cast<double>(state.iterations());
  DirectXFilters_ShutdownHandle(handle);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
  state.counters["cpu_ms"] = cpu_ms;
  state.counters["ns_per_pixel"] = cpu_ms * 1e6 / (static_cast<double>(w) * h);
  if (!ffmpeg.ffmpeg_filter.empty() && ((w == 1920 && h == 1080) || (w == 3840 && h == 2160))) {
    // On the caller's B, G, R frames, as a user of the filter would run it (ffmpeg converts to the
    // filter's format and back where it must), and on the filter's own format alone.
    std::string failed;
    auto compare = [&](const char* pix_fmt, const char* ms_name, const char* ratio_name) {
      const FfmpegTime theirs = FfmpegMsPerFrame(ffmpeg.ffmpeg_filter, pix_fmt, w, h);
      if (!theirs.failure.empty()) {
        failed += (failed.empty() ? "" : "; ") + std::string(ratio_name) + ": " + theirs.failure;
        return;
      }
      state.counters[ms_name] = theirs.ms;
      state.counters[ratio_name] = cpu_ms / theirs.ms;
    };
    compare("bgr24", "ffmpeg_ms", "x_ffmpeg");
    compare(ffmpeg.pix_fmt, "ffmpeg_native_ms", "x_ffmpeg_native");
    if (!failed.empty()) state.SetLabel("no comparison with ffmpeg (" + failed + ")");
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 360})->Args({1280, 720})->Args({1920, 1080})->Args({3840, 2160});
  b->ArgNames({"w", "h"})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
}

void BM_BrightnessPass(benchmark::State& state) {
  RunChain(state, {{15, 0.06f, 0, 0, 0}}, {"eq=brightness=0.06", "yuv444p"});
}
BENCHMARK(BM_BrightnessPass)->Apply(Sizes);

void BM_InvertPass(benchmark::State& state) {
  RunChain(state, {{6, 0, 0, 0, 0}}, {"negate", "bgr24"});
}
BENCHMARK(BM_InvertPass)->Apply(Sizes);

void BM_SharpenPass(benchmark::State& state) {
  RunChain(state, {{0, 0, 0, 0, 0}}, {"unsharp", "yuv444p"});
}
BENCHMARK(BM_SharpenPass)->Apply(Sizes);

// A radius of 0.002 of the frame: about 4 pixels across, 2 down at 1920x1080.
void BM_BlurPass(benchmark::State& state) {
  RunChain(state, {{16, 0.002f, 0, 0, 0}}, {"gblur=sigma=2", "gbrp"});
}
BENCHMARK(BM_BlurPass)->Apply(Sizes);

void BM_DenoisePass(benchmark::State& state) {
  RunChain(state, {{10, 0, 0, 0, 0}}, {"hqdn3d", "yuv444p"});
}
BENCHMARK(BM_DenoisePass)->Apply(Sizes);

// A 90-degree view of the frame read as an equirectangular panorama, bilinear like v360's default.
void BM_EquirectangularView(benchmark::State& state) {
  RunChain(state, {{17, 30, 10, 0, 90}},
           {"v360=input=e:output=flat:yaw=30:pitch=10:h_fov=90:v_fov=58.7:w=" + std::to_string(state.range(0)) +
                ":h=" + std::to_string(state.range(1)),
            "gbrp"});
}
BENCHMARK(BM_EquirectangularView)->Apply(Sizes);

void BM_SharpenContrastSaturation(benchmark::State& state) {
  RunChain(state, {{0, 0, 0, 0, 0}, {13, 1.2f, 0, 0, 0}, {1, 1.3f, 0, 0, 0}});
}
BENCHMARK(BM_SharpenContrastSaturation)
    ->Args({1920, 1080})
    ->ArgNames({"w", "h"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The floor: a plain copy of the frame's bytes.
void BM_PlainCopy(benchmark::State& state) {
  const auto in = Frame(1920, 1080, 1);
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
