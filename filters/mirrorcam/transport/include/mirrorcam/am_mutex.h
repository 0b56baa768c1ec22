// A named mutex shared between processes, and a scoped hold on it.
#pragma once

#include <memory>
#include <string>

#include <windows.h>

namespace mirrorcam {

// One handle per mutex name in a process, shared by every attachment here. A handle to a mutex
// that a thread of this process holds cannot be closed without leaving the mutex's memory mapped;
// sharing the handle means it is closed only once nobody here uses that mutex any more.
class NamedMutexHandle {
 public:
  // Created, or opened when creating fails; `get()` is null when neither works.
  static std::shared_ptr<NamedMutexHandle> For(const std::u16string& name);
  explicit NamedMutexHandle(const std::u16string& name);
  ~NamedMutexHandle();
  NamedMutexHandle(const NamedMutexHandle&) = delete;
  NamedMutexHandle& operator=(const NamedMutexHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

class CAMMutex {
 public:
  explicit CAMMutex(LPCWSTR name) : handle_(NamedMutexHandle::For(name)) {}
  CAMMutex(const CAMMutex&) = delete;
  CAMMutex& operator=(const CAMMutex&) = delete;

  bool IsValid() const { return handle_->get() != nullptr; }
  // True once the calling thread owns the mutex. A holder that died leaves it abandoned: the
  // waiter then owns it all the same and must release it, or every other process would hang.
  bool Wait();
  void Release();

 private:
  std::shared_ptr<NamedMutexHandle> handle_;
};

// Holds a CAMMutex for a scope; `acquired()` says whether the guarded step may run.
class MutexHold {
 public:
  explicit MutexHold(CAMMutex& mutex) : mutex_(mutex), acquired_(mutex.Wait()) {}
  ~MutexHold() {
    if (acquired_) mutex_.Release();
  }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;
  bool acquired() const { return acquired_; }

 private:
  CAMMutex& mutex_;
  bool acquired_;
};

}  // namespace mirrorcam
