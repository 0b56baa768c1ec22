// CPU time per frame of the IP camera source (receive, multipart parse, JPEG decode to RGB24,
// delivery into a sink that keeps nothing) against ffmpeg doing the same work on the same kind of
// stream: reading it, decoding each picture and converting it to 24-bit BGR, into its null muxer.
// The camera is ffmpeg encoding a 1920x1080 test pattern to MJPEG at 30 frames per second, paced
// in real time, with 4:2:0, 4:2:2 or 4:4:4 chroma (the benchmark's argument); each measurement
// gets a camera run of its own.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include <com/com_ptr.h>

#include "camera_process.h"
#include "http_camera_source.h"
#include "recording_sink.h"
#include "test_http_server.h"

namespace {

constexpr int kFrames = 150;  // five seconds of the stream

// The pictures' chroma subsampling, by the benchmark's argument.
const char* const kChroma[] = {"yuvj420p", "yuvj422p", "yuvj444p"};

std::string CameraArgs(int port, int chroma) {
  return std::string("-re -f lavfi -i testsrc=size=1920x1080:rate=30 -pix_fmt ") + kChroma[chroma] +
         " -c:v mjpeg -q:v 5 -f mpjpeg "
         "-content_type 'multipart/x-mixed-replace;boundary=ffmpeg' -listen 1 http://127.0.0.1:" +
         std::to_string(port) + "/cam.mjpg";
}

std::string Url(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/cam.mjpg";
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_CamfetchSourceToNullSink(benchmark::State& state) {
  const int port = test_http::UnusedPort();
  camfetch_test::CameraProcess camera(CameraArgs(port, static_cast<int>(state.range(0))));
  HRESULT hr = E_FAIL;
  auto* filter =
      static_cast<camfetch::CHttpCameraSource*>(camfetch::CHttpCameraSource::CreateInstance(nullptr, &hr));
  com::ComPtr<IBaseFilter> source(static_cast<IBaseFilter*>(filter));
  const std::string url = Url(port);
  const std::u16string wide(url.begin(), url.end());
  for (int attempt = 0; attempt < 50 && filter->GetPinCount() == 0; ++attempt) {
    camfetch_test::WaitListening(port, true, 5000);
    filter->SetParam(FALSE, u"", wide.c_str(), 0, u"", u"", 1, 0, 0, nullptr);
  }
  if (filter->GetPinCount() == 0) {
    state.SkipWithError("the camera did not answer");
    return;
  }
  auto* sink = new camfetch_test::RecordingSink;
  com::ComPtr<IBaseFilter> sink_ref(sink);
  sink->KeepBytes(false);
  camfetch_test::DirectGraph graph(source.Get(), filter->GetPin(0), sink);
  if (graph.Connect() != S_OK) {
    state.SkipWithError("cannot connect the sink");
    return;
  }
  camfetch_test::WaitListening(port, true, 10000);

  for (auto _ : state) {
    graph.Run();
    // Warm-up: the connection's pre-buffer and the first pictures.
    sink->WaitForSamples(10, 20000);
    const size_t first = sink->Count();
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    sink->WaitForSamples(first + kFrames, 60000);
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double frames = static_cast<double>(sink->Count() - first);
    graph.Stop();
    state.SetIterationTime(cpu);
    state.counters["frames"] = frames;
    state.counters["cpu_ms_per_frame"] = frames > 0 ? cpu * 1000.0 / frames : 0.0;
    state.counters["fps"] = wall > 0 ? frames / wall : 0.0;
  }
  camera.Stop();
}

void BM_FfmpegToBgr24NullMuxer(benchmark::State& state) {
  const int port = test_http::UnusedPort();
  camfetch_test::CameraProcess camera(CameraArgs(port, static_cast<int>(state.range(0))));
  camfetch_test::WaitListening(port, true, 10000);
  const std::string url = Url(port);
  // The same number of frames after the same warm-up as the source above.
  const std::string frames = std::to_string(kFrames + 10);
  for (auto _ : state) {
    const auto wall0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      execlp("ffmpeg", "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "mpjpeg", "-i",
             url.c_str(), "-frames:v", frames.c_str(), "-pix_fmt", "bgr24", "-f", "null", "-",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    // Bounded: the stream lasts a few seconds; kill a client that hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    const double n = kFrames + 10;
    state.SetIterationTime(cpu);
    state.counters["frames"] = n;
    state.counters["cpu_ms_per_frame"] = cpu * 1000.0 / n;
    state.counters["fps"] = n / wall;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("ffmpeg failed");
  }
  camera.Stop();
}

}  // namespace

// Side by side for each chroma subsampling (0 4:2:0, 1 4:2:2, 2 4:4:4), one right after the other,
// so that both meet the same load on the machine.
int main(int argc, char** argv) {
  for (int chroma = 0; chroma < 3; ++chroma) {
    for (auto [name, run] : {std::pair{"BM_CamfetchSourceToNullSink", &BM_CamfetchSourceToNullSink},
                             std::pair{"BM_FfmpegToBgr24NullMuxer", &BM_FfmpegToBgr24NullMuxer}}) {
      benchmark::RegisterBenchmark(name, run)
          ->Arg(chroma)
          ->ArgName("chroma")
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
