/*
 * Builds an RTSP media session from a stream name, info and description, numbers each added
 * subsession as a track in order of addition, and renders the session-level SDP followed by each
 * subsession's own SDP lines. The origin line's session id comes from the wall clock at
 * construction. Destroying the session closes every subsession it holds.
 */
#include "live/server_media_session.h"

#include <sys/time.h>

#include "live/groupsock.h"

namespace live {

ServerMediaSession* ServerMediaSession::createNew(UsageEnvironment& env, char const* streamName,
                                                  char const* info, char const* description, Boolean isSSM,
                                                  char const* miscSDPLines) {
  return new ServerMediaSession(env, streamName, info, description, isSSM, miscSDPLines);
}

ServerMediaSession::ServerMediaSession(UsageEnvironment& env, char const* streamName, char const* info,
                                       char const* description, Boolean isSSM, char const* miscSDPLines)
    : Medium(env),
      fStreamName(streamName ? streamName : ""),
      fInfo(info ? info : ""),
      fDescription(description ? description : ""),
      fMiscSDPLines(miscSDPLines ? miscSDPLines : ""),
      fIsSSM(isSSM) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  // Microseconds since the epoch, so tv_sec 12 and tv_usec 345 give 12000345. The cast to uint64_t
  // is done before the multiply so the product cannot overflow a 32-bit time_t.
  fSessionId = static_cast<uint64_t>(now.tv_sec) * 1000000 + now.tv_usec;
  // A null or empty info falls back to the stream name, and an empty description falls back to a
  // line naming the product, so the s= and i= lines are never left empty.
  if (fInfo.empty()) fInfo = fStreamName;
  if (fDescription.empty()) fDescription = std::string("Session streamed by \"") + kProductName + "\"";
}

ServerMediaSession::~ServerMediaSession() {
  for (auto* subsession : fSubsessions) Medium::close(subsession);
}

Boolean ServerMediaSession::addSubsession(ServerMediaSubsession* subsession) {
  // A nonzero track number means the subsession was already added to a session, so it is refused
  // rather than numbered a second time.
  if (subsession == nullptr || subsession->fTrackNumber != 0) return false;
  fSubsessions.push_back(subsession);
  // This is set after the push_back, so numbering starts at 1: the first subsession gets 1 and the
  // second gets 2.
  subsession->fTrackNumber = static_cast<unsigned>(fSubsessions.size());
  return true;
}

ServerMediaSubsession* ServerMediaSession::lookupSubsessionByTrackId(std::string const& trackId) const {
  for (auto* subsession : fSubsessions) {
    // The search is linear and the first match wins if two subsessions report the same track id.
    if (subsession->trackId() == trackId) return subsession;
  }
  return nullptr;
}

std::string ServerMediaSession::generateSDPDescription(uint32_t ourAddress) const {
  std::string const ip = addressString(ourAddress);
  std::string sdp = "v=0\r\n";
  sdp += "o=- " + std::to_string(fSessionId) + " 1 IN IP4 " + ip + "\r\n";
  sdp += "s=" + fDescription + "\r\n";
  sdp += "i=" + fInfo + "\r\n";
  sdp += "t=0 0\r\n";
  sdp += std::string("a=tool:") + kProductName + "\r\n";
  sdp += "a=type:broadcast\r\n";
  sdp += "a=control:*\r\n";
  if (fIsSSM) {
    // For SSM, receivers are limited to our address as the source and are told to reflect RTCP
    // over unicast.
    sdp += "a=source-filter: incl IN IP4 * " + ip + "\r\n";
    sdp += "a=rtcp-unicast: reflection\r\n";
  }
  sdp += "a=range:npt=0-\r\n";
  sdp += "a=x-qt-text-nam:" + fDescription + "\r\n";
  sdp += "a=x-qt-text-inf:" + fInfo + "\r\n";
  // These lines are appended exactly as given, so each one must already end in CRLF or it runs
  // into the first subsession's lines.
  sdp += fMiscSDPLines;
  for (auto* subsession : fSubsessions) sdp += subsession->sdpLines();
  return sdp;
}

}  // namespace live
