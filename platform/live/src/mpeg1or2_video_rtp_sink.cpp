/*
 * Sends MPEG-1/2 video over RTP with payload type 32 at 90 kHz. fragmentSize tries to cut an
 * oversized frame just before a slice start code, and markerBit also requires a picture end.
 * writePayloadHeader fills the four-byte video header from the picture header found in the frame
 * and from where the piece starts and ends.
 */
#include "live/mpeg1or2_video_rtp_sink.h"

namespace live {

namespace {
bool isStartCode(uint8_t const* p, unsigned left) {
  // Needs three bytes left and does not look at the code value that follows them.
  return left >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1;
}

// Reads `count` bits at bit `pos` of `data` (MSB first); 0 beyond `size`.
unsigned bits(uint8_t const* data, unsigned size, unsigned pos, unsigned count) {
  // Example: reading 4 bits from position 4 of {0xAB} gives 0xB; bits asked for past the end come
  // back as zeros.
  unsigned value = 0;
  for (unsigned i = 0; i < count; ++i, ++pos) {
    unsigned byte = pos / 8;
    unsigned bit = byte < size ? (data[byte] >> (7 - pos % 8)) & 1 : 0;
    value = (value << 1) | bit;
  }
  return value;
}
}  // namespace

MPEG1or2VideoRTPSink* MPEG1or2VideoRTPSink::createNew(UsageEnvironment& env, Groupsock* RTPgs) {
  return new MPEG1or2VideoRTPSink(env, RTPgs);
}

MPEG1or2VideoRTPSink::MPEG1or2VideoRTPSink(UsageEnvironment& env, Groupsock* RTPgs)
    : MultiFramedRTPSink(env, RTPgs, 32, 90000, "MPV") {}

Boolean MPEG1or2VideoRTPSink::sourceIsCompatibleWithUs(MediaSource& source) {
  return source.isMPEG1or2VideoStreamFramer();
}

Boolean MPEG1or2VideoRTPSink::markerBit(std::vector<Piece> const& pieces) const {
  return MultiFramedRTPSink::markerBit(pieces) && pieces.back().pictureEnd;
}

unsigned MPEG1or2VideoRTPSink::fragmentSize(uint8_t const* frame, unsigned frameSize, unsigned offset,
                                            unsigned maxBytes) const {
  // The rest fits: packFrame passes a maxBytes no larger than what remains, so this takes all of
  // it.
  if (frameSize - offset <= maxBytes) return maxBytes;
  // Prefer to end just before the last slice start code that fits, so packets hold whole slices.
  for (unsigned end = offset + maxBytes; end > offset + 3; --end) {
    uint8_t const* p = frame + end;
    // The check end + 3 < frameSize guarantees that p[3] lies inside the frame.
    if (isStartCode(p, frameSize - end) && end + 3 < frameSize && p[3] >= 0x01 && p[3] <= 0xAF) {
      return end - offset;
    }
  }
  return maxBytes;
}

void MPEG1or2VideoRTPSink::writePayloadHeader(uint8_t* out, std::vector<Piece> const& pieces,
                                              uint8_t const* frame) {
  Piece const& piece = pieces.front();
  unsigned const frameSize = piece.frameSize;
  unsigned temporalReference = 0, pictureType = 0, fbv = 0, bfc = 0, ffv = 0, ffc = 0;
  // Finds the first picture start code (00 00 01 00) in the whole frame rather than in this piece,
  // so every fragment repeats the same picture fields; at least 8 bytes must remain from the start
  // code.
  for (unsigned i = 0; i + 8 <= frameSize; ++i) {
    if (isStartCode(frame + i, frameSize - i) && frame[i + 3] == 0x00) {
      uint8_t const* pic = frame + i + 4;
      unsigned size = frameSize - i - 4;
      // The picture header starts with a 10-bit temporal reference and a 3-bit type. The vector
      // fields after the 16-bit delay field are read only for P (2) and B (3) pictures, and the
      // backward pair only for B.
      temporalReference = bits(pic, size, 0, 10);
      pictureType = bits(pic, size, 10, 3);
      if (pictureType == 2 || pictureType == 3) {
        ffv = bits(pic, size, 29, 1);
        ffc = bits(pic, size, 30, 3);
      }
      if (pictureType == 3) {
        fbv = bits(pic, size, 33, 1);
        bfc = bits(pic, size, 34, 3);
      }
      break;
    }
  }
  uint8_t const* payload = frame + piece.offset;
  unsigned const end = piece.offset + piece.size;
  // 0xB3 after a start code is the sequence header code.
  bool sequenceHeader = isStartCode(payload, piece.size) && piece.size > 3 && payload[3] == 0xB3;
  bool beginSlice = isStartCode(payload, piece.size);
  // A piece ends a slice when it reaches the end of the frame or the next bytes begin a start
  // code.
  bool endSlice = end == frameSize || isStartCode(frame + end, frameSize - end);
  out[0] = static_cast<uint8_t>((temporalReference >> 8) & 0x03);  // MBZ and T = 0
  out[1] = static_cast<uint8_t>(temporalReference);
  // Byte 2 packs S (sequence header), B (begin slice), E (end slice) and the picture type.
  out[2] = static_cast<uint8_t>((sequenceHeader ? 0x20 : 0) | (beginSlice ? 0x10 : 0) |
                                (endSlice ? 0x08 : 0) | (pictureType & 7));
  out[3] = static_cast<uint8_t>((fbv << 7) | (bfc << 4) | (ffv << 3) | ffc);
}

}  // namespace live
