// One process's hold on a named shared-memory object (a mapping or a mutex).
//
// Lifetime follows Win32 across processes: every holder keeps a shared flock on the object's
// file, which the kernel drops when the holder closes it or dies. The last holder to close (the
// one that can take the lock exclusively) removes the file; a file that nobody holds is stale
// (its holders died) and counts as absent. Create, open and close are serialised by one
// exclusive lock on a guard file, so that no one meets a half-made or half-removed object.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "win32/types.h"

namespace win32::detail {

// "w32.<kind>." followed by the prefix from PLATFORM_OBJECT_PREFIX and the object's name, with
// "Global\" or "Local\" dropped and anything but [A-Za-z0-9._-] written as %XX.
std::string shared_object_name(const char* kind, const char16_t* name);

class NamedSegment {
 public:
  // Runs on a newly made (zero-filled) object before anyone else can open it.
  using Initialise = std::function<void(void* memory)>;

  // Opens the object or makes it with `size` bytes; `existed` tells which. With `map_whole` the
  // object stays mapped for memory(), and `init` runs on that mapping. Null with `error` set on failure.
  static std::shared_ptr<NamedSegment> create(const std::string& name, std::size_t size, bool map_whole,
                                              const Initialise& init, bool& existed, DWORD& error);
  // Null with ERROR_FILE_NOT_FOUND in `error` when no live object has that name.
  static std::shared_ptr<NamedSegment> open(const std::string& name, bool map_whole, DWORD& error);

  ~NamedSegment();
  NamedSegment(const NamedSegment&) = delete;
  NamedSegment& operator=(const NamedSegment&) = delete;

  int fd() const { return fd_; }
  std::size_t size() const { return size_; }
  void* memory() const { return memory_; }
  // Leaves the whole-object mapping in place at close: a robust mutex still held by a thread of
  // this process is on that thread's kernel list by address, which must stay valid.
  void keep_mapped() { keep_mapped_ = true; }

 private:
  NamedSegment(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
  bool attach(bool map_whole);
  std::string name_;
  int fd_;
  std::size_t size_ = 0;
  void* memory_ = nullptr;
  bool keep_mapped_ = false;
};

}  // namespace win32::detail
