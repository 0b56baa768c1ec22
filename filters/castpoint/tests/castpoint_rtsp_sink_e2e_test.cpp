// castpoint.ax as a user meets it: registered with the registration tool, created by CLSID, run
// by the graph manager with an H.264 and an AAC source, and played by ffprobe, ffmpeg and
// GStreamer over multicast. Runs in a child process inside a network namespace of its own
// (never multicast in the machine's namespace).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "castpoint_test_graph.h"
#include "rtsp_sink_config.h"

namespace castpoint {
namespace {

using namespace castpoint_test;
namespace fs = std::filesystem;

constexpr int kSkip = 77;

std::string BinPath(const std::string& name) {
  const char* bin = std::getenv("PROJECT_BIN_DIR");
  return fs::absolute(std::string(bin ? bin : ".") + "/" + name).string();
}

std::string RunCommand(std::string const& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

Bytes ReadFile(std::string const& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The hash column of ffmpeg's framemd5 lines.
std::vector<std::string> FrameHashes(std::string const& framemd5) {
  std::vector<std::string> hashes;
  std::istringstream lines(framemd5);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    size_t const comma = line.rfind(',');
    if (comma != std::string::npos) hashes.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
  }
  return hashes;
}

// Whether `received` is a run of the looped clip's frames.
bool IsRunOfLoopedClip(std::vector<std::string> const& received, std::vector<std::string> const& clip) {
  if (received.empty() || clip.empty()) return false;
  for (size_t offset = 0; offset < clip.size(); ++offset) {
    bool match = true;
    for (size_t i = 0; i < received.size() && match; ++i)
      match = received[i] == clip[(offset + i) % clip.size()];
    if (match) return true;
  }
  return false;
}

template <class T>
com::ComPtr<T> Create(REFCLSID clsid) {
  com::ComPtr<T> object;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(T),
                   reinterpret_cast<void**>(object.GetAddressOf()));
  return object;
}

com::ComPtr<IPin> PinOf(IBaseFilter* filter, int n) {
  com::ComPtr<IEnumPins> pins;
  filter->EnumPins(pins.GetAddressOf());
  com::ComPtr<IPin> pin;
  for (int i = 0; pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK; ++i)
    if (i == n) return pin;
  return {};
}

// A state change that must finish within the bound; the child is killed otherwise.
HRESULT Bounded(std::function<HRESULT()> const& call, std::string& report, char const* what) {
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(kBound) != std::future_status::ready) {
    report += std::string("HUNG ") + what + "\n";
    [[maybe_unused]] auto n = ::write(2, report.data(), report.size());
    ::_exit(3);
  }
  return done.get();
}

struct Clips {
  std::string dir, h264, aac;
};

// The streaming session, in the child.
std::string StreamAndPlay(Clips const& clips) {
  std::string report;
  CoInitialize(nullptr);
  auto graph = Create<IGraphBuilder>(CLSID_FilterGraph);
  auto sink = Create<IBaseFilter>(CLSID_RTSPSinkFilter);
  if (!graph || !sink) return "no graph or no sink\n";
  com::ComPtr<IRTSPSinkConfig> config;
  sink->QueryInterface(IID_IRTSPSinkConfig, reinterpret_cast<void**>(config.GetAddressOf()));
  report += "seturl=" + std::to_string(config->SetURL(u"rtsp://239.255.42.42:8554/live")) + "\n";

  auto* video = new UnitSource(VideoType(kSubtypeH264, 320, 240, kFrameTime),
                               H264AccessUnits(ReadFile(clips.h264)), -1);
  auto* audio = new UnitSource(AudioType(kSubtypeAAC, 0xFF, 1, 44100, {0x12, 0x08}),
                               AdtsFrames(ReadFile(clips.aac), 44100), -1);
  com::ComPtr<IBaseFilter> videoFilter(static_cast<IBaseFilter*>(video));
  com::ComPtr<IBaseFilter> audioFilter(static_cast<IBaseFilter*>(audio));
  graph->AddFilter(sink.Get(), u"sink");
  graph->AddFilter(videoFilter.Get(), u"video");
  graph->AddFilter(audioFilter.Get(), u"audio");
  report += "video_connect=" +
            std::to_string(graph->ConnectDirect(PinOf(video, 0).Get(), PinOf(sink.Get(), 0).Get(), nullptr)) +
            "\n";
  report += "audio_connect=" +
            std::to_string(graph->ConnectDirect(PinOf(audio, 0).Get(), PinOf(sink.Get(), 1).Get(), nullptr)) +
            "\n";
  com::ComPtr<IMediaControl> control;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.GetAddressOf()));

  std::string const probe =
      "timeout 20 ffprobe -v error -rtsp_transport udp_multicast -show_entries "
      "stream=codec_name,width,height,sample_rate,avg_frame_rate -of default=nw=1 ";
  for (int round = 1; round <= 2; ++round) {
    // The second round: Stop, then run again, and the session is announced again.
    report += "run" + std::to_string(round) + "=" +
              std::to_string(Bounded([&] { return control->Run(); }, report, "Run")) + "\n";
    LPWSTR url = nullptr;
    config->GetURL(&url);
    std::string const text = url ? win32::to_utf8(url) : "";
    CoTaskMemFree(url);
    report += "url" + std::to_string(round) + "=" + text + "\n";
    if (round == 1) {
      // Two clients at once.
      auto first = std::async(std::launch::async, [&] { return RunCommand(probe + text + " 2>&1"); });
      auto second = std::async(std::launch::async, [&] { return RunCommand(probe + text + " 2>&1"); });
      report += "[probe1]\n" + first.get() + "[probe2]\n" + second.get();
      report += "[received]\n" + RunCommand("timeout 30 ffmpeg -v error -rtsp_transport udp_multicast -i " +
                                            text + " -map 0:v -frames:v 30 -f framemd5 - 2>/dev/null");
      // A client that fails to start is tried again: what is checked is that the stream plays.
      report += "[gstreamer]\n" +
                RunCommand("for try in 1 2 3; do timeout 20 gst-launch-1.0 -q rtspsrc location=" + text +
                           " protocols=udp-mcast name=s s. ! rtph264depay ! avdec_h264 ! "
                           "fakesink num-buffers=10 > /dev/null 2>&1 && break; done; echo exit=$?");
    } else {
      report += "[probe3]\n" + RunCommand(probe + text + " 2>&1");
    }
    report += "stop" + std::to_string(round) + "=" +
              std::to_string(Bounded([&] { return control->Stop(); }, report, "Stop")) + "\n";
  }
  control.Reset();
  graph.Reset();
  config.Reset();
  sink.Reset();
  videoFilter.Reset();
  audioFilter.Reset();
  return report;
}

std::string Section(std::string const& report, std::string const& name) {
  size_t begin = report.find("[" + name + "]\n");
  if (begin == std::string::npos) return "";
  begin += name.size() + 3;
  size_t end = report.find("\n[", begin);
  size_t stop = report.find("\nstop", begin);
  end = std::min(end == std::string::npos ? report.size() : end + 1,
                 stop == std::string::npos ? report.size() : stop + 1);
  return report.substr(begin, end - begin);
}

class CastpointSinkEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/castpoint_e2e.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fClips.dir = pattern;
    fClips.h264 = fClips.dir + "/clip.h264";
    fClips.aac = fClips.dir + "/clip.aac";
    std::string const make =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -pix_fmt yuv420p -c:v libx264 "
        "-x264-params bframes=0:keyint=25 -f h264 " +
        fClips.h264 +
        " && ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 1 -c:a aac "
        "-f adts " +
        fClips.aac;
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "ffmpeg could not make the clips";
    setenv("PLATFORM_REGISTRY_DIR", (fClips.dir + "/registry").c_str(), 1);
    std::string const reg = "'" + BinPath("regsvr32") + "' /s '" + BinPath("castpoint.ax") + "'";
    ASSERT_EQ(std::system(reg.c_str()), 0) << reg;
  }
  void TearDown() override {
    if (!fClips.dir.empty()) std::system(("rm -rf '" + fClips.dir + "'").c_str());
  }
  // Runs `body` in a child process inside a network namespace of its own with multicast routed
  // on lo; answers what it reported. Sets `skip` when no namespace can be made here.
  std::string InNamespace(std::function<std::string()> const& body, bool* skip) {
    *skip = false;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe";
    pid_t child = ::fork();
    if (child < 0) return "no fork";
    if (child == 0) {
      ::close(pipeFds[0]);
      auto report = [&](std::string const& text) {
        [[maybe_unused]] auto n = ::write(pipeFds[1], text.data(), text.size());
      };
      if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        report("cannot create a network namespace");
        ::_exit(kSkip);
      }
      if (std::system("ip link set lo up && ip route add 224.0.0.0/4 dev lo") != 0) {
        report("cannot bring lo up with a multicast route (ip from iproute2 missing?)");
        ::_exit(kSkip);
      }
      report(body());
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    int status = 0;
    for (int waited = 0; ::waitpid(child, &status, WNOHANG) == 0; waited += 100) {
      if (waited > 170000) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string report;
    char buffer[512];
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
      report.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    if (!WIFEXITED(status)) return "the child was killed: " + report;
    if (WEXITSTATUS(status) == kSkip) *skip = true;
    if (WEXITSTATUS(status) != 0 && !*skip) return "the child failed: " + report;
    return report;
  }

  Clips fClips;
};

TEST_F(CastpointSinkEndToEnd, AGraphStreamsH264AndAACThatFfmpegAndGStreamerPlay) {
  bool skip = false;
  std::string const report = InNamespace([&] { return StreamAndPlay(fClips); }, &skip);
  if (skip) GTEST_SKIP() << report;

  for (char const* line :
       {"seturl=0\n", "video_connect=0\n", "audio_connect=0\n", "run1=0\n", "run2=0\n", "stop1=0\n",
        "stop2=0\n", "url1=rtsp://127.0.0.1:8554/live\n", "url2=rtsp://127.0.0.1:8554/live\n"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << report;
  }
  // What ffprobe reads, for both clients at once and after Stop and Run again.
  for (char const* probe : {"probe1", "probe2", "probe3"}) {
    std::string const got = Section(report, probe);
    for (char const* entry : {"codec_name=h264\n", "width=320\n", "height=240\n", "avg_frame_rate=25/1\n",
                              "codec_name=aac\n", "sample_rate=44100\n"}) {
      EXPECT_NE(got.find(entry), std::string::npos) << probe << " lacks " << entry << got;
    }
  }
  // The pictures that arrive are the clip's, decoded bit for bit.
  std::vector<std::string> const clip =
      FrameHashes(RunCommand("ffmpeg -v error -i " + fClips.h264 + " -map 0:v -f framemd5 - 2>/dev/null"));
  std::vector<std::string> const received = FrameHashes(Section(report, "received"));
  ASSERT_EQ(clip.size(), 50u);
  EXPECT_GE(received.size(), 25u) << report;
  EXPECT_TRUE(IsRunOfLoopedClip(received, clip)) << Section(report, "received");
  EXPECT_NE(Section(report, "gstreamer").find("exit=0"), std::string::npos) << report;
}

}  // namespace
}  // namespace castpoint

namespace castpoint {
namespace {

// The graph of the README: the graph tool runs the registered clip source into the sink.
TEST_F(CastpointSinkEndToEnd, TheGraphToolStreamsAClipThatFfprobeReads) {
  std::string const reg = "'" + BinPath("regsvr32") + "' /s '" + BinPath("castpoint_clip_source.ax") + "'";
  ASSERT_EQ(std::system(reg.c_str()), 0) << reg;
  bool skip = false;
  std::string const report = InNamespace(
      [&] {
        std::string const tool = "'" + BinPath("graphrun") +
                                 "' --direct --duration 10 \"Castpoint Clip Source=" + fClips.h264 +
                                 "\" \"Tarrowmede RTSP Sink Filter=rtsp://239.255.42.42:8554/live\" 2>&1";
        FILE* graph = ::popen(tool.c_str(), "r");
        if (!graph) return std::string("cannot start graphrun");
        // Until the server answers, a bounded number of times.
        std::string probe;
        for (int i = 0; i < 30 && probe.find("width=320") == std::string::npos; ++i) {
          if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
          probe = RunCommand(
              "timeout 8 ffprobe -v error -rtsp_transport udp_multicast -show_entries "
              "stream=codec_name,width,height -of default=nw=1 rtsp://127.0.0.1:8554/live 2>&1");
        }
        std::string output;
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, graph)) output.append(buffer, n);
        int const status = ::pclose(graph);
        return "[probe]\n" + probe + "[graphrun]\n" + output + "exit=" + std::to_string(status) + "\n";
      },
      &skip);
  if (skip) GTEST_SKIP() << report;
  for (char const* entry : {"codec_name=h264\n", "width=320\n", "height=240\n"}) {
    EXPECT_NE(Section(report, "probe").find(entry), std::string::npos) << entry << report;
  }
  EXPECT_NE(report.find("exit=0\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace castpoint
