// Bytes of an IAsyncReader seen through one buffer that moves forward in large reads, so that
// walking a stream frame by frame costs one reader call per window rather than one per frame.
#pragma once

#include <cstdint>
#include <vector>

#include <streams.h>

namespace audiodemux {

class ByteWindow {
 public:
  // Reads stop at `end`; nothing at or after it is ever read.
  ByteWindow(IAsyncReader* reader, int64_t end, size_t window = 256 * 1024);

  // The `count` bytes at `position` (count no more than the window), or nullptr when they reach
  // past the end or the reader fails. Valid until the next call.
  const uint8_t* At(int64_t position, size_t count);

  int64_t End() const { return end_; }

 private:
  IAsyncReader* reader_;
  int64_t end_;
  std::vector<uint8_t> buffer_;
  int64_t start_ = 0;  // stream offset of buffer_[0]
  size_t filled_ = 0;
};

}  // namespace audiodemux
