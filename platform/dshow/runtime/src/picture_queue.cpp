#include "picture_queue.h"

#include "png_frame.h"

namespace dshow::runtime {

PictureQueue::PictureQueue() : thread_([this] { run(); }) {}

PictureQueue::~PictureQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();  // only the picture being written is finished
  }
  work_.notify_all();
  thread_.join();
}

bool PictureQueue::push(std::string path, const AM_MEDIA_TYPE& mt, const BYTE* data, LONG length,
                        bool wait_for_room) {
  std::vector<BYTE> bytes;
  {
    std::unique_lock lock(mutex_);
    if (wait_for_room) room_.wait(lock, [&] { return jobs_.size() < kDepth; });
    if (jobs_.size() >= kDepth) {
      ++skipped_;
      return false;
    }
    if (!spare_.empty()) {
      bytes = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  // Copied outside the lock, into a buffer of an earlier frame (a frame's worth of fresh memory
  // for each one costs the streaming thread as much as the copy): only this thread adds jobs, so
  // the room found above stays.
  bytes.assign(data, data + (length > 0 ? length : 0));
  Job job{std::move(path), CMediaType(mt), std::move(bytes)};
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  work_.notify_one();
  return true;
}

HRESULT PictureQueue::drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return jobs_.empty() && !busy_; });
  const HRESULT hr = failure_;
  failure_ = S_OK;
  return hr;
}

void PictureQueue::discard() {
  std::unique_lock lock(mutex_);
  skipped_ += jobs_.size();
  jobs_.clear();
  room_.notify_all();
  idle_.wait(lock, [&] { return !busy_; });
}

HRESULT PictureQueue::failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

uint64_t PictureQueue::take_skipped() {
  std::lock_guard lock(mutex_);
  const uint64_t n = skipped_;
  skipped_ = 0;
  return n;
}

void PictureQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    room_.notify_all();
    busy_ = true;
    lock.unlock();
    HRESULT hr = write_png_frame(job.path, job.type, job.bytes.data(), static_cast<LONG>(job.bytes.size()));
    if (hr == E_INVALIDARG) hr = S_OK;  // a short frame is recorded, just not drawn
    lock.lock();
    if (spare_.size() <= kDepth) spare_.push_back(std::move(job.bytes));
    busy_ = false;
    if (FAILED(hr) && SUCCEEDED(failure_)) failure_ = hr;
    if (jobs_.empty()) idle_.notify_all();
  }
}

}  // namespace dshow::runtime
