// The objects behind HINTERNET handles and the per-process table that hands them out.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wininet.h>

#include "socket_stream.h"

namespace wininet {

struct Timeouts {
  DWORD connect_ms = 60000;
  DWORD send_ms = 30000;
  DWORD receive_ms = 30000;
};

// Options a handle reads and writes; children start with a copy of their parent's.
class InternetObject {
 public:
  enum class Kind { Session, Connection, Request };

  InternetObject(Kind kind, const Timeouts& timeouts) : kind_(kind), timeouts_(timeouts) {}
  virtual ~InternetObject() = default;

  Kind kind() const { return kind_; }
  Timeouts timeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
  }
  void set_timeouts(const Timeouts& t) {
    std::lock_guard lock(mutex_);
    timeouts_ = t;
  }
  // Raised when the handle is closed: every socket wait of the object returns.
  CancelSignal& cancel() { return cancel_; }

 protected:
  mutable std::mutex mutex_;

 private:
  Kind kind_;
  Timeouts timeouts_;
  CancelSignal cancel_;
};

class Session : public InternetObject {
 public:
  Session(std::u16string agent, const Timeouts& t)
      : InternetObject(Kind::Session, t), agent_(std::move(agent)) {}
  const std::u16string& agent() const { return agent_; }

 private:
  std::u16string agent_;
};

class Connection : public InternetObject {
 public:
  Connection(std::u16string agent, std::u16string host, WORD port, const Timeouts& t)
      : InternetObject(Kind::Connection, t), agent_(std::move(agent)), host_(std::move(host)), port_(port) {}

  const std::u16string& agent() const { return agent_; }
  const std::u16string& host() const { return host_; }
  WORD port() const { return port_; }
  std::u16string user() const {
    std::lock_guard lock(mutex_);
    return user_;
  }
  std::u16string password() const {
    std::lock_guard lock(mutex_);
    return password_;
  }
  void set_user(std::u16string v) {
    std::lock_guard lock(mutex_);
    user_ = std::move(v);
  }
  void set_password(std::u16string v) {
    std::lock_guard lock(mutex_);
    password_ = std::move(v);
  }

 private:
  std::u16string agent_;
  std::u16string host_;
  WORD port_;
  std::u16string user_;
  std::u16string password_;
};

class HandleTable {
 public:
  static HandleTable& Instance();

  HINTERNET Add(std::shared_ptr<InternetObject> object, HINTERNET parent);
  std::shared_ptr<InternetObject> Get(HINTERNET handle);
  // Removes the handle and its descendants and raises their cancel signals; false when unknown.
  bool Close(HINTERNET handle);

 private:
  struct Entry {
    std::shared_ptr<InternetObject> object;
    std::uintptr_t parent = 0;
    std::vector<std::uintptr_t> children;
  };
  std::mutex mutex_;
  std::uintptr_t next_ = 0x1000;
  std::vector<std::pair<std::uintptr_t, Entry>> entries_;
};

}  // namespace wininet
