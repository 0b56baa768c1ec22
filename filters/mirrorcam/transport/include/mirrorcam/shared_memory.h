// One attachment to the virtual camera's named shared mapping: a fixed ring of frame slots that a
// writer (the sink) fills and readers (camera sources, in any process) take frames from, in the
// order the frames were committed.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <dshow.h>

#include "mirrorcam/shared_media_type.h"
#include "mirrorcam/shared_stream.h"

namespace mirrorcam {

// Flags of Open.
inline constexpr UINT kOpenCreate = 0x01;           // make the mapping when it does not exist
inline constexpr UINT kOpenMayOpenExisting = 0x02;  // without it an existing mapping is refused
inline constexpr UINT kOpenWriter = 0x40;           // attach as the writer, not as a reader

// Modes of GetWriteSlot and GetReadSlot.
inline constexpr int kSlotWait = 0;       // wait until a slot is there (Close or SignalStop cancel)
inline constexpr int kSlotTryOnce = 1;    // E_PENDING at once when none is there
inline constexpr int kSlotOverwrite = 2;  // writer only: may take the oldest unread frame

// The stream name the virtual camera's filters use.
inline constexpr const WCHAR* kDefaultStreamName = u"VideoStream1";

// Geometry a mapping may have; anything larger is refused on both sides.
inline constexpr int kMaxSlotCount = 64;
inline constexpr LONGLONG kMaxSlotCapacity = 0x40000000;  // 1 GiB
// A slot claimed this long without change belongs to a process that died: the writer frees it.
inline constexpr DWORD kStaleClaimMs = 2000;

// What a slot search answers on an attachment that is not open.
inline constexpr HRESULT kNotOpen = E_HANDLE;

class CSharedMemory {
 public:
  explicit CSharedMemory(HRESULT* result = nullptr);
  virtual ~CSharedMemory();
  CSharedMemory(const CSharedMemory&) = delete;
  CSharedMemory& operator=(const CSharedMemory&) = delete;

  // Attaches to the mapping "X86" + name (closing any earlier attachment first). With kOpenCreate
  // and a capacity above 0 a missing mapping is made with `slot_count` slots of `slot_capacity`
  // bytes and the stored media type; an existing one keeps its own geometry and type, which
  // GetSlotSize and GetSharedType then report. Results besides S_OK:
  //   HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)  no such mapping yet, or its creator is not done
  //   HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)  it exists and kOpenMayOpenExisting is missing
  //   E_ACCESSDENIED                            a second reader while the multi-reader switch is 0,
  //                                             or a reader beyond the 64 live ones a mapping takes
  //   HRESULT_FROM_WIN32(ERROR_INVALID_DATA)    its header does not fit the mapping
  //   E_INVALIDARG                              a name or geometry beyond the limits below
  virtual HRESULT Open(LPCWSTR name, LONGLONG slot_capacity, int slot_count, UINT flags);
  // As a reader of a mapping some writer made.
  virtual HRESULT OpenExisting(LPCWSTR name);

  // Readers only. mode kSlotWait or kSlotTryOnce (kSlotOverwrite: E_INVALIDARG). Each frame
  // committed after the reader's first search is handed to it once, oldest first; E_PENDING when
  // there is none (at once, or when Close ends the wait). Searches poll every 10 ms.
  virtual HRESULT GetReadSlot(CSharedStream** out, int mode);
  // mode kSlotWait, kSlotTryOnce or kSlotOverwrite, which may take the oldest unread frame and
  // gives up with E_PENDING after two 10-ms waits. Never a slot being read or written.
  virtual HRESULT GetWriteSlot(CSharedStream** out, int mode);

  virtual BOOL IsOpen();
  // Some slot holds a frame not every reader has read yet.
  virtual BOOL HasUnreadFrame();
  virtual BOOL HasFreeSlot();
  virtual int GetSlotCount();
  virtual LONGLONG GetSlotSize();
  // Frees every slot holding an unread frame, for every reader.
  virtual HRESULT DiscardUnread();
  // This attachment is the writer that owns the mapping (made it, or took it over).
  virtual BOOL IsOwner();
  // 1 for the owner; otherwise whether an owning writer is attached and its process alive.
  virtual BOOL IsWriterPresent();
  virtual int GetReaderCount();
  // Only while closed: the type a creating Open publishes (a deep copy; NULL for none). Opening
  // an existing mapping replaces it with the type that mapping carries (or none), so that it
  // always tells what readers see.
  virtual HRESULT SetSharedType(const AM_MEDIA_TYPE* type);
  // A new deep copy from the COM task allocator, which the caller frees.
  virtual HRESULT GetSharedType(AM_MEDIA_TYPE** out);
  // Whether no writer is running: set by SignalStop and by the owner's Close (and found when the
  // owner died), cleared by ClearStop and by the writer's slot searches.
  virtual BOOL IsStopped();
  // Marks the mapping stopped, and ends this attachment's waiting slot search (or its next one)
  // with E_PENDING, which leaves the mark in place.
  virtual HRESULT SignalStop();
  virtual HRESULT ClearStop();
  virtual int GetMultiReader();
  // Non-zero lets several readers attach; every frame then waits for all readers counted at its
  // commit.
  virtual HRESULT SetMultiReader(int value);
  // Ends waiting searches, then detaches: the owner marks the mapping stopped and without writer,
  // a reader leaves the reader count and gives back the frames it was owed. Slots still handed
  // out stay valid until their Release. The mapping goes when its last holder anywhere closes.
  virtual HRESULT Close();

  // The same as SetSharedType and GetSharedType, on a plain value.
  HRESULT SetSharedMediaType(const SharedMediaType* type);
  HRESULT GetSharedMediaType(SharedMediaType* out);

 private:
  // Manual-reset, process-local: ends waiting slot searches of this attachment.
  class WakeEvent {
   public:
    void Set();
    void Reset();
    bool IsSet();
    // True when set within the time.
    bool Wait(DWORD milliseconds);

   private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
  };

  std::shared_ptr<SharedAttachment> Attached();
  HRESULT CloseAttachment();

  // Outermost: one Open or Close at a time, so that none drops another's attachment uncounted.
  std::mutex open_close_;

  std::mutex local_;  // innermost: attachment, geometry, owner flag, stored type
  std::shared_ptr<SharedAttachment> attachment_;
  int slot_count_ = 0;
  LONGLONG slot_capacity_ = 0;
  bool owner_ = false;
  std::optional<SharedMediaType> stored_type_;
  WakeEvent wake_;
};

}  // namespace mirrorcam
