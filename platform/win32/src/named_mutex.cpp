#include "named_mutex.h"

#include <pthread.h>
#include <time.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace win32::detail {
namespace {

struct SharedMutex {
  pthread_mutex_t mutex;
};

void initialise(void* memory, bool initial_owner) {
  auto* shared = static_cast<SharedMutex*>(memory);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&shared->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  // Taken before anyone else can open it, and on the mapping that stays, so that the kernel's
  // record of held robust mutexes points at live memory.
  if (initial_owner) pthread_mutex_lock(&shared->mutex);
}

HANDLE wrap(std::shared_ptr<NamedSegment> segment) {
  if (segment->size() < sizeof(SharedMutex) || !segment->memory()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return insert_handle(std::make_shared<NamedMutexObject>(std::move(segment)));
}

}  // namespace

NamedMutexObject::~NamedMutexObject() {
  // The owner's thread id sits in the lock word; one of ours may still hold it through another handle.
  const unsigned owner = __atomic_load_n(&mutex_->__data.__lock, __ATOMIC_RELAXED) & 0x3FFFFFFFu;
  if (owner == 0) return;
  char task[64];
  std::snprintf(task, sizeof task, "/proc/self/task/%u", owner);
  if (access(task, F_OK) == 0) segment_->keep_mapped();
}

DWORD NamedMutexObject::outcome(int r) {
  switch (r) {
    case 0:
      return WAIT_OBJECT_0;
    case EOWNERDEAD:
      // The owner died holding it: we own it now, and it is usable again.
      pthread_mutex_consistent(mutex_);
      return WAIT_ABANDONED_0;
    case EBUSY:
    case ETIMEDOUT:
      return WAIT_TIMEOUT;
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
  }
}

DWORD NamedMutexObject::try_acquire() {
  return outcome(pthread_mutex_trylock(mutex_));
}

void NamedMutexObject::undo_acquire() {
  pthread_mutex_unlock(mutex_);
}

DWORD NamedMutexObject::wait(DWORD milliseconds) {
  if (milliseconds == 0) return try_acquire();
  if (milliseconds == INFINITE) return outcome(pthread_mutex_lock(mutex_));
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int r;
  while ((r = pthread_mutex_clocklock(mutex_, CLOCK_MONOTONIC, &deadline)) == EINTR) {
  }
  return outcome(r);
}

BOOL NamedMutexObject::release() {
  if (pthread_mutex_unlock(mutex_) != 0) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

HANDLE create_named_mutex(const char16_t* name, bool initial_owner) {
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  auto segment = NamedSegment::create(
      shared_object_name("mtx", name), sizeof(SharedMutex), true,
      [initial_owner](void* memory) { initialise(memory, initial_owner); }, existed, error);
  if (!segment) {
    SetLastError(error);
    return nullptr;
  }
  HANDLE handle = wrap(std::move(segment));
  if (!handle) return nullptr;
  // An initial owner is ignored when the mutex already existed, as on Win32.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE open_named_mutex(const char16_t* name) {
  DWORD error = ERROR_SUCCESS;
  auto segment = NamedSegment::open(shared_object_name("mtx", name), true, error);
  if (!segment) {
    SetLastError(error);
    return nullptr;
  }
  return wrap(std::move(segment));
}

}  // namespace win32::detail
