// RTCP for one sending RTP stream: compound sender report + SDES CNAME at the intervals of
// RFC 3550 (5% of the session bandwidth, 5 s minimum, randomised), BYE when closed, and the
// receiver reports of the listeners kept per reporter: at most kMaxMembers of them, each
// forgotten when not heard from for the member time-out of RFC 3550 (five report intervals).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "live/groupsock.h"
#include "live/medium.h"

namespace live {

class RTPSink;

class RTCPInstance : public Medium {
 public:
  // `totSessionBW` in kbit/s, 0 when unknown (reports are then paced as for a modest stream and
  // the session description gives no bandwidth); `source` must be null (receiving streams are
  // not kept here).
  static RTCPInstance* createNew(UsageEnvironment& env, Groupsock* RTCPgs, unsigned totSessionBW,
                                 unsigned char const* cname, RTPSink* sink, void const* source,
                                 Boolean isSSMSource = false);

  Boolean isRTCPInstance() const override { return true; }
  unsigned totSessionBW() const { return fTotSessionBW; }
  Boolean totSessionBWKnown() const { return fTotSessionBWKnown; }
  Groupsock* RTCPgs() const { return fRTCPInterface; }
  RTPSink* sink() const { return fSink; }
  std::string const& CNAME() const { return fCNAME; }

  struct ReceptionReport {
    uint8_t fractionLost;
    uint32_t cumulativeLost;  // 24 bits
    uint32_t highestSeq;
    uint32_t jitter;
    uint32_t lastSR;
    uint32_t delaySinceLastSR;
  };
  // Latest report about our stream from each listener, by the listener's SSRC.
  std::map<uint32_t, ReceptionReport> const& receptionReports() const { return fReports; }
  unsigned numMembers() const { return 1 + static_cast<unsigned>(fReports.size()); }

  using Clock = std::chrono::steady_clock;
  // Anyone on the group can report: the table is bounded, and a reporter that finds it full is
  // not counted until others time out.
  static constexpr size_t kMaxMembers = 1024;
  // Forgets the listeners not heard from since five deterministic intervals before `now`.
  void expireMembers(Clock::time_point now);

  // The deterministic interval of RFC 3550 6.3.1 (before randomisation), in seconds.
  static double deterministicInterval(unsigned members, unsigned senders, double rtcpBytesPerSecond,
                                      Boolean weSent, double avgRTCPSize, Boolean initial);

  // Builds the compound packet we send (SR, SDES CNAME, and BYE when `bye`).
  std::vector<uint8_t> buildCompoundPacket(Boolean bye) const;
  // Parses an incoming compound packet, received at `now` (exposed for tests).
  void incomingPacket(uint8_t const* packet, unsigned size, Clock::time_point now = Clock::now());

 protected:
  RTCPInstance(UsageEnvironment& env, Groupsock* RTCPgs, unsigned totSessionBW, unsigned char const* cname,
               RTPSink* sink, Boolean isSSMSource);
  ~RTCPInstance() override;

 private:
  static void onExpire(void* clientData);
  static void incomingReportHandler(void* clientData, int mask);
  void schedule(Boolean initial);

  Groupsock* fRTCPInterface;
  static constexpr unsigned kUnknownSessionBW = 500;  // kbit/s
  unsigned fTotSessionBW;
  Boolean fTotSessionBWKnown;
  std::string fCNAME;
  RTPSink* fSink;
  Boolean fIsSSMSource;
  double fAvgRTCPSize;
  std::map<uint32_t, ReceptionReport> fReports;
  std::map<uint32_t, Clock::time_point> fLastHeard;
  TaskToken fReportTask = nullptr;
};

}  // namespace live
