// A mutex shared between processes: a robust, recursive, process-shared pthread mutex in a named
// segment. The kernel marks it when its owning thread or process dies, and the next waiter is told
// WAIT_ABANDONED and owns it.
#pragma once

#include <memory>

#include "kernel_object.h"
#include "named_segment.h"

namespace win32::detail {

class NamedMutexObject : public KernelObject, public PolledObject {
 public:
  explicit NamedMutexObject(std::shared_ptr<NamedSegment> segment)
      : segment_(std::move(segment)), mutex_(static_cast<pthread_mutex_t*>(segment_->memory())) {}
  ~NamedMutexObject() override;
  bool waitable() const override { return true; }
  PolledObject* polled() override { return this; }
  DWORD try_acquire() override;
  void undo_acquire() override;
  DWORD wait(DWORD milliseconds) override;
  // Sets ERROR_NOT_OWNER when the caller does not own it.
  BOOL release();

 private:
  DWORD outcome(int r);
  unsigned owner() const;
  std::shared_ptr<NamedSegment> segment_;
  pthread_mutex_t* mutex_;
};

HANDLE create_named_mutex(const char16_t* name, bool initial_owner);
HANDLE open_named_mutex(const char16_t* name);

}  // namespace win32::detail
