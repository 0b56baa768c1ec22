/*
 * Describes an RTP stream that already flows to a fixed group address, so an RTSP server can
 * announce it and answer SETUP and PLAY without creating a stream for each client. sdpLines builds
 * an SDP media section from the sink's groupsock and payload settings. getStreamParameters gives
 * the address, ports and TTL that a SETUP answer sends back. getRTPSeqAndTime reads the sink's
 * next sequence number and a timestamp for the present moment. The sink is held by reference and
 * the RTCP instance by pointer, which may be null; neither is deleted here.
 */
#include "live/passive_server_media_subsession.h"

namespace live {

PassiveServerMediaSubsession* PassiveServerMediaSubsession::createNew(RTPSink& rtpSink,
                                                                      RTCPInstance* rtcpInstance) {
  return new PassiveServerMediaSubsession(rtpSink, rtcpInstance);
}

PassiveServerMediaSubsession::PassiveServerMediaSubsession(RTPSink& rtpSink, RTCPInstance* rtcpInstance)
    : ServerMediaSubsession(rtpSink.envir()), fRTPSink(rtpSink), fRTCPInstance(rtcpInstance) {}

std::string PassiveServerMediaSubsession::sdpLines() {
  Groupsock const& gs = fRTPSink.groupsockBeingUsed();
  std::string lines = std::string("m=") + fRTPSink.sdpMediaType() + " " +
                      std::to_string(gs.port().hostOrder()) + " RTP/AVP " +
                      std::to_string(fRTPSink.rtpPayloadType()) + "\r\n";
  lines += "c=IN IP4 " + addressString(gs.groupAddress().s_addr) + "/" + std::to_string(gs.ttl()) + "\r\n";
  // The b=AS line appears only when an RTCP instance exists and reports a known session bandwidth;
  // otherwise the section carries no bandwidth.
  if (fRTCPInstance && fRTCPInstance->totSessionBWKnown())
    lines += "b=AS:" + std::to_string(fRTCPInstance->totSessionBW()) + "\r\n";
  lines += fRTPSink.rtpmapLine();
  lines += fRTPSink.auxSDPLine();
  lines += "a=control:" + trackId() + "\r\n";
  return lines;
}

ServerMediaSubsession::StreamParameters PassiveServerMediaSubsession::getStreamParameters() {
  Groupsock const& gs = fRTPSink.groupsockBeingUsed();
  uint16_t rtpPort = gs.port().hostOrder();
  // Without an RTCP groupsock the RTCP port is taken as the RTP port plus one, for example 6970
  // gives 6971; the cast makes 65535 wrap to 0.
  uint16_t rtcpPort = fRTCPInstance && fRTCPInstance->RTCPgs() ? fRTCPInstance->RTCPgs()->port().hostOrder()
                                                               : static_cast<uint16_t>(rtpPort + 1);
  return StreamParameters{gs.groupAddress().s_addr, rtpPort, rtcpPort, gs.ttl(), gs.isMulticast()};
}

void PassiveServerMediaSubsession::getRTPSeqAndTime(uint16_t& seq, uint32_t& rtpTime) {
  seq = fRTPSink.currentSeqNo();
  // The timestamp is computed for the current wall-clock time; no packet is sent to produce it.
  rtpTime = fRTPSink.presetNextTimestamp();
}

}  // namespace live
