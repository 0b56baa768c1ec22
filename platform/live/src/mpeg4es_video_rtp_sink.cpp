/*
 * Sends MPEG-4 visual elementary streams over RTP and accepts only MPEG-4 video framers. The
 * marker bit also needs a picture end, and auxSDPLine describes the stream from the source's
 * profile and level and its configuration bytes.
 */
#include "live/mpeg4es_video_rtp_sink.h"

#include <cstdio>

namespace live {

MPEG4ESVideoRTPSink* MPEG4ESVideoRTPSink::createNew(UsageEnvironment& env, Groupsock* RTPgs,
                                                    uint8_t rtpPayloadFormat,
                                                    uint32_t rtpTimestampFrequency) {
  return new MPEG4ESVideoRTPSink(env, RTPgs, rtpPayloadFormat, rtpTimestampFrequency);
}

MPEG4ESVideoRTPSink::MPEG4ESVideoRTPSink(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat,
                                         uint32_t frequency)
    : MultiFramedRTPSink(env, RTPgs, rtpPayloadFormat, frequency, "MP4V-ES") {}

Boolean MPEG4ESVideoRTPSink::sourceIsCompatibleWithUs(MediaSource& source) {
  return source.isMPEG4VideoStreamFramer();
}

Boolean MPEG4ESVideoRTPSink::markerBit(std::vector<Piece> const& pieces) const {
  return MultiFramedRTPSink::markerBit(pieces) && pieces.back().pictureEnd;
}

std::string MPEG4ESVideoRTPSink::auxSDPLine() {
  // There is no fmtp line without a source, or while the source reports level 0 or no
  // configuration bytes.
  if (!fSource) return {};
  uint8_t level = fSource->profile_and_level_indication();
  std::vector<uint8_t> config = fSource->configBytes();
  if (level == 0 || config.empty()) return {};
  std::string hex;
  char digits[3];
  for (uint8_t byte : config) {
    std::snprintf(digits, sizeof digits, "%02X", byte);
    hex += digits;
  }
  // The level is written in decimal and the config in upper-case hex: level 1 with bytes 00 00 01
  // B0 gives profile-level-id=1;config=000001B0.
  return "a=fmtp:" + std::to_string(rtpPayloadType()) + " profile-level-id=" + std::to_string(level) +
         ";config=" + hex + "\r\n";
}

}  // namespace live
