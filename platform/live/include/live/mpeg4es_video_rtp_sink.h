// MPEG-4 visual over RTP ("MP4V-ES"): the marker ends a picture; a=fmtp carries the
// profile-and-level byte and the configuration headers.
#pragma once

#include "live/multi_framed_rtp_sink.h"

namespace live {

class MPEG4ESVideoRTPSink : public MultiFramedRTPSink {
 public:
  static MPEG4ESVideoRTPSink* createNew(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat,
                                        uint32_t rtpTimestampFrequency = 90000);

  char const* sdpMediaType() const override { return "video"; }
  std::string auxSDPLine() override;

 protected:
  MPEG4ESVideoRTPSink(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat, uint32_t frequency);
  Boolean sourceIsCompatibleWithUs(MediaSource& source) override;
  Boolean markerBit(std::vector<Piece> const& pieces) const override;
  struct timeval packetTime(std::vector<Piece> const& pieces) const override {
    return pieces.back().presentationTime;
  }
};

}  // namespace live
