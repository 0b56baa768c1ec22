// The concrete environment and scheduler: poll() over the handled sockets, delayed tasks in
// time order, and a wake-up descriptor for other threads.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "live/usage_environment.h"

namespace live {

class BasicTaskScheduler : public TaskScheduler {
 public:
  // `maxSchedulerGranularity` (microseconds) bounds every wait, so a loop that also watches
  // something outside the library notices it within that time.
  static BasicTaskScheduler* createNew(unsigned maxSchedulerGranularity = 10000);
  ~BasicTaskScheduler() override;

  TaskToken scheduleDelayedTask(int64_t microseconds, TaskFunc* proc, void* clientData) override;
  void unscheduleDelayedTask(TaskToken& token) override;
  void setBackgroundHandling(int socketNum, int conditionSet, BackgroundHandlerProc* handler,
                             void* clientData) override;
  void doEventLoop(char volatile* watchVariable = nullptr) override;
  void wakeUp() override;

  // One turn: waits for a socket or the next task (at most `maxDelayTime` microseconds when
  // non-zero, and never longer than the granularity), then runs one ready handler and the due
  // tasks.
  virtual void SingleStep(unsigned maxDelayTime = 0);

  static void schedulerTickTask(void* clientData);

 protected:
  explicit BasicTaskScheduler(unsigned maxSchedulerGranularity);

 private:
  using Clock = std::chrono::steady_clock;
  struct Task {
    TaskFunc* proc;
    void* clientData;
    uintptr_t id;
  };
  struct Handler {
    int conditions;
    BackgroundHandlerProc* proc;
    void* clientData;
  };
  void runDueTasks();

  unsigned fGranularity;
  int fWakeFd = -1;
  std::multimap<Clock::time_point, Task> fTasks;
  uintptr_t fNextTaskId = 1;
  std::map<int, Handler> fHandlers;
  int fLastHandledSocket = -1;
};

class BasicUsageEnvironment : public UsageEnvironment {
 public:
  static BasicUsageEnvironment* createNew(TaskScheduler& scheduler);

 protected:
  explicit BasicUsageEnvironment(TaskScheduler& scheduler) : UsageEnvironment(scheduler) {}
};

}  // namespace live
