// The process's kernel-object model: every HANDLE names a reference-counted object; waitable ones
// keep their state under one process-wide lock, and each blocked waiter has a condition variable
// of its own that the objects it waits on wake.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "win32/errors.h"
#include "win32/handle.h"

namespace win32::detail {

// Guards the state of every in-process waitable object and their waiter lists.
std::mutex& object_lock();

struct Waiter {
  std::condition_variable wake;
};

// A waitable object whose state lives in another process's reach (a named mutex): it is tried
// without blocking, or waited on alone with a blocking call of its own.
class PolledObject {
 public:
  virtual ~PolledObject() = default;
  // WAIT_OBJECT_0, WAIT_ABANDONED_0 or WAIT_TIMEOUT; never blocks.
  virtual DWORD try_acquire() = 0;
  // Undoes a try_acquire when a wait for all objects cannot complete.
  virtual void undo_acquire() = 0;
  // WAIT_OBJECT_0, WAIT_ABANDONED_0, WAIT_TIMEOUT or WAIT_FAILED.
  virtual DWORD wait(DWORD milliseconds) = 0;
};

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  virtual bool waitable() const { return false; }
  virtual PolledObject* polled() { return nullptr; }
  // The calls below run under object_lock().
  virtual bool is_signalled(DWORD /*thread_id*/) const { return false; }
  // Takes what a satisfied wait consumes; true when that was an abandoned mutex.
  virtual bool acquire(DWORD /*thread_id*/) { return false; }
  void wake_waiters() {
    for (Waiter* w : waiters_) w->wake.notify_one();
  }
  void add_waiter(Waiter* w) { waiters_.push_back(w); }
  void remove_waiter(Waiter* w) { std::erase(waiters_, w); }

 private:
  std::vector<Waiter*> waiters_;
};

HANDLE insert_handle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> lookup_handle(HANDLE handle);

// The object behind a handle when it is of type T; otherwise null with ERROR_INVALID_HANDLE set.
template <class T>
std::shared_ptr<T> lookup_as(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(lookup_handle(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Abandons every in-process mutex the calling thread still owns (at its end).
void abandon_owned_mutexes();

}  // namespace win32::detail
