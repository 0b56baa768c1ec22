// A named stream offered by the RTSP server, made of subsessions (one per track), and its
// session description.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "live/medium.h"

namespace live {

class ServerMediaSubsession;

class ServerMediaSession : public Medium {
 public:
  static ServerMediaSession* createNew(UsageEnvironment& env, char const* streamName = nullptr,
                                       char const* info = nullptr, char const* description = nullptr,
                                       Boolean isSSM = false, char const* miscSDPLines = nullptr);

  Boolean isServerMediaSession() const override { return true; }
  char const* streamName() const { return fStreamName.c_str(); }
  Boolean isSSM() const { return fIsSSM; }

  // Takes ownership; tracks are numbered from 1 in the order added.
  Boolean addSubsession(ServerMediaSubsession* subsession);
  std::vector<ServerMediaSubsession*> const& subsessions() const { return fSubsessions; }
  ServerMediaSubsession* lookupSubsessionByTrackId(std::string const& trackId) const;

  // The SDP text (RFC 4566); `ourAddress` in network order.
  std::string generateSDPDescription(uint32_t ourAddress) const;

  // The session-level name written when no description is given, and the tool line's name.
  static constexpr char const* kProductName = "Tarrowmede Streaming Media";

 protected:
  ServerMediaSession(UsageEnvironment& env, char const* streamName, char const* info, char const* description,
                     Boolean isSSM, char const* miscSDPLines);
  ~ServerMediaSession() override;

 private:
  std::string fStreamName, fInfo, fDescription, fMiscSDPLines;
  Boolean fIsSSM;
  std::vector<ServerMediaSubsession*> fSubsessions;
  uint64_t fSessionId;
};

class ServerMediaSubsession : public Medium {
 public:
  unsigned trackNumber() const { return fTrackNumber; }
  std::string trackId() const { return "track" + std::to_string(fTrackNumber); }

  // The media-level SDP lines, from m= to a=control.
  virtual std::string sdpLines() = 0;

  // Where the stream goes: for a passive subsession the multicast group whatever the client
  // asked. Addresses in network order.
  struct StreamParameters {
    uint32_t destinationAddress;
    uint16_t rtpPort;   // host order
    uint16_t rtcpPort;  // host order
    uint8_t ttl;
    Boolean isMulticast;
  };
  virtual StreamParameters getStreamParameters() = 0;
  // Sequence number and RTP timestamp of the next packet (RTP-Info).
  virtual void getRTPSeqAndTime(uint16_t& seq, uint32_t& rtpTime) = 0;

 protected:
  explicit ServerMediaSubsession(UsageEnvironment& env) : Medium(env) {}

 private:
  friend class ServerMediaSession;
  unsigned fTrackNumber = 0;
};

}  // namespace live
