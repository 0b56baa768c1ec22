// A subsession whose RTP sink already sends to a multicast group: every client is told to
// join that group.
#pragma once

#include "live/rtcp_instance.h"
#include "live/rtp_sink.h"
#include "live/server_media_session.h"

namespace live {

class PassiveServerMediaSubsession : public ServerMediaSubsession {
 public:
  static PassiveServerMediaSubsession* createNew(RTPSink& rtpSink, RTCPInstance* rtcpInstance = nullptr);

  std::string sdpLines() override;
  StreamParameters getStreamParameters() override;
  void getRTPSeqAndTime(uint16_t& seq, uint32_t& rtpTime) override;

 protected:
  PassiveServerMediaSubsession(RTPSink& rtpSink, RTCPInstance* rtcpInstance);

 private:
  RTPSink& fRTPSink;
  RTCPInstance* fRTCPInstance;
};

}  // namespace live
