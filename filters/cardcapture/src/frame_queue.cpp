/*
 * Keeps a ring of blocks, each a power-of-two circular array of record pointers with its own front
 * index, written by the consumer, and tail index, written by the producer. enqueue fills the tail
 * block, then reuses the next block once the consumer has left it, and otherwise splices a new
 * block in after the tail one. dequeue drains the front block and then follows next toward the
 * producer. Each side keeps a cached copy of the other side's index and reloads it with acquire
 * only when the cache says full or empty. Only one thread may call enqueue and only one may call
 * dequeue.
 */
#include "frame_queue.h"

#include <new>

namespace cardcapture {
namespace {

// Never returns less than 2, so a capacity of 0 or 1 still gets a block with one usable slot; 100
// becomes 128.
size_t RoundUpToPowerOfTwo(size_t n) {
  size_t p = 2;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

FrameQueue::FrameQueue(size_t capacity) {
  const size_t entries = RoundUpToPowerOfTwo(capacity);
  // A block of n entries holds n - 1 records, since front == tail must mean empty: capacity 100
  // gives one block of 128 that holds 127.
  const size_t blocks = entries <= 1024 ? 1 : (capacity + 1021) / 511;
  largest_ = entries <= 1024 ? entries : kMaxBlockEntries;
  Block* first = nullptr;
  Block* last = nullptr;
  try {
    for (size_t i = 0; i < blocks; ++i) {
      auto* block = new Block(largest_);
      if (!first) first = block;
      if (last) last->next.store(block, std::memory_order_relaxed);
      last = block;
    }
  } catch (...) {
    // The last block built still has a null next, so this walk stops at the end of the partial
    // chain.
    for (Block* b = first; b;) {
      Block* next = b->next.load(std::memory_order_relaxed);
      delete b;
      b = next;
    }
    throw;
  }
  // Closing the chain makes the ring, and both sides start on the first block.
  last->next.store(first, std::memory_order_relaxed);
  front_block_.store(first, std::memory_order_relaxed);
  tail_block_.store(first, std::memory_order_relaxed);
}

FrameQueue::~FrameQueue() {
  FrameRecord* record = nullptr;
  while (dequeue(record)) delete record;
  Block* first = front_block_.load(std::memory_order_relaxed);
  Block* block = first;
  do {
    Block* next = block->next.load(std::memory_order_relaxed);
    delete block;
    block = next;
  } while (block != first);
}

bool FrameQueue::enqueue(FrameRecord* record) {
  Block* tail_block = tail_block_.load(std::memory_order_relaxed);
  const size_t tail = tail_block->tail.load(std::memory_order_relaxed);
  // The mask wraps the index: in a block of 128 entries, tail 127 becomes 0.
  const size_t next_tail = (tail + 1) & tail_block->mask;
  if (next_tail != tail_block->cached_front ||
      next_tail != (tail_block->cached_front = tail_block->front.load(std::memory_order_acquire))) {
    // The slot is written before the release store of tail, so a consumer that acquires the new
    // tail also sees the pointer.
    tail_block->slots[tail] = record;
    tail_block->tail.store(next_tail, std::memory_order_release);
    return true;
  }
  Block* next_block = tail_block->next.load(std::memory_order_relaxed);
  if (next_block != front_block_.load(std::memory_order_acquire)) {
    // The consumer has left that block: it is empty and ours to fill again.
    next_block->cached_front = next_block->front.load(std::memory_order_acquire);
    const size_t t = next_block->tail.load(std::memory_order_relaxed);
    next_block->slots[t] = record;
    next_block->tail.store((t + 1) & next_block->mask, std::memory_order_release);
    tail_block_.store(next_block, std::memory_order_release);
    return true;
  }
  // A new block doubles the largest size so far, up to kMaxBlockEntries.
  const size_t entries = largest_ >= kMaxBlockEntries ? kMaxBlockEntries : largest_ * 2;
  Block* block = nullptr;
  try {
    block = new Block(entries);
  } catch (const std::bad_alloc&) {
    // On allocation failure the record is not queued and stays the caller's.
    return false;
  }
  largest_ = entries > largest_ ? entries : largest_;
  block->slots[0] = record;
  block->tail.store(1, std::memory_order_relaxed);
  // The new block goes between the tail block and the consumer's block; next is published before
  // tail_block_, so a consumer that sees the new tail block can reach it.
  block->next.store(next_block, std::memory_order_relaxed);
  tail_block->next.store(block, std::memory_order_release);
  tail_block_.store(block, std::memory_order_release);
  return true;
}

bool FrameQueue::dequeue(FrameRecord*& record) {
  Block* front_block = front_block_.load(std::memory_order_relaxed);
  size_t front = front_block->front.load(std::memory_order_relaxed);
  if (front != front_block->cached_tail ||
      front != (front_block->cached_tail = front_block->tail.load(std::memory_order_acquire))) {
    // Fast path: the cached tail says there is a record, and the tail is reloaded only when the
    // cache says empty.
    record = front_block->slots[front];
    front_block->front.store((front + 1) & front_block->mask, std::memory_order_release);
    return true;
  }
  // Look at the tail block before looking again at this block's tail: a producer that moved on
  // to another block has published everything it put here first.
  Block* tail_block = tail_block_.load(std::memory_order_acquire);
  front_block->cached_tail = front_block->tail.load(std::memory_order_acquire);
  if (front != front_block->cached_tail) {
    record = front_block->slots[front];
    front_block->front.store((front + 1) & front_block->mask, std::memory_order_release);
    return true;
  }
  // The producer is still on this block, so the queue is empty.
  if (front_block == tail_block) return false;
  Block* next_block = front_block->next.load(std::memory_order_acquire);
  front = next_block->front.load(std::memory_order_relaxed);
  next_block->cached_tail = next_block->tail.load(std::memory_order_acquire);
  // Once front_block_ points past the old block, enqueue may refill that block.
  front_block_.store(next_block, std::memory_order_release);
  // The next block can still be empty; the move stands, and the next call reads from there.
  if (front == next_block->cached_tail) return false;
  record = next_block->slots[front];
  next_block->front.store((front + 1) & next_block->mask, std::memory_order_release);
  return true;
}

size_t FrameQueue::size() const {
  size_t total = 0;
  Block* first = front_block_.load(std::memory_order_acquire);
  Block* block = first;
  do {
    // Unsigned subtraction under the mask counts across the wrap: with mask 127, tail 3 and front
    // 125 give 6.
    total += (block->tail.load(std::memory_order_acquire) - block->front.load(std::memory_order_acquire)) &
             block->mask;
    block = block->next.load(std::memory_order_acquire);
  } while (block != first);
  return total;
}

}  // namespace cardcapture
