// The one set of worker threads that runs the thread groups of every compute device in the process,
// as a driver's queue serves every device on one adapter: sized to the machine once, started with the
// first dispatch, never more however many devices and contexts there are.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace dxgi::detail {

// Work cut into items (bands of rows, runs of groups) that any thread may take in any order.
class ComputeJob {
 public:
  explicit ComputeJob(uint64_t items) : items_(items) {}
  virtual ~ComputeJob() = default;
  virtual void RunItem(uint64_t item) = 0;

 private:
  friend class ComputePool;
  // Takes and runs items until none is left.
  void Drain() {
    for (uint64_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < items_;) RunItem(i);
  }
  bool Exhausted() const { return next_.load(std::memory_order_relaxed) >= items_; }

  const uint64_t items_;
  unsigned active_ = 0;  // pool threads inside Drain, under the pool's lock
  alignas(64) std::atomic<uint64_t> next_{0};
};

class ComputePool {
 public:
  // The process's pool; its threads start on first use.
  static ComputePool& Get();
  // Runs every item of job on the calling thread and the pool's, and returns when all have run. Jobs of
  // several callers are served side by side; the caller works on its own job, so a busy pool only
  // slows it.
  void Run(ComputeJob& job);
  unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

 private:
  ComputePool();
  void Worker();

  std::mutex lock_;
  std::condition_variable work_, idle_;
  std::deque<ComputeJob*> queue_;
  std::vector<std::thread> threads_;
};

}  // namespace dxgi::detail
