#include "named_mutex.h"

#include <pthread.h>
#include <time.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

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
  // record of held robust mutexes points at live memory. Nobody else can hold it yet: a trylock
  // says so, and orders nothing against the creation guard held around us.
  if (initial_owner) pthread_mutex_trylock(&shared->mutex);
}

// The segments of this process's named mutexes by name. Every handle of one name shares one
// mapping, as every handle of a Win32 mutex names one kernel object: one address for the mutex
// in this process, which is also what ThreadSanitizer needs to follow it.
std::mutex live_lock;
std::map<std::string, std::weak_ptr<NamedSegment>> live_segments;

std::shared_ptr<NamedSegment> live_segment(const std::string& name) {
  auto it = live_segments.find(name);
  if (it == live_segments.end()) return nullptr;
  auto segment = it->second.lock();
  if (!segment) live_segments.erase(it);
  return segment;
}

HANDLE wrap(std::shared_ptr<NamedSegment> segment) {
  if (segment->size() < sizeof(SharedMutex) || !segment->memory()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return insert_handle(std::make_shared<NamedMutexObject>(std::move(segment)));
}

}  // namespace

// The thread id of the mutex's owner, from its lock word (0 when free).
unsigned NamedMutexObject::owner() const {
  return __atomic_load_n(&mutex_->__data.__lock, __ATOMIC_RELAXED) & 0x3FFFFFFFu;
}

NamedMutexObject::~NamedMutexObject() {
  // One of our threads may still hold it through another handle.
  const unsigned owner = this->owner();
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
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer does not intercept the timed lock, and would lose the ordering through this
  // mutex and the owner it records: poll with the trylock it does see instead.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while ((r = pthread_mutex_trylock(mutex_)) == EBUSY && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  (void)deadline;
#else
  while ((r = pthread_mutex_clocklock(mutex_, CLOCK_MONOTONIC, &deadline)) == EINTR) {
  }
#endif
  return outcome(r);
}

BOOL NamedMutexObject::release() {
  // Unlocking a mutex another thread holds is refused here rather than left to the library.
  if (owner() != static_cast<unsigned>(syscall(SYS_gettid)) || pthread_mutex_unlock(mutex_) != 0) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

HANDLE create_named_mutex(const char16_t* name, bool initial_owner) {
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  const std::string object = shared_object_name("mtx", name);
  std::lock_guard<std::mutex> lock(live_lock);
  auto segment = live_segment(object);
  if (segment) {
    existed = true;
  } else {
    segment = NamedSegment::create(
        object, sizeof(SharedMutex), true,
        [initial_owner](void* memory) { initialise(memory, initial_owner); }, existed, error);
    if (segment) live_segments[object] = segment;
  }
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
  const std::string object = shared_object_name("mtx", name);
  std::lock_guard<std::mutex> lock(live_lock);
  auto segment = live_segment(object);
  if (!segment) {
    segment = NamedSegment::open(object, true, error);
    if (segment) live_segments[object] = segment;
  }
  if (!segment) {
    SetLastError(error);
    return nullptr;
  }
  return wrap(std::move(segment));
}

}  // namespace win32::detail
