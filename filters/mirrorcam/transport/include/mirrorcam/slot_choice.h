// Which slot a writer or a reader takes, and how a slot's header changes as frames pass through
// it. Pure functions over slot headers, so the rules can be checked on a plain buffer; callers
// hold the global mutex around a whole walk and the slot's mutex around each header access.
#pragma once

#include <cstdint>
#include <span>

#include "mirrorcam/shared_layout.h"

namespace mirrorcam {

// The fields of a slot header that the choice depends on.
struct SlotSnapshot {
  std::int64_t data_length = 0;
  std::int32_t state = kSlotIdle;
  std::uint32_t stamp = 0;
  std::uint16_t pending_reads = 0;
  std::uint32_t sequence = 0;
};

SlotSnapshot read_snapshot(const SlotView& slot);

// 32-bit counters (ticks, commit numbers) wrap: a is later than b when it is less than half the
// range ahead.
inline bool is_later(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b) > 0;
}

// Free: nobody uses it and nobody still has to read it.
inline bool is_free(const SlotSnapshot& s) {
  return s.state == kSlotIdle && s.pending_reads == 0;
}
inline bool is_committed_unread(const SlotSnapshot& s) {
  return s.state == kSlotIdle && s.data_length > 0 && s.pending_reads != 0;
}

// The free slot that has been free longest (first on ties); else, when overwriting is allowed, the
// oldest committed frame. Never a slot being read or written. -1 when there is none.
int choose_write_slot(std::span<const SlotSnapshot> slots, std::uint32_t now, bool may_overwrite);

// The oldest committed frame later than the last one this reader took. -1 when there is none, or
// when an older one it is owed is being read by another reader (it comes next).
int choose_read_slot(std::span<const SlotSnapshot> slots, std::uint32_t last_read);

// --- transitions --------------------------------------------------------------------------------

void make_free(const SlotView& slot, std::uint32_t now);
// The writer takes the slot; whatever it held is gone.
void claim_for_write(const SlotView& slot);
// Publishes `length` bytes as commit `sequence` for `readers` readers. A frame nobody will read
// (no data, or no reader attached) leaves the slot free.
void commit_write(const SlotView& slot, std::int64_t length, std::uint32_t sequence, std::uint16_t readers,
                  std::uint32_t now);
void claim_for_read(const SlotView& slot);
// A reader is done with the slot it took: the last pending reader frees it.
void finish_read(const SlotView& slot, std::uint32_t now);
// A reader will not read this committed frame (it is leaving, or it started after the commit).
void give_back(const SlotView& slot, std::uint32_t now);

}  // namespace mirrorcam
