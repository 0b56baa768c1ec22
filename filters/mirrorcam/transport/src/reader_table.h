// The readers attached to a mapping, one entry each, in a small named mapping beside it
// ("X86<name>Readers"): whether the entry is taken and the commit number its reader last took or
// skipped. Each reader holds the named mutex of its entry ("X86<name>MutexReader<i>") through an
// OwnerLiveness, so a reader whose process died is told apart from a live one, and what it was
// still counted for can be given back. Every call but the constructor runs under the mapping's
// global mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "mirrorcam/am_mutex.h"
#include "owner_liveness.h"

namespace mirrorcam {

// One entry of the table, little-endian at its fixed offsets like the mapping's header.
struct ReaderEntry {
  std::uint32_t in_use;     // 1 while a reader holds the entry
  std::uint32_t last_read;  // commit number of the last frame it took or skipped
  std::uint32_t process_id;
  std::uint32_t reserved;
};
static_assert(sizeof(ReaderEntry) == 16);
static_assert(offsetof(ReaderEntry, in_use) == 0);
static_assert(offsetof(ReaderEntry, last_read) == 4);
static_assert(offsetof(ReaderEntry, process_id) == 8);

class ReaderTable {
 public:
  // Readers a mapping takes at most.
  static constexpr int kMaxReaders = 64;

  // Opens the table of the mapping called `mapping_name`, making it when it is not there yet.
  explicit ReaderTable(const std::u16string& mapping_name);
  ~ReaderTable();
  ReaderTable(const ReaderTable&) = delete;
  ReaderTable& operator=(const ReaderTable&) = delete;

  bool IsValid() const { return view_ != nullptr; }

  // Takes a free entry for this attachment, its mutex held from now on; -1 when every entry is
  // taken by a live reader.
  int Join(std::uint32_t last_read);
  void SetLastRead(int index, std::uint32_t last_read);
  // Gives the entry back and lets its mutex go.
  void Leave(int index);
  // Frees the entries of readers whose process died, and tells the commit number each had last
  // taken: the frames after it were still counted for it.
  std::vector<std::uint32_t> CollectDead();
  int LiveCount() const;

 private:
  BYTE* Entry(int index) const { return view_ + sizeof(ReaderEntry) * static_cast<std::size_t>(index); }
  std::u16string MutexName(int index) const;
  // True when some live process holds the entry's mutex.
  bool Held(int index);

  std::u16string mapping_name_;
  HANDLE mapping_ = nullptr;
  BYTE* view_ = nullptr;
  std::vector<std::shared_ptr<NamedMutexHandle>> probes_;  // made when first needed
  int own_index_ = -1;
  std::unique_ptr<OwnerLiveness> own_;
};

}  // namespace mirrorcam
