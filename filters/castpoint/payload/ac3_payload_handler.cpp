/*
 * Passes AC-3 samples through the AC-3 parser, which cuts them into frames that are queued with
 * the parser's own times. Only each sample's start time is handed on. SetMediaType keeps the
 * WAVEFORMATEX, whose sample rate later becomes the RTP clock rate given to the sink.
 */
#include "ac3_payload_handler.h"

#include "payload_kinds.h"

namespace castpoint {

CAC3PayloadHandler::CAC3PayloadHandler(live::UsageEnvironment& env, IPayloadHost* host)
    : CPayloadHandler(env, host, 96, "AC3") {}

bool CAC3PayloadHandler::CheckMediaType(MediaFormat const& mt) const {
  return !mt.format.empty() && mt.majortype == guids::kMediaTypeAudio &&
         (mt.subtype == kinds::kDolbyAC3 || mt.subtype == kinds::kWaveAC3);
}

bool CAC3PayloadHandler::SetMediaType(MediaFormat const& mt) {
  CFormatsHelper::Wave wave;
  // A rate of 0 is refused because CreateRTPSink passes it on as the RTP timestamp frequency.
  if (!CFormatsHelper::GetWaveFormat(mt, wave) || wave.samplesPerSec == 0) return false;
  CPayloadHandler::SetMediaType(mt);
  std::lock_guard lock(fHandlerLock);
  fWave = wave;
  return true;
}

void CAC3PayloadHandler::ProcessData(uint8_t const* data, size_t length, ReferenceTime start, ReferenceTime,
                                     bool) {
  fParser.Parse(data, length, start,
                [&](ParsedUnit const& u) { QueuePacket(u.data, u.size, u.start, u.stop, u.sync); });
}

live::RTPSink* CAC3PayloadHandler::CreateRTPSink(live::Groupsock* rtpGroupsock, int streamIndex) {
  auto* sink = live::AC3AudioRTPSink::createNew(
      envir(), rtpGroupsock, static_cast<uint8_t>(PayloadTypeBase() + streamIndex), fWave.samplesPerSec);
  sink->setMaxFrameSize(FrameBufferSize());
  return sink;
}

}  // namespace castpoint
