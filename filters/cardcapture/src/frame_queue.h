// A single-producer single-consumer queue of frame records: a ring of blocks that grows (never
// shrinks) when the consumer falls behind, so the producer never waits and never locks.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "frame_record.h"

namespace cardcapture {

class FrameQueue {
 public:
  // Room for at least `capacity` records before the ring grows. Throws std::bad_alloc.
  explicit FrameQueue(size_t capacity);
  ~FrameQueue();  // frees the records still queued
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  // Producer side. False only when a new block could not be allocated.
  bool enqueue(FrameRecord* record);
  // Consumer side. False when empty.
  bool dequeue(FrameRecord*& record);
  // Records queued; exact on the producer's side, a snapshot elsewhere.
  size_t size() const;

  static constexpr size_t kMaxBlockEntries = 512;

 private:
  struct Block {
    explicit Block(size_t entries) : mask(entries - 1), slots(new FrameRecord*[entries]) {}
    // The consumer's line.
    alignas(64) std::atomic<size_t> front{0};
    size_t cached_tail = 0;
    // The producer's line.
    alignas(64) std::atomic<size_t> tail{0};
    size_t cached_front = 0;
    alignas(64) std::atomic<Block*> next{nullptr};
    const size_t mask;
    std::unique_ptr<FrameRecord*[]> slots;
  };

  alignas(64) std::atomic<Block*> front_block_{nullptr};
  alignas(64) std::atomic<Block*> tail_block_{nullptr};
  size_t largest_ = 0;
};

}  // namespace cardcapture
