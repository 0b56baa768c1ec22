#include "mirrorcam/slot_choice.h"

namespace mirrorcam {

SlotSnapshot read_snapshot(const SlotView& slot) {
  return {slot.data_length(), slot.state(), slot.stamp(), slot.pending_reads(), slot.sequence()};
}

int choose_write_slot(std::span<const SlotSnapshot> slots, std::uint32_t now, bool may_overwrite) {
  int free_choice = -1;
  std::uint32_t free_age = 0;
  int overwrite_choice = -1;
  std::uint32_t overwrite_sequence = 0;
  for (int i = 0; i < static_cast<int>(slots.size()); ++i) {
    const SlotSnapshot& s = slots[i];
    if (is_free(s)) {
      // Ages, not stamps, so that a tick count that wrapped still compares right.
      const std::uint32_t age = now - s.stamp;
      if (free_choice < 0 || age > free_age) {
        free_choice = i;
        free_age = age;
      }
    } else if (may_overwrite && is_committed_unread(s)) {
      if (overwrite_choice < 0 || is_later(overwrite_sequence, s.sequence)) {
        overwrite_choice = i;
        overwrite_sequence = s.sequence;
      }
    }
  }
  return free_choice >= 0 ? free_choice : overwrite_choice;
}

int choose_read_slot(std::span<const SlotSnapshot> slots, std::uint32_t last_read) {
  int choice = -1;
  std::uint32_t sequence = 0;
  for (int i = 0; i < static_cast<int>(slots.size()); ++i) {
    const SlotSnapshot& s = slots[i];
    if (!is_committed_unread(s) || !is_later(s.sequence, last_read)) continue;
    if (choice < 0 || is_later(sequence, s.sequence)) {
      choice = i;
      sequence = s.sequence;
    }
  }
  // An older frame this reader is still owed may be in another reader's hands right now (it owes
  // a read besides the holder's): taking a newer one first would skip it for good. Wait for it.
  for (const SlotSnapshot& s : slots) {
    if (choice >= 0 && s.state == kSlotReading && s.pending_reads > 1 && is_later(s.sequence, last_read) &&
        is_later(sequence, s.sequence))
      return -1;
  }
  return choice;
}

void make_free(const SlotView& slot, std::uint32_t now) {
  slot.set_data_length(0);
  slot.set_pending_reads(0);
  slot.set_state(kSlotIdle);
  slot.set_stamp(now);
}

void claim_for_write(const SlotView& slot) {
  slot.set_data_length(0);
  slot.set_pending_reads(0);
  slot.set_state(kSlotWriting);
}

void commit_write(const SlotView& slot, std::int64_t length, std::uint32_t sequence, std::uint16_t readers,
                  std::uint32_t now) {
  if (length <= 0 || readers == 0) {
    make_free(slot, now);
    return;
  }
  slot.set_data_length(length);
  slot.set_sequence(sequence);
  slot.set_pending_reads(readers);
  slot.set_stamp(now);
  slot.set_state(kSlotIdle);
}

void claim_for_read(const SlotView& slot) {
  slot.set_state(kSlotReading);
}

void finish_read(const SlotView& slot, std::uint32_t now) {
  if (slot.pending_reads() < 2) {
    make_free(slot, now);
  } else {
    slot.set_pending_reads(static_cast<std::uint16_t>(slot.pending_reads() - 1));
    slot.set_state(kSlotIdle);
  }
}

void give_back(const SlotView& slot, std::uint32_t now) {
  const SlotSnapshot s = read_snapshot(slot);
  if (is_committed_unread(s)) {
    finish_read(slot, now);
  } else if (s.state == kSlotReading && s.pending_reads > 1) {
    // Another reader holds it; its release settles the last pending read.
    slot.set_pending_reads(static_cast<std::uint16_t>(s.pending_reads - 1));
  }
}

}  // namespace mirrorcam
