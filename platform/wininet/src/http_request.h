// One HTTP request handle: sends the request (following redirects and answering Basic
// challenges), keeps the answer's headers and hands out its de-chunked body.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internet_handle.h"

namespace wininet {

class HttpRequest : public InternetObject {
 public:
  HttpRequest(std::shared_ptr<Connection> connection, std::u16string verb, std::u16string object,
              std::u16string version, DWORD flags);

  DWORD Send(const std::u16string& extra_headers, const std::string& optional);
  // Fills up to `size` bytes; *read = 0 at the end of the body.
  DWORD Read(char* buffer, DWORD size, DWORD* read);
  DWORD Seek(std::int64_t target, DWORD* position);

  struct Answer {
    std::string version;  // "HTTP/1.1"
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // Empty until a send succeeded.
  std::optional<Answer> answer() const;
  std::int64_t position() const;
  std::int64_t content_length() const;  // -1 when the answer gives none

 private:
  enum class BodyMode { None, Length, Chunked, UntilClose };

  DWORD Exchange(const std::string& host, WORD port, const std::string& path, const std::string& verb,
                 const std::string& extra, const std::string& authorization, const std::string& optional,
                 Answer* answer);
  DWORD ReadHeaders(Answer* answer);
  DWORD Fill(bool* eof);
  DWORD ReadLine(std::string* line);
  DWORD ReadBody(char* buffer, size_t size, size_t* got);
  size_t Buffered() const { return inbuf_.size() - inpos_; }
  void Consume(size_t n);

  std::shared_ptr<Connection> connection_;
  std::string verb_;
  std::string object_;
  std::string version_;
  DWORD flags_;

  mutable std::mutex op_mutex_;  // one send, read or seek at a time
  SocketStream socket_;
  std::string inbuf_;
  size_t inpos_ = 0;
  std::optional<Answer> answer_;
  BodyMode mode_ = BodyMode::None;
  std::uint64_t remaining_ = 0;  // of the body (Length) or of the current chunk (Chunked)
  bool chunk_needs_crlf_ = false;
  bool body_done_ = false;
  DWORD deferred_error_ = ERROR_SUCCESS;
  std::int64_t position_ = 0;
  std::int64_t content_length_ = -1;
};

}  // namespace wininet
