// The packets between a payload handler (producer, upstream thread) and its RTP sink
// (consumer, the server's worker thread). The producer is held back while a second of media
// is queued; the consumer never waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "parsed_unit.h"

namespace castpoint {

struct CPacketData {
  ReferenceTime start = kNoTime;
  ReferenceTime stop = kNoTime;  // 0: no duration of its own
  bool sync = false;
  std::vector<uint8_t> data;
};

// FIFO of packets with the span of media they cover (not thread-safe; the cache locks it).
class CPacketsQueue {
 public:
  void Push(std::unique_ptr<CPacketData> packet);
  std::unique_ptr<CPacketData> Pop();
  void Clear();
  bool Empty() const { return fPackets.empty(); }
  size_t Count() const { return fPackets.size(); }
  ReferenceTime LastTime() const { return fLastTime; }
  // Media between the packets taken and the latest queued time.
  ReferenceTime QueuedDuration() const;

 private:
  std::deque<std::unique_ptr<CPacketData>> fPackets;
  ReferenceTime fFirstTime = kNoTime;
  ReferenceTime fLastTime = kNoTime;
};

class CPacketsCache {
 public:
  explicit CPacketsCache(ReferenceTime maxDuration = kUnitsPerSecond) : fMaxDuration(maxDuration) {}

  ReferenceTime GetQueuedDuration() const;
  bool HasPackets() const;
  ReferenceTime GetMaxDuration() const;
  bool IsFull() const;
  void SetMaxDuration(ReferenceTime maxDuration);
  void Clear();

  // Queues a packet; while the cache is full a timed packet waits for room. False (packet
  // dropped) when the wait was ended by Abort or Close.
  bool AddPacket(std::unique_ptr<CPacketData> packet);
  // The oldest packet, or null at once when there is none.
  std::unique_ptr<CPacketData> TakePacket();

  // Abort releases a waiting producer until ResetAbort (a flush); Close until Open (end of
  // stream or shutdown).
  void Abort();
  void ResetAbort();
  void Close();
  void Open();

 private:
  bool FullLocked() const;

  mutable std::mutex fLock;
  std::condition_variable fRoom;
  CPacketsQueue fQueue;
  ReferenceTime fMaxDuration;
  bool fAborted = false;
  bool fClosed = false;
};

}  // namespace castpoint
