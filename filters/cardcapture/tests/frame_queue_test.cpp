/*
 * Tests FrameQueue, a first-in-first-out queue of FrameRecord pointers. The tests show that it
 * keeps order while growing past its starting capacity, hands records from one producer thread to
 * one consumer thread in order, and deletes records still queued at destruction along with any
 * data they own. enqueue returns whether the record was taken; dequeue returns false when the
 * queue is empty.
 */
#include "frame_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace cardcapture {
namespace {

// start serves as a sequence number. The caller owns each record again after dequeue and must
// delete it.
FrameRecord* Numbered(int64_t n) {
  auto* r = new FrameRecord;
  r->start = n;
  return r;
}

TEST(FrameQueue, KeepsOrderWhileGrowingPastItsFirstBlock) {
  // All three capacities are below the 5000 records enqueued later, so every queue must grow.
  for (size_t capacity : {size_t(50), size_t(512), size_t(3000)}) {
    SCOPED_TRACE(capacity);
    FrameQueue queue(capacity);
    // Part way filled and emptied first, so that growth happens in the middle of the ring.
    FrameRecord* r = nullptr;
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(queue.enqueue(Numbered(-1)));
    for (int i = 0; i < 30; ++i) {
      ASSERT_TRUE(queue.dequeue(r));
      delete r;
    }
    // Because 30 records went in and out first, the ring's head sits at slot 30 when growth
    // begins.
    for (int64_t i = 0; i < 5000; ++i) ASSERT_TRUE(queue.enqueue(Numbered(i)));
    EXPECT_EQ(queue.size(), 5000u);
    for (int64_t i = 0; i < 5000; ++i) {
      ASSERT_TRUE(queue.dequeue(r));
      EXPECT_EQ(r->start, i);
      delete r;
    }
    EXPECT_FALSE(queue.dequeue(r));
    EXPECT_EQ(queue.size(), 0u);
  }
}

TEST(FrameQueue, HandsEveryRecordFromOneThreadToAnotherInOrder) {
  // A capacity of 50 against 200000 records forces growth while the other thread is dequeuing.
  FrameQueue queue(50);
  constexpr int64_t kCount = 200000;
  std::thread producer([&] {
    for (int64_t i = 0; i < kCount; ++i) ASSERT_TRUE(queue.enqueue(Numbered(i)));
  });
  int64_t expected = 0;
  FrameRecord* r = nullptr;
  while (expected < kCount) {
    // An empty queue is not an error here; the consumer yields and tries again until the producer
    // catches up.
    if (!queue.dequeue(r)) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(r->start, expected);
    delete r;
    ++expected;
  }
  producer.join();
  EXPECT_FALSE(queue.dequeue(r));
}

TEST(FrameQueue, FreesTheRecordsAndTheirDataLeftAtDestruction) {
  FrameQueue queue(4);
  for (int i = 0; i < 100; ++i) {
    auto* r = new FrameRecord;
    // owned marks data as the record's, so the queue must free the data along with the record.
    r->owned = true;
    r->data = new uint8_t[64];
    r->size = 64;
    ASSERT_TRUE(queue.enqueue(r));
  }
  // The sanitizer build reports a leak if the queue keeps them.
}

}  // namespace
}  // namespace cardcapture
