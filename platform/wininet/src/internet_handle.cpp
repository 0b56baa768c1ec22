#include "internet_handle.h"

#include <algorithm>

namespace wininet {

HandleTable& HandleTable::Instance() {
  static HandleTable* table = new HandleTable;  // outlives every static destructor that may close handles
  return *table;
}

HINTERNET HandleTable::Add(std::shared_ptr<InternetObject> object, HINTERNET parent) {
  std::lock_guard lock(mutex_);
  // Values are never reused, so a stale handle can only miss, never reach another object.
  next_ += 4;
  const std::uintptr_t id = next_;
  Entry entry{std::move(object), reinterpret_cast<std::uintptr_t>(parent), {}};
  for (auto& [key, e] : entries_) {
    if (key == entry.parent) e.children.push_back(id);
  }
  entries_.emplace_back(id, std::move(entry));
  return reinterpret_cast<HINTERNET>(id);
}

std::shared_ptr<InternetObject> HandleTable::Get(HINTERNET handle) {
  const auto id = reinterpret_cast<std::uintptr_t>(handle);
  std::lock_guard lock(mutex_);
  for (auto& [key, e] : entries_) {
    if (key == id) return e.object;
  }
  return nullptr;
}

bool HandleTable::Close(HINTERNET handle) {
  std::vector<std::shared_ptr<InternetObject>> closed;
  {
    std::lock_guard lock(mutex_);
    std::vector<std::uintptr_t> pending{reinterpret_cast<std::uintptr_t>(handle)};
    bool found = false;
    while (!pending.empty()) {
      const std::uintptr_t id = pending.back();
      pending.pop_back();
      auto it = std::find_if(entries_.begin(), entries_.end(), [id](const auto& p) { return p.first == id; });
      if (it == entries_.end()) continue;
      found = true;
      pending.insert(pending.end(), it->second.children.begin(), it->second.children.end());
      closed.push_back(std::move(it->second.object));
      entries_.erase(it);
    }
    if (!found) return false;
  }
  // Objects die when the last call using them returns; closing only wakes those calls.
  for (auto& object : closed) object->cancel().Raise();
  return true;
}

}  // namespace wininet
