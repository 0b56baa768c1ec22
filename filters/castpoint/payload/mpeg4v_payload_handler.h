// MPEG-4 visual as RFC 6416 MP4V-ES. Ready once the profile-and-level byte and the
// configuration headers are known.
#pragma once

#include "mpeg4_video_parser.h"
#include "payload_handler.h"

namespace castpoint {

class CMPEG4VPayloadHandler : public CPayloadHandler {
 public:
  CMPEG4VPayloadHandler(live::UsageEnvironment& env, IPayloadHost* host);
  bool CheckMediaType(MediaFormat const& mt) const override;
  CPayloadHandler* Clone() const override { return new CMPEG4VPayloadHandler(envir(), fHost); }
  live::RTPSink* CreateRTPSink(live::Groupsock* rtpGroupsock, int streamIndex) override;
  bool IsReady() const override;

  live::Boolean isMPEG4VideoStreamFramer() const override { return true; }
  uint8_t profile_and_level_indication() const override;
  std::vector<uint8_t> configBytes() const override;

 protected:
  void ProcessData(uint8_t const* data, size_t length, ReferenceTime start, ReferenceTime stop,
                   bool sync) override;
  void ResetParser() override { fParser.Reset(); }
  void FinishParser() override;

 private:
  void TakeConfig();

  MPEG4VideoParser fParser;
  uint8_t fProfileAndLevel = 0;  // under the parameter lock
  std::vector<uint8_t> fConfig;
};

}  // namespace castpoint
