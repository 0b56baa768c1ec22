// AC-3 over RTP with the 2-byte header (frame type and frame/fragment count); the RTP clock
// is the sample rate.
#pragma once

#include "live/multi_framed_rtp_sink.h"

namespace live {

class AC3AudioRTPSink : public MultiFramedRTPSink {
 public:
  static AC3AudioRTPSink* createNew(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat,
                                    uint32_t rtpTimestampFrequency);

  char const* sdpMediaType() const override { return "audio"; }

 protected:
  AC3AudioRTPSink(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat, uint32_t frequency);
  Boolean allowMultipleFramesPerPacket() const override { return true; }
  unsigned payloadHeaderSize(unsigned) const override { return 2; }
  void writePayloadHeader(uint8_t* out, std::vector<Piece> const& pieces, uint8_t const* frame) override;
};

}  // namespace live
