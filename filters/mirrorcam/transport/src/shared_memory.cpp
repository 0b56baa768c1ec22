/*
 * Attaches a process to a named shared mapping of frame slots, as its writer or as one of its
 * readers, and hands out slots to write or read. Open creates or opens the mapping and its named
 * companions (a global mutex, the writer's liveness mutex, the reader table and a mutex per slot)
 * into a SharedAttachment, which CSharedMemory keeps under local_ and every call copies out before
 * using it. Each walk over the header and slots takes the global mutex first and then each slot's
 * mutex in turn, while the slot-choice functions decide which slot to take and how its header
 * changes. Dead writers, dead readers and stale claims are found by probing liveness mutexes and
 * watching claims during these walks, and a process-local wake event lets SignalStop and Close end
 * waiting searches.
 */
#include "mirrorcam/shared_memory.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mirrorcam/slot_choice.h"
#include "shared_attachment.h"

namespace mirrorcam {
namespace {

// Name buffers of the other side hold 260 characters with the terminator.
constexpr std::size_t kMaxNameLength = 259;
constexpr std::uint64_t kMaxMappingSize = 0x100000000ull;  // 4 GiB
// A waiting search sleeps up to this long between passes, less when the wake event is set
// meanwhile.
constexpr DWORD kSearchPollMs = 10;
// Close waits this many 1 ms sleeps at most for handed-out slots to come back.
constexpr DWORD kCloseWaitMs = 100;
// Someone probing the writer's liveness holds its mutex for a moment; a live owner holds it for good.
constexpr DWORD kLivenessWaitMs = 200;

HRESULT last_error_result() {
  const DWORD error = GetLastError();
  // Some failures leave no error code; E_FAIL keeps the result a failure, since
  // HRESULT_FROM_WIN32(0) would be S_OK.
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

std::u16string slot_mutex_name(const std::u16string& mapping_name, int index) {
  // For example "X86cam" and index 3 give "X86camMutexStream3".
  return mapping_name + u"MutexStream" + win32::to_utf16(std::to_string(index));
}

}  // namespace

std::vector<SlotSnapshot> SharedAttachment::SnapshotSlots() {
  SharedAttachment& a = *this;
  std::vector<SlotSnapshot> snapshots(a.streams.size());
  for (std::size_t i = 0; i < a.streams.size(); ++i) {
    CSharedStream& stream = *a.streams[i];
    MutexHold hold(stream.Mutex());
    if (hold.acquired()) {
      snapshots[i] = read_snapshot(stream.Slot());
    } else {
      // The default snapshot has no data; marking it as being written makes it neither free nor
      // readable, so neither search picks it.
      snapshots[i].state = kSlotWriting;  // unusable: never chosen
    }
  }
  return snapshots;
}

void SharedAttachment::GiveBackUnread(DWORD now) {
  GiveBackAfter(last_read, now);
}

void SharedAttachment::GiveBackAfter(std::uint32_t after, DWORD now) {
  for (auto& stream : streams) {
    MutexHold hold(stream->Mutex());
    if (!hold.acquired()) continue;
    const SlotView slot = stream->Slot();
    // Only frames committed after `after` were still counted for this reader; older ones it
    // already took or skipped, and an empty slot is never owed to anyone.
    if (slot.data_length() > 0 && is_later(slot.sequence(), after)) give_back(slot, now);
  }
}

void SharedAttachment::ForgetDeadReaders(DWORD now) {
  if (!readers || !readers->IsValid()) return;
  // Each dead reader's frames are given back from its own last taken commit.
  for (const std::uint32_t dead_last_read : readers->CollectDead()) GiveBackAfter(dead_last_read, now);
  // The count is rebuilt from the table rather than decremented, so it matches the live entries
  // whatever the header said before.
  Header().set_reader_count(static_cast<std::uint16_t>(readers->LiveCount()));
}

void SharedAttachment::SetLastRead(std::uint32_t sequence) {
  last_read = sequence;
  // For an attachment that never joined, reader_index is -1 and the table ignores the call.
  if (readers) readers->SetLastRead(reader_index, sequence);
}

void SharedAttachment::ReclaimStaleSlots(DWORD now) {
  SharedAttachment& a = *this;
  for (std::size_t i = 0; i < a.streams.size(); ++i) {
    CSharedStream& stream = *a.streams[i];
    SharedAttachment::StaleWatch& watch = a.stale[i];
    MutexHold hold(stream.Mutex());
    if (!hold.acquired()) continue;
    const SlotView slot = stream.Slot();
    const std::int32_t state = slot.state();
    // Only claims that nobody in this process holds are watched; a free slot, or one handed out
    // here, drops its watch.
    if ((state != kSlotReading && state != kSlotWriting) || stream.References() > 0) {
      watch.watching = false;
      continue;
    }
    // Any change of state or commit number restarts the clock, so a claim is freed only after
    // kStaleClaimMs seen unchanged over successive searches: watched from now = 1000, it is freed
    // by the first pass at 1000 + kStaleClaimMs or later, and the unsigned subtraction stays right
    // across a tick wrap.
    if (!watch.watching || watch.state != state || watch.sequence != slot.sequence()) {
      watch = {true, state, slot.sequence(), now};
    } else if (now - watch.since >= kStaleClaimMs) {
      make_free(slot, now);
      watch.watching = false;
    }
  }
}

SharedAttachment::~SharedAttachment() {
  // The liveness and reader mutexes are let go first; the view is unmapped only after the stream
  // objects pointing into it are gone.
  liveness.reset();
  readers.reset();
  streams.clear();
  global.reset();
  if (view != nullptr) UnmapViewOfFile(view);
  if (mapping != nullptr && mapping != INVALID_HANDLE_VALUE) CloseHandle(mapping);
}

void SharedAttachment::NoticeDeadWriter() {
  const HeaderView header = Header();
  // The probe waits not at all; this process's own liveness thread counts as an owner, so an
  // owning attachment never finds its own writer dead.
  if (header.writer_present() != 0 && !liveness->HeldByAnOwner()) {
    header.set_writer_present(0);
    // Marked stopped as well, so readers see the stream end rather than wait for frames that will
    // never come.
    header.set_stop_marker(kStopBit);
  }
}

// --- wake event ---------------------------------------------------------------------------------

void CSharedMemory::WakeEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex before notifying, so a waiter cannot miss it between its check and its
    // wait.
    set_ = true;
  }
  changed_.notify_all();
}

void CSharedMemory::WakeEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

bool CSharedMemory::WakeEvent::IsSet() {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

bool CSharedMemory::WakeEvent::Wait(DWORD milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // True as soon as the event is set within the time, false on timeout; the predicate is rechecked
  // after any spurious wake.
  return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return set_; });
}

// --- attachment -----------------------------------------------------------------------------------

CSharedMemory::CSharedMemory(HRESULT* result) {
  // Construction cannot fail: the result is always S_OK.
  if (result != nullptr) *result = S_OK;
}

CSharedMemory::~CSharedMemory() {
  wake_.Set();
  Close();
}

std::shared_ptr<SharedAttachment> CSharedMemory::Attached() {
  std::lock_guard<std::mutex> lock(local_);
  // A copy of the shared pointer: a caller keeps using the attachment after a Close on another
  // thread, and it stays mapped until the last copy is dropped.
  return attachment_;
}

HRESULT CSharedMemory::OpenExisting(LPCWSTR name) {
  // Zero capacity and no create flag: the mapping is only opened, never made.
  return Open(name, 0, 0, kOpenMayOpenExisting);
}

HRESULT CSharedMemory::Open(LPCWSTR name, LONGLONG slot_capacity, int slot_count, UINT flags) {
  if (name == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> opening(open_close_);
  // Any earlier attachment is closed first; an Open that fails afterwards leaves the object
  // closed.
  CloseAttachment();

  const std::u16string mapping_name = u"X86" + std::u16string(name);
  // The slot mutex with the highest index has the longest such name; it must fit the other side's
  // name buffers.
  if (slot_mutex_name(mapping_name, kMaxSlotCount - 1).size() > kMaxNameLength) return E_INVALIDARG;

  auto a = std::make_shared<SharedAttachment>();
  a->global = std::make_unique<CAMMutex>((mapping_name + u"Mutex").c_str());
  if (!a->global->IsValid()) return last_error_result();
  a->liveness = std::make_unique<OwnerLiveness>(mapping_name + u"MutexWriter");
  if (!a->liveness->IsValid()) return last_error_result();
  a->readers = std::make_unique<ReaderTable>(mapping_name);
  if (!a->readers->IsValid()) return last_error_result();

  // Creating needs both the flag and a positive capacity; otherwise the mapping is only opened.
  bool create = (flags & kOpenCreate) != 0 && slot_capacity > 0;
  std::vector<BYTE> block;
  std::uint64_t total = 0;
  if (create) {
    slot_count = std::max(slot_count, 1);
    if (slot_count > kMaxSlotCount || slot_capacity > kMaxSlotCapacity) return E_INVALIDARG;
    {
      std::lock_guard<std::mutex> lock(local_);
      if (stored_type_) block = *encode_type_block(*stored_type_);  // SetSharedType kept it small
    }
    // A size of 0 is refused like one above the limit.
    total = mapping_size(slot_capacity, slot_count, block.size());
    if (total == 0 || total > kMaxMappingSize) return E_INVALIDARG;
  }

  HANDLE mapping = nullptr;
  const bool may_create = create;
  // At most four attempts, so a mapping that keeps vanishing between create and open ends in an
  // error rather than a loop.
  for (int attempt = 1;; ++attempt) {
    if (create) {
      SetLastError(0);
      mapping =
          CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(total >> 32),
                             static_cast<DWORD>(total), mapping_name.c_str());
      if (mapping == nullptr) return last_error_result();
      // The name is taken by someone else's mapping, whose size may differ: its handle is closed
      // and the mapping is opened instead, so its geometry comes from its own header.
      if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mapping);
        mapping = nullptr;
        create = false;
      }
    }
    if (!create) {
      SetLastError(0);
      // A caller that did not allow opening an existing mapping gets ERROR_ALREADY_EXISTS here.
      if ((flags & kOpenMayOpenExisting) == 0) return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
      mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, mapping_name.c_str());
      // The mapping the create found lost its last holder (a reader letting go of a dead writer's
      // stream) before it could be opened: create it afresh.
      if (mapping == nullptr && may_create && GetLastError() == ERROR_FILE_NOT_FOUND && attempt < 4) {
        create = true;
        continue;
      }
    }
    break;
  }
  if (mapping == nullptr || mapping == INVALID_HANDLE_VALUE) return last_error_result();
  a->mapping = mapping;

  std::optional<SharedMediaType> published;
  std::size_t block_length = block.size();
  if (create) {
    // A size of 0 maps the whole mapping.
    a->view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (a->view == nullptr) return last_error_result();
    // Readers may open the mapping the moment it exists: they wait for the global mutex and find
    // a slot count of 0 (not ready) until this is done.
    MutexHold hold(*a->global);
    // The writer's liveness mutex is held from here on, so while the header says a writer is
    // present others can tell whether it is still alive.
    if (!hold.acquired() || !a->liveness->Hold(kLivenessWaitMs)) return E_FAIL;
    std::memset(a->view, 0, static_cast<std::size_t>(total));
    const HeaderView header = a->Header();
    header.set_slot_capacity(slot_capacity);
    header.set_writer_present(1);
    header.set_stop_marker(kStopBit);
    header.set_type_block_length(static_cast<std::uint16_t>(block.size()));
    if (!block.empty()) std::memcpy(header.type_block(), block.data(), block.size());
    // The slot count goes in last: a count of at least 1 is the mark that openers take as set up.
    header.set_slot_count(slot_count);
    a->owner = true;
    a->writer = true;
    a->slot_count = slot_count;
    a->slot_capacity = slot_capacity;
    std::lock_guard<std::mutex> lock(local_);
    // The creator publishes the type it stored before Open, the same one written into the header.
    published = stored_type_;
  } else {
    // Read the header alone first: the whole view is mapped only once its geometry is known to
    // fit the mapping, so a damaged header cannot send anyone past its end.
    BYTE* head = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kHeaderSize));
    if (head == nullptr) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);  // too small for a header
    MutexHold hold(*a->global);
    if (!hold.acquired()) {
      UnmapViewOfFile(head);
      return E_FAIL;
    }
    const HeaderView peek(head);
    // Read under the global mutex, so a creator still setting up the header has finished or not
    // yet begun.
    const int count = peek.slot_count();
    const LONGLONG capacity = peek.slot_capacity();
    block_length = peek.type_block_length();
    UnmapViewOfFile(head);
    // Its creator has not finished setting it up: as good as not there yet.
    if (count < 1) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    total = mapping_size(capacity, count, block_length);
    // The geometry comes from another process, so every limit is checked again before the whole
    // view is mapped.
    if (count > kMaxSlotCount || capacity < 1 || capacity > kMaxSlotCapacity ||
        (block_length != 0 && block_length < kTypeRecordSize) || total == 0 || total > kMaxMappingSize)
      return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    a->view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(total)));
    if (a->view == nullptr) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    const HeaderView header = a->Header();
    if ((flags & kOpenWriter) != 0) {
      a->writer = true;
      // The owner may have died without closing: then this writer takes its place.
      a->NoticeDeadWriter();
      // With no writer present, because the owner closed or was found dead, this writer holds the
      // liveness mutex and becomes the owner; otherwise it attaches without owning.
      if (header.writer_present() == 0 && a->liveness->Hold(kLivenessWaitMs)) {
        header.set_writer_present(1);
        a->owner = true;
      }
    } else {
      // A reader killed at any moment stays counted until someone looks: look now, so that it
      // neither refuses this reader nor holds frames for itself.
      a->ForgetDeadReaders(GetTickCount());
      const std::uint16_t readers = header.reader_count();
      // E_ACCESSDENIED when the mapping is full, or when it already has a reader and was not
      // switched to multi-reader.
      if (readers >= ReaderTable::kMaxReaders || (readers >= 1 && header.multi_reader() == 0))
        return E_ACCESSDENIED;
      // Frames committed before this reader came were not counted for it.
      const std::uint32_t sequence = header.commit_sequence();
      a->reader_index = a->readers->Join(sequence);
      if (a->reader_index < 0) return E_ACCESSDENIED;
      // Counted only after the table entry is taken, so a refused reader is never counted.
      header.set_reader_count(static_cast<std::uint16_t>(readers + 1));
      a->reader = true;
      a->last_read = sequence;
    }
    a->slot_count = count;
    a->slot_capacity = capacity;
    if (block_length != 0)
      published = decode_type_block(std::span<const BYTE>(header.type_block(), block_length));
  }

  // One stale-claim watch per slot.
  a->stale.resize(static_cast<std::size_t>(a->slot_count));
  for (int i = 0; i < a->slot_count; ++i) {
    BYTE* slot = slot_address(a->view, block_length, a->slot_capacity, i);
    a->streams.emplace_back(
        new CSharedStream(*a, i, slot, a->slot_capacity, slot_mutex_name(mapping_name, i).c_str()),
        &CSharedStream::Destroy);
  }
  // A slot whose mutex could not be made fails the whole Open, but only after publishing the
  // attachment, so CloseAttachment can undo what Open marked in the header (owner, reader count,
  // table entry).
  const bool mutexes_ok =
      std::all_of(a->streams.begin(), a->streams.end(), [](const auto& s) { return s->Mutex().IsValid(); });

  {
    std::lock_guard<std::mutex> lock(local_);
    attachment_ = a;
    slot_count_ = a->slot_count;
    slot_capacity_ = a->slot_capacity;
    owner_ = a->owner;
    stored_type_ = std::move(published);
  }
  if (!mutexes_ok) {
    CloseAttachment();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CSharedMemory::Close() {
  std::lock_guard<std::mutex> closing(open_close_);
  return CloseAttachment();
}

HRESULT CSharedMemory::CloseAttachment() {
  // Wakes searches of this process, so they stop waiting on this attachment.
  wake_.Set();
  std::shared_ptr<SharedAttachment> a;
  {
    std::lock_guard<std::mutex> lock(local_);
    // Taken out under local_, so a search started now finds nothing open while the old attachment
    // is torn down.
    a = std::move(attachment_);
    slot_count_ = 0;
    slot_capacity_ = 0;
    owner_ = false;
  }
  if (a) {
    a->detached = true;
    // Searches of other threads give up at their next pass; slots they hold are waited for a
    // while, then left to their holder (the attachment lives until the last one is released).
    for (DWORD waited = 0; waited < kCloseWaitMs; ++waited) {
      if (std::none_of(a->streams.begin(), a->streams.end(),
                       [](const auto& s) { return s->References() > 0; }))
        break;
      Sleep(1);
    }
    MutexHold hold(*a->global);
    if (hold.acquired()) {
      const HeaderView header = a->Header();
      // The owner marks the stream stopped and writerless, then lets go of its liveness mutex.
      if (a->owner) {
        header.set_stop_marker(kStopBit);
        header.set_writer_present(0);
        a->liveness->LetGo();
      } else if (a->reader) {
        // Guarded, so a count already rebuilt lower by ForgetDeadReaders never wraps below zero.
        if (header.reader_count() > 0)
          header.set_reader_count(static_cast<std::uint16_t>(header.reader_count() - 1));
        // Frames committed but not taken would otherwise stay counted for a reader that is gone,
        // and their slots would never be free.
        a->GiveBackUnread(GetTickCount());
        a->readers->Leave(a->reader_index);
        a->reader_index = -1;
      }
    }
  }
  // Dropping this reference unmaps the view only when no handed-out slot still holds the
  // attachment.
  a.reset();
  // Cleared, so the searches of a later Open wait normally.
  wake_.Reset();
  return S_OK;
}

// --- slot searches --------------------------------------------------------------------------------

HRESULT CSharedMemory::GetWriteSlot(CSharedStream** out, int mode) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (mode != kSlotWait && mode != kSlotTryOnce && mode != kSlotOverwrite) return E_INVALIDARG;
  std::shared_ptr<SharedAttachment> a = Attached();
  if (!a) return kNotOpen;

  // The pass number matters only for overwriting searches.
  for (int pass = 0;; ++pass) {
    // Set by a Close on another thread: the search ends instead of using an attachment being torn
    // down.
    if (a->detached) return E_PENDING;
    CSharedStream* chosen = nullptr;
    bool stopping = false;
    {
      MutexHold hold(*a->global);
      // SignalStop sets the wake event before it marks the header: a search that meets the event
      // here must not clear the mark it is about to make (or has just made).
      stopping = wake_.IsSet();
      if (hold.acquired() && !stopping) {
        // A writer searching for a slot is running again, so the stop mark is cleared.
        a->Header().set_stop_marker(0);
        const DWORD now = GetTickCount();
        // Stale claims are freed first, so a slot they held can be chosen in this same pass.
        a->ReclaimStaleSlots(now);
        std::vector<SlotSnapshot> slots = a->SnapshotSlots();
        // A dead reader's pending counts are looked at only when no slot is free, which keeps the
        // table probes off the common path.
        if (std::none_of(slots.begin(), slots.end(), is_free)) {
          // Frames held for readers that died would never be freed: forget those readers first.
          a->ForgetDeadReaders(now);
          slots = a->SnapshotSlots();
        }
        const int index = choose_write_slot(slots, now, mode == kSlotOverwrite);
        if (index >= 0) {
          CSharedStream& stream = *a->streams[static_cast<std::size_t>(index)];
          MutexHold slot_hold(stream.Mutex());
          if (slot_hold.acquired()) {
            claim_for_write(stream.Slot());
            // A writer's claim carries no commit number yet.
            stream.Hand(a, kSlotWriting, 0);
            chosen = &stream;
          }
        }
      }
    }
    if (chosen != nullptr) {
      *out = chosen;
      return S_OK;
    }
    if (stopping) {
      // The event is cleared once it has ended this search; the header's stop mark stays set.
      wake_.Reset();
      return E_PENDING;
    }
    // Overwriting never waits long: the sink drops the frame rather than stall its graph.
    if (mode == kSlotTryOnce || (mode == kSlotOverwrite && pass >= 2)) return E_PENDING;
    // A wake during the wait ends the search with E_PENDING.
    if (wake_.Wait(kSearchPollMs)) {
      wake_.Reset();
      return E_PENDING;
    }
  }
}

HRESULT CSharedMemory::GetReadSlot(CSharedStream** out, int mode) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (mode != kSlotWait && mode != kSlotTryOnce) return E_INVALIDARG;
  std::shared_ptr<SharedAttachment> a = Attached();
  if (!a) return kNotOpen;
  // A writer is not counted among the readers: its reads would take frames from them.
  if (!a->reader) return E_ACCESSDENIED;

  for (;;) {
    if (a->detached) return E_PENDING;
    CSharedStream* chosen = nullptr;
    {
      MutexHold hold(*a->global);
      if (hold.acquired()) {
        const DWORD now = GetTickCount();
        if (!a->reading_started) {
          // A reader starts with the next frame: what was committed before its first search is
          // given back unread.
          a->GiveBackUnread(now);
          // last_read becomes the current commit number, so only frames committed later can be
          // chosen.
          a->SetLastRead(a->Header().commit_sequence());
          a->reading_started = true;
        }
        const std::vector<SlotSnapshot> slots = a->SnapshotSlots();
        const int index = choose_read_slot(slots, a->last_read);
        if (index >= 0) {
          CSharedStream& stream = *a->streams[static_cast<std::size_t>(index)];
          MutexHold slot_hold(stream.Mutex());
          const SlotView slot = stream.Slot();
          // Checked again under the slot's own mutex, which the snapshot had let go.
          if (slot_hold.acquired() && is_committed_unread(read_snapshot(slot))) {
            claim_for_read(slot);
            // Recorded before the slot is handed out, so the next search looks only past this
            // frame.
            a->SetLastRead(slot.sequence());
            stream.Hand(a, kSlotReading, slot.sequence());
            chosen = &stream;
          }
        }
      }
    }
    if (chosen != nullptr) {
      *out = chosen;
      return S_OK;
    }
    if (mode == kSlotTryOnce) return E_PENDING;
    // A wake during the wait ends the search with E_PENDING; here the event is left set.
    if (wake_.Wait(kSearchPollMs)) return E_PENDING;
  }
}

// --- state queries and switches ----------------------------------------------------------------

BOOL CSharedMemory::IsOpen() {
  std::lock_guard<std::mutex> lock(local_);
  return attachment_ && attachment_->mapping != nullptr && attachment_->mapping != INVALID_HANDLE_VALUE;
}

BOOL CSharedMemory::HasUnreadFrame() {
  std::shared_ptr<SharedAttachment> a = Attached();
  if (!a) return FALSE;
  MutexHold hold(*a->global);
  if (!hold.acquired()) return FALSE;
  const std::vector<SlotSnapshot> slots = a->SnapshotSlots();
  // True when any slot holds a committed frame with reads pending, whichever reader it is owed to.
  return std::any_of(slots.begin(), slots.end(), is_committed_unread);
}

BOOL CSharedMemory::HasFreeSlot() {
  std::shared_ptr<SharedAttachment> a = Attached();
  if (!a) return FALSE;
  MutexHold hold(*a->global);
  if (!hold.acquired()) return FALSE;
  const std::vector<SlotSnapshot> slots = a->SnapshotSlots();
  return std::any_of(slots.begin(), slots.end(), is_free);
}

int CSharedMemory::GetSlotCount() {
  std::lock_guard<std::mutex> lock(local_);
  return slot_count_;
}

LONGLONG CSharedMemory::GetSlotSize() {
  std::lock_guard<std::mutex> lock(local_);
  return slot_capacity_;
}

HRESULT CSharedMemory::DiscardUnread() {
  std::shared_ptr<SharedAttachment> a = Attached();
  // Nothing open is not an error: nothing to discard.
  if (!a) return S_OK;
  MutexHold hold(*a->global);
  if (!hold.acquired()) return S_OK;
  const DWORD now = GetTickCount();
  for (auto& stream : a->streams) {
    MutexHold slot_hold(stream->Mutex());
    // Freed outright: a slot emptied but still owed to readers would be neither free nor readable.
    if (slot_hold.acquired() && is_committed_unread(read_snapshot(stream->Slot())))
      make_free(stream->Slot(), now);
  }
  return S_OK;
}

BOOL CSharedMemory::IsOwner() {
  std::lock_guard<std::mutex> lock(local_);
  return owner_ ? TRUE : FALSE;
}

BOOL CSharedMemory::IsWriterPresent() {
  std::shared_ptr<SharedAttachment> a = Attached();
  if (!a) return FALSE;
  // An owner does not probe its own liveness: it is present by being attached.
  if (a->owner) return TRUE;
  MutexHold hold(*a->global);
  if (!hold.acquired()) return FALSE;
  // A writer that died is noticed first, so its stale "present" word is not reported.
  a->NoticeDeadWriter();
  return a->Header().writer_present() != 0 ? TRUE : FALSE;
}

int CSharedMemory::GetReaderCount() {
  std::shared_ptr<SharedAttachment> a = Attached();
  if (!a) return 0;
  MutexHold hold(*a->global);
  return hold.acquired() ? a->Header().reader_count() : 0;
}

HRESULT CSharedMemory::SetSharedType(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return SetSharedMediaType(nullptr);
  const SharedMediaType copy = from_am_media_type(*type);
  return SetSharedMediaType(&copy);
}

HRESULT CSharedMemory::GetSharedType(AM_MEDIA_TYPE** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  SharedMediaType type;
  const HRESULT hr = GetSharedMediaType(&type);
  return FAILED(hr) ? hr : to_am_media_type(type, out);
}

HRESULT CSharedMemory::SetSharedMediaType(const SharedMediaType* type) {
  std::lock_guard<std::mutex> lock(local_);
  // The type is fixed before Open, because creating publishes it into the header; once attached it
  // cannot change.
  if (attachment_) return VFW_E_ALREADY_CONNECTED;
  // The block length is 16 bits wide: a longer format could not be published whole.
  if (type != nullptr && !encode_type_block(*type)) return E_INVALIDARG;
  stored_type_.reset();
  if (type != nullptr) stored_type_ = *type;
  return S_OK;
}

HRESULT CSharedMemory::GetSharedMediaType(SharedMediaType* out) {
  if (out == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(local_);
  if (!stored_type_) return VFW_E_NO_TYPES;
  *out = *stored_type_;
  return S_OK;
}

BOOL CSharedMemory::IsStopped() {
  std::shared_ptr<SharedAttachment> a = Attached();
  if (!a) return FALSE;
  MutexHold hold(*a->global);
  if (!hold.acquired()) return FALSE;
  // Only a non-owner looks for a dead writer; an owner knows itself alive.
  if (!a->owner) a->NoticeDeadWriter();
  return (a->Header().stop_marker() & kStopBit) != 0 ? TRUE : FALSE;
}

HRESULT CSharedMemory::SignalStop() {
  // The event goes first and also ends waiting searches of this process with E_PENDING.
  wake_.Set();
  std::shared_ptr<SharedAttachment> a = Attached();
  if (!a) return S_OK;
  MutexHold hold(*a->global);
  if (hold.acquired()) a->Header().set_stop_marker(kStopBit);
  return S_OK;
}

HRESULT CSharedMemory::ClearStop() {
  // Cleared first, so searches of this process wait normally again.
  wake_.Reset();
  std::shared_ptr<SharedAttachment> a = Attached();
  if (!a) return S_OK;
  MutexHold hold(*a->global);
  if (hold.acquired()) a->Header().set_stop_marker(0);
  return S_OK;
}

int CSharedMemory::GetMultiReader() {
  std::shared_ptr<SharedAttachment> a = Attached();
  if (!a) return 0;
  MutexHold hold(*a->global);
  return hold.acquired() ? a->Header().multi_reader() : 0;
}

HRESULT CSharedMemory::SetMultiReader(int value) {
  std::shared_ptr<SharedAttachment> a = Attached();
  if (!a) return S_OK;
  MutexHold hold(*a->global);
  // Only the switch: pending reads follow the readers counted at each commit.
  if (hold.acquired()) a->Header().set_multi_reader(value);
  return S_OK;
}

}  // namespace mirrorcam
