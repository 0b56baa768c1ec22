// The per-stream record through which the streaming server reaches an input pin's handler, its
// RTP sink, its RTCP instance and its two multicast sockets.
#pragma once

#include <memory>

#include <liveMedia.hh>

#include "payload_handler.h"

namespace castpoint {

struct CRTSPStream {
  explicit CRTSPStream(int streamIndex) : index(streamIndex) {}

  int index;                           // chooses the ports (base + 2 x index) and the dynamic payload type
  CPayloadHandler* handler = nullptr;  // owned (closed through the live medium registry)
  live::RTPSink* rtpSink = nullptr;    // from server set-up to teardown
  live::RTCPInstance* rtcp = nullptr;
  bool endSent = false;  // worker thread: the sink was told the stream ended and stopped
  std::unique_ptr<live::Groupsock> rtpGroupsock;
  std::unique_ptr<live::Groupsock> rtcpGroupsock;
};

}  // namespace castpoint
