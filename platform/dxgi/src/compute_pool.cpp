#include "compute_pool.h"

#include <algorithm>

namespace dxgi::detail {

ComputePool& ComputePool::Get() {
  // Never destroyed: a device may still dispatch from a thread-exit or static destructor.
  static ComputePool* pool = new ComputePool;
  return *pool;
}

ComputePool::ComputePool() {
  // The dispatching thread works too, so one thread fewer than the machine has keeps every core busy.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned n = std::clamp(cores - 1, 1u, 63u);
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { Worker(); });
  for (auto& t : threads_) t.detach();
}

void ComputePool::Worker() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    work_.wait(guard, [&] { return !queue_.empty(); });
    ComputeJob* job = queue_.front();
    if (job->Exhausted()) {
      queue_.pop_front();
      continue;
    }
    ++job->active_;
    guard.unlock();
    job->Drain();
    guard.lock();
    // The job's owner waits for its last pool thread to leave before it lets the job go.
    if (--job->active_ == 0) idle_.notify_all();
    auto it = std::find(queue_.begin(), queue_.end(), job);
    if (it != queue_.end()) queue_.erase(it);
  }
}

void ComputePool::Run(ComputeJob& job) {
  if (job.items_ > 1) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      queue_.push_back(&job);
    }
    work_.notify_all();
  }
  job.Drain();
  std::unique_lock<std::mutex> guard(lock_);
  auto it = std::find(queue_.begin(), queue_.end(), &job);
  if (it != queue_.end()) queue_.erase(it);
  // Every item is taken; those still running are on pool threads that leave the job when done.
  idle_.wait(guard, [&] { return job.active_ == 0; });
}

}  // namespace dxgi::detail
