// MPEG-1/2 video as RFC 2250 video, payload type 32.
#pragma once

#include "mpeg_video_parser.h"
#include "payload_handler.h"

namespace castpoint {

class CMPVPayloadHandler : public CPayloadHandler {
 public:
  CMPVPayloadHandler(live::UsageEnvironment& env, IPayloadHost* host);
  bool CheckMediaType(MediaFormat const& mt) const override;
  bool SetMediaType(MediaFormat const& mt) override;
  CPayloadHandler* Clone() const override { return new CMPVPayloadHandler(envir(), fHost); }
  // The stream index is ignored here: no payload type is passed to the sink.
  live::RTPSink* CreateRTPSink(live::Groupsock* rtpGroupsock, int streamIndex) override;
  // Marks this source as an MPEG-1/2 video framer for the live555 sink created in CreateRTPSink.
  live::Boolean isMPEG1or2VideoStreamFramer() const override { return true; }

 protected:
  void ProcessData(uint8_t const* data, size_t length, ReferenceTime start, ReferenceTime stop,
                   bool sync) override;
  void ResetParser() override;
  void FinishParser() override;

 private:
  MPEGVideoParser fParser;
  // Sequence header cut from the last format block; empty when the type had none or its length did
  // not fit.
  std::vector<uint8_t> fFormatSequenceHeader;
};

}  // namespace castpoint
