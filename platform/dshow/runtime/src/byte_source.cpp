/*
 * Reads the file source's bytes through one interface: ByteSource::read_fully calls the virtual
 * read_some repeatedly until a request is filled or a zero-byte read marks the end. FileByteSource
 * opens a regular file read-only, fixes its length at open time, serves reads with pread and maps
 * errno values to HRESULTs. MemoryByteSource serves a vector under a mutex, with two offset maps
 * that tests fill before reading to shorten or fail chosen reads.
 */
#include "byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace dshow::runtime {

// For example, with length 10, reads of 4 and then 6 give S_OK and *read 10. If the data ends
// after 7 bytes, the next read_some returns 0 and the result is S_FALSE with *read 7. On failure,
// *read still counts the bytes already copied. A length of 0 returns S_OK without calling
// read_some.
HRESULT ByteSource::read_fully(LONGLONG position, LONG length, BYTE* buffer, LONG* read) {
  LONG total = 0;
  while (total < length) {
    LONG got = 0;
    const HRESULT hr = read_some(position + total, length - total, buffer + total, &got);
    if (FAILED(hr)) {
      *read = total;
      return hr;
    }
    if (got == 0) break;
    total += got;
  }
  *read = total;
  return total == length ? S_OK : S_FALSE;
}

HRESULT FileByteSource::open(const std::string& path, std::unique_ptr<ByteSource>* out) {
  // O_CLOEXEC keeps the descriptor from passing into programs started by exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (errno == EACCES || errno == EPERM) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    return E_FAIL;
  }
  struct stat st {};
  // Only regular files are accepted; a directory or device fails here, and the descriptor is
  // closed so it does not leak. st_size becomes the length that length() reports from then on.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return E_INVALIDARG;
  }
  // The constructor is private, so open is the only way to make one; *out owns it, and the
  // destructor closes fd_.
  out->reset(new FileByteSource(fd, static_cast<LONGLONG>(st.st_size)));
  return S_OK;
}

FileByteSource::~FileByteSource() {
  ::close(fd_);
}

HRESULT FileByteSource::read_some(LONGLONG position, LONG length, BYTE* buffer, LONG* read) {
  for (;;) {
    // pread reads at an explicit offset without moving a shared file position, so reads at
    // different positions do not disturb each other. It returns 0 at end of file.
    const ssize_t n = ::pread(fd_, buffer, static_cast<size_t>(length), static_cast<off_t>(position));
    if (n >= 0) {
      *read = static_cast<LONG>(n);
      return S_OK;
    }
    // An interrupted call is retried; any other error reports nothing read.
    if (errno != EINTR) {
      *read = 0;
      return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    }
  }
}

void MemoryByteSource::cut_reads_at(LONGLONG position, LONG most) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A later call for the same position replaces the earlier limit.
  cuts_[position] = most;
}

void MemoryByteSource::fail_reads_at(LONGLONG position, HRESULT hr) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_[position] = hr;
}

HRESULT MemoryByteSource::read_some(LONGLONG position, LONG length, BYTE* buffer, LONG* read) {
  std::lock_guard<std::mutex> lock(mutex_);
  *read = 0;
  const LONGLONG end = position + length;
  // A failure offset anywhere in [position, position+length) fails the whole read. With a failure
  // at 100, a read at 90 of 20 bytes fails, while one at 101 does not. The check comes before the
  // end test, so it applies past the data too.
  for (const auto& [at, hr] : failures_) {
    if (at >= position && at < end) return hr;
  }
  // At or past the end, the read gives S_OK with 0 bytes, which read_fully takes as the end.
  if (position >= static_cast<LONGLONG>(bytes_.size())) return S_OK;
  LONG n = static_cast<LONG>(std::min<LONGLONG>(length, static_cast<LONGLONG>(bytes_.size()) - position));
  // A cut applies only to a read starting exactly at its position. With a cut at 0 of 3 bytes,
  // read_fully of 8 bytes gets 3, then continues uncut at 3.
  if (auto cut = cuts_.find(position); cut != cuts_.end()) n = std::min(n, cut->second);
  std::memcpy(buffer, bytes_.data() + position, static_cast<size_t>(n));
  *read = n;
  return S_OK;
}

}  // namespace dshow::runtime
