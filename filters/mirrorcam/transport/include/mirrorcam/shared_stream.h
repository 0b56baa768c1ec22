// One frame slot of the shared mapping, as a writer or a reader holds it between taking it
// (CSharedMemory::GetWriteSlot / GetReadSlot) and its Release.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include <windows.h>

#include "mirrorcam/am_mutex.h"
#include "mirrorcam/shared_layout.h"

namespace mirrorcam {

struct SharedAttachment;

class CSharedStream {
 public:
  CSharedStream(const CSharedStream&) = delete;
  CSharedStream& operator=(const CSharedStream&) = delete;

  virtual HRESULT GetPointer(BYTE** out);
  // 1 when a frame is there to read, or bytes were written.
  virtual BOOL HasData();
  // Never more than the slot's capacity, whatever the mapping says.
  virtual LONGLONG GetActualDataLength();
  virtual HRESULT SetActualDataLength(LONGLONG length);
  virtual HRESULT SetTime(LONGLONG start, LONGLONG stop);
  virtual HRESULT GetTime(LONGLONG* start, LONGLONG* stop);
  virtual HRESULT SetFlags(WORD flags);
  virtual HRESULT GetFlags(WORD* flags);
  virtual HRESULT Reset();
  // Appends at the write position, cut at the slot's capacity; E_FAIL when nothing fits.
  virtual HRESULT Write(const BYTE* source, UINT length, UINT* written);

  // Whether the slot is still this holder's: the writer takes back a claim it has seen unchanged
  // for kStaleClaimMs, so a reader that stalled that long may have read a frame being rewritten.
  // A reader asks after copying the frame out and drops the copy when the answer is no.
  BOOL IsStillClaimed();

  // Gives back the slot that GetWriteSlot or GetReadSlot handed out: a writer's release commits
  // the frame, a reader's release lets the slot be reused once every reader has read it. Every
  // slot handed out is released exactly once. Answers the references left.
  LONG Release();

  int GetIndex() const { return index_; }
  LONGLONG GetCapacity() const { return capacity_; }

 protected:
  virtual ~CSharedStream();

 private:
  friend class CSharedMemory;
  friend struct SharedAttachment;

  CSharedStream(SharedAttachment& attachment, int index, BYTE* slot, LONGLONG capacity, LPCWSTR mutex_name);

  // Called by the slot search, under the global mutex, once the slot is claimed.
  void Hand(std::shared_ptr<SharedAttachment> attachment, std::int32_t claim, std::uint32_t sequence);
  static void Destroy(CSharedStream* stream) { delete stream; }
  LONG References() const { return references_.load(); }
  SlotView Slot() const { return SlotView(slot_); }
  CAMMutex& Mutex() { return mutex_; }

  SharedAttachment& attachment_;
  const int index_;
  BYTE* const slot_;
  const LONGLONG capacity_;
  CAMMutex mutex_;

  // Process-local: guards the hand-over and the release, outermost of every lock taken here.
  std::mutex local_;
  std::atomic<LONG> references_{0};
  std::shared_ptr<SharedAttachment> keep_alive_;  // while handed out, the mapping stays mapped
  std::int32_t claim_ = kSlotIdle;
  std::uint32_t claimed_sequence_ = 0;
  LONGLONG write_position_ = 0;
  LONGLONG written_length_ = 0;
};

}  // namespace mirrorcam
