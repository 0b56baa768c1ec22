/*
 * Streams MPEG-1 and MPEG-2 video: accepts those subtypes on video, MPEG-2 PES or stream major
 * types, parses samples into units and queues each unit as one packet. The sequence header carried
 * in the format block is kept and handed to the parser after every reset, so a stream that starts
 * without its own header can still be parsed.
 */
#include "mpv_payload_handler.h"

#include "payload_kinds.h"

namespace castpoint {

CMPVPayloadHandler::CMPVPayloadHandler(live::UsageEnvironment& env, IPayloadHost* host)
    : CPayloadHandler(env, host, 32, "video/MPEG") {}

bool CMPVPayloadHandler::CheckMediaType(MediaFormat const& mt) const {
  if (!(mt.majortype == guids::kMediaTypeVideo || mt.majortype == guids::kMediaTypeMpeg2Pes ||
        mt.majortype == guids::kMediaTypeStream)) {
    return false;
  }
  return mt.subtype == kinds::kMpeg2Video || mt.subtype == kinds::kMpeg1Video ||
         mt.subtype == kinds::kMpeg1Packet || mt.subtype == kinds::kMpeg1Payload;
}

bool CMPVPayloadHandler::SetMediaType(MediaFormat const& mt) {
  // The base call already resets the parser, still with the previous type's header; the reset at
  // the end repeats it with the new one.
  CPayloadHandler::SetMediaType(mt);
  std::lock_guard lock(fHandlerLock);
  // MPEG1VIDEOINFO: length at 92, bytes at 96; MPEG2VIDEOINFO: length at 116, bytes at 132.
  size_t lengthAt = 0, bytesAt = 0;
  if (mt.formattype == guids::kFormatMpegVideo) {
    lengthAt = 92;
    bytesAt = 96;
  } else if (mt.formattype == guids::kFormatMpeg2Video) {
    lengthAt = 116;
    bytesAt = 132;
  }
  fFormatSequenceHeader.clear();
  if (lengthAt) {
    size_t length = CFormatsHelper::Read32(mt.format, lengthAt);
    // A declared length that runs past the block leaves no header; e.g. an MPEG2VIDEOINFO block
    // declaring 20 bytes must be at least 152 bytes long.
    if (bytesAt + length <= mt.format.size()) {
      fFormatSequenceHeader.assign(mt.format.begin() + static_cast<std::ptrdiff_t>(bytesAt),
                                   mt.format.begin() + static_cast<std::ptrdiff_t>(bytesAt + length));
    }
  }
  ResetParser();
  return true;
}

void CMPVPayloadHandler::ResetParser() {
  fParser.Reset();
  // A header the parser still holds after Reset is kept; only otherwise is the format's copy
  // supplied.
  if (!fFormatSequenceHeader.empty() && fParser.SequenceHeader().empty()) {
    fParser.SetSequenceHeader(fFormatSequenceHeader.data(), fFormatSequenceHeader.size());
  }
}

void CMPVPayloadHandler::ProcessData(uint8_t const* data, size_t length, ReferenceTime start,
                                     ReferenceTime stop, bool) {
  fParser.Parse(data, length, start, stop,
                [&](ParsedUnit const& u) { QueuePacket(u.data, u.size, u.start, u.stop, u.sync); });
}

void CMPVPayloadHandler::FinishParser() {
  fParser.EndOfStream([&](ParsedUnit const& u) { QueuePacket(u.data, u.size, u.start, u.stop, u.sync); });
}

live::RTPSink* CMPVPayloadHandler::CreateRTPSink(live::Groupsock* rtpGroupsock, int) {
  auto* sink = live::MPEG1or2VideoRTPSink::createNew(envir(), rtpGroupsock);
  sink->setMaxFrameSize(FrameBufferSize());
  return sink;
}

}  // namespace castpoint
