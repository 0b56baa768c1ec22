// Each payload handler with its RTP sink streams a real clip over multicast, announced by the
// RTSP server, and ffprobe reads the codec from the stream. Runs in a child process inside a
// network namespace of its own (never multicast in the machine's namespace).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <BasicUsageEnvironment.hh>

#include "aac_payload_handler.h"
#include "ac3_payload_handler.h"
#include "clips.h"
#include "h264_payload_handler.h"
#include "handler_schedule.h"
#include "mpa_payload_handler.h"
#include "mpeg4v_payload_handler.h"
#include "mpv_payload_handler.h"
#include "payload_kinds.h"

namespace castpoint {
namespace {

using Bytes = std::vector<uint8_t>;

// Exit code by which the child tells the parent to skip the test rather than fail it.
constexpr int kSkip = 77;

// Writes `value` little-endian in `bytes` bytes at `at`, growing the buffer first; Put(b, 52, 160,
// 4) stores A0 00 00 00 in bytes 52 to 55.
void Put(Bytes& b, size_t at, uint64_t value, int bytes) {
  if (b.size() < at + bytes) b.resize(at + bytes);
  for (int i = 0; i < bytes; ++i) b[at + i] = uint8_t(value >> (8 * i));
}

// An 88-byte VIDEOINFOHEADER block with only its bitmap header filled: size 40 at 48, width 160 at
// 52, height 120 at 56, 24 bits per pixel at 62.
MediaFormat Video(Guid subtype) {
  MediaFormat mt;
  mt.majortype = guids::kMediaTypeVideo;
  mt.subtype = subtype;
  mt.formattype = guids::kFormatVideoInfo;
  mt.format.assign(88, 0);
  Put(mt.format, 48, 40, 4);
  Put(mt.format, 52, 160, 4);
  Put(mt.format, 56, 120, 4);
  Put(mt.format, 62, 24, 2);
  return mt;
}

// An 18-byte WAVEFORMATEX laid out by offset: tag, channels, rate, an average byte rate of 16000,
// and at 16 the count of extra bytes, which are appended after the block.
MediaFormat Audio(Guid subtype, uint16_t tag, uint16_t channels, uint32_t rate, Bytes extra = {}) {
  MediaFormat mt;
  mt.majortype = guids::kMediaTypeAudio;
  mt.subtype = subtype;
  mt.formattype = guids::kFormatWaveFormatEx;
  mt.format.assign(18, 0);
  Put(mt.format, 0, tag, 2);
  Put(mt.format, 2, channels, 2);
  Put(mt.format, 4, rate, 4);
  Put(mt.format, 8, 16000, 4);
  Put(mt.format, 16, extra.size(), 2);
  for (uint8_t b : extra) mt.format.push_back(b);
  return mt;
}

struct Kind {
  char const* clip;
  char const* codec;  // as ffprobe names it
};

// Chooses the handler by clip name, and any name not matched earlier falls to the AC-3 handler; a
// handler that refuses the type is closed and null returned.
CPayloadHandler* MakeHandler(live::UsageEnvironment& env, std::string const& clip) {
  CPayloadHandler* h = nullptr;
  MediaFormat mt;
  if (clip == "h264") {
    h = new CH264PayloadHandler(env, nullptr);
    mt = Video(FourCCGuid(MakeFourCC('H', '2', '6', '4')));
  } else if (clip == "m4v") {
    h = new CMPEG4VPayloadHandler(env, nullptr);
    mt = Video(FourCCGuid(MakeFourCC('M', 'P', '4', 'V')));
  } else if (clip == "m2v") {
    h = new CMPVPayloadHandler(env, nullptr);
    mt = Video(kinds::kMpeg2Video);
  } else if (clip == "mp2") {
    h = new CMPAPayloadHandler(env, nullptr);
    mt = Audio(kinds::kMpeg1AudioPayload, 0x50, 1, 44100);
  } else if (clip == "aac") {
    h = new CAACPayloadHandler(env, nullptr);
    mt = Audio(kinds::kWaveAAC, 0xFF, 1, 44100, {0x12, 0x08});
  } else {
    h = new CAC3PayloadHandler(env, nullptr);
    mt = Audio(kinds::kDolbyAC3, 0x2000, 1, 48000);
  }
  if (!h->CheckMediaType(mt) || !h->SetMediaType(mt)) {
    live::Medium::close(h);
    return nullptr;
  }
  return h;
}

// Runs a shell command and returns all it wrote to stdout; if the command cannot start, the result
// is empty.
std::string Run(std::string const& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Streams one clip, looped, and asks ffprobe what it receives.
std::string StreamAndProbe(Kind const& kind, Bytes const& clip) {
  // Each clip gets its own scheduler and environment, reclaimed at the end, so nothing carries
  // over from one kind to the next.
  auto* scheduler = live::BasicTaskScheduler::createNew();
  auto* env = live::BasicUsageEnvironment::createNew(*scheduler);
  std::string result;
  {
    struct in_addr group {};
    inet_pton(AF_INET, "239.255.42.42", &group);
    // Both groupsocks use a TTL of 1.
    live::Groupsock rtpGs(*env, group, live::Port(6666), 1);
    live::Groupsock rtcpGs(*env, group, live::Port(6667), 1);
    CPayloadHandler* h = MakeHandler(*env, kind.clip);
    if (!h) return std::string(kind.clip) + ": type refused\n";
    h->Prepare();

    // The pin's side: samples of about one video frame, 40 ms apart, looped.
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
      // The clip is cut into 25 pieces of size/25+1 bytes; 1000 bytes give pieces of 41 and a last
      // piece of 16, while 100 bytes give pieces of 5 and indexes 20 to 24 start at or past the
      // end, so they are skipped.
      size_t const piece = clip.size() / 25 + 1;
      for (int64_t n = 0; !stop; ++n) {
        size_t at = static_cast<size_t>(n % 25) * piece;
        if (at >= clip.size()) continue;
        MediaSampleInfo s;
        s.data = clip.data() + at;
        s.length = std::min(piece, clip.size() - at);
        s.times = SampleTimes::StartStop;
        // Times keep growing across loops, 400000 units per sample, so the looped clip looks like
        // one continuous stream.
        s.start = n * 400000;
        s.stop = (n + 1) * 400000;
        h->QueueSample(s);
      }
    });
    // Waits up to 500 times 2 ms, about one second, for the handler to report ready before a sink
    // is made from it.
    for (int i = 0; i < 500 && !h->IsReady(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));

    live::RTPSink* sink = h->CreateRTPSink(&rtpGs, 0);
    auto* rtcp = live::RTCPInstance::createNew(
        *env, &rtcpGs, h->GetBitrate(), reinterpret_cast<unsigned char const*>("castpoint"), sink, nullptr);
    // If port 8554 cannot be used, createNew returns null and the environment's message goes into
    // the report instead of a probe.
    auto* server = live::RTSPServer::createNew(*env, live::Port(8554));
    if (server) {
      auto* session = live::ServerMediaSession::createNew(*env, "stream");
      session->addSubsession(live::PassiveServerMediaSubsession::createNew(*sink, rtcp));
      server->addServerMediaSession(session);
    }
    sink->startPlaying(*h, nullptr, nullptr);
    // This thread alone steps the scheduler and delivers from the handler, while the calling
    // thread blocks in ffprobe.
    std::thread loop([&] {
      while (!stop) {
        scheduler->SingleStep();
        if (CPayloadHandler* next = ChooseHandlerToServe({h})) next->DeliverNext();
      }
    });
    // timeout caps ffprobe at 20 seconds, and stderr is merged so its errors also reach the
    // report.
    result = server ? Run("timeout 20 ffprobe -v error -rtsp_transport udp_multicast -show_entries "
                          "stream=codec_name -of default=nw=1 rtsp://127.0.0.1:8554/stream 2>&1")
                    : "no RTSP server: " + env->getResultMsg();
    // Setting stop and then waking both the handler and the scheduler lets each thread see the
    // flag and leave its loop; both are joined before anything they use is closed.
    stop = true;
    h->Wake();
    scheduler->wakeUp();
    feeder.join();
    loop.join();
    // Closes in the reverse of creation order: server, RTCP, sink, then handler.
    live::Medium::close(server);
    live::Medium::close(rtcp);
    live::Medium::close(sink);
    live::Medium::close(h);
  }
  env->reclaim();
  delete scheduler;
  return std::string(kind.clip) + ": " + result;
}

// Each clip name with the codec name ffprobe should print for it; the report is also split on
// these names.
Kind const kKinds[] = {{"h264", "h264"}, {"m4v", "mpeg4"}, {"m2v", "mpeg2video"},
                       {"mp2", "mp2"},   {"aac", "aac"},   {"ac3", "ac3"}};

TEST(CastpointStreamEndToEnd, FfprobeReadsEveryPayloadFormatFromTheMulticastStream) {
  std::vector<Bytes> clips;
  for (auto const& k : kKinds) {
    clips.push_back(castpoint_test::Clips::Get(k.clip));
    // One missing clip skips the whole test before any child is forked.
    if (clips.back().empty()) GTEST_SKIP() << "ffmpeg could not make " << k.clip;
  }
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // Streaming happens in a child, so unshare never changes the test process's namespace; the child
  // reports only through the pipe.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    auto report = [&](std::string const& text) {
      [[maybe_unused]] auto n = ::write(pipeFds[1], text.data(), text.size());
    };
    // Plain unshare needs privileges; the second try adds a user namespace so an unprivileged user
    // can still get a network namespace.
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      report("cannot create a network namespace");
      ::_exit(kSkip);
    }
    if (std::system("ip link set lo up && ip route add 224.0.0.0/4 dev lo") != 0) {
      report("cannot bring lo up with a multicast route (ip from iproute2 missing?)");
      ::_exit(kSkip);
    }
    // Each kind reports as soon as it finishes; _exit then ends the child without running the exit
    // handlers it inherited from the parent.
    for (size_t i = 0; i < clips.size(); ++i) report(StreamAndProbe(kKinds[i], clips[i]));
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  int status = 0;
  // Polls every 100 ms; after about 150 seconds the child is killed and then reaped.
  for (int waited = 0; ::waitpid(child, &status, WNOHANG) == 0; waited += 100) {
    if (waited > 150000) {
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
  ASSERT_TRUE(WIFEXITED(status)) << "the child was killed: " << report;
  // An exit with kSkip turns the child's message into the skip reason.
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << report;
  // Each kind's part of the report, up to the next kind's label (a late joiner may first see
  // a picture without its sequence header and say so).
  for (size_t i = 0; i < std::size(kKinds); ++i) {
    // A kind's text runs from its label to the next kind's label, e.g. from "m4v: " to "m2v: ",
    // and must hold "codec_name=mpeg4" on a line of its own.
    size_t begin = report.find(std::string(kKinds[i].clip) + ": ");
    ASSERT_NE(begin, std::string::npos) << report;
    size_t end = i + 1 < std::size(kKinds) ? report.find(std::string(kKinds[i + 1].clip) + ": ", begin)
                                           : report.size();
    std::string part = report.substr(begin, end - begin);
    EXPECT_NE(part.find(std::string("codec_name=") + kKinds[i].codec + "\n"), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace castpoint
