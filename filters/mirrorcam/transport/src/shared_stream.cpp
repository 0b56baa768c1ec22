/*
 * Presents one slot of a shared-memory ring as a media sample: the slot's length, times and flags
 * live in a header shared across processes under a named mutex, while the claim, write cursor and
 * reference count stay process-local under local_. Hand binds the object to a writing or reading
 * claim and takes a reference. Write appends into the slot and keeps its length locally until the
 * last Release publishes it. That Release commits a write claim with the next commit sequence and
 * the current reader count, or settles a read claim still shown as ours. Header accessors skip
 * their work but return S_OK when the slot mutex is not taken.
 */
#include "mirrorcam/shared_stream.h"

#include <algorithm>
#include <cstring>

#include "mirrorcam/slot_choice.h"
#include "shared_attachment.h"

namespace mirrorcam {

CSharedStream::CSharedStream(SharedAttachment& attachment, int index, BYTE* slot, LONGLONG capacity,
                             LPCWSTR mutex_name)
    : attachment_(attachment), index_(index), slot_(slot), capacity_(capacity), mutex_(mutex_name) {}

CSharedStream::~CSharedStream() = default;

void CSharedStream::Hand(std::shared_ptr<SharedAttachment> attachment, std::int32_t claim,
                         std::uint32_t sequence) {
  std::lock_guard<std::mutex> lock(local_);
  keep_alive_ = std::move(attachment);
  claim_ = claim;
  claimed_sequence_ = sequence;
  write_position_ = 0;
  written_length_ = 0;
  // Adds rather than sets, so Release settles the claim only once every reference handed out has
  // been dropped.
  references_.fetch_add(1);
}

HRESULT CSharedStream::GetPointer(BYTE** out) {
  if (out == nullptr) return E_POINTER;
  *out = Slot().data();
  return S_OK;
}

BOOL CSharedStream::HasData() {
  return GetActualDataLength() > 0 ? TRUE : FALSE;
}

LONGLONG CSharedStream::GetActualDataLength() {
  LONGLONG length;
  {
    std::lock_guard<std::mutex> lock(local_);
    length = written_length_;
  }
  {
    MutexHold hold(mutex_);
    // Write's length stays local until Release, and SetActualDataLength writes only the header, so
    // the larger one wins: 300 bytes written with a header of 0 gives 300. If the mutex is not
    // taken, only the local length counts.
    if (hold.acquired()) length = std::max(length, Slot().data_length());
  }
  // The header is written by another process: it must not send a reader past the slot.
  return std::clamp<LONGLONG>(length, 0, capacity_);
}

HRESULT CSharedStream::SetActualDataLength(LONGLONG length) {
  {
    std::lock_guard<std::mutex> lock(local_);
    // Zeroing the local count lets the header value stand: after a 300-byte Write,
    // SetActualDataLength(100) makes GetActualDataLength report 100 and Release commit 100.
    written_length_ = 0;
  }
  MutexHold hold(mutex_);
  if (hold.acquired()) Slot().set_data_length(std::clamp<LONGLONG>(length, 0, capacity_));
  return S_OK;
}

HRESULT CSharedStream::SetTime(LONGLONG start, LONGLONG stop) {
  MutexHold hold(mutex_);
  if (hold.acquired()) {
    Slot().set_start_time(start);
    Slot().set_stop_time(stop);
  }
  return S_OK;
}

HRESULT CSharedStream::GetTime(LONGLONG* start, LONGLONG* stop) {
  if (start == nullptr && stop == nullptr) return E_INVALIDARG;
  MutexHold hold(mutex_);
  if (hold.acquired()) {
    if (start != nullptr) *start = Slot().start_time();
    if (stop != nullptr) *stop = Slot().stop_time();
  }
  return S_OK;
}

HRESULT CSharedStream::SetFlags(WORD flags) {
  MutexHold hold(mutex_);
  if (hold.acquired()) Slot().set_sample_flags(flags);
  return S_OK;
}

HRESULT CSharedStream::GetFlags(WORD* flags) {
  if (flags == nullptr) return E_INVALIDARG;
  MutexHold hold(mutex_);
  if (hold.acquired()) *flags = Slot().sample_flags();
  return S_OK;
}

HRESULT CSharedStream::Reset() {
  return SetActualDataLength(0);
}

HRESULT CSharedStream::Write(const BYTE* source, UINT length, UINT* written) {
  std::lock_guard<std::mutex> lock(local_);
  // Copies only what the slot still has room for: with capacity 1000 and position 900, a 200-byte
  // Write copies 100 and reports 100. A full slot gives E_FAIL before source is checked.
  const LONGLONG n = std::min<LONGLONG>(length, capacity_ - write_position_);
  if (n <= 0) return E_FAIL;
  if (source == nullptr) return E_POINTER;
  std::memcpy(Slot().data() + write_position_, source, static_cast<std::size_t>(n));
  write_position_ += n;
  written_length_ = std::max(written_length_, write_position_);
  if (written != nullptr) *written = static_cast<UINT>(n);
  return S_OK;
}

BOOL CSharedStream::IsStillClaimed() {
  std::int32_t claim;
  std::uint32_t claimed_sequence;
  {
    std::lock_guard<std::mutex> lock(local_);
    if (references_.load() <= 0) return FALSE;
    claim = claim_;
    claimed_sequence = claimed_sequence_;
  }
  MutexHold hold(mutex_);
  if (!hold.acquired()) return FALSE;
  const SlotView slot = Slot();
  // The sequence must match too, since a writer may have taken the slot back and committed a newer
  // frame under the same state.
  if (claim == kSlotReading) return slot.state() == kSlotReading && slot.sequence() == claimed_sequence;
  return claim == kSlotWriting && slot.state() == kSlotWriting;
}

LONG CSharedStream::Release() {
  std::shared_ptr<SharedAttachment> keep;
  std::int32_t claim;
  std::uint32_t claimed_sequence;
  LONGLONG length;
  {
    // Process-local state only: the shared mutexes come after, in their own order. Nobody can be
    // handed this slot meanwhile, since its header still shows it claimed.
    std::lock_guard<std::mutex> lock(local_);
    if (references_.load() <= 0) return 0;
    // fetch_sub returns the count before the decrement.
    const LONG left = references_.fetch_sub(1) - 1;
    if (left > 0) return left;
    keep = std::move(keep_alive_);
    claim = claim_;
    claimed_sequence = claimed_sequence_;
    length = written_length_;
    claim_ = kSlotIdle;
    write_position_ = 0;
    written_length_ = 0;
  }

  const DWORD now = GetTickCount();
  const SlotView slot = Slot();
  if (claim == kSlotWriting) {
    // The commit number and the reader count come from the header: global mutex, then the slot's.
    MutexHold global(*attachment_.global);
    MutexHold hold(mutex_);
    if (hold.acquired() && slot.state() == kSlotWriting) {
      // A zero local length means SetActualDataLength or nothing set it, so the header length is
      // committed instead.
      if (length <= 0) length = slot.data_length();
      length = std::clamp<LONGLONG>(length, 0, capacity_);
      const HeaderView header = attachment_.Header();
      // Incrementing under the global mutex gives each commit its own number across processes.
      const std::uint32_t sequence = header.commit_sequence() + 1;
      header.set_commit_sequence(sequence);
      commit_write(slot, length, sequence, header.reader_count(), now);
    }
  } else if (claim == kSlotReading) {
    MutexHold hold(mutex_);
    // A writer may have taken back a claim held far too long; then it is no longer ours.
    if (hold.acquired() && slot.state() == kSlotReading && slot.sequence() == claimed_sequence)
      finish_read(slot, now);
  }
  // The last reference to a closed attachment takes this object with it: touch nothing after.
  keep.reset();
  return 0;
}

}  // namespace mirrorcam
