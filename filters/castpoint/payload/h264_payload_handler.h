// H.264 as RFC 6184 (packetization mode 1). Ready once a sequence and a picture parameter set
// are known, from the format block or the stream.
#pragma once

#include "h264_parser.h"
#include "payload_handler.h"

namespace castpoint {

class CH264PayloadHandler : public CPayloadHandler {
 public:
  CH264PayloadHandler(live::UsageEnvironment& env, IPayloadHost* host);
  bool CheckMediaType(MediaFormat const& mt) const override;
  bool SetMediaType(MediaFormat const& mt) override;
  CPayloadHandler* Clone() const override { return new CH264PayloadHandler(envir(), fHost); }
  live::RTPSink* CreateRTPSink(live::Groupsock* rtpGroupsock, int streamIndex) override;
  bool IsReady() const override;
  bool StartCodes() const { return fStartCodes; }
  int NalLengthSize() const { return fNalLengthSize; }

  live::Boolean isH264VideoStreamFramer() const override { return true; }
  live::Boolean getSPSandPPS(std::vector<uint8_t>& sps, std::vector<uint8_t>& pps) const override;

 protected:
  void ProcessData(uint8_t const* data, size_t length, ReferenceTime start, ReferenceTime stop,
                   bool sync) override;
  void ResetParser() override;
  void FinishParser() override;

 private:
  void TakeParameterSets();

  H264Parser fParser;
  bool fStartCodes = true;
  int fNalLengthSize = 4;
  std::vector<uint8_t> fSPS, fPPS;  // under the parameter lock
};

}  // namespace castpoint
