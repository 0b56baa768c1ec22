// AC-3 as RFC 4184, dynamic payload type, RTP clock at the sample rate.
#pragma once

#include "ac3_parser.h"
#include "payload_handler.h"

namespace castpoint {

class CAC3PayloadHandler : public CPayloadHandler {
 public:
  CAC3PayloadHandler(live::UsageEnvironment& env, IPayloadHost* host);
  bool CheckMediaType(MediaFormat const& mt) const override;
  // Refuses a format without a WAVEFORMATEX or with a sample rate of 0.
  bool SetMediaType(MediaFormat const& mt) override;
  CPayloadHandler* Clone() const override { return new CAC3PayloadHandler(envir(), fHost); }
  live::RTPSink* CreateRTPSink(live::Groupsock* rtpGroupsock, int streamIndex) override;

 protected:
  void ProcessData(uint8_t const* data, size_t length, ReferenceTime start, ReferenceTime stop,
                   bool sync) override;
  void ResetParser() override { fParser.Reset(); }

 private:
  AC3Parser fParser;
  CFormatsHelper::Wave fWave{};
};

}  // namespace castpoint
