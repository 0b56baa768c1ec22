// The RTSP server reading requests from a client that sends anything: the input goes down a real
// TCP connection to a server with one multicast session ("cam", H.264 and AC-3), then the client
// half-closes and reads the answers until the server closes. Everything runs on this thread through
// the server's scheduler, as in the sink, so a request that stalls the scheduler stalls the run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <BasicUsageEnvironment.hh>
#include <liveMedia.hh>

namespace {

struct in_addr Group() {
  struct in_addr a {};
  a.s_addr = htonl(0xEFFF2A2A);
  return a;
}

struct World {
  live::BasicTaskScheduler* scheduler = live::BasicTaskScheduler::createNew();
  live::UsageEnvironment* env = live::BasicUsageEnvironment::createNew(*scheduler);
  live::Groupsock videoGs{*env, Group(), live::Port(6666), 1, live::Groupsock::NoSocket{}};
  live::Groupsock audioGs{*env, Group(), live::Port(6668), 1, live::Groupsock::NoSocket{}};
  std::uint8_t const sps[4] = {0x67, 0x42, 0xC0, 0x1E};
  std::uint8_t const pps[2] = {0x68, 0xCE};
  live::RTPSink* video = live::H264VideoRTPSink::createNew(*env, &videoGs, 96, sps, 4, pps, 2);
  live::RTPSink* audio = live::AC3AudioRTPSink::createNew(*env, &audioGs, 97, 48000);
};

// A client connection to the server's port, not blocking.
int Connect(live::Port port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = port.num();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World* world = new World;
  live::UsageEnvironment& env = *world->env;
  // A server of its own for each input: no client session outlives the input that made it.
  live::Port port(0);
  const int listener = live::RTSPServer::setUpOurSocket(env, port);
  if (listener < 0) return 0;
  live::RTSPServer* server = live::RTSPServer::createNew(env, listener, port, nullptr);
  auto* session = live::ServerMediaSession::createNew(env, "cam", "media", "desc");
  session->addSubsession(live::PassiveServerMediaSubsession::createNew(*world->video));
  session->addSubsession(live::PassiveServerMediaSubsession::createNew(*world->audio));
  server->addServerMediaSession(session);

  const int client = Connect(port);
  if (client >= 0) {
    std::size_t sent = 0;
    bool half_closed = false, closed = false;
    char answer[4096];
    while (!closed) {
      if (sent < size) {
        const ssize_t n = ::send(client, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
      }
      if (sent == size && !half_closed) {
        ::shutdown(client, SHUT_WR);
        half_closed = true;
      }
      world->scheduler->SingleStep(1000);
      // The answers are read as they come, so that the server never waits on a full socket.
      while (true) {
        const ssize_t n = ::recv(client, answer, sizeof answer, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closed = true;
        break;
      }
    }
    ::close(client);
  }
  live::Medium::close(server);
  return 0;
}
