/*
 * Feeds AAC samples to an RFC 3640 AAC-hbr sink. SetMediaType keeps the wave format and the
 * AudioSpecificConfig bytes that follow the WAVEFORMATEX. After each parser reset, ProcessData
 * decides once, from the first non-empty sample, whether the input is ADTS or raw. ADTS input is
 * cut into access units by the ADTS parser, and the first unit's header supplies the config when
 * the format block gave none. Raw samples are queued whole as sync units. The config, held under
 * the parameter lock, decides IsReady and becomes the hex config string handed to the sink.
 */
#include "aac_payload_handler.h"

#include <cstdio>

#include "payload_kinds.h"

namespace castpoint {

CAACPayloadHandler::CAACPayloadHandler(live::UsageEnvironment& env, IPayloadHost* host)
    : CPayloadHandler(env, host, 96, "AAC") {}

bool CAACPayloadHandler::CheckMediaType(MediaFormat const& mt) const {
  return !mt.format.empty() && mt.majortype == guids::kMediaTypeAudio && mt.subtype == kinds::kWaveAAC;
}

bool CAACPayloadHandler::SetMediaType(MediaFormat const& mt) {
  CFormatsHelper::Wave wave;
  if (!CFormatsHelper::GetWaveFormat(mt, wave) ||
      mt.format.size() < CFormatsHelper::kWaveFormatExSize + wave.cbSize || wave.samplesPerSec == 0) {
    return false;
  }
  CPayloadHandler::SetMediaType(mt);
  std::lock_guard lock(fParamLock);
  fWave = wave;
  auto first = mt.format.begin() + CFormatsHelper::kWaveFormatExSize;
  fConfig.assign(first, first + wave.cbSize);
  return true;
}

bool CAACPayloadHandler::IsReady() const {
  std::lock_guard lock(fParamLock);
  return !fConfig.empty();  // the receivers cannot decode without it
}

std::vector<uint8_t> CAACPayloadHandler::configBytes() const {
  std::lock_guard lock(fParamLock);
  return fConfig;
}

std::string CAACPayloadHandler::ConfigText() const {
  std::lock_guard lock(fParamLock);
  std::string text;
  char digits[3];
  for (uint8_t byte : fConfig) {
    // Each byte becomes two uppercase hex digits plus the terminator, which fits the 3-byte
    // buffer. For example, bytes 12 10 give "1210".
    std::snprintf(digits, sizeof digits, "%02X", byte);
    text += digits;
  }
  return text;
}

void CAACPayloadHandler::ResetParser() {
  fADTS.Reset();
  fFraming = -1;
}

void CAACPayloadHandler::ProcessData(uint8_t const* data, size_t length, ReferenceTime start,
                                     ReferenceTime stop, bool) {
  if (fFraming < 0 && length > 0) fFraming = ADTSParser::LooksLikeADTS(data, length) ? 1 : 0;
  if (fFraming == 1) {
    fADTS.Parse(data, length, start, [&](ParsedUnit const& u) {
      {
        std::lock_guard lock(fParamLock);
        if (fConfig.empty()) fConfig = fADTS.Config();
      }
      QueuePacket(u.data, u.size, u.start, u.stop, u.sync);
    });
  } else {
    QueuePacket(data, length, start, stop, true);
  }
}

live::RTPSink* CAACPayloadHandler::CreateRTPSink(live::Groupsock* rtpGroupsock, int streamIndex) {
  CFormatsHelper::Wave wave;
  {
    std::lock_guard lock(fParamLock);
    wave = fWave;
  }
  auto* sink = live::MPEG4GenericRTPSink::createNew(
      envir(), rtpGroupsock, static_cast<uint8_t>(PayloadTypeBase() + streamIndex), wave.samplesPerSec,
      "audio", "AAC-hbr", ConfigText().c_str(), wave.channels);
  sink->setMaxFrameSize(FrameBufferSize());
  return sink;
}

}  // namespace castpoint
