/*
 * Implements the task scheduler with poll(). Delayed tasks sit in fTasks, whose first entry is the
 * earliest due, and socket handlers sit in fHandlers, keyed by socket. An eventfd lets wakeUp
 * interrupt a wait. Each SingleStep computes a timeout from the granularity, the caller's bound
 * and the earliest task. It then polls the wake descriptor and every handled socket, calls at most
 * one ready socket's handler, and finally runs the tasks that were already due. doEventLoop only
 * repeats SingleStep until the watch variable is set.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "live/basic_usage_environment.h"

namespace live {

BasicTaskScheduler* BasicTaskScheduler::createNew(unsigned maxSchedulerGranularity) {
  return new BasicTaskScheduler(maxSchedulerGranularity);
}

// A zero granularity means 10000 microseconds, the longest wait of one step. If eventfd fails,
// fWakeFd is -1, and both wakeUp and the poll then leave it out.
BasicTaskScheduler::BasicTaskScheduler(unsigned maxSchedulerGranularity)
    : fGranularity(maxSchedulerGranularity == 0 ? 10000 : maxSchedulerGranularity),
      fWakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

BasicTaskScheduler::~BasicTaskScheduler() {
  if (fWakeFd >= 0) ::close(fWakeFd);
}

void BasicTaskScheduler::schedulerTickTask(void*) {}

TaskToken BasicTaskScheduler::scheduleDelayedTask(int64_t microseconds, TaskFunc* proc, void* clientData) {
  // A negative delay is treated as zero, so the task runs on the next turn.
  if (microseconds < 0) microseconds = 0;
  // The token is the numeric id cast to a pointer, not an address; unscheduling finds the task
  // again by this id.
  uintptr_t id = fNextTaskId++;
  fTasks.emplace(Clock::now() + std::chrono::microseconds(microseconds), Task{proc, clientData, id});
  return reinterpret_cast<TaskToken>(id);
}

void BasicTaskScheduler::unscheduleDelayedTask(TaskToken& token) {
  // The caller's token is cleared before the search, so the token of a task that already ran is
  // reset too; the search is one linear pass over all tasks.
  if (token == nullptr) return;
  auto id = reinterpret_cast<uintptr_t>(token);
  token = nullptr;
  for (auto it = fTasks.begin(); it != fTasks.end(); ++it) {
    if (it->second.id == id) {
      fTasks.erase(it);
      return;
    }
  }
}

void BasicTaskScheduler::setBackgroundHandling(int socketNum, int conditionSet,
                                               BackgroundHandlerProc* handler, void* clientData) {
  // A negative socket is ignored. An empty condition set or a null handler removes the entry, and
  // a later call for the same socket replaces its handler.
  if (socketNum < 0) return;
  if (conditionSet == 0 || handler == nullptr) {
    fHandlers.erase(socketNum);
  } else {
    fHandlers[socketNum] = Handler{conditionSet, handler, clientData};
  }
}

void BasicTaskScheduler::wakeUp() {
  if (fWakeFd < 0) return;
  uint64_t one = 1;
  // Adding 1 to the eventfd counter makes it readable, so a blocked poll returns; the result of
  // write is ignored.
  [[maybe_unused]] auto n = ::write(fWakeFd, &one, sizeof one);
}

void BasicTaskScheduler::doEventLoop(char volatile* watchVariable) {
  while (watchVariable == nullptr || *watchVariable == 0) SingleStep();
}

void BasicTaskScheduler::runDueTasks() {
  // Tasks scheduled by a running task wait for the next turn, so a task that reschedules
  // itself with no delay cannot starve the sockets.
  auto now = Clock::now();
  // Ids are collected first and each is looked up again before it runs. A task unscheduled by an
  // earlier task in this batch is therefore skipped, and erasing from fTasks during the calls
  // never disturbs a live iterator.
  std::vector<uintptr_t> due;
  for (auto it = fTasks.begin(); it != fTasks.end() && it->first <= now; ++it) due.push_back(it->second.id);
  for (uintptr_t id : due) {
    for (auto it = fTasks.begin(); it != fTasks.end(); ++it) {
      if (it->second.id == id) {
        // The task is copied and erased before the call, so it can reschedule itself or unschedule
        // others freely.
        Task task = it->second;
        fTasks.erase(it);
        task.proc(task.clientData);
        break;
      }
    }
  }
}

void BasicTaskScheduler::SingleStep(unsigned maxDelayTime) {
  int64_t waitUs = fGranularity;
  // Example: with granularity 10000, maxDelayTime 0 and a task due in 2500 microseconds, the wait
  // becomes 2500.
  if (maxDelayTime > 0 && maxDelayTime < waitUs) waitUs = maxDelayTime;
  if (!fTasks.empty()) {
    auto untilNext =
        std::chrono::duration_cast<std::chrono::microseconds>(fTasks.begin()->first - Clock::now()).count();
    // An overdue task makes the poll return at once.
    if (untilNext < waitUs) waitUs = untilNext < 0 ? 0 : untilNext;
  }

  std::vector<pollfd> fds;
  fds.reserve(fHandlers.size() + 1);
  // When the wake descriptor exists it is always fds[0], which the check after poll relies on.
  if (fWakeFd >= 0) fds.push_back({fWakeFd, POLLIN, 0});
  for (auto const& [sock, handler] : fHandlers) {
    short events = 0;
    if (handler.conditions & SOCKET_READABLE) events |= POLLIN;
    if (handler.conditions & SOCKET_WRITABLE) events |= POLLOUT;
    if (handler.conditions & SOCKET_EXCEPTION) events |= POLLPRI;
    fds.push_back({sock, events, 0});
  }
  // Rounds up to whole milliseconds so the poll never returns before the task is due: 2500
  // microseconds becomes 3 ms and 1 microsecond becomes 1 ms.
  int timeoutMs = static_cast<int>((waitUs + 999) / 1000);
  int ready = ::poll(fds.data(), fds.size(), timeoutMs);
  // A failed poll, other than one interrupted by a signal, counts as nothing ready; after EINTR
  // ready stays negative and also skips the handlers.
  if (ready < 0 && errno != EINTR) ready = 0;

  if (ready > 0) {
    if (fWakeFd >= 0 && (fds[0].revents & POLLIN)) {
      uint64_t value;
      // Draining the counter keeps the wake descriptor from staying readable, which would make
      // every later poll return at once.
      [[maybe_unused]] auto n = ::read(fWakeFd, &value, sizeof value);
    }
    // One socket per turn, round robin after the last one handled, so a busy socket cannot
    // starve the others; handlers may remove themselves or others while running.
    std::vector<std::pair<int, int>> readySockets;
    for (auto const& p : fds) {
      if (p.fd == fWakeFd || p.revents == 0) continue;
      int mask = 0;
      // A hang-up or error is reported as readable, so the handler's next read sees the failure.
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) mask |= SOCKET_READABLE;
      if (p.revents & POLLOUT) mask |= SOCKET_WRITABLE;
      if (p.revents & POLLPRI) mask |= SOCKET_EXCEPTION;
      readySockets.emplace_back(p.fd, mask);
    }
    if (!readySockets.empty()) {
      size_t pick = 0;
      // Takes the first ready entry whose socket number exceeds the last one handled, and falls
      // back to entry 0 when there is none.
      for (size_t i = 0; i < readySockets.size(); ++i) {
        if (readySockets[i].first > fLastHandledSocket) {
          pick = i;
          break;
        }
      }
      auto [sock, mask] = readySockets[pick];
      auto it = fHandlers.find(sock);
      if (it != fHandlers.end()) {
        fLastHandledSocket = sock;
        // The handler is copied before the call because its proc may remove or replace its own
        // entry.
        Handler handler = it->second;
        // Only the conditions the handler asked for are passed on; if none of them fired, the raw
        // mask goes through instead. For example, a hang-up on a write-only handler yields
        // READABLE, which does not match WRITABLE, so READABLE is passed.
        handler.proc(handler.clientData, mask & handler.conditions ? mask & handler.conditions : mask);
      }
    }
  }
  // Due tasks run in every step, after any socket handler, including when the poll timed out or
  // failed.
  runDueTasks();
}

// The environment keeps only a reference to the scheduler, so the scheduler must outlive it.
BasicUsageEnvironment* BasicUsageEnvironment::createNew(TaskScheduler& scheduler) {
  return new BasicUsageEnvironment(scheduler);
}

}  // namespace live
