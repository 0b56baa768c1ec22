// An RTSP/1.0 server (RFC 2326) for multicast sessions: OPTIONS, DESCRIBE, SETUP, PLAY,
// PAUSE, TEARDOWN, GET_PARAMETER, SET_PARAMETER. Client sessions not heard from within the
// reclamation time are dropped; sessions are bounded in number, in all and per connection (past
// either bound SETUP is answered 453). No client can hold up the event loop or lock others out:
// answers wait in a bounded buffer per connection (a peer past it is dropped), a request must
// arrive whole within a deadline from its first byte, connections are bounded in number (when
// every slot is taken a newcomer replaces the connection idle longest that holds no session),
// and those that hold no session and send nothing for a while are closed.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "live/groupsock.h"
#include "live/server_media_session.h"

namespace live {

class UserAuthenticationDatabase;

class RTSPServer : public Medium {
 public:
  // Null (with a result message) when the port cannot be opened.
  static RTSPServer* createNew(UsageEnvironment& env, Port ourPort = Port(554),
                               UserAuthenticationDatabase* authDatabase = nullptr,
                               unsigned reclamationSeconds = 65);
  static RTSPServer* createNew(UsageEnvironment& env, int ourSocket, Port ourPort,
                               UserAuthenticationDatabase* authDatabase, unsigned reclamationSeconds = 65);
  // A listening TCP socket on `ourPort` (0: any free port, written back), or -1.
  static int setUpOurSocket(UsageEnvironment& env, Port& ourPort);

  Boolean isRTSPServer() const override { return true; }

  void addServerMediaSession(ServerMediaSession* serverMediaSession);
  ServerMediaSession* lookupServerMediaSession(char const* streamName) const;
  void removeServerMediaSession(ServerMediaSession* serverMediaSession);

  // "rtsp://address[:port]/streamName"; the caller frees it with delete[].
  char* rtspURL(ServerMediaSession const* serverMediaSession) const;
  std::string rtspURLPrefix() const;
  Port serverPort() const { return fServerPort; }
  unsigned numClientSessions() const { return static_cast<unsigned>(fClientSessions.size()); }

  // Answers one request text (exposed for tests); the connection code uses it too.
  std::string handleRequest(std::string const& request);

  static constexpr unsigned kDefaultMaxConnections = 512;
  static constexpr unsigned kDefaultConnectionIdleMilliseconds = 60000;
  static constexpr unsigned kDefaultRequestMilliseconds = 10000;
  // At most `maxConnections` at once: with every slot taken, a newcomer replaces the connection
  // heard from least recently among those without a session (when all hold one, newcomers wait
  // in the listen queue). A connection without a session that sends nothing for
  // `idleMilliseconds` is closed, and so is any connection whose request has not arrived whole
  // `requestMilliseconds` after its first byte.
  void setConnectionLimits(unsigned maxConnections, unsigned idleMilliseconds,
                           unsigned requestMilliseconds = kDefaultRequestMilliseconds);
  unsigned numConnections() const { return static_cast<unsigned>(fConnections.size()); }

  static constexpr unsigned kDefaultMaxSessions = 1024;
  static constexpr unsigned kDefaultMaxSessionsPerConnection = 16;
  // A SETUP that would create a session past either bound is answered 453 Not Enough Bandwidth.
  void setSessionLimits(unsigned maxSessions, unsigned maxSessionsPerConnection);

 protected:
  RTSPServer(UsageEnvironment& env, int ourSocket, Port ourPort, unsigned reclamationSeconds);
  ~RTSPServer() override;

 private:
  class Connection;
  struct ClientSession;
  static void incomingConnectionHandler(void* clientData, int mask);
  using Clock = std::chrono::steady_clock;
  static void livenessTimeout(void* clientData);
  static void resumeAccepting(void* clientData);
  static void idleCheck(void* clientData);
  // `sessionsHeld`: the live sessions the asking connection created or used.
  std::string handleRequest(std::string const& request, std::string* sessionUsed, unsigned sessionsHeld);
  std::string badRequestResponse() const;
  void pauseAccepting(bool retryLater);
  // With every slot taken: closes the connection heard from least recently that holds no
  // session; false when every connection holds one.
  bool makeRoom();
  void scheduleIdleCheck(int64_t microseconds = -1);
  void closeConnection(Connection* connection);
  ClientSession* touchSession(std::string const& id);
  std::string streamNameOf(std::string const& url, std::string* trackId) const;

  int fServerSocket;
  Port fServerPort;
  unsigned fReclamationSeconds;
  std::map<std::string, ServerMediaSession*> fSessions;
  std::map<int, std::unique_ptr<Connection>> fConnections;
  std::map<std::string, std::unique_ptr<ClientSession>> fClientSessions;
  unsigned fMaxConnections = kDefaultMaxConnections;
  int64_t fConnectionIdleMicroseconds = int64_t{kDefaultConnectionIdleMilliseconds} * 1000;
  int64_t fRequestMicroseconds = int64_t{kDefaultRequestMilliseconds} * 1000;
  unsigned fMaxSessions = kDefaultMaxSessions;
  unsigned fMaxSessionsPerConnection = kDefaultMaxSessionsPerConnection;
  bool fAccepting = true;
  TaskToken fAcceptRetryTask = nullptr;
  TaskToken fIdleCheckTask = nullptr;
};

}  // namespace live
