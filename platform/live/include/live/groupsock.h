// UDP sockets for multicast RTP and RTCP, and the port type the library passes around.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "live/usage_environment.h"

namespace live {

// A port number kept in network byte order, as it goes into socket addresses.
class Port {
 public:
  explicit Port(uint16_t numInHostOrder = 0) : fPortNum(htons(numInHostOrder)) {}
  uint16_t num() const { return fPortNum; }  // network order
  uint16_t hostOrder() const { return ntohs(fPortNum); }

 private:
  uint16_t fPortNum;
};

// A socket that sends to one destination. For a multicast group it is bound to the group's
// port with SO_REUSEADDR (so several readers on the host share it), joins the group (a
// failed join only leaves a result message) and loops its own datagrams back to the host.
// For a unicast destination it is bound to any free port and only sends.
class Groupsock {
 public:
  Groupsock(UsageEnvironment& env, struct in_addr const& groupAddr, Port port, uint8_t ttl);
  // Source-specific form: the source address is kept for the session description.
  Groupsock(UsageEnvironment& env, struct in_addr const& groupAddr, struct in_addr const& sourceFilterAddr,
            Port port);
  // The simulated twin: the same addresses for descriptions and answers, but no socket, so
  // nothing is joined or sent (output fails with a result message).
  struct NoSocket {};
  Groupsock(UsageEnvironment& env, struct in_addr const& groupAddr, Port port, uint8_t ttl, NoSocket);
  virtual ~Groupsock();

  Groupsock(Groupsock const&) = delete;
  Groupsock& operator=(Groupsock const&) = delete;

  // Sends one datagram to the destination; false (with a result message) on failure.
  Boolean output(UsageEnvironment& env, uint8_t const* buffer, unsigned bufferSize);

  int socketNum() const { return fSocketNum; }
  struct in_addr const& groupAddress() const {
    return fGroupAddr;
  }
  Port port() const { return fPort; }
  uint8_t ttl() const { return fTTL; }
  Boolean isSSM() const { return fIsSSM; }
  struct in_addr const& sourceFilterAddress() const {
    return fSourceFilterAddr;
  }
  Boolean isMulticast() const;
  Boolean joinedGroup() const { return fJoined; }
  UsageEnvironment& env() const { return fEnv; }

 private:
  void open();

  UsageEnvironment& fEnv;
  struct in_addr fGroupAddr;
  struct in_addr fSourceFilterAddr {};
  Port fPort;
  uint8_t fTTL;
  Boolean fIsSSM = false;
  Boolean fJoined = false;
  int fSocketNum = -1;
};

// The host's own IPv4 address as peers should see it: the first non-loopback interface that
// is up, else 127.0.0.1. Network byte order.
uint32_t ourIPAddress(UsageEnvironment& env);
std::string addressString(uint32_t addressInNetworkOrder);

}  // namespace live
