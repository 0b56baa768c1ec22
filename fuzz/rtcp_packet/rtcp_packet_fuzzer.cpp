// RTCP packets as anyone on the multicast group may send them, fed to the sender's RTCP instance
// (receiver reports, SDES, BYE, and whatever else arrives). The packets of one input are cut by a
// length byte before each, so that a run sees a sequence of reports as a listener would send them.
#include <arpa/inet.h>

#include <cstdint>

#include <BasicUsageEnvironment.hh>
#include <liveMedia.hh>

#include "fuzz_input.h"

namespace {

struct World {
  live::BasicTaskScheduler* scheduler = live::BasicTaskScheduler::createNew();
  live::UsageEnvironment* env = live::BasicUsageEnvironment::createNew(*scheduler);
};

struct in_addr Group() {
  struct in_addr a {};
  a.s_addr = htonl(0xEFFF2A2A);
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World* world = new World;
  live::UsageEnvironment& env = *world->env;
  fuzz::FuzzInput in(data, size);
  live::Groupsock rtp(env, Group(), live::Port(9), 1, live::Groupsock::NoSocket{});
  live::Groupsock rtcp(env, Group(), live::Port(9), 1, live::Groupsock::NoSocket{});
  live::RTPSink* sink = live::AC3AudioRTPSink::createNew(env, &rtp, 96, 48000);
  live::RTCPInstance* instance = live::RTCPInstance::createNew(
      env, &rtcp, 500, reinterpret_cast<unsigned char const*>("fuzz"), sink, nullptr);
  while (!in.empty()) {
    std::size_t length = in.Byte();
    if (length == 0) length = in.size();
    const auto packet = in.Take(length);
    instance->incomingPacket(reinterpret_cast<const std::uint8_t*>(packet.data()),
                             static_cast<unsigned>(packet.size()));
  }
  instance->receptionReports();
  instance->numMembers();
  instance->buildCompoundPacket(false);
  live::Medium::close(instance);
  live::Medium::close(sink);
  return 0;
}
