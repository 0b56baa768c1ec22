/*
 * Serves byte ranges from one buffer, refilling it with a single read starting at the requested
 * position whenever a request falls outside the bytes it holds.
 */
#include "byte_window.h"

#include <algorithm>

namespace audiodemux {

ByteWindow::ByteWindow(IAsyncReader* reader, int64_t end, size_t window)
    : reader_(reader), end_(end), buffer_(window) {}

const uint8_t* ByteWindow::At(int64_t position, size_t count) {
  if (position < 0 || count > buffer_.size() || position > end_ ||
      static_cast<int64_t>(count) > end_ - position)
    return nullptr;
  if (position >= start_ && position + static_cast<int64_t>(count) <= start_ + static_cast<int64_t>(filled_))
    return buffer_.data() + (position - start_);
  // Reads a whole window, or only up to end_ when less remains: 100 bytes before end_ reads 100.
  const size_t length =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buffer_.size()), end_ - position));
  // Emptied first so that a failed read leaves no earlier bytes to be served.
  filled_ = 0;
  if (reader_->SyncRead(position, static_cast<LONG>(length), buffer_.data()) != S_OK) return nullptr;
  start_ = position;
  filled_ = length;
  return buffer_.data();
}

}  // namespace audiodemux
