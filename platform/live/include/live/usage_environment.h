// The environment every object of the streaming library lives in: a task scheduler, the last
// result message and the registry of named media objects. One per server, never process-wide.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace live {

using Boolean = bool;
using TaskFunc = void(void* clientData);
using TaskToken = void*;
using BackgroundHandlerProc = void(void* clientData, int mask);

class Medium;

// Delayed tasks and socket handlers, run on the thread that calls SingleStep or doEventLoop.
class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;

  // Runs `proc(clientData)` after `microseconds`; the token unschedules it until it has run.
  virtual TaskToken scheduleDelayedTask(int64_t microseconds, TaskFunc* proc, void* clientData) = 0;
  // Clears `token`; a token of a task that already ran or was unscheduled is ignored.
  virtual void unscheduleDelayedTask(TaskToken& token) = 0;
  // Cancels the previous task of `token` and schedules a new one.
  void rescheduleDelayedTask(TaskToken& token, int64_t microseconds, TaskFunc* proc, void* clientData) {
    unscheduleDelayedTask(token);
    token = scheduleDelayedTask(microseconds, proc, clientData);
  }

  static constexpr int SOCKET_READABLE = 1;
  static constexpr int SOCKET_WRITABLE = 2;
  static constexpr int SOCKET_EXCEPTION = 4;
  virtual void setBackgroundHandling(int socketNum, int conditionSet, BackgroundHandlerProc* handler,
                                     void* clientData) = 0;
  void turnOnBackgroundReadHandling(int socketNum, BackgroundHandlerProc* handler, void* clientData) {
    setBackgroundHandling(socketNum, SOCKET_READABLE, handler, clientData);
  }
  void turnOffBackgroundReadHandling(int socketNum) { setBackgroundHandling(socketNum, 0, nullptr, nullptr); }

  // Runs until `*watchVariable` becomes non-zero (never, when null).
  virtual void doEventLoop(char volatile* watchVariable = nullptr) = 0;

  // Wakes a thread blocked in the scheduler; safe from any thread.
  virtual void wakeUp() = 0;
};

class UsageEnvironment {
 public:
  virtual ~UsageEnvironment() = default;

  TaskScheduler& taskScheduler() const { return fScheduler; }

  // Result messages say why the last call failed. Thread-safe: sinks and sources may be
  // touched from upstream threads too.
  void setResultMsg(char const* msg);
  void setResultMsg(char const* msg1, char const* msg2);
  void appendToResultMsg(char const* msg);
  std::string getResultMsg() const;

  // Frees the environment when nothing is registered in it any more; answers whether it did.
  virtual Boolean reclaim();

  // Registry of named media objects (Medium::close and lookupByName use it).
  std::string registerMedium(Medium* medium);
  void unregisterMedium(std::string const& name);
  Medium* lookupMedium(std::string const& name) const;
  size_t mediumCount() const;

 protected:
  explicit UsageEnvironment(TaskScheduler& scheduler) : fScheduler(scheduler) {}

 private:
  TaskScheduler& fScheduler;
  mutable std::mutex fLock;
  std::string fResultMsg;
  std::map<std::string, Medium*> fMedia;
  unsigned fNextMediumId = 0;
};

}  // namespace live
