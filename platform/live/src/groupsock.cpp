/*
 * Wraps one IPv4 UDP socket for a group or destination address and port. Every constructor except
 * the NoSocket form opens the socket at once. For a multicast group it binds to the group port and
 * joins, using a source filter in the SSM form; for unicast it binds to an ephemeral port. output
 * sends each buffer as one datagram to the stored address. Failures show up only in the
 * environment's result message, and fSocketNum is left at -1 when no socket could be kept. Two
 * free helpers give the host's first non-loopback IPv4 address and the dotted text form of an
 * address.
 */
#include "live/groupsock.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace live {

Groupsock::Groupsock(UsageEnvironment& env, struct in_addr const& groupAddr, Port port, uint8_t ttl)
    : fEnv(env), fGroupAddr(groupAddr), fPort(port), fTTL(ttl) {
  open();
}

// Stores the address, port and TTL but opens no socket.
Groupsock::Groupsock(UsageEnvironment& env, struct in_addr const& groupAddr, Port port, uint8_t ttl, NoSocket)
    : fEnv(env), fGroupAddr(groupAddr), fPort(port), fTTL(ttl) {}

// Source-specific form: it sets TTL 255 and fIsSSM, so open joins with a source filter when the
// group address is multicast.
Groupsock::Groupsock(UsageEnvironment& env, struct in_addr const& groupAddr,
                     struct in_addr const& sourceFilterAddr, Port port)
    : fEnv(env),
      fGroupAddr(groupAddr),
      fSourceFilterAddr(sourceFilterAddr),
      fPort(port),
      fTTL(255),
      fIsSSM(true) {
  open();
}

Groupsock::~Groupsock() {
  if (fSocketNum >= 0) {
    // The read handler is turned off before closing, so the scheduler does not poll a closed or
    // reused descriptor number.
    fEnv.taskScheduler().turnOffBackgroundReadHandling(fSocketNum);
    ::close(fSocketNum);
  }
}

Boolean Groupsock::isMulticast() const {
  // s_addr is in network order, so it is converted before IN_MULTICAST tests for the class D
  // range.
  return IN_MULTICAST(ntohl(fGroupAddr.s_addr));
}

void Groupsock::open() {
  fSocketNum = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fSocketNum < 0) {
    fEnv.setResultMsg("unable to create datagram socket: ", std::strerror(errno));
    return;
  }
  // SO_REUSEADDR lets several sockets bind the same group port; its result is not checked.
  int one = 1;
  ::setsockopt(fSocketNum, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  // Readers of a group share its port; a unicast destination needs no local port of its own.
  local.sin_port = isMulticast() ? fPort.num() : 0;
  if (::bind(fSocketNum, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    // The message reads like "bind() error (port number: 5004): Address already in use", with the
    // port shown in host order.
    fEnv.setResultMsg("bind() error (port number: ", std::to_string(fPort.hostOrder()).c_str());
    fEnv.appendToResultMsg("): ");
    fEnv.appendToResultMsg(std::strerror(errno));
    ::close(fSocketNum);
    // -1 marks the socket as unusable for output and tells the destructor there is nothing to
    // close.
    fSocketNum = -1;
    return;
  }
  // A unicast socket needs no TTL, loopback or membership settings.
  if (!isMulticast()) return;

  int ttl = fTTL;
  ::setsockopt(fSocketNum, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  // The TTL and loopback results are not checked; with loopback on, receivers on this host also
  // get the group's packets.
  int loop = 1;
  ::setsockopt(fSocketNum, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  int joined;
  // The source filter admits only packets from fSourceFilterAddr; INADDR_ANY lets the kernel
  // choose the interface.
  if (fIsSSM) {
    ip_mreq_source mreq{};
    mreq.imr_multiaddr = fGroupAddr;
    mreq.imr_sourceaddr = fSourceFilterAddr;
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    joined = ::setsockopt(fSocketNum, IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &mreq, sizeof mreq);
  } else {
    ip_mreq mreq{};
    mreq.imr_multiaddr = fGroupAddr;
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    joined = ::setsockopt(fSocketNum, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq);
  }
  // Sending works without membership; only the listeners' reports would be missed.
  fJoined = joined == 0;
  if (!fJoined) fEnv.setResultMsg("failed to join group: ", std::strerror(errno));
}

Boolean Groupsock::output(UsageEnvironment& env, uint8_t const* buffer, unsigned bufferSize) {
  if (fSocketNum < 0) {
    env.setResultMsg("Groupsock::output(): no socket");
    return false;
  }
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_addr = fGroupAddr;
  dest.sin_port = fPort.num();
  ssize_t sent =
      ::sendto(fSocketNum, buffer, bufferSize, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&dest), sizeof dest);
  // A short send and a failed send both count as failure; MSG_NOSIGNAL keeps the call from raising
  // SIGPIPE.
  if (sent != static_cast<ssize_t>(bufferSize)) {
    env.setResultMsg("Groupsock::output(): sendto() failed: ", std::strerror(errno));
    return false;
  }
  return true;
}

uint32_t ourIPAddress(UsageEnvironment&) {
  // Loopback is the default, and is also returned when getifaddrs fails or no interface qualifies;
  // otherwise the first IPv4 interface in the list that is up and not loopback wins, in network
  // order.
  uint32_t found = htonl(INADDR_LOOPBACK);
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
    if (!(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK)) continue;
    found = reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr;
    break;
  }
  ::freeifaddrs(list);
  return found;
}

std::string addressString(uint32_t addressInNetworkOrder) {
  // The buffer is zero-filled, so a failed inet_ntop yields an empty string.
  char text[INET_ADDRSTRLEN] = {};
  in_addr addr{};
  addr.s_addr = addressInNetworkOrder;
  ::inet_ntop(AF_INET, &addr, text, sizeof text);
  return text;
}

}  // namespace live
