/*
 * Gives each named mutex one shared handle per process and waits on it or releases it for
 * CAMMutex. For looks the name up in a process-wide map of weak references, so every object naming
 * the same mutex shares one kernel handle, and that handle closes when its last holder drops it.
 * The map key joins the platform's object-name prefix, when set, to the UTF-8 name.
 */
#include "mirrorcam/am_mutex.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace mirrorcam {

std::shared_ptr<NamedMutexHandle> NamedMutexHandle::For(const std::u16string& name) {
  // Names are told apart as the platform tells them, with the object-name prefix it applies.
  const char* prefix = std::getenv("PLATFORM_OBJECT_PREFIX");
  const std::string key = std::string(prefix ? prefix : "") + "|" + win32::to_utf8(name);
  // Allocated once and never freed, so the lock and the map stay usable even while statics are
  // being destroyed.
  static auto* lock = new std::mutex;
  static auto* handles = new std::map<std::string, std::weak_ptr<NamedMutexHandle>>;
  std::lock_guard<std::mutex> hold(*lock);
  // Entries whose handle has already closed are swept on every call, so the map keeps only names
  // still in use.
  std::erase_if(*handles, [](const auto& entry) { return entry.second.expired(); });
  if (auto existing = (*handles)[key].lock()) return existing;
  auto made = std::make_shared<NamedMutexHandle>(name);
  (*handles)[key] = made;
  return made;
}

NamedMutexHandle::NamedMutexHandle(const std::u16string& name) {
  handle_ = CreateMutexW(nullptr, FALSE, name.c_str());
  // When creating fails, an existing mutex of that name is opened instead; handle_ stays null when
  // both fail.
  if (handle_ == nullptr) handle_ = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
}

NamedMutexHandle::~NamedMutexHandle() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

bool CAMMutex::Wait() {
  if (!IsValid()) return false;
  const DWORD r = WaitForSingleObject(handle_->get(), INFINITE);
  // An abandoned mutex, whose last owner died holding it, is still owned by this thread after the
  // wait, so it counts as acquired.
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

void CAMMutex::Release() {
  if (IsValid()) ReleaseMutex(handle_->get());
}

}  // namespace mirrorcam
