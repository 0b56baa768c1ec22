/*
 * Sends RTCP for a stream that is only sent, never received, and records what receivers report
 * about it. The constructor measures a first compound packet to seed the average RTCP size, starts
 * reading the RTCP socket and schedules the first report. Each expiry drops silent receivers,
 * sends a sender report with SDES, folds that packet into the average and schedules the next one.
 * The destructor sends a last report with BYE. Incoming packets update per-receiver reception
 * reports and last-heard times, which expiry later prunes.
 */
#include "live/rtcp_instance.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "live/rtp_sink.h"

namespace live {

namespace {
// Added to every size measure because the RTCP bandwidth share counts the IPv4 and UDP headers, 20
// plus 8 bytes.
constexpr unsigned kIPUDPHeaderSize = 28;

// Big-endian: the most significant byte is appended first.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
uint32_t get32(uint8_t const* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
double uniform(double lo, double hi) {
  // One generator per thread, seeded once on first use.
  static thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(lo, hi)(generator);
}
}  // namespace

RTCPInstance* RTCPInstance::createNew(UsageEnvironment& env, Groupsock* RTCPgs, unsigned totSessionBW,
                                      unsigned char const* cname, RTPSink* sink, void const* source,
                                      Boolean isSSMSource) {
  // Only the sending side exists here, so any receiving source is refused with null and a result
  // message.
  if (source != nullptr) {
    env.setResultMsg("RTCPInstance::createNew(): receiving sources are not supported");
    return nullptr;
  }
  return new RTCPInstance(env, RTCPgs, totSessionBW, cname, sink, isSSMSource);
}

RTCPInstance::RTCPInstance(UsageEnvironment& env, Groupsock* RTCPgs, unsigned totSessionBW,
                           unsigned char const* cname, RTPSink* sink, Boolean isSSMSource)
    : Medium(env),
      fRTCPInterface(RTCPgs),
      fTotSessionBW(totSessionBW == 0 ? kUnknownSessionBW : totSessionBW),
      fTotSessionBWKnown(totSessionBW != 0),
      fCNAME(cname ? reinterpret_cast<char const*>(cname) : ""),
      fSink(sink),
      fIsSSMSource(isSSMSource) {
  // The SDES item length is a single byte, so a longer CNAME is cut to 255 bytes.
  if (fCNAME.size() > 255) fCNAME.resize(255);
  // Seeds the running average with the size of a real report plus headers, so the first interval
  // is not computed from zero.
  fAvgRTCPSize = static_cast<double>(buildCompoundPacket(false).size() + kIPUDPHeaderSize);
  if (fRTCPInterface && fRTCPInterface->socketNum() >= 0) {
    env.taskScheduler().turnOnBackgroundReadHandling(fRTCPInterface->socketNum(), incomingReportHandler,
                                                     this);
  }
  schedule(true);
}

RTCPInstance::~RTCPInstance() {
  // Cancelled first so onExpire can never run on a destroyed object.
  envir().taskScheduler().unscheduleDelayedTask(fReportTask);
  if (fRTCPInterface) {
    envir().taskScheduler().turnOffBackgroundReadHandling(fRTCPInterface->socketNum());
    // The goodbye carries our last sender report, so the sink must still exist here.
    std::vector<uint8_t> bye = buildCompoundPacket(true);
    fRTCPInterface->output(envir(), bye.data(), static_cast<unsigned>(bye.size()));
  }
}

// Example: 8 members and 1 sender, weSent true, 3125 bytes/s and a 100-byte average: 1 <= 2, so
// the bandwidth becomes 781.25 and n becomes 1. t = 0.128 s, which is raised to the 5 s minimum,
// or to 2.5 s for the first report.
double RTCPInstance::deterministicInterval(unsigned members, unsigned senders, double rtcpBytesPerSecond,
                                           Boolean weSent, double avgRTCPSize, Boolean initial) {
  double minTime = initial ? 2.5 : 5.0;
  double n = members;
  // Senders share a quarter of the RTCP bandwidth while they are at most a quarter of the members.
  if (senders <= members * 0.25) {
    if (weSent) {
      rtcpBytesPerSecond *= 0.25;
      n = senders;
    } else {
      rtcpBytesPerSecond *= 0.75;
      n -= senders;
    }
  }
  // Zero bandwidth would divide by zero, so the minimum is used instead.
  double t = rtcpBytesPerSecond > 0 ? avgRTCPSize * n / rtcpBytesPerSecond : minTime;
  return std::max(t, minTime);
}

void RTCPInstance::schedule(Boolean initial) {
  // Five percent of the session bandwidth, converted from kilobits to bytes per second: 500 gives
  // 3125.
  double rtcpBytesPerSecond = fTotSessionBW * 1000.0 / 8 * 0.05;
  // This instance is the one sender, so senders is 1 and weSent is true.
  double t = deterministicInterval(numMembers(), 1, rtcpBytesPerSecond, true, fAvgRTCPSize, initial);
  // Randomised over half to one and a half times, then divided by e - 1.5 (about 1.218) to
  // compensate for the randomisation: a 5 s interval becomes roughly 2.05 to 6.16 s.
  t = t * uniform(0.5, 1.5) / (std::exp(1.0) - 1.5);
  fReportTask =
      envir().taskScheduler().scheduleDelayedTask(static_cast<int64_t>(t * 1000000), onExpire, this);
}

void RTCPInstance::onExpire(void* clientData) {
  auto* self = static_cast<RTCPInstance*>(clientData);
  // The token is spent once the task has fired; clearing it keeps the destructor from unscheduling
  // a stale task.
  self->fReportTask = nullptr;
  self->expireMembers(Clock::now());
  std::vector<uint8_t> packet = self->buildCompoundPacket(false);
  if (self->fRTCPInterface) {
    self->fRTCPInterface->output(self->envir(), packet.data(), static_cast<unsigned>(packet.size()));
  }
  // Moving average weighting the new size by 1/16: an average of 100 and a 132-byte packet give
  // 102.
  self->fAvgRTCPSize = (packet.size() + kIPUDPHeaderSize) / 16.0 + self->fAvgRTCPSize * 15.0 / 16.0;
  self->schedule(false);
}

std::vector<uint8_t> RTCPInstance::buildCompoundPacket(Boolean bye) const {
  std::vector<uint8_t> out;
  // Without a sink the SSRC and all sender counts go out as zero.
  uint32_t ssrc = fSink ? fSink->SSRC() : 0;

  // Sender report without report blocks: we only send.
  struct timeval now;
  gettimeofday(&now, nullptr);
  // Sender report header: version 2 with no report blocks, type 200, and length 6, which means 7
  // words or 28 bytes.
  out.push_back(0x80);
  out.push_back(200);
  out.push_back(0);
  out.push_back(6);
  put32(out, ssrc);
  // NTP timestamp seconds: Unix time moved to the NTP epoch of 1900.
  put32(out, static_cast<uint32_t>(now.tv_sec + 2208988800u));
  // Microseconds scaled to units of 2^-32 seconds: 500000 gives 2^31.
  put32(out, static_cast<uint32_t>((static_cast<uint64_t>(now.tv_usec) << 32) / 1000000));
  put32(out, fSink ? fSink->convertToRTPTimestamp(now) : 0);
  put32(out, fSink ? fSink->packetCount() : 0);
  put32(out, fSink ? fSink->octetCount() : 0);

  // SDES with one chunk: CNAME, then the end item and padding to a 32-bit boundary.
  size_t sdesStart = out.size();
  out.push_back(0x81);
  out.push_back(202);
  out.push_back(0);
  out.push_back(0);
  put32(out, ssrc);
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(fCNAME.size()));
  out.insert(out.end(), fCNAME.begin(), fCNAME.end());
  // The do-while always appends at least one zero, the end item, even when the chunk is already
  // aligned. A 10-byte CNAME gives 4+4+2+10 = 20 bytes, plus at least one zero and padding, for 24
  // bytes.
  do out.push_back(0);
  while ((out.size() - sdesStart) % 4 != 0);
  // Length counts 32-bit words minus one: 24 bytes give 5.
  size_t sdesWords = (out.size() - sdesStart) / 4 - 1;
  out[sdesStart + 2] = static_cast<uint8_t>(sdesWords >> 8);
  out[sdesStart + 3] = static_cast<uint8_t>(sdesWords);

  if (bye) {
    // BYE naming one SSRC: source count 1, length 1, 8 bytes in all.
    out.push_back(0x81);
    out.push_back(203);
    out.push_back(0);
    out.push_back(1);
    put32(out, ssrc);
  }
  return out;
}

void RTCPInstance::incomingReportHandler(void* clientData, int) {
  auto* self = static_cast<RTCPInstance*>(clientData);
  uint8_t buffer[1500];
  // Reads one datagram per readable event without blocking; errors and empty reads are ignored.
  ssize_t n = ::recv(self->fRTCPInterface->socketNum(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) self->incomingPacket(buffer, static_cast<unsigned>(n));
}

void RTCPInstance::expireMembers(Clock::time_point now) {
  // RFC 3550 6.3.5: a member is timed out after M = 5 intervals computed as a receiver would.
  double const rtcpBytesPerSecond = fTotSessionBW * 1000.0 / 8 * 0.05;
  double const interval =
      deterministicInterval(numMembers(), 1, rtcpBytesPerSecond, false, fAvgRTCPSize, false);
  auto const timeout =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(5 * interval));
  for (auto it = fLastHeard.begin(); it != fLastHeard.end();) {
    if (now - it->second > timeout) {
      // Both maps are erased together, so a report never outlives its last-heard time.
      fReports.erase(it->first);
      it = fLastHeard.erase(it);
    } else {
      ++it;
    }
  }
}

void RTCPInstance::incomingPacket(uint8_t const* packet, unsigned size, Clock::time_point now) {
  uint32_t ourSSRC = fSink ? fSink->SSRC() : 0;
  // Only the first packet's SSRC is compared, and that is where a report from our own sink carries
  // it.
  if (size >= 8 && get32(packet + 4) == ourSSRC) return;  // our own report, looped back
  // Received packets count toward the average size too, as they share the same bandwidth.
  fAvgRTCPSize = (size + kIPUDPHeaderSize) / 16.0 + fAvgRTCPSize * 15.0 / 16.0;
  unsigned pos = 0;
  while (pos + 4 <= size) {
    uint8_t const* p = packet + pos;
    // Parsing stops at the first part that is not version 2; parts already handled keep their
    // effect.
    if ((p[0] >> 6) != 2) return;
    unsigned count = p[0] & 0x1F;
    uint8_t type = p[1];
    // The length field counts words minus one: 6 means 28 bytes.
    unsigned length = (((unsigned{p[2]} << 8) | p[3]) + 1) * 4;
    // A part running past the datagram ends parsing.
    if (pos + length > size) return;
    unsigned blocks = 0;
    // Report blocks start after the sender info in a sender report (byte 28) and right after the
    // reporter SSRC in a receiver report (byte 8). Zero means this part holds no blocks.
    if (type == 200 && length >= 28) blocks = 28;
    if (type == 201 && length >= 8) blocks = 8;
    if (blocks) {
      uint32_t reporter = get32(p + 4);
      // Each 24-byte block must lie inside the part, whatever the count field claims.
      for (unsigned i = 0; i < count && blocks + 24 * (i + 1) <= length; ++i) {
        uint8_t const* b = p + blocks + 24 * i;
        // Only blocks about our own SSRC are kept.
        if (get32(b) != ourSSRC) continue;
        // Once kMaxMembers reporters are known, new ones are ignored while known ones still
        // update.
        if (!fReports.count(reporter) && fReports.size() >= kMaxMembers) continue;
        fLastHeard[reporter] = now;
        // The fraction-lost byte, the 24-bit cumulative loss, then the remaining four words of the
        // block in order.
        fReports[reporter] = ReceptionReport{b[4],          get32(b + 4) & 0xFFFFFF, get32(b + 8),
                                             get32(b + 12), get32(b + 16),           get32(b + 20)};
      }
    } else if (type == 203) {
      // A BYE lists SSRCs after its header; each listed reporter is forgotten at once instead of
      // waiting to time out.
      for (unsigned i = 0; i < count && 4 + 4 * (i + 1) <= length; ++i) {
        fReports.erase(get32(p + 4 + 4 * i));
        fLastHeard.erase(get32(p + 4 + 4 * i));
      }
    }
    pos += length;
  }
}

}  // namespace live
