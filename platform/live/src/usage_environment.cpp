/*
 * Keeps a result message and a registry that maps generated names to media. Every read and write
 * of either one takes the same mutex, so several threads can set messages and register or look up
 * media at the same time.
 */
#include "live/usage_environment.h"

#include "live/medium.h"

namespace live {

void UsageEnvironment::setResultMsg(char const* msg) {
  std::lock_guard lock(fLock);
  fResultMsg = msg ? msg : "";
}

void UsageEnvironment::setResultMsg(char const* msg1, char const* msg2) {
  std::lock_guard lock(fLock);
  fResultMsg = std::string(msg1 ? msg1 : "") + (msg2 ? msg2 : "");
}

void UsageEnvironment::appendToResultMsg(char const* msg) {
  std::lock_guard lock(fLock);
  fResultMsg += msg ? msg : "";
}

std::string UsageEnvironment::getResultMsg() const {
  std::lock_guard lock(fLock);
  return fResultMsg;
}

Boolean UsageEnvironment::reclaim() {
  {
    std::lock_guard lock(fLock);
    // The environment deletes itself only when no media are registered. The lock is released first
    // because the mutex is a member that is destroyed along with the object.
    if (!fMedia.empty()) return false;
  }
  delete this;
  return true;
}

std::string UsageEnvironment::registerMedium(Medium* medium) {
  std::lock_guard lock(fLock);
  // Names come from a counter that only grows, so a name freed by unregisterMedium is not handed
  // out again.
  std::string name = "liveMedia" + std::to_string(fNextMediumId++);
  fMedia[name] = medium;
  return name;
}

void UsageEnvironment::unregisterMedium(std::string const& name) {
  std::lock_guard lock(fLock);
  fMedia.erase(name);
}

Medium* UsageEnvironment::lookupMedium(std::string const& name) const {
  std::lock_guard lock(fLock);
  auto it = fMedia.find(name);
  return it == fMedia.end() ? nullptr : it->second;
}

size_t UsageEnvironment::mediumCount() const {
  std::lock_guard lock(fLock);
  return fMedia.size();
}

}  // namespace live
