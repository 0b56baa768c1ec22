/*
 * A packet queue bounded by the media time it spans rather than by packet count, shared between
 * one producer that may block and one consumer that never does. The queue's first time advances to
 * the end of each packet taken and its last time to the furthest end pushed; their difference is
 * what the limit is checked against. One mutex and one condition variable guard the cache, and
 * every take, clear, limit change, abort and close wakes a waiting producer.
 */
#include "packets_cache.h"

namespace castpoint {

void CPacketsQueue::Push(std::unique_ptr<CPacketData> packet) {
  if (packet->start >= 0) {
    // The span starts at the first timed packet after the queue was empty or its first time
    // unknown.
    if (fPackets.empty() || fFirstTime == kNoTime) fFirstTime = packet->start;
    // The end of the packet, not its start, is compared: back-to-back packets start exactly
    // where the last one ended and must still extend the span.
    ReferenceTime reached = packet->stop > packet->start ? packet->stop : packet->start;
    if (fLastTime == kNoTime || reached > fLastTime) fLastTime = reached;
  }
  fPackets.push_back(std::move(packet));
}

std::unique_ptr<CPacketData> CPacketsQueue::Pop() {
  if (fPackets.empty()) return nullptr;
  auto packet = std::move(fPackets.front());
  fPackets.pop_front();
  if (packet->start >= 0) {
    ReferenceTime reached = packet->stop > packet->start ? packet->stop : packet->start;
    // E.g. packets covering 0 to 400 and 400 to 800 queue a span of 800; taking the first moves
    // the first time to 400, leaving 400.
    if (fFirstTime == kNoTime || reached > fFirstTime) fFirstTime = reached;
  }
  return packet;
}

void CPacketsQueue::Clear() {
  fPackets.clear();
  fFirstTime = kNoTime;
  fLastTime = kNoTime;
}

ReferenceTime CPacketsQueue::QueuedDuration() const {
  if (fFirstTime == kNoTime || fLastTime == kNoTime || fLastTime <= fFirstTime) return 0;
  return fLastTime - fFirstTime;
}

ReferenceTime CPacketsCache::GetQueuedDuration() const {
  std::lock_guard lock(fLock);
  return fQueue.QueuedDuration();
}

bool CPacketsCache::HasPackets() const {
  std::lock_guard lock(fLock);
  return !fQueue.Empty();
}

ReferenceTime CPacketsCache::GetMaxDuration() const {
  std::lock_guard lock(fLock);
  // A zero or negative limit means no limit and is reported as 0.
  return fMaxDuration > 0 ? fMaxDuration : 0;
}

bool CPacketsCache::FullLocked() const {
  return fMaxDuration > 0 && fQueue.QueuedDuration() >= fMaxDuration;
}

bool CPacketsCache::IsFull() const {
  std::lock_guard lock(fLock);
  return FullLocked();
}

void CPacketsCache::SetMaxDuration(ReferenceTime maxDuration) {
  std::lock_guard lock(fLock);
  fMaxDuration = maxDuration;
  fRoom.notify_all();
}

void CPacketsCache::Clear() {
  std::lock_guard lock(fLock);
  fQueue.Clear();
  fRoom.notify_all();
}

bool CPacketsCache::AddPacket(std::unique_ptr<CPacketData> packet) {
  if (!packet) return false;
  std::unique_lock lock(fLock);
  // A closed cache drops every packet, timed or not, without waiting.
  if (fClosed) return false;
  // Untimed packets (headers, parameter sets) and late ones never wait.
  ReferenceTime last = fQueue.LastTime() == kNoTime ? 0 : fQueue.LastTime();
  if (packet->start >= last) {
    fRoom.wait(lock, [&] { return !FullLocked() || fAborted || fClosed; });
    // The packet is freed here as its owner goes out of scope.
    if (fAborted || fClosed) return false;
  }
  fQueue.Push(std::move(packet));
  return true;
}

std::unique_ptr<CPacketData> CPacketsCache::TakePacket() {
  std::lock_guard lock(fLock);
  auto packet = fQueue.Pop();
  if (fQueue.Empty()) fQueue.Clear();  // a drained queue starts its span afresh
  fRoom.notify_all();
  return packet;
}

void CPacketsCache::Abort() {
  std::lock_guard lock(fLock);
  fAborted = true;
  fRoom.notify_all();
}

void CPacketsCache::ResetAbort() {
  std::lock_guard lock(fLock);
  fAborted = false;
}

void CPacketsCache::Close() {
  std::lock_guard lock(fLock);
  fClosed = true;
  fRoom.notify_all();
}

void CPacketsCache::Open() {
  std::lock_guard lock(fLock);
  fClosed = false;
}

}  // namespace castpoint
