// H.264 over RTP: single NAL unit packets, FU-A fragments for larger units; the marker ends
// an access unit; the parameter sets go into a=fmtp.
#pragma once

#include "live/multi_framed_rtp_sink.h"

namespace live {

class H264VideoRTPSink : public MultiFramedRTPSink {
 public:
  static H264VideoRTPSink* createNew(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat);
  // With parameter sets known up front (they then win over the source's).
  static H264VideoRTPSink* createNew(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat,
                                     uint8_t const* sps, unsigned spsSize, uint8_t const* pps,
                                     unsigned ppsSize);

  char const* sdpMediaType() const override { return "video"; }
  std::string auxSDPLine() override;

 protected:
  H264VideoRTPSink(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat);
  Boolean sourceIsCompatibleWithUs(MediaSource& source) override;
  void packFrame(uint8_t const* frame, unsigned frameSize, struct timeval presentationTime,
                 Boolean pictureEnd) override;

 private:
  std::vector<uint8_t> fSPS, fPPS;
};

}  // namespace live
