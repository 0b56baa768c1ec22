// Where the file source's bytes come from: a file read with pread, or memory for tests, which can
// cut reads short and fail them at chosen offsets.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <dshow.h>

namespace dshow::runtime {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual LONGLONG length() const = 0;
  // Reads up to `length` bytes at `position`: how many were read (0 at the end), or a failure.
  virtual HRESULT read_some(LONGLONG position, LONG length, BYTE* buffer, LONG* read) = 0;

  // Reads until `length` bytes are in or the end is reached: S_OK when all are in, S_FALSE when
  // the end cut the read short (`*read` says how much came).
  HRESULT read_fully(LONGLONG position, LONG length, BYTE* buffer, LONG* read);
};

class FileByteSource final : public ByteSource {
 public:
  // The HRESULT of the open: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a missing file,
  // ERROR_ACCESS_DENIED when it may not be read, E_INVALIDARG for a folder.
  static HRESULT open(const std::string& path, std::unique_ptr<ByteSource>* out);
  ~FileByteSource() override;

  LONGLONG length() const override { return length_; }
  HRESULT read_some(LONGLONG position, LONG length, BYTE* buffer, LONG* read) override;

 private:
  FileByteSource(int fd, LONGLONG length) : fd_(fd), length_(length) {}
  int fd_;
  LONGLONG length_;
};

class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::vector<BYTE> bytes) : bytes_(std::move(bytes)) {}

  // A read starting at `position` gives at most `most` bytes (as pread may).
  void cut_reads_at(LONGLONG position, LONG most);
  // A read that touches `position` fails with `hr`.
  void fail_reads_at(LONGLONG position, HRESULT hr);

  LONGLONG length() const override { return static_cast<LONGLONG>(bytes_.size()); }
  HRESULT read_some(LONGLONG position, LONG length, BYTE* buffer, LONG* read) override;

 private:
  std::mutex mutex_;
  std::vector<BYTE> bytes_;
  std::map<LONGLONG, LONG> cuts_;
  std::map<LONGLONG, HRESULT> failures_;
};

}  // namespace dshow::runtime
