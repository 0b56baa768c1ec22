// Packs frames into RTP packets of at most 1448 bytes: several whole frames in one packet
// where the format allows it, a frame too big for one packet cut into fragments, and sends
// paced by the frames' durations.
#pragma once

#include <vector>

#include "live/rtp_sink.h"

namespace live {

class MultiFramedRTPSink : public RTPSink {
 public:
  static constexpr unsigned kMaxPacketSize = 1448;

  // The largest frame taken whole from the source; the rest of a bigger one is dropped and
  // reported. Sized from the stream by whoever creates the sink.
  void setMaxFrameSize(unsigned bytes);
  unsigned maxFrameSize() const { return static_cast<unsigned>(fFrameBuffer.size()); }
  void stopPlaying() override;

  // One piece of a frame within a packet.
  struct Piece {
    unsigned offset;         // bytes of the frame before this piece
    unsigned size;           // bytes of the frame in this piece
    unsigned frameSize;      // the whole frame
    unsigned fragmentIndex;  // 0-based; 0 for a whole frame
    unsigned numFragments;   // 1 for a whole frame
    struct timeval presentationTime;
    Boolean pictureEnd;  // the source's picture-end marker came with this frame
  };

 protected:
  MultiFramedRTPSink(UsageEnvironment& env, Groupsock* rtpgs, uint8_t rtpPayloadType,
                     unsigned rtpTimestampFrequency, char const* rtpPayloadFormatName,
                     unsigned numChannels = 1);
  ~MultiFramedRTPSink() override;

  Boolean continuePlaying() override;

  // Format hooks.
  virtual Boolean allowMultipleFramesPerPacket() const { return false; }
  // Payload header bytes of a packet of `numPieces` pieces (written before the frames).
  virtual unsigned payloadHeaderSize(unsigned /*numPieces*/) const { return 0; }
  virtual void writePayloadHeader(uint8_t* /*out*/, std::vector<Piece> const& /*pieces*/,
                                  uint8_t const* /*frame*/) {}
  virtual Boolean markerBit(std::vector<Piece> const& pieces) const;
  // Default: the timestamp of the first frame in the packet.
  virtual struct timeval packetTime(std::vector<Piece> const& pieces) const {
    return pieces.front().presentationTime;
  }
  // Where to end a fragment that starts at `offset` and may take up to `maxBytes`.
  virtual unsigned fragmentSize(uint8_t const* /*frame*/, unsigned /*frameSize*/, unsigned /*offset*/,
                                unsigned maxBytes) const {
    return maxBytes;
  }
  // Turns one frame into packets; formats with their own fragmentation (FU-A) replace it.
  virtual void packFrame(uint8_t const* frame, unsigned frameSize, struct timeval presentationTime,
                         Boolean pictureEnd);

  // For formats that build packets themselves.
  void sendPayload(uint8_t const* payload, unsigned size, Boolean marker, struct timeval presentationTime);
  unsigned maxPayloadSize() const { return kMaxPacketSize - 12; }
  void flushPending();

 private:
  static void afterGettingFrame(void* clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                struct timeval presentationTime, unsigned durationInMicroseconds);
  void afterGettingFrame1(unsigned frameSize, unsigned numTruncatedBytes, struct timeval presentationTime,
                          unsigned durationInMicroseconds);
  static void sendNext(void* clientData);
  static void ourHandleClosure(void* clientData);
  void requestNextFrame();
  void sendPieces(std::vector<Piece> const& pieces, uint8_t const* frame, uint8_t const* payload,
                  unsigned payloadBytes);

  std::vector<uint8_t> fFrameBuffer;
  std::vector<uint8_t> fPending;  // whole frames waiting to share a packet
  std::vector<Piece> fPendingPieces;
  std::vector<uint8_t> fPacket;
  struct timeval fNextSendTime {};
};

}  // namespace live
