/*
 * Serves RTSP over TCP for streams already sent to their groups, answering DESCRIBE, SETUP and
 * PLAY with SDP and multicast transport details instead of starting delivery for each client.
 * Accepted sockets become Connection objects in fConnections; each frames incoming bytes into
 * requests, passes them to handleRequest and queues the answers for non-blocking sends.
 * handleRequest keeps ClientSession records under random ids, each with a liveness timer that
 * removes it after fReclamationSeconds without a request. A housekeeping task closes idle or
 * stalled connections. Accepting pauses when descriptors or connection slots run out and resumes
 * when a connection closes or after a short delay.
 */
#include "live/rtsp_server.h"

#include "live/rtsp_request_framing.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <set>
#include <sstream>
#include <vector>

namespace live {

namespace {
// Upper bound on header plus body; anything larger is answered 400 and the connection is closed.
constexpr size_t kMaxRequestBytes = 64 * 1024;
// Unsent answers beyond this many bytes close the connection.
constexpr size_t kMaxPendingOutputBytes = 256 * 1024;
// A pause in accepting lasts 200 ms before the listening socket is watched again.
constexpr int64_t kAcceptRetryMicroseconds = 200000;
// Connections closed by one turn of the housekeeping task: the rest wait for the next turn, so
// that a crowd timing out together does not hold up the streams served by the same loop.
constexpr size_t kClosesPerTurn = 16;

std::string lower(std::string text) {
  // Bytes go to tolower as unsigned char, so no negative value is passed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trim(std::string const& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  // A trailing CR from a CRLF line is removed as well; an all-blank string gives an empty result.
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

std::string dateHeader() {
  char text[64];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  // The time is in UTC from gmtime_r, and the result is a whole header line with its CRLF.
  std::strftime(text, sizeof text, "Date: %a, %b %d %Y %H:%M:%S GMT\r\n", &tm);
  return text;
}

struct Request {
  std::string method, url;
  std::map<std::string, std::string> headers;  // lower-case names
  // A missing header gives an empty string, and the name must be given in lower case.
  std::string header(char const* name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Splits the request line on whitespace, which also drops the CR before the LF, and requires an
// RTSP/ version. Header lines follow up to the first blank line; lines without a colon are
// skipped, and a repeated header keeps its last value.
bool parseRequest(std::string const& text, Request& request) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) return false;
  std::istringstream first(line);
  std::string version;
  if (!(first >> request.method >> request.url >> version)) return false;
  if (version.rfind("RTSP/", 0) != 0) return false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    request.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
  }
  return true;
}
}  // namespace

struct RTSPServer::ClientSession {
  RTSPServer* server;
  std::string id;
  std::string streamName;
  std::set<std::string> tracks;
  // The token of the pending timeout that removes this session, or null while none is pending.
  TaskToken liveness = nullptr;
};

class RTSPServer::Connection {
 public:
  // fRequestStarted is set only when bytes arrive; requestOverdue checks for input first, so it is
  // never read unset.
  Connection(RTSPServer& server, int socket) : fServer(server), fSocket(socket), fLastHeard(Clock::now()) {
    // Answers are small; a small send buffer bounds what a peer that never reads can hold.
    int const sendBuffer = 64 * 1024;
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    updateHandling();
  }
  ~Connection() {
    // Handling is turned off while the descriptor still names this socket, before it is closed.
    fServer.envir().taskScheduler().turnOffBackgroundReadHandling(fSocket);
    ::close(fSocket);
  }
  int socket() const { return fSocket; }
  Clock::time_point lastHeard() const { return fLastHeard; }
  // The sessions this connection created or used that still exist.
  unsigned sessionsHeld() {
    // Ids removed by TEARDOWN or by a liveness timeout are pruned here, so the count covers only
    // live sessions.
    std::erase_if(fSessionIds, [&](std::string const& id) { return fServer.fClientSessions.count(id) == 0; });
    return static_cast<unsigned>(fSessionIds.size());
  }
  // A request began arriving at least `limit` ago and is not whole yet.
  bool requestOverdue(Clock::time_point now, std::chrono::microseconds limit) const {
    // Empty input means no partial request is waiting, so no deadline applies.
    return !fInput.empty() && now - fRequestStarted >= limit;
  }

 private:
  void updateHandling() {
    // Writable is watched only while output is queued, so the loop is not woken endlessly by an
    // idle socket; once closing, reads stop.
    int const conditions = (fClosing ? 0 : TaskScheduler::SOCKET_READABLE) |
                           (fOutput.empty() ? 0 : TaskScheduler::SOCKET_WRITABLE);
    fServer.envir().taskScheduler().setBackgroundHandling(fSocket, conditions, handler, this);
  }

  // False when the connection was closed (and this object deleted).
  bool flush() {
    while (!fOutput.empty()) {
      // MSG_NOSIGNAL makes a vanished peer give an error here instead of a SIGPIPE.
      ssize_t n = ::send(fSocket, fOutput.data(), fOutput.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        fOutput.erase(0, static_cast<size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        break;
      } else {
        // A send of zero bytes or any other error closes the connection and deletes this object.
        fServer.closeConnection(this);
        return false;
      }
    }
    // A connection marked closing, for example after a 400, closes once its answer is fully sent.
    if (fOutput.empty() && fClosing) {
      fServer.closeConnection(this);
      return false;
    }
    // The event loop serves everyone: a peer that does not read its answers is dropped once
    // they pile up, never waited for.
    if (fOutput.size() > kMaxPendingOutputBytes) {
      fServer.closeConnection(this);
      return false;
    }
    updateHandling();
    return true;
  }

  static void handler(void* clientData, int mask) {
    auto* self = static_cast<Connection*>(clientData);
    // Writes go first; if flush deleted this object, nothing else may touch it.
    if ((mask & TaskScheduler::SOCKET_WRITABLE) && !self->flush()) return;
    // A closing connection reads nothing more and only drains its output.
    if ((mask & TaskScheduler::SOCKET_READABLE) && !self->fClosing) self->incomingRequests();
  }

  void incomingRequests() {
    char buffer[4096];
    ssize_t n = ::recv(fSocket, buffer, sizeof buffer, MSG_DONTWAIT);
    // Zero means the peer shut down its side, which closes the connection like an error does.
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      fServer.closeConnection(this);  // deletes this
      return;
    }
    fLastHeard = Clock::now();
    // The deadline runs from the first byte of a request, not from each later read.
    if (fInput.empty()) fRequestStarted = fLastHeard;
    fInput.append(buffer, static_cast<size_t>(n));
    // Each pass takes a whole request off the input or stops to wait for more.
    while (true) {
      RTSPRequestFrame const frame = frameRTSPRequest(fInput, kMaxRequestBytes);
      if (frame.status == RTSPRequestFrame::Status::NeedMore) break;
      if (frame.status == RTSPRequestFrame::Status::Bad) {
        // A bad frame leaves the request boundaries unknown, so the rest of the input is discarded
        // and the connection closes after the 400 is sent.
        fOutput += fServer.badRequestResponse();
        fInput.clear();
        fClosing = true;
        break;
      }
      std::string sessionId;
      // The connection's live session count is passed so SETUP can enforce the per-connection
      // limit; sessionId receives the session the request used or created.
      fOutput += fServer.handleRequest(fInput.substr(0, frame.length), &sessionId, sessionsHeld());
      fInput.erase(0, frame.length);
      // What is left is the start of the next request: its deadline runs from now.
      fRequestStarted = fLastHeard;
      if (!sessionId.empty()) fSessionIds.insert(sessionId);
    }
    // The result is ignored because nothing here touches the object afterwards.
    flush();
  }

  RTSPServer& fServer;
  int fSocket;
  Clock::time_point fLastHeard;
  Clock::time_point fRequestStarted;  // the first byte of the request in fInput
  std::string fInput;
  std::string fOutput;
  bool fClosing = false;
  // Ids of sessions this connection created or named; they are pruned lazily by sessionsHeld.
  std::set<std::string> fSessionIds;
};

int RTSPServer::setUpOurSocket(UsageEnvironment& env, Port& ourPort) {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    env.setResultMsg("unable to create stream socket: ", std::strerror(errno));
    return -1;
  }
  int one = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = ourPort.num();
  // A long listen queue: a crowd connecting at once is taken in turn (replacing idle
  // connections when the slots are full) rather than having its handshakes, and a newcomer's
  // behind them, dropped and retried seconds later.
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sock, SOMAXCONN) != 0) {
    env.setResultMsg("unable to open the RTSP port: ", std::strerror(errno));
    ::close(sock);
    return -1;
  }
  // The bound port is written back into ourPort, where it differs from the request when the system
  // chose it.
  socklen_t len = sizeof addr;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  ourPort = Port(ntohs(addr.sin_port));
  return sock;
}

RTSPServer* RTSPServer::createNew(UsageEnvironment& env, Port ourPort,
                                  UserAuthenticationDatabase* authDatabase, unsigned reclamationSeconds) {
  int sock = setUpOurSocket(env, ourPort);
  if (sock < 0) return nullptr;
  return createNew(env, sock, ourPort, authDatabase, reclamationSeconds);
}

// The authentication database is not used; a negative socket gives null.
RTSPServer* RTSPServer::createNew(UsageEnvironment& env, int ourSocket, Port ourPort,
                                  UserAuthenticationDatabase*, unsigned reclamationSeconds) {
  if (ourSocket < 0) return nullptr;
  return new RTSPServer(env, ourSocket, ourPort, reclamationSeconds);
}

RTSPServer::RTSPServer(UsageEnvironment& env, int ourSocket, Port ourPort, unsigned reclamationSeconds)
    : Medium(env), fServerSocket(ourSocket), fServerPort(ourPort), fReclamationSeconds(reclamationSeconds) {
  env.taskScheduler().turnOnBackgroundReadHandling(fServerSocket, incomingConnectionHandler, this);
}

RTSPServer::~RTSPServer() {
  // Accepting stops and both timers are cancelled first, so no callback runs during teardown.
  envir().taskScheduler().turnOffBackgroundReadHandling(fServerSocket);
  envir().taskScheduler().unscheduleDelayedTask(fAcceptRetryTask);
  envir().taskScheduler().unscheduleDelayedTask(fIdleCheckTask);
  ::close(fServerSocket);
  // Each Connection destructor stops its handling and closes its socket; closeConnection is
  // bypassed, so accepting is not resumed here.
  fConnections.clear();
  // Liveness timers are cancelled before the sessions are freed, so none fires on a deleted
  // session.
  for (auto& [id, session] : fClientSessions)
    envir().taskScheduler().unscheduleDelayedTask(session->liveness);
  fClientSessions.clear();
  // fSessions is empty while the sessions close, so a lookup or removal made in the meantime finds
  // nothing.
  auto sessions = fSessions;
  fSessions.clear();
  for (auto& [name, session] : sessions) Medium::close(session);
}

void RTSPServer::incomingConnectionHandler(void* clientData, int) {
  auto* self = static_cast<RTSPServer*>(clientData);
  // makeRoom runs only when every slot is taken; it frees a slot by closing an idle connection
  // before accepting.
  if (self->fConnections.size() >= self->fMaxConnections && !self->makeRoom()) {
    // Every slot holds a session: newcomers wait in the listen queue until one closes or, a
    // session having ended, can be replaced.
    self->pauseAccepting(true);
    return;
  }
  // Accepted sockets are non-blocking, as every send and recv on them assumes.
  int sock = ::accept4(self->fServerSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (sock < 0) {
    // Out of descriptors or memory the listening socket stays readable: stop watching it for
    // a while instead of spinning, and keep serving the connections we have.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) self->pauseAccepting(true);
    // Any other failure is ignored, and the listening socket stays watched as before.
    return;
  }
  self->fConnections[sock] = std::make_unique<Connection>(*self, sock);
  // Housekeeping starts with the first connection; an already pending check is left as it is.
  self->scheduleIdleCheck();
}

void RTSPServer::pauseAccepting(bool retryLater) {
  // An accept loop that is already paused schedules no second retry.
  if (!fAccepting) return;
  fAccepting = false;
  envir().taskScheduler().turnOffBackgroundReadHandling(fServerSocket);
  // Without retryLater, only closeConnection resumes accepting.
  if (retryLater)
    fAcceptRetryTask =
        envir().taskScheduler().scheduleDelayedTask(kAcceptRetryMicroseconds, resumeAccepting, this);
}

bool RTSPServer::makeRoom() {
  Connection* idlest = nullptr;
  for (auto const& [sock, connection] : fConnections) {
    // Only connections holding no sessions qualify, and of those the least recently heard from:
    // one heard from 30 s ago goes before one heard from 2 s ago.
    if ((idlest == nullptr || connection->lastHeard() < idlest->lastHeard()) &&
        connection->sessionsHeld() == 0)
      idlest = connection.get();
  }
  // Every connection holds a session, so none is closed.
  if (idlest == nullptr) return false;
  closeConnection(idlest);
  return true;
}

void RTSPServer::resumeAccepting(void* clientData) {
  auto* self = static_cast<RTSPServer*>(clientData);
  self->fAcceptRetryTask = nullptr;
  // closeConnection may already have resumed accepting.
  if (self->fAccepting) return;
  self->fAccepting = true;
  self->envir().taskScheduler().turnOnBackgroundReadHandling(self->fServerSocket, incomingConnectionHandler,
                                                             self);
}

void RTSPServer::closeConnection(Connection* connection) {
  // Erasing destroys the Connection through its unique_ptr, so the caller must not touch it
  // afterwards.
  fConnections.erase(connection->socket());
  // A descriptor came free: take the next waiting client now rather than at the next retry.
  if (!fAccepting) {
    // A pending retry is cancelled, so it cannot run after accepting has resumed.
    envir().taskScheduler().unscheduleDelayedTask(fAcceptRetryTask);
    resumeAccepting(this);
  }
}

void RTSPServer::scheduleIdleCheck(int64_t microseconds) {
  // Only one check is ever pending, and none while there are no connections; the next accept
  // starts it again.
  if (fIdleCheckTask != nullptr || fConnections.empty()) return;
  if (microseconds < 0) {
    // The period is a quarter of the shorter limit, kept between 10 ms and 1 s. A 10 s request
    // limit gives 2.5 s, capped to 1 s; a 20 ms limit gives 5 ms, raised to 10 ms.
    int64_t const shortest = std::min(fConnectionIdleMicroseconds, fRequestMicroseconds);
    microseconds = std::min<int64_t>(1000000, std::max<int64_t>(shortest / 4, 10000));
  }
  fIdleCheckTask = envir().taskScheduler().scheduleDelayedTask(microseconds, idleCheck, this);
}

void RTSPServer::idleCheck(void* clientData) {
  auto* self = static_cast<RTSPServer*>(clientData);
  // Cleared so that the call at the end can schedule the next check.
  self->fIdleCheckTask = nullptr;
  auto const now = Clock::now();
  std::chrono::microseconds const idleLimit(self->fConnectionIdleMicroseconds);
  std::chrono::microseconds const requestLimit(self->fRequestMicroseconds);
  // Connections are collected first because closeConnection erases them from the map being walked.
  std::vector<Connection*> closing;
  bool more = false;
  for (auto const& [sock, connection] : self->fConnections) {
    // Holding a session exempts a connection from the idle limit but not from the request
    // deadline.
    bool const idle = now - connection->lastHeard() >= idleLimit && connection->sessionsHeld() == 0;
    if (!idle && !connection->requestOverdue(now, requestLimit)) continue;
    // Finding a 17th connection to close leaves the rest for an immediate further turn.
    if (closing.size() == kClosesPerTurn) {
      more = true;
      break;
    }
    closing.push_back(connection.get());
  }
  for (Connection* connection : closing) self->closeConnection(connection);
  self->scheduleIdleCheck(more ? 0 : -1);
}

void RTSPServer::setConnectionLimits(unsigned maxConnections, unsigned idleMilliseconds,
                                     unsigned requestMilliseconds) {
  // Zero would allow no connections at all, so it becomes 1.
  fMaxConnections = maxConnections == 0 ? 1 : maxConnections;
  fConnectionIdleMicroseconds = int64_t{idleMilliseconds} * 1000;
  fRequestMicroseconds = int64_t{requestMilliseconds} * 1000;
  // The pending check is cancelled so the next one uses the new period.
  envir().taskScheduler().unscheduleDelayedTask(fIdleCheckTask);
  scheduleIdleCheck();
}

void RTSPServer::setSessionLimits(unsigned maxSessions, unsigned maxSessionsPerConnection) {
  // The limits are not clamped: zero refuses every new session with 453.
  fMaxSessions = maxSessions;
  fMaxSessionsPerConnection = maxSessionsPerConnection;
}

void RTSPServer::addServerMediaSession(ServerMediaSession* serverMediaSession) {
  if (serverMediaSession == nullptr) return;
  std::string name = serverMediaSession->streamName();
  auto it = fSessions.find(name);
  // A different session under the same name is closed and replaced; adding the same pointer again
  // keeps it.
  if (it != fSessions.end() && it->second != serverMediaSession) Medium::close(it->second);
  fSessions[name] = serverMediaSession;
}

ServerMediaSession* RTSPServer::lookupServerMediaSession(char const* streamName) const {
  // A null name looks up the empty name.
  auto it = fSessions.find(streamName ? streamName : "");
  return it == fSessions.end() ? nullptr : it->second;
}

void RTSPServer::removeServerMediaSession(ServerMediaSession* serverMediaSession) {
  for (auto it = fSessions.begin(); it != fSessions.end(); ++it) {
    if (it->second == serverMediaSession) {
      fSessions.erase(it);
      // A session is closed only if it was registered here.
      Medium::close(serverMediaSession);
      return;
    }
  }
}

std::string RTSPServer::rtspURLPrefix() const {
  std::string url = "rtsp://" + addressString(ourIPAddress(envir()));
  // The port is omitted when it is 554, the default RTSP port.
  if (fServerPort.hostOrder() != 554) url += ":" + std::to_string(fServerPort.hostOrder());
  return url + "/";
}

char* RTSPServer::rtspURL(ServerMediaSession const* serverMediaSession) const {
  std::string url = rtspURLPrefix() + (serverMediaSession ? serverMediaSession->streamName() : "");
  // The caller owns the copy and frees it with delete[].
  char* result = new char[url.size() + 1];
  std::memcpy(result, url.c_str(), url.size() + 1);
  return result;
}

std::string RTSPServer::streamNameOf(std::string const& url, std::string* trackId) const {
  std::string path = url;
  size_t scheme = path.find("://");
  if (scheme != std::string::npos) {
    size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? std::string() : path.substr(slash);
  }
  size_t query = path.find_first_of("?#");
  if (query != std::string::npos) path.resize(query);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (trackId) trackId->clear();
  // A registered full path takes priority over splitting off a track.
  if (fSessions.count(path)) return path;
  size_t last = path.rfind('/');
  if (last != std::string::npos && fSessions.count(path.substr(0, last))) {
    if (trackId) *trackId = path.substr(last + 1);
    return path.substr(0, last);
  }
  // With no match the whole path comes back with an empty track, and the caller's lookup then
  // fails.
  return path;
}

void RTSPServer::livenessTimeout(void* clientData) {
  auto* session = static_cast<ClientSession*>(clientData);
  // The token is spent; erasing destroys the session, so session is not used afterwards.
  session->liveness = nullptr;
  session->server->fClientSessions.erase(session->id);  // deletes session
}

RTSPServer::ClientSession* RTSPServer::touchSession(std::string const& id) {
  auto it = fClientSessions.find(id);
  if (it == fClientSessions.end()) return nullptr;
  ClientSession* session = it->second.get();
  // Every request naming the session restarts its timer, which is what keeps a session alive.
  envir().taskScheduler().rescheduleDelayedTask(session->liveness, int64_t{fReclamationSeconds} * 1000000,
                                                livenessTimeout, session);
  return session;
}

std::string RTSPServer::handleRequest(std::string const& text) {
  // Without a connection no session id is reported and zero sessions are counted as held, so only
  // a per-connection limit of zero refuses.
  return handleRequest(text, nullptr, 0);
}

std::string RTSPServer::badRequestResponse() const {
  return "RTSP/1.0 400 Bad Request\r\n" + dateHeader() + "\r\n";
}

std::string RTSPServer::handleRequest(std::string const& text, std::string* sessionUsed,
                                      unsigned sessionsHeld) {
  Request request;
  std::string cseq;
  // cseq is captured by reference, so answers echo it once it has been read; a 400 for an
  // unparsable request has none. Content-Length is sent only with a body.
  auto respond = [&](char const* status, std::string const& headers = {}, std::string const& body = {}) {
    std::string out = std::string("RTSP/1.0 ") + status + "\r\n";
    if (!cseq.empty()) out += "CSeq: " + cseq + "\r\n";
    out += dateHeader();
    out += headers;
    if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + body;
  };
  if (!parseRequest(text, request)) return respond("400 Bad Request");
  cseq = request.header("cseq");
  std::string const& method = request.method;
  static char const* const kMethods[] = {"OPTIONS", "DESCRIBE", "SETUP",         "TEARDOWN",
                                         "PLAY",    "PAUSE",    "GET_PARAMETER", "SET_PARAMETER"};
  // Any other method gets 405 with the list of supported ones.
  if (std::find(std::begin(kMethods), std::end(kMethods), method) == std::end(kMethods)) {
    return respond(
        "405 Method Not Allowed",
        "Allow: OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE, GET_PARAMETER, SET_PARAMETER\r\n");
  }

  std::string sessionId = request.header("session");
  // Parameters after a semicolon, such as timeout, are dropped from the id.
  if (size_t semi = sessionId.find(';'); semi != std::string::npos)
    sessionId = trim(sessionId.substr(0, semi));
  ClientSession* client = sessionId.empty() ? nullptr : touchSession(sessionId);
  if (client && sessionUsed) *sessionUsed = client->id;
  // An unknown or expired id is tolerated only by methods that need no session.
  if (!sessionId.empty() && client == nullptr && method != "OPTIONS" && method != "DESCRIBE" &&
      method != "TEARDOWN") {
    return respond("454 Session Not Found");
  }
  auto sessionHeader = [&](ClientSession const* s) {
    // The timeout tells the client how often it must send a request to keep the session.
    return "Session: " + s->id + ";timeout=" + std::to_string(fReclamationSeconds) + "\r\n";
  };

  if (method == "OPTIONS") {
    return respond(
        "200 OK",
        "Public: OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE, GET_PARAMETER, SET_PARAMETER\r\n");
  }
  if (method == "DESCRIBE") {
    std::string track;
    std::string name = streamNameOf(request.url, &track);
    ServerMediaSession* session = lookupServerMediaSession(name.c_str());
    if (session == nullptr) return respond("404 Stream Not Found");
    std::string sdp = session->generateSDPDescription(ourIPAddress(envir()));
    return respond("200 OK",
                   "Content-Base: " + rtspURLPrefix() + name + "/\r\nContent-Type: application/sdp\r\n", sdp);
  }
  if (method == "SETUP") {
    std::string track;
    std::string name = streamNameOf(request.url, &track);
    ServerMediaSession* session = lookupServerMediaSession(name.c_str());
    if (session == nullptr) return respond("404 Stream Not Found");
    ServerMediaSubsession* subsession = nullptr;
    if (!track.empty()) {
      subsession = session->lookupSubsessionByTrackId(track);
    } else if (session->subsessions().size() == 1) {
      subsession = session->subsessions().front();
    } else {
      return respond("459 Aggregate Operation Not Allowed");  // which track is meant?
    }
    if (subsession == nullptr) return respond("404 Stream Not Found");
    std::string transport = lower(request.header("transport"));
    // The stream already goes to its group: only a datagram transport can reach it.
    if (transport.find("rtp/avp/tcp") != std::string::npos ||
        transport.find("interleaved") != std::string::npos) {
      return respond("461 Unsupported Transport");
    }
    // Both limits apply only when a new session would be created; an existing session may set up
    // further tracks.
    if (client == nullptr &&
        (fClientSessions.size() >= fMaxSessions || sessionsHeld >= fMaxSessionsPerConnection))
      return respond("453 Not Enough Bandwidth");
    if (client == nullptr) {
      // Ids are 8 upper-case hex digits, drawn again until unused.
      static thread_local std::mt19937 generator{std::random_device{}()};
      char id[17];
      do {
        std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(generator()));
      } while (fClientSessions.count(id));
      auto created = std::make_unique<ClientSession>();
      created->server = this;
      created->id = id;
      created->streamName = name;
      client = created.get();
      fClientSessions[id] = std::move(created);
      // Starts the liveness timer of the new session.
      touchSession(id);
      if (sessionUsed) *sessionUsed = id;
    }
    // Setting up the same track twice leaves a single entry.
    client->tracks.insert(subsession->trackId());
    auto params = subsession->getStreamParameters();
    // The answer always carries the subsession's multicast parameters; the client's requested
    // ports are not used.
    std::string out = "Transport: RTP/AVP;multicast;destination=" + addressString(params.destinationAddress) +
                      ";source=" + addressString(ourIPAddress(envir())) +
                      ";port=" + std::to_string(params.rtpPort) + "-" + std::to_string(params.rtcpPort) +
                      ";ttl=" + std::to_string(params.ttl) + "\r\n";
    return respond("200 OK", out + sessionHeader(client));
  }
  if (method == "PLAY") {
    if (client == nullptr) return respond("454 Session Not Found");
    // The stream comes from SETUP time; the PLAY URL only supplies an optional track filter.
    ServerMediaSession* session = lookupServerMediaSession(client->streamName.c_str());
    if (session == nullptr) return respond("404 Stream Not Found");
    std::string track;
    streamNameOf(request.url, &track);
    std::string rtpInfo;
    for (auto* subsession : session->subsessions()) {
      if (!client->tracks.count(subsession->trackId())) continue;
      if (!track.empty() && subsession->trackId() != track) continue;
      uint16_t seq;
      uint32_t rtpTime;
      subsession->getRTPSeqAndTime(seq, rtpTime);
      rtpInfo += rtpInfo.empty() ? "RTP-Info: " : ",";
      rtpInfo += "url=" + rtspURLPrefix() + client->streamName + "/" + subsession->trackId() +
                 ";seq=" + std::to_string(seq) + ";rtptime=" + std::to_string(rtpTime);
    }
    if (!rtpInfo.empty()) rtpInfo += "\r\n";
    // The range is open-ended, since the stream is live.
    return respond("200 OK", "Range: npt=0.000-\r\n" + sessionHeader(client) + rtpInfo);
  }
  if (method == "PAUSE") {
    if (client == nullptr) return respond("454 Session Not Found");
    // PAUSE only acknowledges: the group stream is shared and keeps flowing.
    return respond("200 OK", sessionHeader(client));
  }
  if (method == "GET_PARAMETER" || method == "SET_PARAMETER") {
    // touchSession has already restarted the timer, so these serve as keep-alives.
    return respond("200 OK", client ? sessionHeader(client) : std::string());
  }
  if (method == "TEARDOWN") {
    if (client) {
      // The timer is cancelled before erasing, so it cannot fire on a freed session.
      envir().taskScheduler().unscheduleDelayedTask(client->liveness);
      fClientSessions.erase(client->id);
    }
    // TEARDOWN of an unknown session still answers 200.
    return respond("200 OK");
  }
  return respond("200 OK");  // not reached: the methods were checked above
}

}  // namespace live
