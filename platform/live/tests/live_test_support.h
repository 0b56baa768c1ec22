// Helpers of the streaming library's tests: a frame source fed from a list, a UDP receiver on
// loopback (unicast: tests never send multicast in the machine's own namespace) and an RTP
// packet reader.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include <BasicUsageEnvironment.hh>
#include <liveMedia.hh>

namespace live_test {

// pt becomes the presentation time, durationUs becomes the duration, and pictureEnd asks the
// source to set the picture-end marker for this frame.
struct Frame {
  std::vector<uint8_t> bytes;
  struct timeval pt {};
  unsigned durationUs = 0;
  bool pictureEnd = false;
};

enum class Kind { Generic, H264, MPEG4, MPEG1or2 };

// Delivers queued frames one per request, in the order they were added. The framer queries answer
// according to the Kind, so a sink that checks its source's type treats this one as that framer.
// The public sps, pps, config and level fields are meant to be set before a sink starts playing on
// the source.
class ListSource : public live::FramedSource {
 public:
  ListSource(live::UsageEnvironment& env, Kind kind) : FramedSource(env), fKind(kind) {}
  void Add(Frame frame) { fFrames.push_back(std::move(frame)); }
  void SetCloseAtEnd(bool close) { fCloseAtEnd = close; }
  std::vector<uint8_t> sps, pps, config;
  uint8_t level = 0;

  live::Boolean isH264VideoStreamFramer() const override { return fKind == Kind::H264; }
  live::Boolean isMPEG4VideoStreamFramer() const override { return fKind == Kind::MPEG4; }
  live::Boolean isMPEG1or2VideoStreamFramer() const override { return fKind == Kind::MPEG1or2; }
  live::Boolean getSPSandPPS(std::vector<uint8_t>& s, std::vector<uint8_t>& p) const override {
    s = sps;
    p = pps;
    // Reports success only when both sets are non-empty, so a sink asking an unconfigured source
    // gets false.
    return !s.empty() && !p.empty();
  }
  uint8_t profile_and_level_indication() const override { return level; }
  std::vector<uint8_t> configBytes() const override { return config; }
  unsigned truncated = 0;
  // Counts every request, including those that found the queue empty.
  int requests = 0;

 protected:
  // With an empty queue this either signals closure or returns without calling afterGetting, which
  // leaves the request pending. A frame longer than fMaxSize is cut: 1500 bytes with fMaxSize 1000
  // give fFrameSize 1000 and fNumTruncatedBytes 500.
  void doGetNextFrame() override {
    ++requests;
    if (fFrames.empty()) {
      if (fCloseAtEnd) handleClosure();
      return;
    }
    Frame f = std::move(fFrames.front());
    fFrames.pop_front();
    fFrameSize = static_cast<unsigned>(std::min<size_t>(f.bytes.size(), fMaxSize));
    fNumTruncatedBytes = static_cast<unsigned>(f.bytes.size() - fFrameSize);
    std::copy(f.bytes.begin(), f.bytes.begin() + fFrameSize, fTo);
    fPresentationTime = f.pt;
    fDurationInMicroseconds = f.durationUs;
    if (f.pictureEnd) setPictureEndMarker(true);
    // Completion is reported synchronously from within the request.
    afterGetting(this);
  }

 private:
  Kind fKind;
  std::deque<Frame> fFrames;
  bool fCloseAtEnd = true;
};

// The address is zero-initialised, so port 0 is bound and the kernel picks a free loopback port,
// which getsockname then reads back.
class UdpReceiver {
 public:
  UdpReceiver() {
    fSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&addr), &len);
    fPort = ntohs(addr.sin_port);
  }
  ~UdpReceiver() { ::close(fSocket); }
  uint16_t port() const { return fPort; }
  int socket() const { return fSocket; }
  // Next datagram, or empty when none came within `ms`.
  std::vector<uint8_t> Receive(int ms) {
    pollfd p{fSocket, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return {};
    // A datagram longer than 2048 bytes is cut to that size by recv. A timeout, a poll or recv
    // error, or an empty datagram all give an empty vector.
    std::vector<uint8_t> data(2048);
    ssize_t n = ::recv(fSocket, data.data(), data.size(), 0);
    data.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return data;
  }

 private:
  int fSocket;
  uint16_t fPort;
};

// size is the whole datagram length and is set even when the datagram is too short to parse.
struct RtpPacket {
  int version;
  bool marker;
  int payloadType;
  uint16_t seq;
  uint32_t timestamp, ssrc;
  std::vector<uint8_t> payload;
  size_t size;
};

// Reads the fixed 12-byte header big-endian and takes everything after byte 12 as payload. The
// CSRC count and extension bits are not looked at. For example, first bytes 0x80 0xE0 give version
// 2, marker set and payload type 96.
inline RtpPacket ParseRtp(std::vector<uint8_t> const& d) {
  RtpPacket p{};
  p.size = d.size();
  if (d.size() < 12) return p;
  p.version = d[0] >> 6;
  p.marker = d[1] & 0x80;
  p.payloadType = d[1] & 0x7F;
  p.seq = static_cast<uint16_t>(d[2] << 8 | d[3]);
  p.timestamp = uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7];
  p.ssrc = uint32_t(d[8]) << 24 | uint32_t(d[9]) << 16 | uint32_t(d[10]) << 8 | d[11];
  p.payload.assign(d.begin() + 12, d.end());
  return p;
}

// An environment with its scheduler, freed in order.
struct Environment {
  // The scheduler is declared first because env is built from it.
  live::BasicTaskScheduler* scheduler = live::BasicTaskScheduler::createNew();
  live::UsageEnvironment* env = live::BasicUsageEnvironment::createNew(*scheduler);
  // env is reclaimed before the scheduler it was built on is deleted.
  ~Environment() {
    env->reclaim();
    delete scheduler;
  }
  // Runs the loop until `done()` or `maxSteps` turns.
  template <typename F>
  bool RunUntil(F&& done, int maxSteps = 2000) {
    // done is checked before each step and once more after the last, so false means maxSteps turns
    // passed without it holding. A predicate that is never true just runs exactly maxSteps turns,
    // which lets time pass.
    for (int i = 0; i < maxSteps; ++i) {
      if (done()) return true;
      scheduler->SingleStep(1000);
    }
    return done();
  }
};

// The address is stored in network byte order, as in_addr expects.
inline struct in_addr Loopback() {
  struct in_addr a {};
  a.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace live_test
