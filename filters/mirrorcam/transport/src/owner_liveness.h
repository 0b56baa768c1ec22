// Whether the writer that owns a mapping is still alive. The owner holds a named mutex for as long
// as it is attached, on a thread of its own, so the mutex is abandoned exactly when the owner's
// process dies; anyone can then tell a dead owner from a live one, and the header's "writer
// present" word left at 1 by a killed writer is put right.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <windows.h>

#include "mirrorcam/am_mutex.h"

namespace mirrorcam {

class WriterLiveness {
 public:
  explicit WriterLiveness(const std::u16string& name);
  ~WriterLiveness();
  WriterLiveness(const WriterLiveness&) = delete;
  WriterLiveness& operator=(const WriterLiveness&) = delete;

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
