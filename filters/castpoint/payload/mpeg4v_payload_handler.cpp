/*
 * Streams MPEG-4 visual elementary streams: samples from video or stream types with an MP4V or
 * XVID subtype, in either letter case, go through the parser, and each parsed unit is queued as
 * one packet. Whenever the parser reports new headers, the profile-and-level byte and the
 * configuration bytes are copied under the parameter lock, where the sink's thread reads them. The
 * handler counts as ready only once both are set.
 */
#include "mpeg4v_payload_handler.h"

#include "payload_kinds.h"

namespace castpoint {

CMPEG4VPayloadHandler::CMPEG4VPayloadHandler(live::UsageEnvironment& env, IPayloadHost* host)
    : CPayloadHandler(env, host, 96, "video/MPEG4") {}

bool CMPEG4VPayloadHandler::CheckMediaType(MediaFormat const& mt) const {
  if (!kinds::IsVideoOrStream(mt)) return false;
  for (uint32_t fourcc : {MakeFourCC('M', 'P', '4', 'V'), MakeFourCC('m', 'p', '4', 'v'),
                          MakeFourCC('X', 'V', 'I', 'D'), MakeFourCC('x', 'v', 'i', 'd')}) {
    if (mt.subtype == FourCCGuid(fourcc)) return true;
  }
  return false;
}

bool CMPEG4VPayloadHandler::IsReady() const {
  std::lock_guard lock(fParamLock);
  return fProfileAndLevel != 0 && !fConfig.empty();
}

uint8_t CMPEG4VPayloadHandler::profile_and_level_indication() const {
  std::lock_guard lock(fParamLock);
  return fProfileAndLevel;
}

std::vector<uint8_t> CMPEG4VPayloadHandler::configBytes() const {
  std::lock_guard lock(fParamLock);
  return fConfig;
}

void CMPEG4VPayloadHandler::TakeConfig() {
  if (!fParser.TakeConfigChanged()) return;
  std::lock_guard lock(fParamLock);
  fProfileAndLevel = fParser.ProfileAndLevel();
  // The profile byte is always replaced, but an empty configuration from the parser leaves the
  // previous bytes in place.
  if (!fParser.Config().empty()) fConfig = fParser.Config();
}

void CMPEG4VPayloadHandler::ProcessData(uint8_t const* data, size_t length, ReferenceTime start,
                                        ReferenceTime stop, bool) {
  fParser.Parse(data, length, start, stop, [&](ParsedUnit const& u) {
    // Headers parsed ahead of this unit are stored before the unit is queued; the call after Parse
    // catches headers that emitted no unit.
    TakeConfig();
    QueuePacket(u.data, u.size, u.start, u.stop, u.sync);
  });
  TakeConfig();
}

void CMPEG4VPayloadHandler::FinishParser() {
  fParser.EndOfStream([&](ParsedUnit const& u) { QueuePacket(u.data, u.size, u.start, u.stop, u.sync); });
}

live::RTPSink* CMPEG4VPayloadHandler::CreateRTPSink(live::Groupsock* rtpGroupsock, int streamIndex) {
  auto* sink = live::MPEG4ESVideoRTPSink::createNew(envir(), rtpGroupsock,
                                                    static_cast<uint8_t>(PayloadTypeBase() + streamIndex));
  sink->setMaxFrameSize(FrameBufferSize());
  return sink;
}

}  // namespace castpoint
