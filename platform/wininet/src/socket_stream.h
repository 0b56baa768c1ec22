// A TCP connection whose every wait is bounded by a time-out and broken by a cancel signal.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "win32/types.h"

namespace wininet {

// Wakes blocked socket waits from another thread; once raised it stays raised.
class CancelSignal {
 public:
  CancelSignal();
  ~CancelSignal();
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  void Raise();
  bool raised() const { return raised_.load(); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::atomic<bool> raised_{false};
};

class SocketStream {
 public:
  explicit SocketStream(const CancelSignal& cancel) : cancel_(cancel) {}
  ~SocketStream() { Close(); }
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  // Answers ERROR_SUCCESS or a WinINet error code.
  DWORD Connect(const std::string& host, WORD port, DWORD timeout_ms);
  DWORD WriteAll(std::string_view data, DWORD timeout_ms);
  // Reads what is available, at most `size`; *got = 0 means the peer closed.
  DWORD ReadSome(char* buffer, size_t size, size_t* got, DWORD timeout_ms);
  void Close();
  bool is_open() const { return fd_ >= 0; }

 private:
  // ERROR_SUCCESS when fd_ is ready for `events`.
  DWORD Wait(short events, DWORD timeout_ms);

  const CancelSignal& cancel_;
  int fd_ = -1;
};

}  // namespace wininet
