// Draws the sample writer's PNG pictures on a thread of its own, so that a picture that takes long
// to compress (a large, noisy frame) never holds back the streaming thread. At most kDepth frames
// wait; a frame that finds the queue full is not drawn and is counted as skipped, unless its
// caller would rather wait for room (a graph without a clock runs only as fast as its filters).
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <streams.h>

namespace dshow::runtime {

class PictureQueue {
 public:
  static constexpr size_t kDepth = 4;

  PictureQueue();
  ~PictureQueue();
  PictureQueue(const PictureQueue&) = delete;
  PictureQueue& operator=(const PictureQueue&) = delete;

  // Copies the frame and queues it to be written to `path`. When kDepth frames wait already:
  // false (and counted as skipped), or with `wait_for_room` until the picture being written is
  // done (discard() also ends the wait).
  bool push(std::string path, const AM_MEDIA_TYPE& mt, const BYTE* data, LONG length, bool wait_for_room);
  // Waits until every queued picture is written (at most kDepth of them); the first failure to
  // write one since the last call, S_OK when there was none.
  HRESULT drain();
  // Drops the pictures that wait (counted as skipped) and waits for the one being written.
  void discard();
  // The first failure to write a picture, without waiting; S_OK when none happened.
  HRESULT failure();
  // Pictures skipped since the last call, and starts counting again.
  uint64_t take_skipped();

 private:
  struct Job {
    std::string path;
    CMediaType type;
    std::vector<BYTE> bytes;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;  // the queue is empty and nothing is being written
  std::condition_variable room_;  // a job was taken
  std::deque<Job> jobs_;
  std::vector<std::vector<BYTE>> spare_;  // buffers of written pictures, for the next frames
  bool busy_ = false;
  bool stopping_ = false;
  HRESULT failure_ = S_OK;
  uint64_t skipped_ = 0;
  std::thread thread_;
};

}  // namespace dshow::runtime
