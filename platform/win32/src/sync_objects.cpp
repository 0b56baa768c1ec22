// Events, semaphores and in-process mutexes, and the per-process names of events and semaphores.
#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "kernel_object.h"
#include "named_mutex.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace win32::detail {
namespace {

// A Win32 event: is_signalled ignores the thread id, so any waiter may pass while signalled_ is
// set. Its acquire returns false, where MutexObject's acquire returns whether the mutex had been
// abandoned.
class EventObject : public KernelObject {
 public:
  EventObject(bool manual_reset, bool signalled) : manual_reset_(manual_reset), signalled_(signalled) {}
  bool waitable() const override { return true; }
  bool is_signalled(DWORD) const override { return signalled_; }
  bool acquire(DWORD) override {
    // An auto-reset event lets exactly one waiter through.
    if (!manual_reset_) signalled_ = false;
    return false;
  }
  // Takes object_lock() itself, unlike acquire. Only setting the event wakes waiters, because a
  // reset has nobody to release.
  void set(bool signalled) {
    std::lock_guard lock(object_lock());
    signalled_ = signalled;
    if (signalled) wake_waiters();
  }

 private:
  const bool manual_reset_;
  bool signalled_;
};

// A counting semaphore whose count_ should stay within 0..maximum_. CreateSemaphoreW checks the
// initial value and release refuses to pass the maximum. acquire takes one unit without checking,
// so count_ stays non-negative only if acquire is called after is_signalled has reported true.
class SemaphoreObject : public KernelObject {
 public:
  SemaphoreObject(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}
  bool waitable() const override { return true; }
  bool is_signalled(DWORD) const override { return count_ > 0; }
  bool acquire(DWORD) override {
    --count_;
    return false;
  }
  bool release(LONG n, LONG* previous) {
    std::lock_guard lock(object_lock());
    // Compares n against the room left rather than count_ + n against maximum_, so a large n
    // cannot overflow LONG. For example, with maximum_ 5 and count_ 3, n 2 fits and n 3 fails,
    // leaving count_ and *previous untouched.
    if (n > maximum_ - count_) return false;
    if (previous) *previous = count_;
    count_ += n;
    wake_waiters();
    return true;
  }

 private:
  LONG count_;
  const LONG maximum_;
};

class MutexObject;

// The in-process mutexes a thread owns, abandoned when it ends. Touched only by that thread.
struct OwnedMutexes {
  // Weak pointers, so a thread's list never keeps a mutex alive. Entries for mutexes already
  // destroyed are dropped by forget_owner or by the clear in abandon_owned_mutexes.
  std::vector<std::weak_ptr<MutexObject>> list;
  ~OwnedMutexes();
};
thread_local OwnedMutexes owned_mutexes;

// A recursive in-process mutex. owner_ holds the owning thread id, or 0 when the mutex is free,
// and count_ holds the acquisitions not yet released. The owning thread may take it again while it
// holds it.
class MutexObject : public KernelObject, public std::enable_shared_from_this<MutexObject> {
 public:
  bool waitable() const override { return true; }
  bool is_signalled(DWORD tid) const override { return owner_ == 0 || owner_ == tid; }
  // The first acquisition records the mutex in the calling thread's owned_mutexes, so tid must be
  // the caller's own id; a repeat acquisition only raises count_. The returned flag is true for
  // just the one acquisition that follows an abandonment, because exchange clears it.
  bool acquire(DWORD tid) override {
    if (owner_ != tid) {
      owner_ = tid;
      owned_mutexes.list.push_back(weak_from_this());
    }
    ++count_;
    return std::exchange(abandoned_, false);
  }
  bool release(DWORD tid) {
    std::lock_guard lock(object_lock());
    if (owner_ != tid || count_ == 0) return false;
    // Only the last release frees the mutex. For example, after two acquires the first release
    // leaves count_ at 1 and wakes nobody.
    if (--count_ == 0) {
      owner_ = 0;
      forget_owner();
      wake_waiters();
    }
    return true;
  }
  // Under object_lock(), on the owning thread.
  void abandon_if_owned(DWORD tid) {
    if (owner_ != tid) return;
    owner_ = 0;
    count_ = 0;
    // abandoned_ stays set until the next acquire reports it and clears it. count_ is zeroed
    // whatever the recursion depth was.
    abandoned_ = true;
    wake_waiters();
  }

 private:
  // Scans the calling thread's list, so it must run on the owner's thread; release ensures this by
  // matching owner_ against the id that ReleaseMutex takes from the caller. It also drops entries
  // whose mutex no longer exists.
  void forget_owner() {
    auto& list = owned_mutexes.list;
    std::erase_if(list, [this](const std::weak_ptr<MutexObject>& w) {
      auto p = w.lock();
      return !p || p.get() == this;
    });
  }
  DWORD owner_ = 0;
  unsigned count_ = 0;
  bool abandoned_ = false;
};

// Runs when the thread's thread_local storage is destroyed, and abandons whatever the thread still
// owns.
OwnedMutexes::~OwnedMutexes() {
  abandon_owned_mutexes();
}

// Events and semaphores known by name in this process: a second create answers the same object.
struct NameTable {
  std::mutex lock;
  // Weak pointers, so a name refers to an object only while something else holds that object. An
  // entry left by a dead object is reused by the next create of that name.
  std::map<std::u16string, std::weak_ptr<KernelObject>> objects;
};
// Allocated once and never deleted, so the table stays usable while other statics are being
// destroyed.
NameTable& names() {
  static auto* table = new NameTable;
  return *table;
}

// A null or empty name makes an unnamed object outside the table. For a name already in use, an
// object of the same type is shared and the new arguments are ignored, while an object of another
// type makes the call fail. make runs under the table lock, so two racing creates of one name
// share a single object.
template <class T, class Make>
HANDLE create_named(LPCWSTR name, Make make) {
  if (!name || !*name) {
    SetLastError(ERROR_SUCCESS);
    return insert_handle(make());
  }
  auto& table = names();
  std::lock_guard lock(table.lock);
  // operator[] inserts an empty slot for a new name, which the code below then fills.
  auto& slot = table.objects[name];
  if (auto existing = slot.lock()) {
    if (!std::dynamic_pointer_cast<T>(existing)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    SetLastError(ERROR_ALREADY_EXISTS);
    return insert_handle(existing);
  }
  std::shared_ptr<KernelObject> object = make();
  slot = object;
  SetLastError(ERROR_SUCCESS);
  return insert_handle(std::move(object));
}

// Unlike create_named, this does not reject an empty name; the lookup simply finds nothing,
// because create_named never enters one. A name whose object is gone, or is of another type, also
// reports ERROR_FILE_NOT_FOUND.
template <class T>
HANDLE open_named(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& table = names();
  std::lock_guard lock(table.lock);
  auto it = table.objects.find(name);
  auto existing = it == table.objects.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second.lock());
  if (!existing) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return insert_handle(std::move(existing));
}

}  // namespace

// Called on the ending thread, from FinishOnExit and from ~OwnedMutexes; clearing the list makes a
// second call do nothing. Each mutex the thread still owns becomes free and abandoned, so the next
// acquire of it reports the abandonment.
void abandon_owned_mutexes() {
  const DWORD tid = GetCurrentThreadId();
  std::lock_guard lock(object_lock());
  for (auto& w : owned_mutexes.list)
    if (auto m = w.lock()) m->abandon_if_owned(tid);
  owned_mutexes.list.clear();
}

}  // namespace win32::detail

using namespace win32::detail;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
  return create_named<EventObject>(
      name, [&] { return std::make_shared<EventObject>(manual_reset != FALSE, initial_state != FALSE); });
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
  return open_named<EventObject>(name);
}

BOOL SetEvent(HANDLE event) {
  auto e = lookup_as<EventObject>(event);
  if (!e) return FALSE;
  e->set(true);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto e = lookup_as<EventObject>(event);
  if (!e) return FALSE;
  e->set(false);
  return TRUE;
}

// These bounds keep the count within 0..maximum from the start; for example, initial 3 with
// maximum 2 fails.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count, LPCWSTR name) {
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return create_named<SemaphoreObject>(
      name, [&] { return std::make_shared<SemaphoreObject>(initial_count, maximum_count); });
}

HANDLE OpenSemaphoreW(DWORD, BOOL, LPCWSTR name) {
  return open_named<SemaphoreObject>(name);
}

// The handle is checked before the count, so a bad handle takes precedence over a non-positive
// count.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LPLONG previous_count) {
  auto s = lookup_as<SemaphoreObject>(semaphore);
  if (!s) return FALSE;
  if (release_count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!s->release(release_count, previous_count)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}

// Named mutexes go through create_named_mutex; an unnamed one is reachable only through its
// handle. With initial_owner, the creating thread takes the mutex at once, which also enters it in
// that thread's owned list.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
  if (name && *name) return create_named_mutex(name, initial_owner != FALSE);
  auto mutex = std::make_shared<MutexObject>();
  if (initial_owner) {
    std::lock_guard lock(object_lock());
    mutex->acquire(GetCurrentThreadId());
  }
  SetLastError(ERROR_SUCCESS);
  return insert_handle(std::move(mutex));
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return open_named_mutex(name);
}

// Two kinds of mutex share this call. An in-process MutexObject is released only by its owning
// thread, and any other caller gets ERROR_NOT_OWNER. A NamedMutexObject's release decides its own
// result.
BOOL ReleaseMutex(HANDLE mutex) {
  auto object = lookup_handle(mutex);
  if (auto m = std::dynamic_pointer_cast<MutexObject>(object)) {
    if (m->release(GetCurrentThreadId())) return TRUE;
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  if (auto named = std::dynamic_pointer_cast<NamedMutexObject>(object)) return named->release();
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}
