/*
 * Feeds MPEG-1/2 audio through the MPEG audio parser, whose frames are queued with the parser's
 * times, to an RFC 2250 sink. The payload type is the static 14, so the stream index goes unused.
 * SetMediaType keeps a 40-byte copy of the format block, and LastFrameHeader exposes the parser's
 * last header under the handler lock.
 */
#include "mpa_payload_handler.h"

#include "payload_kinds.h"

namespace castpoint {

CMPAPayloadHandler::CMPAPayloadHandler(live::UsageEnvironment& env, IPayloadHost* host)
    : CPayloadHandler(env, host, 14, "audio/MPEG") {}

bool CMPAPayloadHandler::CheckMediaType(MediaFormat const& mt) const {
  if (!(mt.majortype == guids::kMediaTypeAudio || mt.majortype == guids::kMediaTypeMpeg2Pes)) return false;
  if (mt.subtype == kinds::kMpeg2Audio || mt.subtype == kinds::kMpeg1AudioPayload ||
      mt.subtype == kinds::kMpeg1Payload || mt.subtype == kinds::kWaveMpeg1) {
    return true;
  }
  uint16_t tag = CFormatsHelper::Read16(mt.format, 0);
  // Without a listed subtype, a block of at least 18 bytes whose format tag is 0x55 or 0x50 also
  // qualifies.
  return mt.format.size() >= CFormatsHelper::kWaveFormatExSize && (tag == 0x55 || tag == 0x50);
}

bool CMPAPayloadHandler::SetMediaType(MediaFormat const& mt) {
  CPayloadHandler::SetMediaType(mt);
  std::lock_guard lock(fHandlerLock);
  fFormatRecord.assign(40, 0);
  // A block longer than 40 bytes is not copied, which leaves the record all zeros. A shorter block
  // is zero-padded to 40.
  if (mt.format.size() <= 40) std::copy(mt.format.begin(), mt.format.end(), fFormatRecord.begin());
  return true;
}

bool CMPAPayloadHandler::LastFrameHeader(MPEGAudioParser::FrameHeader& header) {
  std::lock_guard lock(fHandlerLock);
  if (!fParser.HasHeader()) return false;
  header = fParser.LastHeader();
  return true;
}

void CMPAPayloadHandler::ProcessData(uint8_t const* data, size_t length, ReferenceTime start, ReferenceTime,
                                     bool) {
  fParser.Parse(data, length, start,
                [&](ParsedUnit const& u) { QueuePacket(u.data, u.size, u.start, u.stop, u.sync); });
}

live::RTPSink* CMPAPayloadHandler::CreateRTPSink(live::Groupsock* rtpGroupsock, int) {
  auto* sink = live::MPEG1or2AudioRTPSink::createNew(envir(), rtpGroupsock);
  sink->setMaxFrameSize(FrameBufferSize());
  return sink;
}

}  // namespace castpoint
