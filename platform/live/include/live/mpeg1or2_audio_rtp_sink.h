// MPEG audio over RTP with the 4-byte fragment-offset header (payload type 14, 90 kHz);
// several frames share a packet.
#pragma once

#include "live/multi_framed_rtp_sink.h"

namespace live {

class MPEG1or2AudioRTPSink : public MultiFramedRTPSink {
 public:
  static MPEG1or2AudioRTPSink* createNew(UsageEnvironment& env, Groupsock* RTPgs);

  char const* sdpMediaType() const override { return "audio"; }

 protected:
  explicit MPEG1or2AudioRTPSink(UsageEnvironment& env, Groupsock* RTPgs);
  Boolean allowMultipleFramesPerPacket() const override { return true; }
  unsigned payloadHeaderSize(unsigned) const override { return 4; }
  void writePayloadHeader(uint8_t* out, std::vector<Piece> const& pieces, uint8_t const* frame) override;
  Boolean markerBit(std::vector<Piece> const&) const override { return false; }
};

}  // namespace live
