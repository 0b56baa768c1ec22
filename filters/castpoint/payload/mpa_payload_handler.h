// MPEG-1/2 audio (layers I to III) as RFC 2250 audio, payload type 14.
#pragma once

#include "mpeg_audio_parser.h"
#include "payload_handler.h"

namespace castpoint {

class CMPAPayloadHandler : public CPayloadHandler {
 public:
  CMPAPayloadHandler(live::UsageEnvironment& env, IPayloadHost* host);
  bool CheckMediaType(MediaFormat const& mt) const override;
  bool SetMediaType(MediaFormat const& mt) override;
  CPayloadHandler* Clone() const override { return new CMPAPayloadHandler(envir(), fHost); }
  live::RTPSink* CreateRTPSink(live::Groupsock* rtpGroupsock, int streamIndex) override;
  // The header of the last frame parsed (for the format record).
  bool LastFrameHeader(MPEGAudioParser::FrameHeader& header);

 protected:
  void ProcessData(uint8_t const* data, size_t length, ReferenceTime start, ReferenceTime stop,
                   bool sync) override;
  void ResetParser() override { fParser.Reset(); }

 private:
  MPEGAudioParser fParser;
  std::vector<uint8_t> fFormatRecord;  // up to 40 bytes (MPEG1WAVEFORMAT)
};

}  // namespace castpoint
