// CPU per megabit streamed: the RTSP sink sending an H.264 clip in real time as RTP, beside
// `ffmpeg -re -c copy -f rtp` sending the same clip. Both send unicast to loopback (no multicast
// outside a network namespace); the figure is the process CPU time (user + system, all threads)
// divided by the clip's megabits. Each run takes the clip's duration in real time.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "castpoint_test_graph.h"
#include "rtsp_input_pin.h"
#include "rtsp_sink_filter.h"

namespace {

using namespace castpoint_test;
constexpr int kSeconds = 4;

struct Clip {
  std::string path;
  Bytes bytes;
};

// 640x480 at 25 frames per second, about 2 Mbit/s.
Clip const& H264Clip() {
  static Clip clip = [] {
    Clip c;
    char dir[] = "/tmp/castpoint_bench_XXXXXX";
    if (!::mkdtemp(dir)) return c;
    c.path = std::string(dir) + "/clip.h264";
    std::string const make =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=25 -t " + std::to_string(kSeconds) +
        " -pix_fmt yuv420p -c:v libx264 -b:v 2M -x264-params bframes=0:keyint=25 -f h264 " + c.path;
    if (std::system(make.c_str()) == 0) {
      std::ifstream file(c.path, std::ios::binary);
      c.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return c;
  }();
  return clip;
}

double CpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

void Report(benchmark::State& state, double cpu, double megabits) {
  state.counters["cpu_ms_per_Mbit"] =
      benchmark::Counter(1000 * cpu / megabits, benchmark::Counter::kAvgIterations);
  state.counters["Mbit"] = benchmark::Counter(megabits, benchmark::Counter::kAvgIterations);
}

void BM_CastpointSinkStreamsH264(benchmark::State& state) {
  Clip const& clip = H264Clip();
  if (clip.bytes.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  double cpu = 0, megabits = 0;
  for (auto _ : state) {
    HRESULT hr = S_OK;
    auto* sink =
        static_cast<castpoint::CRTSPSinkFilter*>(castpoint::CRTSPSinkFilter::CreateInstance(nullptr, &hr));
    sink->AddRef();
    sink->SetMulticastAddress(u"127.0.0.1");
    sink->SetRTSPPort(FreePort());
    sink->SetRTPPort(FreePort() & ~1);
    CMediaType const type = VideoType(kSubtypeH264, 640, 480, kFrameTime);
    auto* source = new UnitSource(type, H264AccessUnits(clip.bytes));
    source->AddRef();
    sink->GetPinCount();
    source->GetPin(0)->Connect(sink->GetPin(0), &type);
    auto* pin = static_cast<castpoint::CRTSPInputPin*>(sink->GetPin(0));

    double const before = CpuSeconds(RUSAGE_SELF);
    sink->Run(0);
    source->Run(0);
    // The source ends at once into the one-second cache; the sink sends in real time.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds + 10);
    while (std::chrono::steady_clock::now() < deadline &&
           (!pin->ReachedEndOfStream() || pin->handler->HasPackets())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    cpu += CpuSeconds(RUSAGE_SELF) - before;
    megabits += double(clip.bytes.size()) * 8 / 1e6;
    source->Stop();
    sink->Stop();
    source->GetPin(0)->Disconnect();
    sink->GetPin(0)->Disconnect();
    source->Release();
    sink->Release();
  }
  Report(state, cpu, megabits);
}

void BM_FfmpegRtpCopy(benchmark::State& state) {
  Clip const& clip = H264Clip();
  if (clip.bytes.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  double cpu = 0, megabits = 0;
  for (auto _ : state) {
    std::string const target = "rtp://127.0.0.1:" + std::to_string(FreePort() & ~1);
    pid_t const child = ::fork();
    if (child == 0) {
      int const null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);  // the session description it prints
      ::execlp("ffmpeg", "ffmpeg", "-v", "error", "-re", "-f", "h264", "-framerate", "25", "-i",
               clip.path.c_str(), "-c", "copy", "-f", "rtp", target.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    cpu += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    megabits += double(clip.bytes.size()) * 8 / 1e6;
  }
  Report(state, cpu, megabits);
}

BENCHMARK(BM_CastpointSinkStreamsH264)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegRtpCopy)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
