// MPEG-1/2 video over RTP with the 4-byte video-specific header (payload type 32): temporal
// reference and picture type from the picture header, S/B/E bits, fragments cut at slice
// boundaries where there is one.
#pragma once

#include "live/multi_framed_rtp_sink.h"

namespace live {

class MPEG1or2VideoRTPSink : public MultiFramedRTPSink {
 public:
  static MPEG1or2VideoRTPSink* createNew(UsageEnvironment& env, Groupsock* RTPgs);

  char const* sdpMediaType() const override { return "video"; }

 protected:
  MPEG1or2VideoRTPSink(UsageEnvironment& env, Groupsock* RTPgs);
  Boolean sourceIsCompatibleWithUs(MediaSource& source) override;
  unsigned payloadHeaderSize(unsigned) const override { return 4; }
  void writePayloadHeader(uint8_t* out, std::vector<Piece> const& pieces, uint8_t const* frame) override;
  Boolean markerBit(std::vector<Piece> const& pieces) const override;
  struct timeval packetTime(std::vector<Piece> const& pieces) const override {
    return pieces.back().presentationTime;
  }
  unsigned fragmentSize(uint8_t const* frame, unsigned frameSize, unsigned offset,
                        unsigned maxBytes) const override;
};

}  // namespace live
