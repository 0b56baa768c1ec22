// A payload handler turns the samples of one input pin into timed frames for one RTP sink.
// It is the sink's frame source (worker thread) and the pin's sample consumer (upstream
// thread); the two meet only in the packet cache and, for parameter sets, the parameter lock.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <mutex>
#include <string>

#include <liveMedia.hh>

#include "media_format.h"
#include "packets_cache.h"

namespace castpoint {

class CPayloadHandler;

// What a handler needs of the streaming server.
class IPayloadHost {
 public:
  virtual ~IPayloadHost() = default;
  // The handler now knows enough for the session to be announced. Called on the upstream
  // thread: the server only notes it; its worker creates the session.
  virtual void OnHandlerReady(CPayloadHandler& handler) = 0;
};

enum class SampleTimes { None, StartOnly, StartStop };

struct MediaSampleInfo {
  uint8_t const* data = nullptr;
  size_t length = 0;
  SampleTimes times = SampleTimes::None;  // what the sample's GetTime gave
  ReferenceTime start = kNoTime, stop = kNoTime;
  bool syncPoint = false;
};

class CPayloadHandler : public live::FramedSource {
 public:
  // Pin side (upstream and graph threads).
  virtual bool CheckMediaType(MediaFormat const& mt) const = 0;
  // Takes the type; false when the kind cannot stream it. Safe while running: the parser
  // state is reset under the handler lock and the sink keeps pulling from this object.
  virtual bool SetMediaType(MediaFormat const& mt);
  virtual CPayloadHandler* Clone() const = 0;
  void QueueSample(MediaSampleInfo const& sample);
  // Frees a producer blocked on a full cache, then drops everything queued.
  void Flush();
  // The pin's end of stream (upstream thread): units held for more data are queued, later
  // samples are dropped.
  void EndOfStream();
  // The server is stopping (any thread): a producer blocked on a full cache returns at once
  // and later samples are dropped.
  void Wake();
  // A flush after the end (a seek) takes samples again.
  void ClearEndOfStream();
  void Shutdown();

  // Server side (worker thread, except where said).
  void Prepare();
  virtual bool IsReady() const { return true; }
  virtual live::RTPSink* CreateRTPSink(live::Groupsock* rtpGroupsock, int streamIndex) = 0;
  unsigned GetBitrate() const;  // kbit/s
  // Whether the format states the rate (else GetBitrate is a guess from the picture or channels).
  bool BitrateKnown() const;
  bool IsVideo() const;
  bool HasPackets() const { return fCache.HasPackets(); }
  // The input has ended (or the server is stopping): no more samples are taken.
  bool HasEnded() const { return fEnded.load(); }
  bool IsAwaitingData() const { return isCurrentlyAwaitingData(); }
  // Stop minus start of the last timed sample: the server serves the shortest first.
  ReferenceTime LastDuration() const { return fLastDuration.load(); }
  // Any thread.
  ReferenceTime BaseOffset() const { return fBaseOffset.load(); }
  void SetBaseOffset(ReferenceTime offset) { fBaseOffset.store(offset); }
  // Delivers one queued packet if the sink waits for one.
  void DeliverNext();

  char const* MIMEtype() const override { return fName.c_str(); }
  void getAttributes() const override {}
  MediaFormat const& CurrentMediaType() const { return fMediaType; }
  struct timeval WallBase() const {
    return fWallBase;
  }
  uint8_t PayloadTypeBase() const { return fPayloadTypeBase; }
  // The frame buffer the sink should have: one uncompressed picture or one second of audio.
  unsigned FrameBufferSize() const;
  CPacketsCache& Cache() { return fCache; }

 protected:
  CPayloadHandler(live::UsageEnvironment& env, IPayloadHost* host, uint8_t payloadTypeBase, char const* name);

  void doGetNextFrame() override;
  // Cuts one sample into packets; the base queues the sample whole.
  virtual void ProcessData(uint8_t const* data, size_t length, ReferenceTime start, ReferenceTime stop,
                           bool sync);
  // Kind-specific parts of Flush/EndOfStream (under the handler lock).
  virtual void ResetParser() {}
  virtual void FinishParser() {}
  void QueuePacket(uint8_t const* data, size_t length, ReferenceTime start, ReferenceTime stop, bool sync);
  void DeliverPacket(CPacketData const& packet);

  IPayloadHost* fHost;
  std::mutex fHandlerLock;        // sample bookkeeping and the parser
  mutable std::mutex fParamLock;  // parameter sets and configuration read by the sink
  MediaFormat fMediaType;

 private:
  CPacketsCache fCache;
  std::atomic<bool> fEnded{false};
  ReferenceTime fLastStop = 0;
  std::atomic<ReferenceTime> fLastDuration{0};
  int fLastLength = 0;
  std::atomic<ReferenceTime> fBaseOffset{0};
  std::atomic<ReferenceTime> fLastDeliveredStart{0};
  int fBitrateOverride = -1;
  bool fEstimate = true;
  struct timeval fWallBase {};
  uint8_t fPayloadTypeBase;
  std::string fName;
};

}  // namespace castpoint
