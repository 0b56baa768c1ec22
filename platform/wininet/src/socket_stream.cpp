/*
 * Implements a nonblocking TCP client whose every blocking point goes through Wait. Wait polls the
 * socket together with the eventfd owned by a CancelSignal. Raise sets an atomic flag and bumps
 * the eventfd, so a thread inside poll wakes and Wait reports cancellation. Connect, WriteAll and
 * ReadSome retry on EINTR, and on would-block they call Wait with the caller's time-out.
 */
#include "socket_stream.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <wininet.h>

namespace wininet {

CancelSignal::CancelSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelSignal::~CancelSignal() {
  if (fd_ >= 0) close(fd_);
}

void CancelSignal::Raise() {
  raised_.store(true);
  if (fd_ >= 0) {
    const std::uint64_t one = 1;
    // The write only wakes pollers. Wait checks the flag stored first, so the signal counts as
    // raised even if this write does nothing.
    [[maybe_unused]] const auto n = write(fd_, &one, sizeof one);
  }
}

DWORD SocketStream::Wait(short events, DWORD timeout_ms) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so interrupted or spurious wake-ups shrink the remaining time
  // instead of restarting it. A zero time-out fails on the first pass.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (cancel_.raised()) return ERROR_INTERNET_OPERATION_CANCELLED;
    pollfd fds[2] = {{fd_, events, 0}, {cancel_.fd(), POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ERROR_INTERNET_TIMEOUT;
    // poll takes an int, so each call is capped at 1,000,000 ms and the loop goes on until the
    // deadline.
    const int n = poll(fds, cancel_.fd() >= 0 ? 2 : 1, static_cast<int>(left > 1000000 ? 1000000 : left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ERROR_INTERNET_INTERNAL_ERROR;
    }
    if (cancel_.raised()) return ERROR_INTERNET_OPERATION_CANCELLED;
    // If only the cancel descriptor fired, the raised check above has already returned.
    if (n > 0 && fds[0].revents) return ERROR_SUCCESS;
  }
}

DWORD SocketStream::Connect(const std::string& host, WORD port, DWORD timeout_ms) {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
    return ERROR_INTERNET_NAME_NOT_RESOLVED;
  }
  DWORD result = ERROR_INTERNET_CANNOT_CONNECT;
  // Tries each resolved address in turn. A time-out on one address stays as the result unless a
  // later address connects, and cancellation stops the loop at once.
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    fd_ = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd_ < 0) continue;
    if (connect(fd_, ai->ai_addr, ai->ai_addrlen) == 0) {
      result = ERROR_SUCCESS;
      break;
    }
    if (errno == EINPROGRESS) {
      const DWORD waited = Wait(POLLOUT, timeout_ms);
      int error = 0;
      socklen_t len = sizeof error;
      if (waited == ERROR_SUCCESS && getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) {
        result = ERROR_SUCCESS;
        break;
      }
      if (waited != ERROR_SUCCESS) result = waited;
    }
    Close();
    if (result == ERROR_INTERNET_OPERATION_CANCELLED) break;
  }
  freeaddrinfo(list);
  if (result == ERROR_SUCCESS) {
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return result;
}

DWORD SocketStream::WriteAll(std::string_view data, DWORD timeout_ms) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE. That
    // error and a zero-byte send both end as a connection reset.
    const ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const DWORD waited = Wait(POLLOUT, timeout_ms);
      if (waited != ERROR_SUCCESS) return waited;
      continue;
    }
    return ERROR_INTERNET_CONNECTION_RESET;
  }
  return ERROR_SUCCESS;
}

DWORD SocketStream::ReadSome(char* buffer, size_t size, size_t* got, DWORD timeout_ms) {
  *got = 0;
  if (fd_ < 0) return ERROR_INTERNET_CONNECTION_ABORTED;
  for (;;) {
    const ssize_t n = recv(fd_, buffer, size, 0);
    // Zero bytes comes back as success; this is the caller's sign that the peer closed.
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return ERROR_SUCCESS;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const DWORD waited = Wait(POLLIN, timeout_ms);
      if (waited != ERROR_SUCCESS) return waited;
      continue;
    }
    return ERROR_INTERNET_CONNECTION_RESET;
  }
}

void SocketStream::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

}  // namespace wininet
