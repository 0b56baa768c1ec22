// AAC as RFC 3640 AAC-hbr. Samples are raw access units; a stream in ADTS framing is taken
// apart into them.
#pragma once

#include <string>

#include "adts_parser.h"
#include "payload_handler.h"

namespace castpoint {

class CAACPayloadHandler : public CPayloadHandler {
 public:
  CAACPayloadHandler(live::UsageEnvironment& env, IPayloadHost* host);
  bool CheckMediaType(MediaFormat const& mt) const override;
  // Takes the AudioSpecificConfig bytes after the WAVEFORMATEX; without them (cbSize 0) the
  // configuration comes from the first ADTS header, and the session waits for it.
  bool SetMediaType(MediaFormat const& mt) override;
  bool IsReady() const override;
  std::vector<uint8_t> configBytes() const override;
  CPayloadHandler* Clone() const override { return new CAACPayloadHandler(envir(), fHost); }
  live::RTPSink* CreateRTPSink(live::Groupsock* rtpGroupsock, int streamIndex) override;
  std::string ConfigText() const;

 protected:
  void ProcessData(uint8_t const* data, size_t length, ReferenceTime start, ReferenceTime stop,
                   bool sync) override;
  void ResetParser() override;

 private:
  ADTSParser fADTS;
  int fFraming = -1;  // -1 unknown, 0 raw, 1 ADTS
  CFormatsHelper::Wave fWave{};
  std::vector<uint8_t> fConfig;
};

}  // namespace castpoint
