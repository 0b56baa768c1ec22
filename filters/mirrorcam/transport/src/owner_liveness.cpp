#include "owner_liveness.h"

namespace mirrorcam {

OwnerLiveness::OwnerLiveness(const std::u16string& name) : handle_(NamedMutexHandle::For(name)) {}

OwnerLiveness::~OwnerLiveness() {
  LetGo();
}

bool OwnerLiveness::Hold(DWORD timeout_ms) {
  if (!IsValid() || holder_.joinable()) return false;
  const HANDLE handle = handle_->get();
  state_ = State::kIdle;
  // A mutex belongs to a thread: a thread of its own keeps it for as long as the attachment
  // lasts, whichever threads open and close it.
  holder_ = std::thread([this, handle, timeout_ms] {
    const DWORD r = WaitForSingleObject(handle, timeout_ms);
    const bool held = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    std::unique_lock<std::mutex> lock(lock_);
    state_ = held ? State::kHeld : State::kFailed;
    changed_.notify_all();
    if (!held) return;
    changed_.wait(lock, [this] { return state_ == State::kLetGo; });
    ReleaseMutex(handle);
  });
  std::unique_lock<std::mutex> lock(lock_);
  changed_.wait(lock, [this] { return state_ != State::kIdle; });
  const bool held = state_ == State::kHeld;
  lock.unlock();
  if (!held) holder_.join();
  return held;
}

void OwnerLiveness::LetGo() {
  if (!holder_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(lock_);
    state_ = State::kLetGo;
  }
  changed_.notify_all();
  holder_.join();
}

bool OwnerLiveness::HeldByAnOwner() {
  if (!IsValid()) return true;  // cannot tell: take the header's word for it
  const DWORD r = WaitForSingleObject(handle_->get(), 0);
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
    ReleaseMutex(handle_->get());
    return false;
  }
  return true;
}

}  // namespace mirrorcam
