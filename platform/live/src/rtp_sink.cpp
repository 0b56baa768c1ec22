/*
 * Builds and sends RTP packets for one payload type and keeps the counts that a sender report
 * needs. The SSRC, the first sequence number and the timestamp base are random for each sink.
 * convertToRTPTimestamp maps wall-clock time onto the stream's clock from that base, and
 * presetNextTimestamp applies it to the present moment. rtpmapLine gives the SDP mapping for
 * dynamic payload types. sendRTPPacket puts a 12-byte header in front of the payload, outputs the
 * datagram and advances the sequence number and counters.
 */
#include "live/rtp_sink.h"

#include <sys/time.h>

#include <random>

namespace live {

namespace {
uint32_t randomWord() {
  static thread_local std::mt19937 generator{std::random_device{}()};
  return generator();
}
}  // namespace

RTPSink::RTPSink(UsageEnvironment& env, Groupsock* rtpgs, uint8_t rtpPayloadType,
                 unsigned rtpTimestampFrequency, char const* rtpPayloadFormatName, unsigned numChannels)
    : MediaSink(env),
      fRTPInterface(rtpgs),
      fRTPPayloadType(rtpPayloadType),
      fTimestampFrequency(rtpTimestampFrequency ? rtpTimestampFrequency : 90000),
      fRTPPayloadFormatName(rtpPayloadFormatName ? rtpPayloadFormatName : ""),
      fNumChannels(numChannels),
      fSSRC(randomWord()),
      fSeqNo(static_cast<uint16_t>(randomWord())),
      fTimestampBase(randomWord()) {}

uint32_t RTPSink::convertToRTPTimestamp(struct timeval tv) const {
  // Whole seconds and the fraction separately, so the product cannot overflow.
  uint64_t ticks = static_cast<uint64_t>(tv.tv_sec) * fTimestampFrequency +
                   (static_cast<uint64_t>(tv.tv_usec) * fTimestampFrequency + 500000) / 1000000;
  // The sum wraps modulo 2^32. At 90000 Hz, 1 s and 500000 µs give 90000 + 45000 ticks; the
  // +500000 rounds the fraction to the nearest tick.
  return fTimestampBase + static_cast<uint32_t>(ticks);
}

uint32_t RTPSink::presetNextTimestamp() const {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return convertToRTPTimestamp(now);
}

std::string RTPSink::rtpmapLine() const {
  // Payload types below 96 have static meanings and get no rtpmap line.
  if (fRTPPayloadType < 96) return {};
  // Appended piece by piece: g++ 12 at -O3 warns falsely on "literal" + std::string temporaries.
  std::string line = "a=rtpmap:";
  line += std::to_string(fRTPPayloadType);
  line += ' ';
  line += fRTPPayloadFormatName;
  line += '/';
  line += std::to_string(fTimestampFrequency);
  // The channel count is written only when there is more than one channel.
  if (fNumChannels > 1) {
    line += '/';
    line += std::to_string(fNumChannels);
  }
  line += "\r\n";
  return line;
}

void RTPSink::sendRTPPacket(uint8_t const* payload, unsigned payloadSize, Boolean marker,
                            uint32_t timestamp) {
  uint8_t packet[1500];
  // Payloads over 1488 bytes are dropped with no change to the sequence number or the counters.
  if (payloadSize + 12 > sizeof packet) return;
  // Post-increment: the packet takes the current number, and 65535 wraps to 0.
  uint16_t seq = fSeqNo++;
  packet[0] = 0x80;  // version 2, no padding, no extension, no CSRC
  packet[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (fRTPPayloadType & 0x7F));
  packet[2] = static_cast<uint8_t>(seq >> 8);
  packet[3] = static_cast<uint8_t>(seq);
  for (int i = 0; i < 4; ++i) {
    packet[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    packet[8 + i] = static_cast<uint8_t>(fSSRC >> (24 - 8 * i));
  }
  std::copy(payload, payload + payloadSize, packet + 12);
  // Counters advance even when there is no interface to output to.
  if (fRTPInterface) fRTPInterface->output(envir(), packet, payloadSize + 12);
  ++fPacketCount;
  // The octet count covers payload bytes only, not the 12-byte header.
  fOctetCount += payloadSize;
}

}  // namespace live
