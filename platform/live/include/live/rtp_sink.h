// A sink that sends RTP: owns the random SSRC, sequence number and timestamp base, maps
// presentation times to RTP timestamps, and counts what it sent for RTCP.
#pragma once

#include <atomic>
#include <string>

#include "live/groupsock.h"
#include "live/media_sink.h"

namespace live {

class RTPSink : public MediaSink {
 public:
  Groupsock& groupsockBeingUsed() const { return *fRTPInterface; }
  uint8_t rtpPayloadType() const { return fRTPPayloadType; }
  unsigned rtpTimestampFrequency() const { return fTimestampFrequency; }
  char const* rtpPayloadFormatName() const { return fRTPPayloadFormatName.c_str(); }
  unsigned numChannels() const { return fNumChannels; }
  uint32_t SSRC() const { return fSSRC; }
  uint16_t currentSeqNo() const { return fSeqNo; }
  uint32_t timestampBase() const { return fTimestampBase; }

  // Presentation time (wall clock) to RTP timestamp, on one line for the whole session.
  uint32_t convertToRTPTimestamp(struct timeval tv) const;
  // The RTP timestamp that a frame presented now would carry (RTP-Info, sender reports).
  uint32_t presetNextTimestamp() const;

  unsigned packetCount() const { return fPacketCount; }
  unsigned octetCount() const { return fOctetCount; }

  // Session-description pieces: "video"/"audio", the rtpmap line for a dynamic payload type
  // (empty for a static one) and the format's own lines (fmtp), each ending in CRLF.
  virtual char const* sdpMediaType() const { return "data"; }
  std::string rtpmapLine() const;
  virtual std::string auxSDPLine() { return {}; }

 protected:
  RTPSink(UsageEnvironment& env, Groupsock* rtpgs, uint8_t rtpPayloadType, unsigned rtpTimestampFrequency,
          char const* rtpPayloadFormatName, unsigned numChannels);

  // Sends a packet: the fixed header is written here, the payload after it as given.
  void sendRTPPacket(uint8_t const* payload, unsigned payloadSize, Boolean marker, uint32_t timestamp);

  Groupsock* fRTPInterface;

 private:
  uint8_t fRTPPayloadType;
  unsigned fTimestampFrequency;
  std::string fRTPPayloadFormatName;
  unsigned fNumChannels;
  uint32_t fSSRC;
  std::atomic<uint16_t> fSeqNo;
  uint32_t fTimestampBase;
  std::atomic<unsigned> fPacketCount{0};
  std::atomic<unsigned> fOctetCount{0};
};

}  // namespace live
