/*
 * Sends AC-3 audio over RTP through the shared multi-frame packetiser, prefixing each packet with
 * a two-byte header that holds a frame type and a count.
 */
#include "live/ac3_audio_rtp_sink.h"

namespace live {

AC3AudioRTPSink* AC3AudioRTPSink::createNew(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat,
                                            uint32_t rtpTimestampFrequency) {
  return new AC3AudioRTPSink(env, RTPgs, rtpPayloadFormat, rtpTimestampFrequency);
}

AC3AudioRTPSink::AC3AudioRTPSink(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat,
                                 uint32_t frequency)
    : MultiFramedRTPSink(env, RTPgs, rtpPayloadFormat, frequency, "AC3") {}

void AC3AudioRTPSink::writePayloadHeader(uint8_t* out, std::vector<Piece> const& pieces, uint8_t const*) {
  Piece const& first = pieces.front();
  uint8_t frameType = 0;  // one or more complete frames
  unsigned count = static_cast<unsigned>(pieces.size());
  // For a fragmented frame the count is its total number of fragments rather than the number of
  // pieces in this packet, and type 3 marks any fragment after the first.
  if (first.numFragments > 1) {
    count = first.numFragments;
    if (first.fragmentIndex > 0) {
      frameType = 3;
    } else {
      // An initial fragment says whether it holds at least 5/8 of the frame.
      frameType = first.size * 8 >= first.frameSize * 5 ? 1 : 2;
    }
  }
  out[0] = frameType;
  out[1] = static_cast<uint8_t>(count);
}

}  // namespace live
