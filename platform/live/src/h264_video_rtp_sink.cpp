/*
 * Sends H.264 NAL units over RTP at 90 kHz. A unit that fits one payload goes out unchanged, and a
 * larger one is split into FU-A fragments. auxSDPLine builds the fmtp attribute from SPS and PPS
 * held by the sink. If either set is missing, it asks the source for both.
 */
#include "live/h264_video_rtp_sink.h"

#include <algorithm>
#include <cstdio>

#include "base64.h"

namespace live {

H264VideoRTPSink* H264VideoRTPSink::createNew(UsageEnvironment& env, Groupsock* RTPgs,
                                              uint8_t rtpPayloadFormat) {
  return new H264VideoRTPSink(env, RTPgs, rtpPayloadFormat);
}

H264VideoRTPSink* H264VideoRTPSink::createNew(UsageEnvironment& env, Groupsock* RTPgs,
                                              uint8_t rtpPayloadFormat, uint8_t const* sps, unsigned spsSize,
                                              uint8_t const* pps, unsigned ppsSize) {
  auto* sink = new H264VideoRTPSink(env, RTPgs, rtpPayloadFormat);
  // A null pointer or a zero size leaves that set empty.
  if (sps && spsSize) sink->fSPS.assign(sps, sps + spsSize);
  if (pps && ppsSize) sink->fPPS.assign(pps, pps + ppsSize);
  return sink;
}

H264VideoRTPSink::H264VideoRTPSink(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat)
    : MultiFramedRTPSink(env, RTPgs, rtpPayloadFormat, 90000, "H264") {}

Boolean H264VideoRTPSink::sourceIsCompatibleWithUs(MediaSource& source) {
  return source.isH264VideoStreamFramer();
}

std::string H264VideoRTPSink::auxSDPLine() {
  std::vector<uint8_t> sps = fSPS, pps = fPPS;
  // The source's answer replaces both sets, including one given at creation, since getSPSandPPS
  // fills both vectors.
  if ((sps.empty() || pps.empty()) && fSource) fSource->getSPSandPPS(sps, pps);
  // At least 4 SPS bytes are needed: byte 0 is the NAL header and bytes 1 to 3 form the
  // profile-level-id. For example, SPS bytes 67 42 C0 1E give profile-level-id=42C01E.
  if (sps.size() < 4 || pps.empty()) return {};
  // Six hex digits and a terminator fit in 8 bytes.
  char profileLevel[8];
  std::snprintf(profileLevel, sizeof profileLevel, "%02X%02X%02X", sps[1], sps[2], sps[3]);
  return "a=fmtp:" + std::to_string(rtpPayloadType()) +
         " packetization-mode=1;profile-level-id=" + profileLevel +
         ";sprop-parameter-sets=" + base64Encode(sps.data(), sps.size()) + "," +
         base64Encode(pps.data(), pps.size()) + "\r\n";
}

void H264VideoRTPSink::packFrame(uint8_t const* frame, unsigned frameSize, struct timeval presentationTime,
                                 Boolean pictureEnd) {
  // Tolerate a source that leaves the start code on.
  if (frameSize >= 4 && frame[0] == 0 && frame[1] == 0 && frame[2] == 0 && frame[3] == 1) {
    frame += 4;
    frameSize -= 4;
  } else if (frameSize >= 3 && frame[0] == 0 && frame[1] == 0 && frame[2] == 1) {
    frame += 3;
    frameSize -= 3;
  }
  // A frame that was only a start code sends nothing.
  if (frameSize == 0) return;
  unsigned const maxPayload = maxPayloadSize();
  // Single NAL unit packet: the unit itself is the whole payload.
  if (frameSize <= maxPayload) {
    sendPayload(frame, frameSize, pictureEnd, presentationTime);
    return;
  }
  // FU-A: the NAL header's F and NRI go into the indicator, its type into the FU header.
  uint8_t packet[kMaxPacketSize];
  uint8_t const indicator = static_cast<uint8_t>((frame[0] & 0xE0) | 28);
  uint8_t const type = frame[0] & 0x1F;
  // The NAL header byte itself is not sent; its fields travel in the two header bytes of every
  // fragment, so the data starts at offset 1.
  unsigned offset = 1;
  while (offset < frameSize) {
    // Each fragment carries up to maxPayload - 2 data bytes. With maxPayload 1400 and a 3000-byte
    // unit, the 2999 bytes after the header split into 1398, 1398 and 203.
    unsigned chunk = std::min(maxPayload - 2, frameSize - offset);
    bool first = offset == 1;
    bool last = offset + chunk == frameSize;
    packet[0] = indicator;
    // The S bit (0x80) is set on the first fragment and the E bit (0x40) on the last.
    packet[1] = static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type);
    std::copy(frame + offset, frame + offset + chunk, packet + 2);
    // Only the last fragment of a picture's final unit carries the marker.
    sendPayload(packet, chunk + 2, last && pictureEnd, presentationTime);
    offset += chunk;
  }
}

}  // namespace live
