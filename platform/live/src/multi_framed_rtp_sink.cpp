/*
 * Shared packetiser for RTP sinks. It asks the source for one frame at a time into fFrameBuffer,
 * packs frames into payloads and paces the next request by each frame's duration. Small frames
 * collect in fPending, one Piece each, until the next frame would overflow maxPayloadSize or the
 * format allows only one frame per packet. A frame too big for one payload is cut into fragments,
 * each sent alone. Subclasses shape packets through payloadHeaderSize, writePayloadHeader,
 * fragmentSize, markerBit and allowMultipleFramesPerPacket, or replace packFrame. The cycle runs
 * requestNextFrame, afterGettingFrame, packFrame, then a delayed sendNext; closure flushes
 * whatever is pending.
 */
#include "live/multi_framed_rtp_sink.h"

#include <sys/time.h>

#include <algorithm>
#include <string>

namespace live {

namespace {
// Default frame buffer size; setMaxFrameSize can change it before playing starts.
constexpr unsigned kDefaultMaxFrameSize = 1000000;

int64_t microsecondsBetween(struct timeval const& from, struct timeval const& to) {
  // Example: from 1.900000 s to 2.100000 s gives 200000.
  return (static_cast<int64_t>(to.tv_sec) - from.tv_sec) * 1000000 + (to.tv_usec - from.tv_usec);
}

void addMicroseconds(struct timeval& tv, int64_t us) {
  // Keeps tv_usec in [0, 1000000) for negative amounts too. Example: 5.200000 s plus -300000 gives
  // a total of -100000, so tv_sec stays 5 and tv_usec becomes -100000, which the fix below turns
  // into 4.900000.
  int64_t total = static_cast<int64_t>(tv.tv_usec) + us;
  tv.tv_sec += static_cast<time_t>(total / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(total % 1000000);
  if (tv.tv_usec < 0) {
    tv.tv_usec += 1000000;
    tv.tv_sec -= 1;
  }
}
}  // namespace

MultiFramedRTPSink::MultiFramedRTPSink(UsageEnvironment& env, Groupsock* rtpgs, uint8_t rtpPayloadType,
                                       unsigned rtpTimestampFrequency, char const* rtpPayloadFormatName,
                                       unsigned numChannels)
    : RTPSink(env, rtpgs, rtpPayloadType, rtpTimestampFrequency, rtpPayloadFormatName, numChannels),
      fFrameBuffer(kDefaultMaxFrameSize) {
  // Reserved once, so building packets of up to kMaxPacketSize reuses the same storage.
  fPacket.reserve(kMaxPacketSize);
}

MultiFramedRTPSink::~MultiFramedRTPSink() {
  stopPlaying();
}

void MultiFramedRTPSink::setMaxFrameSize(unsigned bytes) {
  if (bytes == 0 || fSource != nullptr) return;  // not while a frame may be written into it
  fFrameBuffer.assign(bytes, 0);
}

void MultiFramedRTPSink::stopPlaying() {
  // Pending frames are dropped, not sent, on stop; only closure flushes them.
  fPending.clear();
  fPendingPieces.clear();
  MediaSink::stopPlaying();
}

Boolean MultiFramedRTPSink::continuePlaying() {
  // Pacing starts from now, so the first frame is requested at once.
  gettimeofday(&fNextSendTime, nullptr);
  requestNextFrame();
  return true;
}

void MultiFramedRTPSink::requestNextFrame() {
  // Does nothing once the sink has stopped or the source has closed.
  if (fSource == nullptr) return;
  fSource->getNextFrame(fFrameBuffer.data(), static_cast<unsigned>(fFrameBuffer.size()), afterGettingFrame,
                        this, ourHandleClosure, this);
}

void MultiFramedRTPSink::sendNext(void* clientData) {
  auto* sink = static_cast<MultiFramedRTPSink*>(clientData);
  // The task has run, so its token is cleared before the new request can schedule another one.
  sink->nextTask() = nullptr;
  sink->requestNextFrame();
}

void MultiFramedRTPSink::ourHandleClosure(void* clientData) {
  auto* sink = static_cast<MultiFramedRTPSink*>(clientData);
  // Flushes first so that collected frames go out before onSourceClosure clears the source and
  // calls back.
  sink->flushPending();
  sink->onSourceClosure();
}

void MultiFramedRTPSink::afterGettingFrame(void* clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                           struct timeval presentationTime, unsigned durationInMicroseconds) {
  static_cast<MultiFramedRTPSink*>(clientData)
      ->afterGettingFrame1(frameSize, numTruncatedBytes, presentationTime, durationInMicroseconds);
}

void MultiFramedRTPSink::afterGettingFrame1(unsigned frameSize, unsigned numTruncatedBytes,
                                            struct timeval presentationTime,
                                            unsigned durationInMicroseconds) {
  // A delivery that arrives after stopping is ignored.
  if (fSource == nullptr) return;
  if (numTruncatedBytes > 0) {
    envir().setResultMsg(
        ("MultiFramedRTPSink::afterGettingFrame1(): The input frame data was too large for our "
         "buffer size (" +
         std::to_string(fFrameBuffer.size()) + ").  " + std::to_string(numTruncatedBytes) +
         " bytes of trailing data was dropped!")
            .c_str());
  }
  // A size beyond the buffer is never used.
  frameSize = std::min<unsigned>(frameSize, static_cast<unsigned>(fFrameBuffer.size()));
  Boolean pictureEnd = fSource->pictureEndMarker();
  // The picture-end flag is read and reset for each frame, so it applies only to the frame just
  // delivered.
  fSource->setPictureEndMarker(false);
  if (frameSize > 0) packFrame(fFrameBuffer.data(), frameSize, presentationTime, pictureEnd);

  // Pace by the media's own durations: the next frame is asked for when this one has played.
  addMicroseconds(fNextSendTime, durationInMicroseconds);
  struct timeval now;
  gettimeofday(&now, nullptr);
  // Example: a wait of -250000 resets the schedule to now, while -50000 keeps it and asks for the
  // next frame at once.
  int64_t wait = microsecondsBetween(now, fNextSendTime);
  if (wait < -100000) {
    fNextSendTime = now;  // a stalled source does not earn a burst afterwards
    wait = 0;
  }
  // Always through the scheduler, even with no wait: a source with many frames ready must
  // not recurse through afterGetting.
  nextTask() = envir().taskScheduler().scheduleDelayedTask(wait > 0 ? wait : 0, sendNext, this);
}

void MultiFramedRTPSink::packFrame(uint8_t const* frame, unsigned frameSize, struct timeval presentationTime,
                                   Boolean pictureEnd) {
  unsigned const maxPayload = maxPayloadSize();
  // If this frame, plus one more piece header, would overflow the payload, the pending frames go
  // out first. For example, with maxPayload 1400, 1000 bytes pending and a 500-byte frame, the
  // 1000 bytes are sent and the frame starts a new payload.
  if (!fPendingPieces.empty()) {
    unsigned needed = payloadHeaderSize(static_cast<unsigned>(fPendingPieces.size()) + 1) +
                      static_cast<unsigned>(fPending.size()) + frameSize;
    if (needed > maxPayload) flushPending();
  }
  // After any flush this is checked again against an empty pending list, so a frame that fits
  // alone is queued and one that does not becomes fragments.
  if (payloadHeaderSize(static_cast<unsigned>(fPendingPieces.size()) + 1) + fPending.size() + frameSize <=
      maxPayload) {
    // The fields are the offset in fPending, the size, the frame size, fragment index 0 of 1
    // fragment, the presentation time and the picture-end flag.
    fPendingPieces.push_back(Piece{static_cast<unsigned>(fPending.size()), frameSize, frameSize, 0, 1,
                                   presentationTime, pictureEnd});
    fPending.insert(fPending.end(), frame, frame + frameSize);
    if (!allowMultipleFramesPerPacket()) flushPending();
    return;
  }

  // Too big for one packet: fragments, each with its own packet.
  unsigned const room = maxPayload - payloadHeaderSize(1);
  std::vector<unsigned> cuts;  // fragment sizes
  for (unsigned offset = 0; offset < frameSize;) {
    unsigned size = fragmentSize(frame, frameSize, offset, std::min(room, frameSize - offset));
    // A proposed cut of zero, or one larger than the room, falls back to the largest cut, so the
    // loop always advances. For example, with room 1396 and a 3000-byte frame without slice hints,
    // the cuts are 1396, 1396 and 208.
    if (size == 0 || size > room) size = std::min(room, frameSize - offset);
    cuts.push_back(size);
    offset += size;
  }
  unsigned offset = 0;
  for (unsigned i = 0; i < cuts.size(); ++i) {
    std::vector<Piece> pieces{Piece{offset, cuts[i], frameSize, i, static_cast<unsigned>(cuts.size()),
                                    presentationTime, pictureEnd && i + 1 == cuts.size()}};
    // frame points at the start of the whole frame, so writePayloadHeader can read headers that
    // lie before the fragment.
    sendPieces(pieces, frame, frame + offset, cuts[i]);
    offset += cuts[i];
  }
}

void MultiFramedRTPSink::flushPending() {
  if (fPendingPieces.empty()) return;
  // The pending bytes serve as both frame and payload, and the piece offsets index into fPending.
  sendPieces(fPendingPieces, fPending.data(), fPending.data(), static_cast<unsigned>(fPending.size()));
  fPending.clear();
  fPendingPieces.clear();
}

void MultiFramedRTPSink::sendPieces(std::vector<Piece> const& pieces, uint8_t const* frame,
                                    uint8_t const* payload, unsigned payloadBytes) {
  unsigned header = payloadHeaderSize(static_cast<unsigned>(pieces.size()));
  // The header bytes start zeroed, so writePayloadHeader need only set the fields it uses.
  fPacket.assign(header, 0);
  writePayloadHeader(fPacket.data(), pieces, frame);
  fPacket.insert(fPacket.end(), payload, payload + payloadBytes);
  sendPayload(fPacket.data(), static_cast<unsigned>(fPacket.size()), markerBit(pieces), packetTime(pieces));
}

Boolean MultiFramedRTPSink::markerBit(std::vector<Piece> const& pieces) const {
  // A packet with whole frames, or the last fragment of one.
  Piece const& last = pieces.back();
  // Whole frames are fragment 0 of 1, so any packet of whole frames is marked. Of a 3-fragment
  // frame, index 1 is unmarked and index 2 is marked.
  return last.fragmentIndex + 1 == last.numFragments;
}

void MultiFramedRTPSink::sendPayload(uint8_t const* payload, unsigned size, Boolean marker,
                                     struct timeval presentationTime) {
  sendRTPPacket(payload, size, marker, convertToRTPTimestamp(presentationTime));
}

}  // namespace live
