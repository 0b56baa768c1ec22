// Whether the holder of a place in a mapping (its owning writer, or a reader) is still alive. The
// holder keeps a named mutex for as long as it is attached, on a thread of its own, so the mutex is
// abandoned exactly when the holder's process dies; anyone can then tell a dead holder from a live
// one, and put right what it left behind (a "writer present" word at 1, a reader still counted).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <windows.h>

#include "mirrorcam/am_mutex.h"

namespace mirrorcam {

class OwnerLiveness {
 public:
  explicit OwnerLiveness(const std::u16string& name);
  ~OwnerLiveness();
  OwnerLiveness(const OwnerLiveness&) = delete;
  OwnerLiveness& operator=(const OwnerLiveness&) = delete;

  bool IsValid() const { return handle_->get() != nullptr; }
  // Starts holding the mutex; true once held, false when another live writer holds it.
  bool Hold(DWORD timeout_ms);
  void LetGo();
  // True while some owner holds the mutex (this process's own holder included).
  bool HeldByAnOwner();

 private:
  std::shared_ptr<NamedMutexHandle> handle_;  // shared in this process: see NamedMutexHandle
  std::thread holder_;
  std::mutex lock_;
  std::condition_variable changed_;
  enum class State { kIdle, kHeld, kFailed, kLetGo } state_ = State::kIdle;
};

}  // namespace mirrorcam
