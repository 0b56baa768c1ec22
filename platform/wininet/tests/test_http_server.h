// A small HTTP server on 127.0.0.1 for tests: one thread per connection runs the test's handler.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_http {

struct Request {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  // Empty when absent; names compare without case.
  std::string Header(std::string_view name) const;
};

class Server;

// The handler's side of one connection.
class Peer {
 public:
  Peer(Server& server, int fd) : server_(server), fd_(fd) {}
  // False once the client has gone or the server stops.
  bool Send(std::string_view data);
  // Sleeps up to `ms`, less when the server stops; answers whether it is stopping.
  bool Pause(int ms);
  bool stopping() const;

 private:
  Server& server_;
  int fd_;
};

class Server {
 public:
  using Handler = std::function<void(const Request&, Peer&)>;

  // On `port`, or on a free one when it is 0.
  explicit Server(Handler handler, int port = 0);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path) const;
  // Requests whose headers arrived.
  int requests() const { return requests_.load(); }
  // Ends every connection and joins every thread; bounded by the handlers' pauses.
  void Stop();

 private:
  friend class Peer;
  void AcceptLoop();
  void Serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
int UnusedPort();

// "HTTP/1.1 <status>\r\n" + headers + "\r\n" + body, with Content-Length when `sized`.
std::string Answer(std::string_view status, std::string_view headers, std::string_view body,
                   bool sized = true);

}  // namespace test_http
