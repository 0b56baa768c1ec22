// What one Open maps: the view, the named objects over it, and the slot objects. Slot objects that
// are handed out keep it alive, so a Close elsewhere never unmaps memory a holder still uses.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <windows.h>

#include "mirrorcam/am_mutex.h"
#include "mirrorcam/shared_layout.h"
#include "mirrorcam/shared_stream.h"
#include "mirrorcam/slot_choice.h"
#include "owner_liveness.h"
#include "reader_table.h"

namespace mirrorcam {

struct SharedAttachment {
  SharedAttachment() = default;
  ~SharedAttachment();
  SharedAttachment(const SharedAttachment&) = delete;
  SharedAttachment& operator=(const SharedAttachment&) = delete;

  HeaderView Header() const { return HeaderView(view); }

  // Each of these runs under the global mutex and takes each slot's mutex in turn.
  // Every slot as it stands; a slot whose mutex cannot be had counts as in use.
  std::vector<SlotSnapshot> SnapshotSlots();
  // Gives back every committed frame this reader was counted for but has not taken.
  void GiveBackUnread(DWORD now);
  // The same for a reader whose last taken (or skipped) commit was `last_read`.
  void GiveBackAfter(std::uint32_t last_read, DWORD now);
  // Readers whose process died are forgotten: the frames they were still counted for are given
  // back and the header's reader count is the number of live readers again.
  void ForgetDeadReaders(DWORD now);
  // This reader's last taken (or skipped) commit, here and in the reader table.
  void SetLastRead(std::uint32_t sequence);
  // A slot left being read or written by a process that died would stay out of use for good: the
  // writer frees a claim it has seen unchanged for kStaleClaimMs. Claims held in this process are
  // left alone.
  void ReclaimStaleSlots(DWORD now);
  // A header that says a writer is present while no owner holds the liveness mutex was left by a
  // writer that died: it is put right (no writer, stopped). Under the global mutex.
  void NoticeDeadWriter();

  HANDLE mapping = nullptr;
  BYTE* view = nullptr;
  std::unique_ptr<CAMMutex> global;
  std::unique_ptr<OwnerLiveness> liveness;
  std::unique_ptr<ReaderTable> readers;
  int reader_index = -1;  // this reader's entry in `readers`
  int slot_count = 0;
  LONGLONG slot_capacity = 0;
  std::vector<std::unique_ptr<CSharedStream, void (*)(CSharedStream*)>> streams;
  bool owner = false;
  bool writer = false;
  bool reader = false;  // counted in the header's reader count
  std::atomic<bool> detached{false};

  // The rest changes only under the global mutex.
  bool reading_started = false;
  std::uint32_t last_read = 0;  // commit number of the last frame this reader took or skipped
  struct StaleWatch {
    bool watching = false;
    std::int32_t state = 0;
    std::uint32_t sequence = 0;
    DWORD since = 0;
  };
  std::vector<StaleWatch> stale;
};

}  // namespace mirrorcam
