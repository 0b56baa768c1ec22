// WinINet reading an HTTP answer from a server that says anything: status line, headers, and a body
// by length, in chunks or until the close. A server thread of the harness answers every request
// with the input (after its first byte) and closes. The client is WinINet itself, which sends,
// answers the headers the camera asks for and reads the body to its end, or, with the first byte's
// top bit, the camera's HTTP client over it, which reads the status and length its own way.
// Redirects are not followed: a Location could name any host. The first byte's other bits pick the
// verb, whether credentials are set, the read size, and the camera client's probe or whole GET.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wininet.h>

#include "fuzz_input.h"
#include "qj/wininet_http_client.h"

namespace {

class AnsweringServer {
 public:
  AnsweringServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 8);
    socklen_t length = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    std::thread([this] { Serve(); }).detach();  // lives as long as the process
  }

  void SetAnswer(std::string answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  INTERNET_PORT port() const { return static_cast<INTERNET_PORT>(port_); }

 private:
  // Waits up to `ms` for the socket to be readable; false on time-out.
  static bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

  void Serve() {
    while (true) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // The request's headers, then the answer whole.
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && Readable(fd, 2000)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        answer = answer_;
      }
      std::size_t sent = 0;
      while (sent < answer.size()) {
        const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      // Half-close, then wait for the client to finish, so that no reset cuts the answer short.
      ::shutdown(fd, SHUT_WR);
      while (Readable(fd, 2000) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(fd);
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string answer_;
};

void QueryText(HINTERNET request, DWORD level, const WCHAR* custom = nullptr) {
  WCHAR text[512] = {};
  if (custom) {
    for (int i = 0; custom[i] && i < 511; ++i) text[i] = custom[i];
  }
  DWORD length = sizeof text;
  DWORD index = 0;
  HttpQueryInfoW(request, level, text, &length, &index);
  // Once more through the size query, as callers that allocate do.
  length = 0;
  HttpQueryInfoW(request, level, nullptr, &length, nullptr);
}

// The camera's client: a probe that keeps the answer open, or a GET of the whole body.
void CameraClient(const AnsweringServer& server, std::uint8_t choice) {
  QJ::WININETHTTPClient client;
  QJ::HTTPClientSettings& settings = client.GetSettings();
  settings.connectTimeoutMs = settings.receiveTimeoutMs = 1000;
  settings.bodyDeadlineMs = 1000;
  settings.maxBodyBytes = 1 << 20;
  if (choice & 1) {
    settings.userName = u"admin";
    settings.password = u"secret";
  }
  QJ::HTTPResponseInfo response;
  if (choice & 0x40)
    client.ProbeHost(response, u"127.0.0.1", server.port(), u"/cam.mjpg");
  else
    client.GetHost(response, u"127.0.0.1", server.port(), u"/cam.mjpg");
  client.Abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static AnsweringServer* server = new AnsweringServer;
  fuzz::FuzzInput in(data, size);
  const std::uint8_t choice = in.Byte();
  server->SetAnswer(std::string(in.Take(in.size())));
  if (choice & 0x80) {
    CameraClient(*server, choice);
    return 0;
  }

  HINTERNET internet = InternetOpenW(u"fuzz", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  if (!internet) return 0;
  DWORD timeout = 1000;
  InternetSetOptionW(internet, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
  InternetSetOptionW(internet, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
  InternetSetOptionW(internet, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);
  // With credentials a 401 asking for Basic is answered once more.
  const bool credentials = choice & 1;
  HINTERNET connection =
      InternetConnectW(internet, u"127.0.0.1", server->port(), credentials ? u"admin" : nullptr,
                       credentials ? u"secret" : nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = nullptr;
  if (connection) {
    const WCHAR* verb = choice & 2 ? u"HEAD" : u"GET";
    request = HttpOpenRequestW(
        connection, verb, u"/cam.mjpg", nullptr, nullptr, nullptr,
        INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT, 0);
  }
  if (request && HttpSendRequestW(request, nullptr, 0, nullptr, 0)) {
    DWORD status = 0, length = sizeof status;
    HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr);
    DWORD content_length = 0;
    length = sizeof content_length;
    HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &content_length, &length,
                   nullptr);
    QueryText(request, HTTP_QUERY_CONTENT_TYPE);
    QueryText(request, HTTP_QUERY_RAW_HEADERS_CRLF);
    QueryText(request, HTTP_QUERY_LOCATION);
    QueryText(request, HTTP_QUERY_STATUS_TEXT);
    QueryText(request, HTTP_QUERY_CUSTOM, u"Content-Length");
    // The body to its end, in reads of the size the first byte names.
    std::vector<char> buffer(1 + ((choice >> 2) & 0x0F) * 97);
    DWORD got = 0;
    std::size_t total = 0;
    while (total < (1u << 20) &&
           InternetReadFile(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got) && got > 0)
      total += got;
  }
  if (request) InternetCloseHandle(request);
  if (connection) InternetCloseHandle(connection);
  InternetCloseHandle(internet);
  return 0;
}
