// MPEG-4 generic payload (AAC-hbr): AU-headers of a 13-bit size and a 3-bit index; several
// access units per packet, a larger one fragmented; the configuration goes into a=fmtp.
#pragma once

#include <string>

#include "live/multi_framed_rtp_sink.h"

namespace live {

class MPEG4GenericRTPSink : public MultiFramedRTPSink {
 public:
  static MPEG4GenericRTPSink* createNew(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat,
                                        uint32_t rtpTimestampFrequency, char const* sdpMediaTypeString,
                                        char const* mpeg4Mode, char const* configString,
                                        unsigned numChannels = 1);

  char const* sdpMediaType() const override { return fSDPMediaType.c_str(); }
  std::string auxSDPLine() override;

 protected:
  MPEG4GenericRTPSink(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat, uint32_t frequency,
                      char const* sdpMediaTypeString, char const* mpeg4Mode, char const* configString,
                      unsigned numChannels);
  Boolean allowMultipleFramesPerPacket() const override { return true; }
  unsigned payloadHeaderSize(unsigned numPieces) const override { return 2 + 2 * numPieces; }
  void writePayloadHeader(uint8_t* out, std::vector<Piece> const& pieces, uint8_t const* frame) override;

 private:
  std::string fSDPMediaType, fMode, fConfig;
};

}  // namespace live
