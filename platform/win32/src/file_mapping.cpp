// Mappings backed by the paging file: named ones in a NamedSegment, unnamed ones in anonymous memory.
#include "win32/file_mapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <map>

#include "kernel_object.h"
#include "named_segment.h"

namespace win32::detail {
namespace {

// View offsets must be multiples of this, e.g. 0x10000 passes and 0x1000 fails.
constexpr std::uint64_t kAllocationGranularity = 65536;

// What a mapping's views need kept open: the descriptor, and for a named one its hold on the name.
struct Backing {
  // Shared by the mapping object and every view, so the descriptor and name stay open until the
  // handle is closed and the last view unmapped.
  std::shared_ptr<NamedSegment> segment;
  int anonymous_fd = -1;
  std::size_t size = 0;
  ~Backing() {
    if (anonymous_fd >= 0) close(anonymous_fd);
  }
  // Named mappings read the descriptor from their segment, unnamed ones use the memfd.
  int fd() const { return segment ? segment->fd() : anonymous_fd; }
};

class MappingObject : public KernelObject {
 public:
  MappingObject(std::shared_ptr<Backing> backing, bool can_write)
      : backing(std::move(backing)), can_write(can_write) {}
  const std::shared_ptr<Backing> backing;
  // Fixed at creation from the page protection; later views that ask for write are checked against
  // it.
  const bool can_write;
};

struct Views {
  std::mutex lock;
  // Keyed by the exact base mmap returned; each entry keeps the backing alive and remembers the
  // length munmap needs.
  std::map<const void*, std::pair<std::shared_ptr<Backing>, std::size_t>> by_address;
};
Views& views() {
  // Leaked, like the handle table, so views can still be unmapped while static destructors run.
  static auto* v = new Views;
  return *v;
}

// FILE_MAP_ALL_ACCESS includes the write bit.
bool write_access(DWORD access) {
  return (access & FILE_MAP_WRITE) != 0;
}

}  // namespace
}  // namespace win32::detail

using namespace win32::detail;

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximum_size_high,
                          DWORD maximum_size_low, LPCWSTR name) {
  // Only the paging file backs mappings here; nothing in this system maps a disk file.
  if (file != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Only the low byte is checked as page protection; higher flag bits are ignored.
  const DWORD page = protect & 0xFF;
  if (page != PAGE_READONLY && page != PAGE_READWRITE && page != PAGE_WRITECOPY &&
      page != PAGE_EXECUTE_READ && page != PAGE_EXECUTE_READWRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // For example, high 1 and low 0 give a size of 4 GiB.
  const std::uint64_t size = (static_cast<std::uint64_t>(maximum_size_high) << 32) | maximum_size_low;
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // PAGE_WRITECOPY and PAGE_EXECUTE_READ leave the mapping read-only for shared views.
  const bool can_write = page == PAGE_READWRITE || page == PAGE_EXECUTE_READWRITE;
  auto backing = std::make_shared<Backing>();
  bool existed = false;
  if (name && *name) {
    DWORD error = ERROR_SUCCESS;
    backing->segment =
        NamedSegment::create(shared_object_name("map", name), size, false, nullptr, existed, error);
    if (!backing->segment) {
      SetLastError(error);
      return nullptr;
    }
    // An existing mapping keeps its own size, as on Win32.
    backing->size = backing->segment->size();
  } else {
    // A fresh memfd is sized by ftruncate and reads as zeros; on failure the Backing destructor
    // closes it.
    backing->anonymous_fd = memfd_create("w32.anonymous", MFD_CLOEXEC);
    if (backing->anonymous_fd < 0 || ftruncate(backing->anonymous_fd, static_cast<off_t>(size)) != 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    backing->size = size;
  }
  HANDLE handle = insert_handle(std::make_shared<MappingObject>(std::move(backing), can_write));
  // The last error is set even on success, so callers can tell a new named mapping from an
  // existing one.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenFileMappingW(DWORD desired_access, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD error = ERROR_SUCCESS;
  auto backing = std::make_shared<Backing>();
  backing->segment = NamedSegment::open(shared_object_name("map", name), false, error);
  if (!backing->segment) {
    SetLastError(error);
    return nullptr;
  }
  backing->size = backing->segment->size();
  return insert_handle(std::make_shared<MappingObject>(std::move(backing), write_access(desired_access)));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desired_access, DWORD offset_high, DWORD offset_low,
                     SIZE_T bytes_to_map) {
  auto object = lookup_as<MappingObject>(mapping);
  if (!object) return nullptr;
  // FILE_MAP_COPY without the write bit asks for a private view, whose writes other views never
  // see.
  const bool copy = (desired_access & FILE_MAP_COPY) != 0 && !(desired_access & FILE_MAP_WRITE);
  const bool write = write_access(desired_access);
  // Copy views skip this check, so a read-only mapping can still give a writable private view.
  if (write && !object->can_write) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::uint64_t offset = (static_cast<std::uint64_t>(offset_high) << 32) | offset_low;
  if (offset % kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  const std::size_t size = object->backing->size;
  // For example, a size of 0x30000 at offset 0x10000 allows up to 0x20000 bytes; an offset at or
  // past the end is refused.
  if (offset >= size || (bytes_to_map != 0 && bytes_to_map > size - offset)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Zero bytes means the rest of the mapping from the offset.
  const std::size_t length = bytes_to_map ? bytes_to_map : size - offset;
  const int prot = PROT_READ | (write || copy ? PROT_WRITE : 0);
  void* base = mmap(nullptr, length, prot, copy ? MAP_PRIVATE : MAP_SHARED, object->backing->fd(),
                    static_cast<off_t>(offset));
  if (base == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto& v = views();
  std::lock_guard lock(v.lock);
  // Recorded only after mmap succeeds, so a failed map leaves no entry.
  v.by_address[base] = {object->backing, length};
  return base;
}

BOOL UnmapViewOfFile(LPCVOID base_address) {
  std::shared_ptr<Backing> released;
  {
    auto& v = views();
    std::lock_guard lock(v.lock);
    // Only a base that MapViewOfFile returned is found; an address inside a view is refused.
    auto it = v.by_address.find(base_address);
    if (it == v.by_address.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    munmap(const_cast<void*>(base_address), it->second.second);
    released = std::move(it->second.first);
    v.by_address.erase(it);
  }
  // The last view of a closed mapping lets go of the name here, outside the views' lock.
  released.reset();
  return TRUE;
}
