/*
 * Sends MPEG-4 elementary streams in the generic RTP format, by default AAC in AAC-hbr mode. Each
 * packet starts with an AU-header section holding one 16-bit header per piece. auxSDPLine writes
 * the fmtp attribute with the stream type, the mode and the configuration in hex. The
 * configuration comes from creation or, when none was given, from the source.
 */
#include "live/mpeg4_generic_rtp_sink.h"

#include <algorithm>
#include <cctype>

namespace live {

MPEG4GenericRTPSink* MPEG4GenericRTPSink::createNew(UsageEnvironment& env, Groupsock* RTPgs,
                                                    uint8_t rtpPayloadFormat, uint32_t rtpTimestampFrequency,
                                                    char const* sdpMediaTypeString, char const* mpeg4Mode,
                                                    char const* configString, unsigned numChannels) {
  return new MPEG4GenericRTPSink(env, RTPgs, rtpPayloadFormat, rtpTimestampFrequency, sdpMediaTypeString,
                                 mpeg4Mode, configString, numChannels);
}

// A null type, mode or configuration falls back to "audio", "AAC-hbr" or an empty string.
MPEG4GenericRTPSink::MPEG4GenericRTPSink(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat,
                                         uint32_t frequency, char const* sdpMediaTypeString,
                                         char const* mpeg4Mode, char const* configString,
                                         unsigned numChannels)
    : MultiFramedRTPSink(env, RTPgs, rtpPayloadFormat, frequency, "MPEG4-GENERIC", numChannels),
      fSDPMediaType(sdpMediaTypeString ? sdpMediaTypeString : "audio"),
      fMode(mpeg4Mode ? mpeg4Mode : "AAC-hbr"),
      fConfig(configString ? configString : "") {}

std::string MPEG4GenericRTPSink::auxSDPLine() {
  std::string mode = fMode;
  // The mode is compared without regard to case but written out as given.
  std::transform(mode.begin(), mode.end(), mode.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string line = "a=fmtp:" + std::to_string(rtpPayloadType()) +
                     " streamtype=" + (fSDPMediaType == "video" ? "4" : "5") +
                     ";profile-level-id=1;mode=" + fMode;
  // Only AAC-hbr gets the size and index lengths that match writePayloadHeader's 13-bit size and
  // 3-bit index.
  if (mode == "aac-hbr") line += ";sizelength=13;indexlength=3;indexdeltalength=3";
  std::string config = fConfig;
  // No configuration given at creation: the source may have learnt it from the stream since.
  if (config.empty() && fSource) {
    static char const kHex[] = "0123456789ABCDEF";
    for (uint8_t byte : fSource->configBytes()) {
      // Each byte becomes two upper-case hex digits, so bytes 0x12 0x10 give config=1210.
      config += kHex[byte >> 4];
      config += kHex[byte & 15];
    }
  }
  line += ";config=" + config + "\r\n";
  return line;
}

void MPEG4GenericRTPSink::writePayloadHeader(uint8_t* out, std::vector<Piece> const& pieces, uint8_t const*) {
  // AU-headers-length counts bits, so 3 pieces give 48.
  unsigned headerBits = 16 * static_cast<unsigned>(pieces.size());
  out[0] = static_cast<uint8_t>(headerBits >> 8);
  out[1] = static_cast<uint8_t>(headerBits);
  // A fragment's AU-header gives the size of the whole access unit; indexes are all 0 as the
  // units follow each other without gaps.
  for (size_t i = 0; i < pieces.size(); ++i) {
    // A frameSize of 500 gives 500 << 3 = 4000, written as bytes 0x0F 0xA0.
    unsigned header = (pieces[i].frameSize & 0x1FFF) << 3;
    out[2 + 2 * i] = static_cast<uint8_t>(header >> 8);
    out[3 + 2 * i] = static_cast<uint8_t>(header);
  }
}

}  // namespace live
