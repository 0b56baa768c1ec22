/*
 * Sends MPEG-1/2 audio over RTP with payload type 14 and a 90 kHz clock, prefixing each packet
 * with two zero bytes and a 16-bit fragment offset.
 */
#include "live/mpeg1or2_audio_rtp_sink.h"

namespace live {

MPEG1or2AudioRTPSink* MPEG1or2AudioRTPSink::createNew(UsageEnvironment& env, Groupsock* RTPgs) {
  return new MPEG1or2AudioRTPSink(env, RTPgs);
}

MPEG1or2AudioRTPSink::MPEG1or2AudioRTPSink(UsageEnvironment& env, Groupsock* RTPgs)
    : MultiFramedRTPSink(env, RTPgs, 14, 90000, "MPA") {}

void MPEG1or2AudioRTPSink::writePayloadHeader(uint8_t* out, std::vector<Piece> const& pieces,
                                              uint8_t const*) {
  // The offset is that of the packet's only piece and is non-zero only for a later fragment; a
  // packet of several whole frames gets 0.
  unsigned offset = pieces.size() == 1 ? pieces.front().offset : 0;
  out[0] = 0;
  out[1] = 0;
  out[2] = static_cast<uint8_t>(offset >> 8);
  out[3] = static_cast<uint8_t>(offset);
}

}  // namespace live
