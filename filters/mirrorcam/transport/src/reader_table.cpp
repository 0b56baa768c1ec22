/*
 * Keeps the reader table in its own named mapping of kMaxReaders 16-byte entries, each field read
 * and written little-endian at its fixed offset. Join takes the first entry not in use whose mutex
 * it can hold, and holds that mutex on an OwnerLiveness thread until Leave or destruction.
 * CollectDead probes every in-use entry's mutex without waiting: one it can take belongs to a
 * reader whose process is gone, so the entry is cleared and its last_read is handed back for the
 * frames still counted for it.
 */
#include "reader_table.h"

#include <unistd.h>

#include <string>

#include "mirrorcam/shared_layout.h"

namespace mirrorcam {
namespace {

// 64 entries of 16 bytes each, so the table is 1024 bytes.
constexpr DWORD kTableSize = sizeof(ReaderEntry) * ReaderTable::kMaxReaders;

}  // namespace

ReaderTable::ReaderTable(const std::u16string& mapping_name)
    : mapping_name_(mapping_name), probes_(kMaxReaders) {
  // A new mapping's pages start zeroed: every entry free.
  mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kTableSize,
                                (mapping_name + u"Readers").c_str());
  // With no mapping the view stays null: IsValid is false, Join answers -1, CollectDead an empty
  // list and LiveCount 0.
  if (mapping_ == nullptr || mapping_ == INVALID_HANDLE_VALUE) {
    mapping_ = nullptr;
    return;
  }
  view_ = static_cast<BYTE*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, kTableSize));
}

ReaderTable::~ReaderTable() {
  // Letting go of the held mutex here leaves the entry marked in use but with no holder, so
  // another process's CollectDead then clears it.
  own_.reset();
  probes_.clear();
  if (view_ != nullptr) UnmapViewOfFile(view_);
  if (mapping_ != nullptr) CloseHandle(mapping_);
}

std::u16string ReaderTable::MutexName(int index) const {
  return mapping_name_ + u"MutexReader" + win32::to_utf16(std::to_string(index));
}

bool ReaderTable::Held(int index) {
  // This attachment's own entry is answered without a probe.
  if (index == own_index_) return true;
  std::shared_ptr<NamedMutexHandle>& probe = probes_[static_cast<std::size_t>(index)];
  if (!probe) probe = NamedMutexHandle::For(MutexName(index));
  if (probe->get() == nullptr) return true;  // cannot tell: keep the reader
  // A zero wait: a mutex that can be taken at once has no live holder, and an abandoned one means
  // the holder died holding it; either way it is released again and the reader counts as gone.
  const DWORD r = WaitForSingleObject(probe->get(), 0);
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
    ReleaseMutex(probe->get());
    return false;
  }
  return true;
}

int ReaderTable::Join(std::uint32_t last_read) {
  if (!IsValid() || own_) return -1;
  for (int i = 0; i < kMaxReaders; ++i) {
    if (load_le<std::uint32_t>(Entry(i) + offsetof(ReaderEntry, in_use)) != 0) continue;
    auto liveness = std::make_unique<OwnerLiveness>(MutexName(i));
    // Held a moment longer by a reader that is just leaving: take the next one.
    if (!liveness->IsValid() || !liveness->Hold(0)) continue;
    // in_use is set only after the mutex is held, so a probe that finds the entry in use also
    // finds its mutex held unless the reader is gone.
    store_le<std::uint32_t>(Entry(i) + offsetof(ReaderEntry, in_use), 1);
    store_le<std::uint32_t>(Entry(i) + offsetof(ReaderEntry, last_read), last_read);
    store_le<std::uint32_t>(Entry(i) + offsetof(ReaderEntry, process_id),
                            static_cast<std::uint32_t>(getpid()));
    own_ = std::move(liveness);
    own_index_ = i;
    return i;
  }
  return -1;
}

void ReaderTable::SetLastRead(int index, std::uint32_t last_read) {
  if (!IsValid() || index < 0 || index >= kMaxReaders) return;
  store_le<std::uint32_t>(Entry(index) + offsetof(ReaderEntry, last_read), last_read);
}

void ReaderTable::Leave(int index) {
  // Only the entry this attachment joined can be left; any other index is ignored.
  if (!IsValid() || index < 0 || index != own_index_) return;
  store_le<std::uint32_t>(Entry(index) + offsetof(ReaderEntry, in_use), 0);
  own_.reset();
  own_index_ = -1;
}

std::vector<std::uint32_t> ReaderTable::CollectDead() {
  std::vector<std::uint32_t> dead;
  if (!IsValid()) return dead;
  for (int i = 0; i < kMaxReaders; ++i) {
    // Free entries, and entries whose mutex a live process holds, are skipped.
    if (load_le<std::uint32_t>(Entry(i) + offsetof(ReaderEntry, in_use)) == 0 || Held(i)) continue;
    dead.push_back(load_le<std::uint32_t>(Entry(i) + offsetof(ReaderEntry, last_read)));
    store_le<std::uint32_t>(Entry(i) + offsetof(ReaderEntry, in_use), 0);
  }
  return dead;
}

int ReaderTable::LiveCount() const {
  if (!IsValid()) return 0;
  int count = 0;
  for (int i = 0; i < kMaxReaders; ++i)
    count += load_le<std::uint32_t>(Entry(i) + offsetof(ReaderEntry, in_use)) != 0;
  return count;
}

}  // namespace mirrorcam
