#include "kernel_object.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>

#include "win32/thread.h"

namespace win32::detail {
namespace {

struct HandleTable {
  std::mutex lock;
  // Values step by 4 as on Win32 and are never reused, so a stale handle stays invalid.
  std::uintptr_t next = 0x1000;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
};

// Leaked on purpose: threads may still close handles while static destructors run.
HandleTable& handles() {
  static auto* table = new HandleTable;
  return *table;
}

using Clock = std::chrono::steady_clock;

// Registers one waiter with a set of objects for the length of a blocking step.
class WaitRegistration {
 public:
  WaitRegistration(const std::vector<KernelObject*>& objects, Waiter& waiter)
      : objects_(objects), waiter_(waiter) {
    for (auto* o : objects_) o->add_waiter(&waiter_);
  }
  ~WaitRegistration() {
    for (auto* o : objects_) o->remove_waiter(&waiter_);
  }
  WaitRegistration(const WaitRegistration&) = delete;
  WaitRegistration& operator=(const WaitRegistration&) = delete;

 private:
  const std::vector<KernelObject*>& objects_;
  Waiter& waiter_;
};

// One look at every object under the lock: the wait's result, or nullopt when it must go on.
std::optional<DWORD> try_satisfy(const std::vector<KernelObject*>& objects, bool wait_all, DWORD tid) {
  if (!wait_all) {
    for (std::size_t i = 0; i < objects.size(); ++i) {
      if (PolledObject* p = objects[i]->polled()) {
        const DWORD r = p->try_acquire();
        if (r == WAIT_FAILED) return r;
        if (r != WAIT_TIMEOUT) return r + static_cast<DWORD>(i);
      } else if (objects[i]->is_signalled(tid)) {
        return (objects[i]->acquire(tid) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
      }
    }
    return std::nullopt;
  }
  for (auto* o : objects)
    if (!o->polled() && !o->is_signalled(tid)) return std::nullopt;
  // Every in-process object is ready; the cross-process ones are taken now or given back.
  std::vector<PolledObject*> taken;
  std::optional<DWORD> abandoned;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    PolledObject* p = objects[i]->polled();
    if (!p) continue;
    const DWORD r = p->try_acquire();
    if (r == WAIT_TIMEOUT || r == WAIT_FAILED) {
      for (auto* t : taken) t->undo_acquire();
      if (r == WAIT_FAILED) return r;
      return std::nullopt;
    }
    taken.push_back(p);
    if (r == WAIT_ABANDONED_0 && !abandoned) abandoned = static_cast<DWORD>(i);
  }
  for (std::size_t i = 0; i < objects.size(); ++i)
    if (!objects[i]->polled() && objects[i]->acquire(tid) && !abandoned) abandoned = static_cast<DWORD>(i);
  return abandoned ? WAIT_ABANDONED_0 + *abandoned : WAIT_OBJECT_0;
}

DWORD wait_for(const std::vector<KernelObject*>& objects, bool wait_all, DWORD milliseconds) {
  const DWORD tid = GetCurrentThreadId();
  const bool forever = milliseconds == INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
  const bool any_polled = std::any_of(objects.begin(), objects.end(), [](auto* o) { return o->polled(); });
  Waiter waiter;
  std::unique_lock lock(object_lock());
  for (;;) {
    if (auto result = try_satisfy(objects, wait_all, tid)) return *result;
    const auto now = Clock::now();
    if (!forever && now >= deadline) return WAIT_TIMEOUT;
    WaitRegistration registration(objects, waiter);
    // Cross-process objects cannot wake us: look again every millisecond.
    auto until = forever ? Clock::time_point::max() : deadline;
    if (any_polled) until = std::min(until, now + std::chrono::milliseconds(1));
    if (until == Clock::time_point::max())
      waiter.wake.wait(lock);
    else
      waiter.wake.wait_until(lock, until);
  }
}

}  // namespace

std::mutex& object_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

HANDLE insert_handle(std::shared_ptr<KernelObject> object) {
  auto& table = handles();
  std::lock_guard lock(table.lock);
  const std::uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> lookup_handle(HANDLE handle) {
  auto& table = handles();
  std::lock_guard lock(table.lock);
  auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

}  // namespace win32::detail

using namespace win32::detail;

BOOL CloseHandle(HANDLE handle) {
  if (handle == GetCurrentThread() || handle == GetCurrentProcess()) return TRUE;
  std::shared_ptr<KernelObject> released;
  {
    auto& table = handles();
    std::lock_guard lock(table.lock);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == table.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    released = std::move(it->second);
    table.objects.erase(it);
  }
  // The object may go away here, outside the table's lock: its teardown can take other locks.
  released.reset();
  return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<KernelObject>> held;
  std::vector<KernelObject*> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto object = lookup_handle(handles[i]);
    if (!object || !object->waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // Waiting for all of one object twice could never be satisfied atomically.
    if (wait_all && std::find(objects.begin(), objects.end(), object.get()) != objects.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    objects.push_back(object.get());
    held.push_back(std::move(object));
  }
  if (count == 1 && objects[0]->polled()) return objects[0]->polled()->wait(milliseconds);
  return wait_for(objects, wait_all != FALSE, milliseconds);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}
