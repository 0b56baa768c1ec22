/*
 * Checks the mirrorcam ring's slot-choice functions and slot state transitions against snapshots
 * built by hand, then drives them through a random interleaving of one writer and three readers
 * over a three-slot buffer. Table-driven cases compare the results of choose_write_slot and
 * choose_read_slot with expected indices, where -1 means no slot. The transition test walks one
 * slot header through claim, commit, read, finish and give-back calls in the order a transport
 * makes them. The random test keeps the commit sequence and reader count in a HeaderView and
 * updates them itself, as a writer and readers would.
 */
#include "mirrorcam/slot_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace mirrorcam {
namespace {

// An emptied slot: no data, idle, no reads owed, and stamped with the time it was last freed.
SlotSnapshot free_slot(std::uint32_t stamp) {
  return {0, kSlotIdle, stamp, 0, 0};
}
// A committed frame with a nonzero length, still owed to `pending` readers; the shared default
// stamp lets commit order, not time, decide most cases.
SlotSnapshot committed(std::uint32_t sequence, std::uint16_t pending = 1, std::uint32_t stamp = 500) {
  return {100, kSlotIdle, stamp, pending, sequence};
}
// A slot held in `state` by a reader or a writer, with one read owed.
SlotSnapshot busy(std::int32_t state, std::uint32_t sequence = 1) {
  return {100, state, 500, 1, sequence};
}
// A frame that one reader is reading now, while `pending` reads, the holder's included, are still
// owed.
SlotSnapshot being_read(std::uint32_t sequence, std::uint16_t pending) {
  return {100, kSlotReading, 500, pending, sequence};
}

struct WriteCase {
  const char* what;
  std::vector<SlotSnapshot> slots;
  std::uint32_t now;
  bool overwrite;
  // The index choose_write_slot must return, or -1 when no slot may be taken.
  int expected;
};

TEST(MirrorcamSlotChoice, WriterTakesTheLongestFreeSlotElseTheOldestUnreadFrameNeverOneInUse) {
  // In the wrapped-stamp case now is 20, so slot 1's stamp 0xFFFFFFF0 is 36 ticks old in unsigned
  // arithmetic against slot 0's 10, and slot 1 is taken. Likewise sequence 0xFFFFFFFE counts as
  // three commits before 1.
  const WriteCase cases[] = {
      {"least recently freed", {free_slot(10), free_slot(5), free_slot(7)}, 1000, false, 1},
      {"first on equal stamps", {free_slot(5), free_slot(5)}, 1000, false, 0},
      {"stamp from before the tick count wrapped is older",
       {free_slot(10), free_slot(0xFFFFFFF0u)},
       20,
       false,
       1},
      {"a free slot beats overwriting", {committed(1), free_slot(999)}, 1000, true, 1},
      {"committed but nobody owes a read: free", {{100, kSlotIdle, 5, 0, 4}, committed(1)}, 1000, false, 0},
      {"no free slot, no overwriting", {committed(7), committed(5), committed(6)}, 1000, false, -1},
      {"overwrites the oldest commit", {committed(7), committed(5), committed(6)}, 1000, true, 1},
      {"oldest commit across a wrapped sequence", {committed(1), committed(0xFFFFFFFEu)}, 1000, true, 1},
      {"same stamps, commit order decides", {committed(9, 1, 500), committed(8, 1, 500)}, 1000, true, 1},
      {"never a slot being read or written",
       {busy(kSlotReading), busy(kSlotWriting), busy(kSlotReading)},
       1000,
       true,
       -1},
      {"skips the slot in use", {busy(kSlotReading, 1), committed(2), committed(3)}, 1000, true, 1},
  };
  for (const WriteCase& c : cases)
    EXPECT_EQ(choose_write_slot(c.slots, c.now, c.overwrite), c.expected) << c.what;
}

struct ReadCase {
  const char* what;
  std::vector<SlotSnapshot> slots;
  std::uint32_t last_read;
  int expected;
};

TEST(MirrorcamSlotChoice, ReaderTakesTheOldestFrameAfterItsLastOne) {
  // With last_read 3, the waiting case must not skip frame 4 to take 5, because pending 2 means a
  // read of 4 is owed beyond the holder's own. With pending 1, or with last_read 4, nothing more
  // is owed and slot 0 is chosen.
  const ReadCase cases[] = {
      {"oldest first", {committed(3), committed(1), committed(2)}, 0, 1},
      {"after the last one read", {committed(3), committed(1), committed(2)}, 1, 2},
      {"never back to an older frame", {committed(3), committed(1), committed(2)}, 2, 0},
      {"nothing newer", {committed(3), committed(1), committed(2)}, 3, -1},
      {"commits in one millisecond keep their order", {committed(5, 1, 77), committed(4, 1, 77)}, 3, 1},
      {"across a wrapped sequence",
       {committed(0), committed(0xFFFFFFFEu), committed(0xFFFFFFFFu)},
       0xFFFFFFFEu,
       2},
      {"not a free slot", {free_slot(1)}, 0, -1},
      {"not a slot in use", {busy(kSlotReading, 4), busy(kSlotWriting, 5)}, 0, -1},
      {"not an emptied slot", {{0, kSlotIdle, 1, 1, 4}}, 0, -1},
      {"waits for an older frame it is owed that another reader holds",
       {committed(5), being_read(4, 2)},
       3,
       -1},
      {"not for one only its holder still owes", {committed(5), being_read(4, 1)}, 3, 0},
      {"not for one it has read already", {committed(5), being_read(4, 2)}, 4, 0},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(choose_read_slot(c.slots, c.last_read), c.expected) << c.what;
}

TEST(MirrorcamSlotChoice, TransitionsFreeASlotOnlyWhenNoReadIsOwed) {
  // A single zeroed slot header is enough here, since commit_write is given the reader count as an
  // argument.
  std::vector<BYTE> buffer(kSlotHeaderSize, 0);
  const SlotView slot(buffer.data());

  // Nobody attached: the frame is not kept, the slot stays usable.
  claim_for_write(slot);
  // The arguments are length, sequence, reads owed and stamp, as the checks below bear out. With
  // zero readers the commit empties the slot and leaves it free.
  commit_write(slot, 100, 1, 0, 10);
  EXPECT_TRUE(is_free(read_snapshot(slot)));
  EXPECT_EQ(slot.data_length(), 0);

  // Nothing written: the slot is free again rather than holding a stale frame.
  claim_for_write(slot);
  commit_write(slot, 0, 2, 2, 20);
  EXPECT_TRUE(is_free(read_snapshot(slot)));

  // Two readers: the first release leaves it owed to the second, the second frees it.
  claim_for_write(slot);
  commit_write(slot, 100, 3, 2, 30);
  EXPECT_TRUE(is_committed_unread(read_snapshot(slot)));
  EXPECT_EQ(slot.sequence(), 3u);
  EXPECT_EQ(slot.stamp(), 30u);
  claim_for_read(slot);
  // Each finish_read pays one owed read; the last one frees the slot and restamps it with the
  // release time, 50 here.
  finish_read(slot, 40);
  EXPECT_TRUE(is_committed_unread(read_snapshot(slot)));
  EXPECT_EQ(slot.pending_reads(), 1);
  claim_for_read(slot);
  finish_read(slot, 50);
  EXPECT_TRUE(is_free(read_snapshot(slot)));
  EXPECT_EQ(slot.stamp(), 50u);

  // A leaving reader gives back its share; while another reads, that reader's release settles it.
  claim_for_write(slot);
  commit_write(slot, 100, 4, 2, 60);
  claim_for_read(slot);
  // give_back pays the leaving reader's share without touching the state the other reader set, so
  // pending drops from 2 to 1 and that reader's finish_read then frees the slot.
  give_back(slot, 70);
  EXPECT_EQ(slot.state(), kSlotReading);
  EXPECT_EQ(slot.pending_reads(), 1);
  finish_read(slot, 80);
  EXPECT_TRUE(is_free(read_snapshot(slot)));

  // A claim being written is nobody's to give back.
  claim_for_write(slot);
  give_back(slot, 90);
  EXPECT_EQ(slot.state(), kSlotWriting);
}

// Random interleavings of one writer that waits for free slots and readers that come and go: every
// reader gets every frame committed while it reads, once, in commit order, and the writer is never
// stuck while every reader keeps reading.
TEST(MirrorcamSlotChoice, EveryReaderGetsEveryFrameOnceInCommitOrder) {
  constexpr int kSlots = 3;
  // Room for the frame header and three slot headers, which slot_address locates within the same
  // buffer.
  std::vector<BYTE> buffer(kHeaderSize + kSlots * kSlotHeaderSize, 0);
  const HeaderView header(buffer.data());
  auto slot = [&](int i) { return SlotView(slot_address(buffer.data(), 0, 0, i)); };
  auto snapshots = [&] {
    std::vector<SlotSnapshot> s;
    for (int i = 0; i < kSlots; ++i) s.push_back(read_snapshot(slot(i)));
    return s;
  };

  struct Reader {
    bool attached = false;
    std::uint32_t last_read = 0;
    std::vector<std::uint32_t> got;
    std::uint32_t first_expected = 0;
    int holding = -1;  // a slot taken and not yet released: readers overlap
  };
  std::mt19937 random(1234);
  Reader readers[3];
  std::uint32_t now = 0xFFFFFF00u;  // tick counts wrap during the run
  std::uint32_t committed_count = 0;
  int writer_stalls = 0;

  for (int step = 0; step < 20000; ++step) {
    ++now;
    // Actors 0 and 1 are the writer and 2 to 4 are the readers, so writes come two turns in five.
    const int actor = static_cast<int>(random() % 5);
    if (actor == 0 || actor == 1) {
      // Never overwriting means a full ring counts as a stall rather than a lost frame.
      const int i = choose_write_slot(snapshots(), now, false);
      if (i < 0) {
        ++writer_stalls;
        continue;
      }
      claim_for_write(slot(i));
      // The test takes the writer's part of bumping the header's commit sequence, and the frame is
      // owed to every reader attached at that moment.
      const std::uint32_t sequence = header.commit_sequence() + 1;
      header.set_commit_sequence(sequence);
      commit_write(slot(i), 10, sequence, header.reader_count(), now);
      ++committed_count;
    } else {
      Reader& r = readers[actor - 2];
      if (!r.attached) {
        if (random() % 50 != 0) continue;
        // An attaching reader starts after the newest commit, so the first frame it must get is
        // the next one.
        r = Reader{true, header.commit_sequence(), {}, header.commit_sequence() + 1};
        header.set_reader_count(static_cast<std::uint16_t>(header.reader_count() + 1));
        continue;
      }
      // A held slot is released on the reader's next turn, so other actors can act between its
      // claim and its release.
      if (r.holding >= 0) {
        finish_read(slot(r.holding), now);
        r.holding = -1;
        continue;
      }
      if (random() % 200 == 0) {  // leaves
        for (int i = 0; i < kSlots; ++i)
          if (slot(i).data_length() > 0 && is_later(slot(i).sequence(), r.last_read)) give_back(slot(i), now);
        header.set_reader_count(static_cast<std::uint16_t>(header.reader_count() - 1));
        // The frames received must run consecutively from first_expected, with no gap and no
        // repeat.
        for (std::size_t k = 0; k < r.got.size(); ++k) ASSERT_EQ(r.got[k], r.first_expected + k);
        r.attached = false;
        continue;
      }
      const int i = choose_read_slot(snapshots(), r.last_read);
      if (i < 0) continue;
      claim_for_read(slot(i));
      r.last_read = slot(i).sequence();
      r.got.push_back(slot(i).sequence());
      r.holding = i;
    }
    // While nobody is attached every slot must end up free.
    if (header.reader_count() == 0) {
      for (const SlotSnapshot& s : snapshots()) ASSERT_TRUE(is_free(s));
    }
  }
  for (Reader& r : readers)
    for (std::size_t k = 0; k < r.got.size(); ++k) ASSERT_EQ(r.got[k], r.first_expected + k);
  // Over 20000 steps with three slots, frames must keep flowing and the ring must also fill at
  // times.
  EXPECT_GT(committed_count, 1000u);
  EXPECT_GT(writer_stalls, 0) << "the run should have filled every slot at times";
}

}  // namespace
}  // namespace mirrorcam
