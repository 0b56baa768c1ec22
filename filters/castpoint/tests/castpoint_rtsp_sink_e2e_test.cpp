// castpoint.ax as a user meets it: registered with the registration tool, created by CLSID, run
// by the graph manager with an H.264 and an AAC source, and played by ffprobe, ffmpeg and
// GStreamer over multicast. Runs in a child process inside a network namespace of its own
// (never multicast in the machine's namespace).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "castpoint_test_graph.h"
#include "mpeg_audio_parser.h"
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
  // The next section header is a line "[name]" alone; a client's own log lines ("[h264 @ ...]")
  // belong to its section.
  size_t end = begin;
  while ((end = report.find("\n[", end)) != std::string::npos) {
    size_t const close = report.find("]\n", end);
    std::string const header = close == std::string::npos ? "" : report.substr(end + 2, close - end - 2);
    if (!header.empty() &&
        header.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos)
      break;
    ++end;
  }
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

namespace castpoint {
namespace {

// ---- helpers of the graph-tool tests (they run in the namespace's child) ---------------------

int ConnectRTSP(int port = 8554) {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(sock);
    return -1;
  }
  return sock;
}

// One request, its whole answer (header and body), within `ms`; empty on failure.
std::string Ask(int sock, std::string const& request, int ms = 5000) {
  if (::send(sock, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return {};
  std::string answer;
  auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    size_t const end = answer.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t length = 0;
      if (size_t at = answer.find("Content-Length: "); at != std::string::npos && at < end)
        length = std::stoul(answer.substr(at + 16));
      if (answer.size() >= end + 4 + length) return answer.substr(0, end + 4 + length);
    }
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  return {};
}

std::string Describe(int sock, int cseq = 1) {
  return Ask(sock, "DESCRIBE rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
                       "\r\nAccept: application/sdp\r\n\r\n");
}

// The session description, once the server answers (bounded).
std::string WaitForSDP() {
  for (int i = 0; i < 150; ++i) {
    int sock = ConnectRTSP();
    if (sock >= 0) {
      std::string const answer = Describe(sock);
      ::close(sock);
      if (answer.rfind("RTSP/1.0 200", 0) == 0) return answer.substr(answer.find("\r\n\r\n") + 4);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

// A receiver on the session's multicast group.
int JoinGroup(int port) {
  int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ip_mreq group{};
  ::inet_pton(AF_INET, "239.255.42.42", &group.imr_multiaddr);
  group.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
  ::setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group);
  return sock;
}

// Whether a UDP socket is bound to `port` in this namespace (ffmpeg is listening).
bool PortBound(int port) {
  std::ifstream udp("/proc/net/udp");
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X ", port);
  for (std::string line; std::getline(udp, line);)
    if (line.find(hex) != std::string::npos && line.find(hex) < 20) return true;
  return false;
}

std::string Tool(std::string const& args) {
  return "'" + BinPath("graphrun") + "' --direct " + args;
}

std::string ShellQuote(std::string const& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The graph tool started through a shell that first prints its process id (then the tool takes
// the shell's place), so that the test can end it once it has seen enough.
struct RunningTool {
  FILE* pipe = nullptr;
  pid_t pid = -1;
};

RunningTool StartTool(std::string const& prelude, std::string const& args) {
  RunningTool tool;
  tool.pipe =
      ::popen(("exec sh -c " + ShellQuote("echo $$; " + prelude + "exec " + Tool(args) + " > /dev/null 2>&1"))
                  .c_str(),
              "r");
  char line[32] = {};
  if (tool.pipe && std::fgets(line, sizeof line, tool.pipe)) tool.pid = static_cast<pid_t>(std::atoi(line));
  return tool;
}

void StopTool(RunningTool& tool) {
  if (tool.pid > 0) ::kill(tool.pid, SIGTERM);
  if (tool.pipe) ::pclose(tool.pipe);
  tool = {};
}

// The graph tool looping an H.264 clip into the sink for `seconds`, once the session description
// is served; ended (pid -1) when it never is.
RunningTool StartLoopingH264(std::string const& clip, int seconds) {
  RunningTool graph =
      StartTool("", "--quiet --duration " + std::to_string(seconds) + " \"Castpoint Clip Source=" + clip +
                        "?loop\" \"Tarrowmede RTSP Sink Filter=rtsp://239.255.42.42:8554/live\"");
  if (WaitForSDP().empty()) StopTool(graph);
  return graph;
}

// ---- every stream type, once through the clip source, received whole by ffmpeg ----------------

struct StreamTypeCase {
  char const* name;
  char const* make;  // ffmpeg arguments that make the clip; the output file follows
  char const* extension;
  char const* rawFormat;  // video: ffmpeg's muxer for the elementary stream; audio: null
  bool bFrames;
  char const* wireKind;  // how frames are counted in the RTP payload ("video", "aac", "ac3", "mp2")
};

// Column `n` (1-based) of framemd5 lines.
std::vector<std::string> Column(std::string const& framemd5, int n) {
  std::vector<std::string> values;
  std::istringstream lines(framemd5);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string field;
    for (int i = 1; i <= n && std::getline(fields, field, ','); ++i)
      if (i == n) values.push_back(field.substr(field.find_first_not_of(' ')));
  }
  return values;
}

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// What the session's first stream puts on the wire, up to its RTCP goodbye: the frames its RTP
// packets carry (counted from each payload format's headers) and the time from the last RTP
// packet to the goodbye.
struct Wire {
  int frames = 0;
  double byeGapMs = -1;  // -1: no goodbye seen
};

int FramesInPayload(std::string const& kind, uint8_t const* p, size_t n, bool marker) {
  if (kind == "video") return marker ? 1 : 0;                     // the marker ends a picture
  if (kind == "aac" && n >= 2) return ((p[0] << 8) | p[1]) / 16;  // AU headers of 16 bits
  if (kind == "ac3" && n >= 2) {
    unsigned const ft = p[0] & 3;  // whole frames, or the first fragment of one
    return ft == 0 ? p[1] : ft == 3 ? 0 : 1;
  }
  if (kind == "mp2" && n >= 4) {
    if (p[2] != 0 || p[3] != 0) return 0;  // a fragment after the first
    int frames = 0;
    for (size_t at = 4; at + 4 <= n; ++frames) {
      castpoint::MPEGAudioParser::FrameHeader h{};
      if (!castpoint::MPEGAudioParser::ReadHeader(p + at, h) || h.length == 0) break;
      at += h.length;
    }
    return frames;
  }
  return 0;
}

// One datagram and the time the kernel received it (not when this loaded process got to it).
ssize_t ReceiveStamped(int sock, uint8_t* buffer, size_t size, double& arrivedMs) {
  iovec io{buffer, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval))];
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t const got = ::recvmsg(sock, &message, MSG_DONTWAIT);
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); got >= 0 && c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMP) {
      timeval tv;
      std::memcpy(&tv, CMSG_DATA(c), sizeof tv);
      arrivedMs = double(tv.tv_sec) * 1000 + double(tv.tv_usec) / 1000;
    }
  }
  return got;
}

// Listens on the group's first RTP and RTCP ports until the goodbye or `*done` plus 3 s.
Wire ListenForFrames(std::string const& kind, std::atomic<bool> const* done) {
  int const rtp = JoinGroup(8564), rtcp = JoinGroup(8565);
  int one = 1;
  for (int sock : {rtp, rtcp}) ::setsockopt(sock, SOL_SOCKET, SO_TIMESTAMP, &one, sizeof one);
  Wire wire;
  double lastRTP = 0;
  std::optional<Clock::time_point> doneAt;
  for (auto const until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
    if (*done && !doneAt) doneAt = Clock::now();
    if (doneAt && Clock::now() - *doneAt > std::chrono::seconds(3)) break;
    pollfd fds[2] = {{rtp, POLLIN, 0}, {rtcp, POLLIN, 0}};
    if (::poll(fds, 2, 20) <= 0) continue;
    uint8_t buffer[2048];
    double arrived = 0;
    // RTP first: what arrived before the goodbye is counted before it.
    for (ssize_t got; (got = ReceiveStamped(rtp, buffer, sizeof buffer, arrived)) >= 12;) {
      size_t const header = 12 + 4 * size_t(buffer[0] & 0x0F);
      if (size_t(got) < header) continue;
      wire.frames += FramesInPayload(kind, buffer + header, size_t(got) - header, (buffer[1] & 0x80) != 0);
      lastRTP = arrived;
    }
    bool bye = false;
    double byeArrived = 0;
    for (ssize_t got; (got = ReceiveStamped(rtcp, buffer, sizeof buffer, arrived)) > 0;) {
      for (size_t at = 0; at + 4 <= size_t(got);
           at += 4 * (size_t((buffer[at + 2] << 8) | buffer[at + 3]) + 1)) {
        if (buffer[at + 1] == 203 && !bye) byeArrived = arrived;
        bye = bye || buffer[at + 1] == 203;
      }
    }
    if (bye && lastRTP > 0) {
      wire.byeGapMs = byeArrived - lastRTP;
      break;
    }
  }
  ::close(rtp);
  ::close(rtcp);
  return wire;
}

class CastpointSinkStreamTypes : public CastpointSinkEndToEnd,
                                 public ::testing::WithParamInterface<StreamTypeCase> {};

TEST_P(CastpointSinkStreamTypes, EveryFrameOfTheClipArrivesBeforeTheGraphCompletes) {
  auto const& c = GetParam();
  std::string const clip = fClips.dir + "/clip." + c.extension;
  if (std::system(("ffmpeg -v error -y " + std::string(c.make) + " " + clip).c_str()) != 0)
    GTEST_SKIP() << "ffmpeg could not make the clip";
  std::string const reg = "'" + BinPath("regsvr32") + "' /s '" + BinPath("castpoint_clip_source.ax") + "'";
  ASSERT_EQ(std::system(reg.c_str()), 0) << reg;
  std::string const sdpPath = fClips.dir + "/stream.sdp", received = fClips.dir + "/received.md5";
  std::string const receivedStream = fClips.dir + "/received." + c.extension,
                    packets = fClips.dir + "/packets.md5";
  // Video is kept as it arrived (the packets, and the stream they make) and decoded on the
  // times the packets carry; audio decoded.
  std::string const outputs =
      c.rawFormat ? "-map 0 -c copy -f " + std::string(c.rawFormat) + " " + receivedStream +
                        " -map 0 -c copy -f framemd5 " + packets +
                        " -map 0 -fps_mode passthrough -enc_time_base -1 -f framemd5 " + received
                  : "-map 0 -f framemd5 " + received;
  std::string const graph = Tool("--quiet \"Castpoint Clip Source=" + clip +
                                 "\" \"Tarrowmede RTSP Sink Filter=rtsp://239.255.42.42:8554/live\"");
  bool skip = false;
  std::string const report = InNamespace(
      [&] {
        // A first run gives the session description; ffmpeg then listens on the group before
        // the second run sends its first packet.
        FILE* first = ::popen((graph + " > /dev/null 2>&1").c_str(), "r");
        std::string const sdp = WaitForSDP();
        int const firstExit = ::pclose(first);
        if (sdp.empty()) return std::string("no session description\n");
        std::ofstream(sdpPath) << sdp;
        std::string const listen = "ffmpeg -v error -protocol_whitelist file,udp,rtp -i " + sdpPath + " " +
                                   outputs + " > " + fClips.dir + "/ffmpeg.log 2>&1 & echo $!";
        std::string const pidText = RunCommand(listen);
        pid_t const ffmpeg = static_cast<pid_t>(std::atoi(pidText.c_str()));
        for (int i = 0; i < 200 && !PortBound(8564); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::atomic<bool> graphDone{false};
        auto wire = std::async(std::launch::async, [&] { return ListenForFrames(c.wireKind, &graphDone); });
        std::string const output = RunCommand(graph + " 2>&1; echo exit=$?");
        graphDone = true;
        Wire const seen = wire.get();
        // The last packet went out before the graph completed: ffmpeg ends on the goodbye.
        for (int i = 0; i < 100 && ::kill(ffmpeg, 0) == 0; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          if (i == 50) ::kill(ffmpeg, SIGINT);
        }
        return "first=" + std::to_string(firstExit) + "\nwire_frames=" + std::to_string(seen.frames) +
               "\nbye_gap_ms=" + std::to_string(seen.byeGapMs) + "\n[sdp]\n" + sdp + "[graphrun]\n" + output;
      },
      &skip);
  if (skip) GTEST_SKIP() << report;
  EXPECT_NE(report.find("exit=0\n"), std::string::npos) << report;
  EXPECT_NE(report.find("rtsp://127.0.0.1:8554/live\n"), std::string::npos) << "the URL to play\n" << report;

  std::string const log = RunCommand("cat " + fClips.dir + "/ffmpeg.log");
  // On the wire: every frame of the clip, then a pause before the goodbye (a client ending on
  // it reads the last packets first).
  auto value = [&](std::string const& key) {
    size_t at = report.find(key + "=");
    return at == std::string::npos ? -2.0 : std::stod(report.substr(at + key.size() + 1));
  };
  size_t const clipFrames =
      FrameHashes(RunCommand("ffmpeg -v error -i " + clip + " -map 0 -c copy -f framemd5 - 2>/dev/null"))
          .size();
  EXPECT_EQ(value("wire_frames"), static_cast<double>(clipFrames)) << report;
  EXPECT_GE(value("bye_gap_ms"), 50) << report;  // the sink waits at least 100 ms
  // The bandwidth announced is the stream's own within a factor of 2, or none at all.
  double const frameSeconds = std::string(c.wireKind) == "video" ? 0.04
                              : std::string(c.wireKind) == "aac" ? 1024.0 / 44100
                              : std::string(c.wireKind) == "ac3" ? 1536.0 / 48000
                                                                 : 1152.0 / 32000;
  double const kbits = static_cast<double>(fs::file_size(clip)) * 8 / (clipFrames * frameSeconds) / 1000;
  std::string const sdp = Section(report, "sdp");
  if (size_t at = sdp.find("b=AS:"); at != std::string::npos) {
    double const announced = std::stod(sdp.substr(at + 5));
    EXPECT_GT(announced, kbits / 2) << sdp;
    EXPECT_LT(announced, kbits * 2) << sdp;
  }
  std::vector<std::string> const expected =
      FrameHashes(RunCommand("ffmpeg -v error -i " + clip + " -map 0 -f framemd5 - 2>/dev/null"));
  ASSERT_GT(expected.size(), 20u);
  if (c.rawFormat) {
    // Every picture arrived whole and in order: the packets are the clip's, and the stream they
    // make decodes to the clip's frames.
    std::string const sent =
        RunCommand("ffmpeg -v error -i " + clip + " -map 0 -c copy -f framemd5 - 2>/dev/null");
    std::string const got = RunCommand("cat " + packets);
    // (H.264 travels as NAL units: ffmpeg puts the parameter sets in front of its key frames.)
    if (c.bFrames && std::string(c.rawFormat) != "h264") {
      EXPECT_EQ(Column(got, 6), Column(sent, 6)) << got << sent;
    }
    EXPECT_EQ(
        FrameHashes(RunCommand("ffmpeg -v error -i " + receivedStream + " -map 0 -f framemd5 - 2>/dev/null")),
        expected)
        << report << log;
    // Decoded on the packets' times: the clip's pictures in the clip's order, each one frame
    // time after the one before (a picture on a wrong time is shown out of place or dropped).
    // ffmpeg times the first pictures of H.264 before it has seen the first sender report and
    // learnt the reordering: they are left out.
    size_t const settled = std::string(c.rawFormat) == "h264" ? 8 : 0;
    std::string const decoded = RunCommand("cat " + received);
    EXPECT_EQ(FrameHashes(decoded), expected) << decoded;
    std::vector<std::string> const shown = Column(decoded, 3);
    ASSERT_GT(shown.size(), settled + 20) << decoded;
    int64_t const first = std::stoll(shown[settled]), frameTime = std::stoll(shown[settled + 1]) - first;
    EXPECT_EQ(frameTime, 3600) << decoded;
    for (size_t i = settled; i < shown.size(); ++i)
      EXPECT_EQ(std::stoll(shown[i]) - first, static_cast<int64_t>(i - settled) * frameTime)
          << "picture " << i << "\n"
          << decoded;
    // RTP timestamps are presentation times, one frame apart: out of stream order with B-frames.
    std::vector<int64_t> stamps;
    std::vector<std::string> const packetTimes = Column(got, 3);
    for (size_t i = settled; i < packetTimes.size(); ++i)
      if (packetTimes[i] != "-9223372036854775808") stamps.push_back(std::stoll(packetTimes[i]));
    ASSERT_GT(stamps.size(), 20u) << got;
    EXPECT_EQ(std::is_sorted(stamps.begin(), stamps.end()), !c.bFrames) << got;
    if (c.bFrames && settled == 0) {  // (else the times left out leave holes)
      std::sort(stamps.begin(), stamps.end());
      for (size_t i = 1; i < stamps.size(); ++i)
        EXPECT_NEAR(stamps[i] - stamps[i - 1], 3600, 1) << "one picture per frame time at 90 kHz\n" << got;
    }
  } else {
    // From the first frame received to the clip's last, all equal.
    std::vector<std::string> const got = FrameHashes(RunCommand("cat " + received));
    ASSERT_FALSE(got.empty()) << report << log;
    auto const first = std::find(expected.begin(), expected.end(), got.front());
    ASSERT_NE(first, expected.end()) << report;
    EXPECT_EQ(got, std::vector<std::string>(first, expected.end())) << report;
    EXPECT_LT(first - expected.begin(), 3) << "the start of the clip is lost";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, CastpointSinkStreamTypes,
    ::testing::Values(
        StreamTypeCase{"H264",
                       "-f lavfi -i testsrc=size=320x240:rate=25 -t 1.6 -pix_fmt yuv420p -c:v libx264 "
                       "-x264-params bframes=0:keyint=25 -f h264",
                       "h264", "h264", false, "video"},
        // x264's B-pyramid: pictures sent I P B b b ..., shown I b B b P.
        StreamTypeCase{"H264WithBPyramid",
                       "-f lavfi -i testsrc=size=320x240:rate=25 -t 1.6 -pix_fmt yuv420p -c:v libx264 "
                       "-x264-params bframes=3:b-pyramid=normal:keyint=25 -f h264",
                       "h264", "h264", true, "video"},
        StreamTypeCase{
            "MPEG2WithBFrames",
            "-f lavfi -i testsrc=size=320x240:rate=25 -t 1.6 -c:v mpeg2video -bf 2 -g 12 -f mpeg2video",
            "m2v", "mpeg2video", true, "video"},
        StreamTypeCase{"MPEG4WithBFrames",
                       "-f lavfi -i testsrc=size=320x240:rate=25 -t 1.6 -c:v mpeg4 -bf 2 -g 12 -f m4v", "m4v",
                       "m4v", true, "video"},
        StreamTypeCase{"AACMono44k",
                       "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1.5 -ac 1 -c:a aac -f adts",
                       "aac", nullptr, false, "aac"},
        StreamTypeCase{"AC3FivePointOne",
                       "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1.5 -ac 6 -c:a ac3 -f ac3",
                       "ac3", nullptr, false, "ac3"},
        StreamTypeCase{"MP2At32k",
                       "-f lavfi -i sine=frequency=440:sample_rate=32000:duration=1.5 -c:a mp2 -f mp2", "mp2",
                       nullptr, false, "mp2"}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace castpoint

namespace castpoint {
namespace {

// Receives what comes to the group for `span`: the number of packets and the longest silence.
std::pair<int, double> Receive(int sock, Clock::duration span) {
  int packets = 0;
  double longest = 0;
  auto last = Clock::now();
  auto const until = last + span;
  while (Clock::now() < until) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      char buffer[2048];
      while (::recv(sock, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++packets;
      longest = std::max(longest, Milliseconds(Clock::now() - last));
      last = Clock::now();
    }
  }
  longest = std::max(longest, Milliseconds(Clock::now() - last));
  return {packets, longest};
}

std::string RegisterClipSource() {
  std::string const reg = "'" + BinPath("regsvr32") + "' /s '" + BinPath("castpoint_clip_source.ax") + "'";
  return std::system(reg.c_str()) == 0 ? "" : "cannot register " + reg;
}

// The clip source holds a whole clip in memory: a file past its bound (here a sparse 40 GiB one)
// is refused with its cause before anything is allocated, not a crash of the graph tool.
TEST_F(CastpointSinkEndToEnd, AClipTooLargeToHoldIsRefusedWithItsCause) {
  ASSERT_EQ(RegisterClipSource(), "");
  std::string const big = fClips.dir + "/big.h264";
  std::ofstream(big).close();
  fs::resize_file(big, std::uintmax_t{40} << 30);
  std::string const out =
      RunCommand(Tool("--duration 1 " + ShellQuote("Castpoint Clip Source=" + big) +
                      " 'Tarrowmede RTSP Sink Filter=rtsp://127.0.0.1:8554/live' 2>&1; echo \"exit $?\""));
  EXPECT_NE(out.find("cannot read \"" + big + "\": ERROR_FILE_TOO_LARGE (0x800700DF)"), std::string::npos)
      << out;
  EXPECT_NE(out.find("exit 1\n"), std::string::npos) << out;
}

// A client that pipelines requests and never reads must not stall the server: it is dropped,
// the stream goes on and another client is answered. A request whose Content-Length wraps is
// answered 400 and its connection closed.
TEST_F(CastpointSinkEndToEnd, AClientThatFloodsAndNeverReadsIsDroppedWhileOthersStream) {
  ASSERT_EQ(RegisterClipSource(), "");
  bool skip = false;
  std::string const report = InNamespace(
      [&] {
        RunningTool graph = StartLoopingH264(fClips.h264, 30);
        if (graph.pid < 0) return std::string("no session description\n");
        int const rtp = JoinGroup(8564);
        Receive(rtp, std::chrono::milliseconds(300));
        // A length that wraps header plus body to nothing: refused, and the connection closed.
        int const wrapping = ConnectRTSP();
        std::string const refused = Ask(wrapping,
                                        "SET_PARAMETER rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: 1\r\n"
                                        "Content-Length: 18446744073709551547\r\n\r\nparameter");
        char probe;
        pollfd closedProbe{wrapping, POLLIN, 0};
        bool const wrappingClosed = ::poll(&closedProbe, 1, 3000) > 0 && ::recv(wrapping, &probe, 1, 0) == 0;
        ::close(wrapping);
        int const flood = ConnectRTSP();
        int const other = ConnectRTSP();
        int small = 4096;
        ::setsockopt(flood, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        std::atomic<bool> dropped{false};
        std::thread flooder([&] {
          std::string burst;
          for (int i = 0; i < 100; ++i)
            burst +=
                "DESCRIBE rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: " + std::to_string(i) + "\r\n\r\n";
          for (auto const until = Clock::now() + std::chrono::seconds(3); Clock::now() < until && !dropped;) {
            ssize_t n = ::send(flood, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) dropped = true;
            if (n < 0) {
              pollfd p{flood, POLLOUT, 0};
              ::poll(&p, 1, 10);
            }
          }
        });
        auto const [before, gapBefore] = Receive(rtp, std::chrono::milliseconds(1000));
        auto const asked = Clock::now();
        std::string const answer = Describe(other, 7);
        double const answerMs = Milliseconds(Clock::now() - asked);
        auto const [after, gapAfter] = Receive(rtp, std::chrono::milliseconds(1000));
        flooder.join();
        // Dropped: the connection ends once what the server had sent is read.
        for (auto const until = Clock::now() + std::chrono::seconds(5); !dropped && Clock::now() < until;) {
          char buffer[65536];
          ssize_t n = ::recv(flood, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) dropped = true;
          if (n < 0 && !dropped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::close(flood);
        ::close(other);
        ::close(rtp);
        StopTool(graph);
        return "packets=" + std::to_string(before + after) +
               "\nlongest_gap_ms=" + std::to_string(std::max(gapBefore, gapAfter)) +
               "\ndescribe_ms=" + std::to_string(answerMs) + "\ndropped=" + std::to_string(dropped.load()) +
               "\nwrapping_closed=" + std::to_string(wrappingClosed) + "\n[refused]\n" + refused +
               "[answer]\n" + answer;
      },
      &skip);
  if (skip) GTEST_SKIP() << report;
  auto value = [&](std::string const& key) {
    size_t at = report.find(key + "=");
    return at == std::string::npos ? -1.0 : std::stod(report.substr(at + key.size() + 1));
  };
  for (char const* figure : {"longest_gap_ms", "describe_ms", "packets"})
    RecordProperty(figure, std::to_string(value(figure)));
  EXPECT_EQ(value("dropped"), 1) << report;
  EXPECT_GT(value("packets"), 25) << report;
  // 40 ms between pictures; a stalled loop sends nothing while the flood lasts. Generous for a
  // loaded machine.
  EXPECT_LT(value("longest_gap_ms"), 500) << report;
  EXPECT_LT(value("describe_ms"), 2000) << report;
  EXPECT_NE(Section(report, "answer").find("RTSP/1.0 200 OK"), std::string::npos) << report;
  EXPECT_EQ(Section(report, "refused").rfind("RTSP/1.0 400 Bad Request", 0), 0u) << report;
  EXPECT_EQ(value("wrapping_closed"), 1) << report;
}

// Out of descriptors the server must not spin on its listening socket: with 64 descriptors and
// 100 connections it keeps streaming, answers the clients it has, and takes new ones once
// descriptors are free.
TEST_F(CastpointSinkEndToEnd, OutOfDescriptorsTheServerStaysIdleAndServesOnceTheyAreFree) {
  ASSERT_EQ(RegisterClipSource(), "");
  bool skip = false;
  std::string const report = InNamespace(
      [&] {
        RunningTool graph = StartTool(
            "ulimit -n 64; ", "--quiet --duration 30 \"Castpoint Clip Source=" + fClips.h264 +
                                  "?loop\" \"Tarrowmede RTSP Sink Filter=rtsp://239.255.42.42:8554/live\"");
        pid_t const server = graph.pid;
        if (server <= 0 || WaitForSDP().empty()) {
          StopTool(graph);
          return std::string("no server\n");
        }
        // A client with a session, playing.
        int const existing = ConnectRTSP();
        std::string const setup = Ask(existing,
                                      "SETUP rtsp://127.0.0.1:8554/live/track1 RTSP/1.0\r\nCSeq: "
                                      "2\r\nTransport: RTP/AVP;multicast\r\n\r\n");
        std::string session = setup.substr(setup.find("Session: ") + 9);
        session = session.substr(0, session.find(';'));
        Ask(existing,
            "PLAY rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: 3\r\nSession: " + session + "\r\n\r\n");
        int const rtp = JoinGroup(8564);

        std::vector<int> crowd;
        for (int i = 0; i < 100; ++i) {
          int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
          sockaddr_in addr{};
          addr.sin_family = AF_INET;
          addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          addr.sin_port = htons(8554);
          ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
          crowd.push_back(sock);
        }
        Receive(rtp, std::chrono::milliseconds(300));
        auto cpu = [&] {
          std::ifstream stat("/proc/" + std::to_string(server) + "/stat");
          std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
          std::istringstream fields(text.substr(text.rfind(')') + 2));
          std::string field;
          long ticks = 0;
          for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stol(field);
          return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
        };
        double const cpuBefore = cpu();
        auto const windowStart = Clock::now();
        auto const [packets, gap] = Receive(rtp, std::chrono::milliseconds(1500));
        double const cpuShare = (cpu() - cpuBefore) / (Milliseconds(Clock::now() - windowStart) / 1000);
        std::string const keepAlive = Ask(
            existing, "GET_PARAMETER rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: 4\r\nSession: " + session +
                          "\r\n\r\n");
        for (int sock : crowd) ::close(sock);
        std::string fresh;
        for (int i = 0; i < 50 && fresh.rfind("RTSP/1.0 200", 0) != 0; ++i) {
          int sock = ConnectRTSP();
          if (sock >= 0) {
            fresh = Describe(sock, 9);
            ::close(sock);
          }
          if (fresh.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::close(existing);
        ::close(rtp);
        StopTool(graph);
        return "cpu_share=" + std::to_string(cpuShare) + "\npackets=" + std::to_string(packets) +
               "\nlongest_gap_ms=" + std::to_string(gap) + "\n[keepalive]\n" + keepAlive + "[fresh]\n" +
               fresh;
      },
      &skip);
  if (skip) GTEST_SKIP() << report;
  auto value = [&](std::string const& key) {
    size_t at = report.find(key + "=");
    return at == std::string::npos ? -1.0 : std::stod(report.substr(at + key.size() + 1));
  };
  for (char const* figure : {"cpu_share", "longest_gap_ms", "packets"})
    RecordProperty(figure, std::to_string(value(figure)));
  // A spinning loop takes a whole core; streaming one small clip takes a few percent.
  EXPECT_GE(value("cpu_share"), 0) << report;
  EXPECT_LT(value("cpu_share"), 0.5) << report;
  EXPECT_GT(value("packets"), 20) << report;
  EXPECT_LT(value("longest_gap_ms"), 1000) << report;
  EXPECT_EQ(Section(report, "keepalive").rfind("RTSP/1.0 200 OK", 0), 0u) << report;
  EXPECT_EQ(Section(report, "fresh").rfind("RTSP/1.0 200 OK", 0), 0u) << report;
}

}  // namespace
}  // namespace castpoint

namespace castpoint {
namespace {

// One graph tool process, two chains into one sink: ffprobe sees the video and the audio.
TEST_F(CastpointSinkEndToEnd, TwoChainsOfTheGraphToolStreamH264AndAACThroughOneSink) {
  ASSERT_EQ(RegisterClipSource(), "");
  bool skip = false;
  std::string const report = InNamespace(
      [&] {
        FILE* graph =
            ::popen((Tool("--quiet --duration 6 \"Castpoint Clip Source=" + fClips.h264 +
                          "?loop\" \"Tarrowmede RTSP Sink Filter=rtsp://239.255.42.42:8554/live#sink\" + "
                          "\"Castpoint Clip Source=" +
                          fClips.aac + "?loop\" \"#sink\"") +
                     " 2>&1")
                        .c_str(),
                    "r");
        std::string probe;
        for (int i = 0; i < 30 && probe.find("codec_name=aac") == std::string::npos; ++i) {
          if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
          probe = RunCommand(
              "timeout 8 ffprobe -v error -rtsp_transport udp_multicast -show_entries "
              "stream=codec_name,width,height,sample_rate,channels -of default=nw=1 "
              "rtsp://127.0.0.1:8554/live 2>&1");
        }
        std::string output;
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, graph)) output.append(buffer, n);
        int const status = ::pclose(graph);
        return "[probe]\n" + probe + "[graphrun]\n" + output + "exit=" + std::to_string(status) + "\n";
      },
      &skip);
  if (skip) GTEST_SKIP() << report;
  for (char const* entry : {"codec_name=h264\n", "width=320\n", "height=240\n", "codec_name=aac\n",
                            "sample_rate=44100\n", "channels=1\n"}) {
    EXPECT_NE(Section(report, "probe").find(entry), std::string::npos) << entry << report;
  }
  EXPECT_NE(report.find("exit=0\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace castpoint

namespace castpoint {
namespace {

// A connection to the RTSP port within `ms` (a full listen queue drops handshakes), or -1.
int ConnectWithin(int ms) {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(8554);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    ::close(sock);
    return -1;
  }
  pollfd p{sock, POLLOUT, 0};
  int error = 0;
  socklen_t len = sizeof error;
  if (::poll(&p, 1, ms) != 1 || ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
    ::close(sock);
    return -1;
  }
  ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) & ~O_NONBLOCK);
  return sock;
}

// A fresh client's DESCRIBE, connection included: the answer's status line and the time taken.
std::pair<std::string, double> FreshDescribe() {
  auto const start = Clock::now();
  std::string answer;
  if (int const sock = ConnectWithin(5000); sock >= 0) {
    answer = Describe(sock, 5);
    ::close(sock);
  }
  return {answer.substr(0, answer.find("\r\n")), Milliseconds(Clock::now() - start)};
}

// The longest silence on the group, watched on a thread of its own until Stop.
class GapWatch {
 public:
  explicit GapWatch(int sock)
      : fThread([this, sock] {
          auto last = Clock::now();
          while (!fStop) {
            pollfd p{sock, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buffer[2048];
            while (::recv(sock, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++fPackets;
            fLongest = std::max(fLongest.load(), Milliseconds(Clock::now() - last));
            last = Clock::now();
          }
          fLongest = std::max(fLongest.load(), Milliseconds(Clock::now() - last));
        }) {}
  ~GapWatch() { Stop(); }
  void Stop() {
    fStop = true;
    if (fThread.joinable()) fThread.join();
  }
  double Longest() const { return fLongest; }
  int Packets() const { return fPackets; }

 private:
  std::atomic<bool> fStop{false};
  std::atomic<double> fLongest{0};
  std::atomic<int> fPackets{0};
  std::thread fThread;
};

double Figure(std::string const& report, std::string const& key) {
  size_t at = report.find(key + "=");
  return at == std::string::npos ? -1.0 : std::stod(report.substr(at + key.size() + 1));
}

// 600 connections, half silent and half sending a header byte every 2 s, against 512 slots: a
// fresh client's DESCRIBE is answered all the same, the trickling requests are closed at their
// deadline, and neither that nor the crowd leaving at once stalls the stream.
TEST_F(CastpointSinkEndToEnd, ACrowdOfSlowAndSilentConnectionsLocksNoNewClientOut) {
  ASSERT_EQ(RegisterClipSource(), "");
  bool skip = false;
  std::string const report = InNamespace(
      [&] {
        RunningTool graph = StartLoopingH264(fClips.h264, 60);
        if (graph.pid < 0) return std::string("no session description\n");
        int const rtp = JoinGroup(8564);
        Receive(rtp, std::chrono::milliseconds(300));
        auto watch = std::make_unique<GapWatch>(rtp);
        std::vector<int> silent, slow;
        for (int i = 0; i < 600; ++i) {
          int const sock = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
          sockaddr_in addr{};
          addr.sin_family = AF_INET;
          addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          addr.sin_port = htons(8554);
          ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
          (i % 2 ? slow : silent).push_back(sock);
          // At a pace the server takes them up at, so that its listen queue never overflows.
          if (i % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Until the server holds 512 of them (the rest wait to be taken).
        auto const sockets = "ls -l /proc/" + std::to_string(graph.pid) + "/fd | grep -c socket:";
        int held = 0;
        for (auto const until = Clock::now() + std::chrono::seconds(30);
             Clock::now() < until && held < 512;) {
          held = std::atoi(RunCommand(sockets).c_str());
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        std::string const header = "DESCRIBE rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: 1\r\n";
        auto trickle = [&](size_t at) {
          for (int sock : slow)
            ::send(sock, header.data() + at % header.size(), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        };
        auto const crowdStart = Clock::now();
        std::string out;
        // Describes while the crowd fills every slot; the slow ones send a byte every 2 s
        // until their requests' deadline (10 s) has passed.
        for (size_t tick = 0; Clock::now() - crowdStart < std::chrono::seconds(14); ++tick) {
          if (tick % 20 == 0) trickle(tick / 20);
          if (tick == 15 || tick == 60) {
            auto const [status, ms] = FreshDescribe();
            out += "describe" + std::to_string(tick) + "=" + status + "\ndescribe" + std::to_string(tick) +
                   "_ms=" + std::to_string(ms) + "\n";
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        size_t closed = 0;
        for (int sock : slow) {
          char byte;
          ssize_t const n = ::recv(sock, &byte, 1, MSG_DONTWAIT);
          closed += n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }
        watch->Stop();
        double const gapWhileCrowded = watch->Longest();
        int const packetsWhileCrowded = watch->Packets();
        // The whole crowd leaves at once.
        watch = std::make_unique<GapWatch>(rtp);
        for (int sock : silent) ::close(sock);
        for (int sock : slow) ::close(sock);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        watch->Stop();
        auto const [after, afterMs] = FreshDescribe();
        ::close(rtp);
        StopTool(graph);
        return out + "server_sockets=" + std::to_string(held) + "\nslow_closed=" + std::to_string(closed) +
               "\ngap_crowded_ms=" + std::to_string(gapWhileCrowded) +
               "\npackets_crowded=" + std::to_string(packetsWhileCrowded) +
               "\ngap_leaving_ms=" + std::to_string(watch->Longest()) + "\ndescribe_after=" + after + "\n";
      },
      &skip);
  if (skip) GTEST_SKIP() << report;
  for (char const* figure :
       {"describe15_ms", "describe60_ms", "gap_crowded_ms", "gap_leaving_ms", "slow_closed"})
    RecordProperty(figure, std::to_string(Figure(report, figure)));
  EXPECT_NE(report.find("describe15=RTSP/1.0 200 OK\n"), std::string::npos) << report;
  EXPECT_NE(report.find("describe60=RTSP/1.0 200 OK\n"), std::string::npos) << report;
  EXPECT_LT(Figure(report, "describe15_ms"), 2000) << report;
  EXPECT_LT(Figure(report, "describe60_ms"), 2000) << report;
  EXPECT_NE(report.find("describe_after=RTSP/1.0 200 OK\n"), std::string::npos) << report;
  // Every slow one still connected at its deadline is closed (some made room for newcomers).
  EXPECT_GT(Figure(report, "slow_closed"), 200) << report;
  EXPECT_GT(Figure(report, "packets_crowded"), 250) << report;
  // 40 ms between pictures; generous for a loaded machine (about 110 ms is seen in the optimised
  // build), and for the sanitizers' slowdown of every closing and accepting on the server's one
  // thread (AddressSanitizer about twice, ThreadSanitizer several times).
#if defined(__SANITIZE_THREAD__)
  constexpr double kLongestGapMs = 750;
#elif defined(__SANITIZE_ADDRESS__)
  constexpr double kLongestGapMs = 500;
#else
  constexpr double kLongestGapMs = 250;
#endif
  EXPECT_LT(Figure(report, "gap_crowded_ms"), kLongestGapMs) << report;
  EXPECT_LT(Figure(report, "gap_leaving_ms"), kLongestGapMs) << report;
}

// Resident memory of a process, in kB.
long ResidentKB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

size_t Count(std::string const& text, std::string const& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// What a SETUP flood got: the answers, the sessions made and the 453s.
struct FloodResult {
  size_t answers = 0, ok = 0, full = 0, mostPerConnection = 0;
};

// `connections` connections send 400 SETUPs each and read the answers; the connections stay
// open (appended to `open`).
FloodResult FloodSetups(int connections, std::vector<int>& open) {
  FloodResult result;
  std::string burst;
  for (int i = 0; i < 400; ++i)
    burst += "SETUP rtsp://127.0.0.1:8554/live/track1 RTSP/1.0\r\nCSeq: " + std::to_string(i) +
             "\r\nTransport: RTP/AVP;multicast\r\n\r\n";
  for (int c = 0; c < connections; ++c) {
    int const sock = ConnectRTSP();
    if (sock < 0) break;
    open.push_back(sock);
    if (::send(sock, burst.data(), burst.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(burst.size())) break;
    std::string received;
    for (auto const until = Clock::now() + std::chrono::seconds(10);
         Count(received, "RTSP/1.0 ") < 400 && Clock::now() < until;) {
      pollfd p{sock, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[65536];
      ssize_t const n = ::recv(sock, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
    }
    size_t const made = Count(received, "RTSP/1.0 200 OK\r\n");
    result.ok += made;
    result.full += Count(received, "RTSP/1.0 453 Not Enough Bandwidth\r\n");
    result.answers += Count(received, "RTSP/1.0 ");
    result.mostPerConnection = std::max(result.mostPerConnection, made);
  }
  return result;
}

// 100 connections send 400 SETUPs each: 1,024 sessions are made (16 per connection at most),
// every other SETUP is answered 453; a second flood as large costs the server no memory.
TEST_F(CastpointSinkEndToEnd, ASetupFloodIsAnswered453PastTheSessionCapInBoundedMemory) {
  ASSERT_EQ(RegisterClipSource(), "");
  bool skip = false;
  std::string const report = InNamespace(
      [&] {
        RunningTool graph = StartLoopingH264(fClips.h264, 60);
        if (graph.pid < 0) return std::string("no session description\n");
        std::vector<int> connections;
        long const before = ResidentKB(graph.pid);
        FloodResult const first = FloodSetups(100, connections);
        long const between = ResidentKB(graph.pid);
        FloodResult const second = FloodSetups(100, connections);
        long const after = ResidentKB(graph.pid);
        int const fresh = ConnectRTSP();
        std::string const refused = Ask(fresh,
                                        "SETUP rtsp://127.0.0.1:8554/live/track1 RTSP/1.0\r\nCSeq: 1\r\n"
                                        "Transport: RTP/AVP;multicast\r\n\r\n");
        std::string const described = Describe(fresh, 2);
        ::close(fresh);
        for (int sock : connections) ::close(sock);
        StopTool(graph);
        return "answers=" + std::to_string(first.answers + second.answers) +
               "\nok=" + std::to_string(first.ok + second.ok) +
               "\nfull=" + std::to_string(first.full + second.full) +
               "\nmost_per_connection=" + std::to_string(first.mostPerConnection) +
               "\nrss_before_kb=" + std::to_string(before) +
               "\nrss_first_flood_kb=" + std::to_string(between - before) +
               "\nrss_second_flood_kb=" + std::to_string(after - between) + "\n[refused]\n" + refused +
               "[described]\n" + described;
      },
      &skip);
  if (skip) GTEST_SKIP() << report;
  for (char const* figure : {"ok", "full", "rss_before_kb", "rss_first_flood_kb", "rss_second_flood_kb"})
    RecordProperty(figure, std::to_string(Figure(report, figure)));
  EXPECT_EQ(Figure(report, "answers"), 80000) << report;
  EXPECT_EQ(Figure(report, "ok"), 1024) << report;
  EXPECT_EQ(Figure(report, "full"), 80000 - 1024) << report;
  EXPECT_EQ(Figure(report, "most_per_connection"), 16) << report;
  EXPECT_GE(Figure(report, "rss_before_kb"), 0) << report;
  // 1,024 sessions and the connections' buffers; without a cap each flood's 40,000 sessions take
  // about 20 MB. A sanitizer's allocator holds freed memory back: there memory says nothing.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(Figure(report, "rss_first_flood_kb"), 8 * 1024) << report;
  EXPECT_LT(Figure(report, "rss_second_flood_kb"), 4 * 1024) << report;
#endif
  EXPECT_EQ(Section(report, "refused").rfind("RTSP/1.0 453 Not Enough Bandwidth\r\n", 0), 0u) << report;
  EXPECT_EQ(Section(report, "described").rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << report;
}

// RFC 2326 asks servers to take a bare LF where CRLF is expected.
TEST_F(CastpointSinkEndToEnd, ARequestWithBareLineFeedsIsAnswered) {
  ASSERT_EQ(RegisterClipSource(), "");
  bool skip = false;
  std::string const report = InNamespace(
      [&] {
        RunningTool graph = StartLoopingH264(fClips.h264, 30);
        if (graph.pid < 0) return std::string("no session description\n");
        int const sock = ConnectRTSP();
        std::string const options = Ask(sock, "OPTIONS * RTSP/1.0\nCSeq: 1\n\n");
        std::string const described =
            Ask(sock, "DESCRIBE rtsp://127.0.0.1:8554/live RTSP/1.0\nCSeq: 2\nAccept: application/sdp\n\n");
        ::close(sock);
        StopTool(graph);
        return "[options]\n" + options + "[described]\n" + described;
      },
      &skip);
  if (skip) GTEST_SKIP() << report;
  EXPECT_EQ(Section(report, "options").rfind("RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 0), 0u) << report;
  std::string const described = Section(report, "described");
  EXPECT_EQ(described.rfind("RTSP/1.0 200 OK\r\nCSeq: 2\r\n", 0), 0u) << report;
  EXPECT_NE(described.find("m=video"), std::string::npos) << report;
}

// Another program holding the stream's RTP port: the graph does not start, and says why,
// rather than announce a stream that sends nothing.
TEST_F(CastpointSinkEndToEnd, AStreamWhoseRTPPortIsTakenFailsTheGraphWithTheReason) {
  ASSERT_EQ(RegisterClipSource(), "");
  bool skip = false;
  std::string const report = InNamespace(
      [&] {
        int const holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(8564);
        if (::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
          return std::string("no holder\n");
        std::string const output =
            RunCommand(Tool("--quiet --duration 3 \"Castpoint Clip Source=" + fClips.h264 +
                            "?loop\" \"Tarrowmede RTSP Sink Filter=rtsp://239.255.42.42:8554/live\"") +
                       " 2>&1; echo exit=$?");
        ::close(holder);
        return "[graphrun]\n" + output;
      },
      &skip);
  if (skip) GTEST_SKIP() << report;
  EXPECT_EQ(report.find("exit=0\n"), std::string::npos) << report;
  EXPECT_NE(report.find(
                "stream 1 (video/MPEG4-AVC) cannot be sent: no RTP socket: bind() error (port number: 8564)"),
            std::string::npos)
      << report;
}

}  // namespace
}  // namespace castpoint
