// CPU per megabit streamed: the RTSP sink sending an H.264 clip in real time as RTP, beside
// `ffmpeg -re -c copy -f rtp` sending the same clip. Both send unicast to loopback (no multicast
// outside a network namespace); the figure is the process CPU time (user + system, all threads)
// divided by the clip's megabits. Each run takes the clip's duration in real time.
//
// The whole process as a user runs it: graphrun with the clip source and the sink, beside ffmpeg,
// each sending a 4 Mbit/s clip once as multicast inside a network namespace of its own, both at
// the same time; the ratio of their CPU per megabit.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
  // Totals over totals: already per megabit, not to be divided by the iterations again.
  state.counters["cpu_ms_per_Mbit"] = 1000 * cpu / megabits;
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

// ---- the whole process ----------------------------------------------------------------------

constexpr int kWholeSeconds = 10;

// 1280x720 at 25 frames per second, about 4 Mbit/s.
Clip const& H264Clip4M() {
  static Clip clip = [] {
    Clip c;
    char dir[] = "/tmp/castpoint_bench_XXXXXX";
    if (!::mkdtemp(dir)) return c;
    c.path = std::string(dir) + "/clip4m.h264";
    std::string const make =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t " + std::to_string(kWholeSeconds) +
        " -pix_fmt yuv420p -c:v libx264 -preset veryfast -b:v 4M -maxrate 4M -bufsize 2M "
        "-x264-params keyint=50 -f h264 " +
        c.path;
    if (std::system(make.c_str()) == 0) {
      std::ifstream file(c.path, std::ios::binary);
      c.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return c;
  }();
  return clip;
}

// In the child: a network namespace of its own with lo up and multicast routed on it, made
// without starting another program (whose CPU would be counted).
bool PrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  int const s = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  rtentry route{};
  auto set = [](sockaddr& a, char const* ip) {
    auto& in = reinterpret_cast<sockaddr_in&>(a);
    in.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &in.sin_addr);
  };
  set(route.rt_dst, "224.0.0.0");
  set(route.rt_genmask, "240.0.0.0");
  route.rt_flags = RTF_UP;
  char device[] = "lo";
  route.rt_dev = device;
  ok = ok && ::ioctl(s, SIOCADDRT, &route) == 0;
  ::close(s);
  return ok;
}

// Starts `args` in a private network namespace of its own.
pid_t StartInPrivateNetwork(std::vector<std::string> const& args) {
  pid_t const child = ::fork();
  if (child == 0) {
    if (!PrivateNetwork()) ::_exit(126);
    int const null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (std::string const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return child;
}

// The child's CPU seconds (user + system) once it has ended, or -1 when it failed.
double CpuWhenDone(pid_t child) {
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string BinDir() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

void BM_GraphrunBesideFfmpeg(benchmark::State& state) {
  Clip const& clip = H264Clip4M();
  if (clip.bytes.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  std::string const bin = BinDir();
  std::string const registry = std::filesystem::path(clip.path).parent_path().string() + "/registry";
  ::setenv("PLATFORM_REGISTRY_DIR", registry.c_str(), 1);
  for (char const* library : {"castpoint.ax", "castpoint_clip_source.ax"}) {
    std::string const reg = "'" + bin + "/regsvr32' /s '" + bin + "/" + library + "'";
    if (std::system(reg.c_str()) != 0) return state.SkipWithError(("cannot register " + reg).c_str());
  }
  double graphrun = 0, ffmpeg = 0, megabits = 0;
  for (auto _ : state) {
    // Side by side, so that both meet the same load on a shared machine. Once through: the
    // graph completes when the clip has been sent.
    pid_t const graph =
        StartInPrivateNetwork({bin + "/graphrun", "--direct", "--quiet", "Castpoint Clip Source=" + clip.path,
                               "Tarrowmede RTSP Sink Filter=rtsp://239.255.42.42:8554/live"});
    pid_t const peer =
        StartInPrivateNetwork({"ffmpeg", "-v", "error", "-re", "-f", "h264", "-framerate", "25", "-i",
                               clip.path, "-c", "copy", "-f", "rtp", "rtp://239.255.42.42:6666"});
    double const g = CpuWhenDone(graph);
    double const f = CpuWhenDone(peer);
    if (g < 0 || f < 0) return state.SkipWithError("graphrun or ffmpeg failed (no network namespace here?)");
    graphrun += g;
    ffmpeg += f;
    megabits += double(clip.bytes.size()) * 8 / 1e6;
  }
  // Totals over totals: per megabit across the iterations.
  state.counters["graphrun_ms_per_Mbit"] = 1000 * graphrun / megabits;
  state.counters["ffmpeg_ms_per_Mbit"] = 1000 * ffmpeg / megabits;
  state.counters["graphrun_over_ffmpeg"] = ffmpeg > 0 ? graphrun / ffmpeg : 0;
}

BENCHMARK(BM_CastpointSinkStreamsH264)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegRtpCopy)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GraphrunBesideFfmpeg)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
