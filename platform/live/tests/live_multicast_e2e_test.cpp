// End to end: an RTSP server with a passive multicast subsession fed from an H.264 clip, and
// ffprobe and GStreamer as clients over multicast at the same time. Runs in a child process inside a network
// namespace of its own (never multicast in the machine's namespace).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "live_test_support.h"

using namespace live_test;

namespace {

// These exit codes differ from the 0 and 1 the child returns for pass and fail, so the parent can
// turn a missing namespace or a missing route into a skip.
constexpr int kSkipNoNamespace = 77;
constexpr int kSkipNoRoute = 78;

// Plays an Annex B clip in a loop, one NAL unit per frame, 25 access units per second.
class ClipSource : public live::FramedSource {
 public:
  // Splits the clip at 00 00 01 start codes. Each unit runs from just after one code to the start
  // of the next. Trailing zeros are trimmed so a four-byte code does not leave a zero on the unit
  // before it. For example, 00 00 01 67 AA 00 00 00 01 68 BB gives the units 67 AA and 68 BB. The
  // first SPS (type 7) and the first PPS (type 8) are kept for getSPSandPPS.
  ClipSource(live::UsageEnvironment& env, std::vector<uint8_t> const& clip) : FramedSource(env) {
    std::vector<std::pair<size_t, size_t>> spans;
    size_t i = 0, start = std::string::npos;
    for (; i + 3 <= clip.size(); ++i) {
      if (clip[i] == 0 && clip[i + 1] == 0 && clip[i + 2] == 1) {
        if (start != std::string::npos) spans.emplace_back(start, i);
        start = i + 3;
        // Together with the loop's ++i, this steps past all three bytes of the start code.
        i += 2;
      }
    }
    if (start != std::string::npos) spans.emplace_back(start, clip.size());
    for (auto [b, e] : spans) {
      while (e > b && clip[e - 1] == 0) --e;
      fUnits.emplace_back(clip.begin() + b, clip.begin() + e);
      uint8_t type = clip[b] & 0x1F;
      if (type == 7 && sps.empty()) sps = fUnits.back();
      if (type == 8 && pps.empty()) pps = fUnits.back();
    }
    gettimeofday(&fStart, nullptr);
  }
  live::Boolean isH264VideoStreamFramer() const override { return true; }
  live::Boolean getSPSandPPS(std::vector<uint8_t>& s, std::vector<uint8_t>& p) const override {
    s = sps;
    p = pps;
    return true;
  }
  std::vector<uint8_t> sps, pps;

 private:
  static bool BeginsPicture(std::vector<uint8_t> const& u) {
    uint8_t type = u[0] & 0x1F;
    // A picture begins at an SPS, at an access unit delimiter, or at a slice whose
    // first_mb_in_slice is 0. That value is coded in Exp-Golomb as a single 1 bit, which is the
    // top bit of the byte after the NAL header.
    return type == 7 || type == 9 || ((type == 1 || type == 5) && u.size() > 1 && (u[1] & 0x80));
  }
  void doGetNextFrame() override {
    auto const& unit = fUnits[fNext];
    // Units are handed out in a cycle, so the clip loops forever. A unit ends its picture when the
    // unit after it begins a new one.
    fNext = (fNext + 1) % fUnits.size();
    bool last = BeginsPicture(fUnits[fNext]);
    fFrameSize = static_cast<unsigned>(std::min<size_t>(unit.size(), fMaxSize));
    std::copy(unit.begin(), unit.begin() + fFrameSize, fTo);
    // Presentation time is the start time plus 40 ms per picture. For picture 26, us is 1040000,
    // which adds 1 s and 40000 µs, with a carry into the seconds when the microseconds reach
    // 1000000.
    int64_t us = fPicture * 40000;
    fPresentationTime = timeval{fStart.tv_sec + us / 1000000, fStart.tv_usec};
    fPresentationTime.tv_usec += us % 1000000;
    if (fPresentationTime.tv_usec >= 1000000)
      fPresentationTime.tv_sec++, fPresentationTime.tv_usec -= 1000000;
    // Only the last unit of a picture carries the 40 ms duration, so the units of one picture go
    // out back to back, and the picture rate comes out at 25 per second.
    fDurationInMicroseconds = last ? 40000 : 0;
    if (last) {
      setPictureEndMarker(true);
      ++fPicture;
    }
    afterGetting(this);
  }
  std::vector<std::vector<uint8_t>> fUnits;
  size_t fNext = 0;
  int64_t fPicture = 0;
  struct timeval fStart;
};

std::string Run(std::string const& command) {
  std::string out;
  // Returns the command's standard output, or an empty string if the process cannot be started.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The child's whole life: namespace, server, client. Exit code 0 when the client saw the stream.
int ServeAndProbe(std::string const& clipPath, int reportFd) {
  auto report = [&](std::string const& text) {
    // The report goes to the parent through the pipe, and the result of write is ignored.
    [[maybe_unused]] auto n = ::write(reportFd, text.data(), text.size());
  };
  // A plain network namespace is tried first. Without the privilege for that, a new user namespace
  // is created along with it.
  if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    report("cannot create a network namespace");
    return kSkipNoNamespace;
  }
  // Loopback starts down in a fresh namespace. The route sends every multicast group over lo, so
  // packets sent to the group loop back to the clients.
  if (std::system("ip link set lo up && ip route add 224.0.0.0/4 dev lo") != 0) {
    report("cannot bring lo up with a multicast route (ip from iproute2 missing?)");
    return kSkipNoRoute;
  }
  std::ifstream file(clipPath, std::ios::binary);
  std::vector<uint8_t> clip((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  Environment e;
  struct in_addr group {};
  inet_pton(AF_INET, "239.255.42.42", &group);
  // RTP goes on port 6666 and RTCP on the next port, both with TTL 1.
  live::Groupsock rtpGs(*e.env, group, live::Port(6666), 1);
  live::Groupsock rtcpGs(*e.env, group, live::Port(6667), 1);
  auto* source = new ClipSource(*e.env, clip);
  auto* sink = live::H264VideoRTPSink::createNew(*e.env, &rtpGs, 96);
  auto* rtcp = live::RTCPInstance::createNew(*e.env, &rtcpGs, 500,
                                             reinterpret_cast<unsigned char const*>("e2e"), sink, nullptr);
  auto* server = live::RTSPServer::createNew(*e.env, live::Port(8554));
  if (!server) {
    report("no RTSP server: " + e.env->getResultMsg());
    return 1;
  }
  auto* session = live::ServerMediaSession::createNew(*e.env, "clip", "clip", "end to end");
  // The passive subsession hands clients the group and ports the sink already sends to, so the
  // stream does not depend on any client.
  session->addSubsession(live::PassiveServerMediaSubsession::createNew(*sink, rtcp));
  server->addServerMediaSession(session);
  // Sending starts before any client connects.
  sink->startPlaying(*source, nullptr, nullptr);

  std::atomic<bool> stop{false};
  // The event loop runs on its own thread while this thread blocks waiting for the clients.
  std::thread loop([&] {
    while (!stop) e.scheduler->SingleStep();
  });
  // Two clients at once: ffprobe reports what it sees; GStreamer's rtspsrc depayloads ten
  // pictures (its exit code says whether it got them).
  std::string gstreamer;
  // GStreamer gets up to three tries of 30 s each and prints gstreamer-ok on the first one that
  // succeeds.
  std::thread second([&] {
    gstreamer =
        Run("for try in 1 2 3; do timeout 30 gst-launch-1.0 -q rtspsrc location=rtsp://127.0.0.1:8554/clip "
            "protocols=udp-mcast ! rtph264depay ! h264parse ! fakesink num-buffers=10 >/dev/null 2>&1 && "
            "echo gstreamer-ok && break; done");
  });
  std::string out =
      Run("timeout 30 ffprobe -v error -rtsp_transport udp_multicast -show_entries "
          "stream=codec_name,width,height "
          "-of default=nw=1 rtsp://127.0.0.1:8554/clip 2>&1");
  second.join();
  // Order matters here. Both clients finish first. Then the flag is set, and wakeUp lets a blocked
  // SingleStep return so the loop sees it. The loop thread is joined before anything it may touch
  // is closed.
  stop = true;
  e.scheduler->wakeUp();
  loop.join();
  live::Medium::close(server);
  live::Medium::close(rtcp);  // its goodbye reads the sink
  live::Medium::close(sink);
  live::Medium::close(source);
  report(out + gstreamer);
  // The stream passes only if ffprobe reports H.264 at 160x120, the size generated below, and
  // GStreamer succeeded.
  bool ok = out.find("codec_name=h264") != std::string::npos && out.find("width=160") != std::string::npos &&
            out.find("height=120") != std::string::npos &&
            gstreamer.find("gstreamer-ok") != std::string::npos;
  return ok ? 0 : 1;
}

TEST(LiveMulticastEndToEnd, FfprobeAndGStreamerReceiveTheH264StreamOverMulticastAtOnce) {
  char dir[] = "/tmp/live_e2e_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string clip = std::string(dir) + "/clip.h264";
  // Makes a 4 s clip at 160x120 and 25 frames per second with a keyframe every 25 frames, which
  // ClipSource then loops.
  ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25 -t 4 -c:v libx264 "
                         "-pix_fmt yuv420p -g 25 -f h264 -y " +
                         clip)
                            .c_str()),
            0);

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // The fork confines unshare to the child, so the test process keeps its own namespace.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    ::_exit(ServeAndProbe(clip, pipeFds[1]));
  }
  ::close(pipeFds[1]);
  // Bounded: the client has 30 s; after 60 s the child is killed.
  int status = 0;
  // Polls every 100 ms. After 60 s the child is killed and then reaped so the status is valid.
  for (int waited = 0; ::waitpid(child, &status, WNOHANG) == 0; waited += 100) {
    if (waited > 60000) {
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
  std::system(("rm -rf " + std::string(dir)).c_str());

  // A child that was killed shows up here as not having exited.
  ASSERT_TRUE(WIFEXITED(status)) << "the child was killed: " << report;
  if (WEXITSTATUS(status) == kSkipNoNamespace || WEXITSTATUS(status) == kSkipNoRoute) GTEST_SKIP() << report;
  EXPECT_EQ(WEXITSTATUS(status), 0) << report;
}

}  // namespace
