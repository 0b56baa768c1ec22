// Threads as kernel objects: the handle is signalled, and the exit code set, when the thread ends.
#include "win32/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

#include "kernel_object.h"

namespace win32::detail {
namespace {

// The object behind a thread handle; the handle becomes signalled once finished_ is set.
// state_changed serves both directions: the new thread announces thread_id_ on it, and
// ResumeThread announces a suspend count of zero.
class ThreadObject : public KernelObject {
 public:
  bool waitable() const override { return true; }
  bool is_signalled(DWORD) const override { return finished_; }

  // Under object_lock().
  bool finished_ = false;
  // Holds STILL_ACTIVE until FinishOnExit stores the real code, and GetExitCodeThread reports that
  // value in the meantime.
  DWORD exit_code_ = STILL_ACTIVE;
  DWORD thread_id_ = 0;
  DWORD suspend_count_ = 0;
  // Only stored here and read back by the priority functions; nothing here passes it to the
  // scheduler.
  int priority_ = THREAD_PRIORITY_NORMAL;
  std::condition_variable state_changed;  // thread id published, or resumed
};

// CreateThread allocates this on the heap. thread_main owns it from its first line, or
// CreateThread deletes it if pthread_create fails. Its shared_ptr keeps the ThreadObject alive
// while the thread runs, independently of the handle table.
struct StartBlock {
  std::shared_ptr<ThreadObject> thread;
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
};

// Set only by ExitThread, and read by FinishOnExit's destructor on that same thread.
thread_local DWORD exit_code_from_exit_thread = STILL_ACTIVE;
thread_local bool exiting_by_exit_thread = false;

// Marks the thread ended however it leaves its start routine, ExitThread's unwinding included.
class FinishOnExit {
 public:
  explicit FinishOnExit(ThreadObject& thread) : thread_(thread) {}
  ~FinishOnExit() {
    // Mutexes it still holds are abandoned before anyone can see the thread ended.
    abandon_owned_mutexes();
    std::lock_guard lock(object_lock());
    // When ExitThread ends the thread, code stays 0 because the assignment from the start routine
    // never happens, so the thread_local value is used instead.
    thread_.exit_code_ = exiting_by_exit_thread ? exit_code_from_exit_thread : code;
    thread_.finished_ = true;
    thread_.wake_waiters();
  }
  FinishOnExit(const FinishOnExit&) = delete;
  FinishOnExit& operator=(const FinishOnExit&) = delete;
  DWORD code = 0;

 private:
  ThreadObject& thread_;
};

// The new thread publishes its id and wakes CreateThread, then waits for ResumeThread if it was
// created suspended. The wait releases object_lock(), which lets CreateThread read the id while
// this thread is still suspended. The exit guard is built after the wait, so it covers only the
// start routine.
void* thread_main(void* arg) {
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(arg));
  ThreadObject& thread = *block->thread;
  {
    std::unique_lock lock(object_lock());
    thread.thread_id_ = GetCurrentThreadId();
    thread.state_changed.notify_all();
    thread.state_changed.wait(lock, [&] { return thread.suspend_count_ == 0; });
  }
  FinishOnExit finish(thread);
  finish.code = block->start(block->parameter);
  return nullptr;
}

}  // namespace
}  // namespace win32::detail

using namespace win32::detail;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack_size, LPTHREAD_START_ROUTINE start_address,
                    LPVOID parameter, DWORD creation_flags, LPDWORD thread_id) {
  if (!start_address) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<ThreadObject>();
  // Set before pthread_create, so the new thread sees it the first time it checks.
  thread->suspend_count_ = (creation_flags & CREATE_SUSPENDED) ? 1 : 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Detached, so nobody joins the thread; its end is observed through the handle becoming
  // signalled.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size > 0) {
    const SIZE_T page = 4096;
    // Raised to at least PTHREAD_STACK_MIN and rounded up to whole 4096-byte pages. For example,
    // 20000, if above that minimum, becomes 5 pages, or 20480 bytes. A size of 0 keeps the
    // default.
    stack_size = (std::max<SIZE_T>(stack_size, PTHREAD_STACK_MIN) + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, stack_size);
  }
  auto* block = new StartBlock{thread, start_address, parameter};
  pthread_t id;
  const int r = pthread_create(&id, &attr, thread_main, block);
  pthread_attr_destroy(&attr);
  // Any pthread_create error is reported as ERROR_NOT_ENOUGH_MEMORY. The block is freed here
  // because the thread never took it.
  if (r != 0) {
    delete block;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    // The id is the kernel's, known once the thread runs.
    std::unique_lock lock(object_lock());
    // Blocks until thread_main has run its first step, which happens even for a suspended thread,
    // so the id is known before the handle is returned.
    thread->state_changed.wait(lock, [&] { return thread->thread_id_ != 0; });
    if (thread_id) *thread_id = thread->thread_id_;
  }
  return insert_handle(std::move(thread));
}

// Returns the count before the call and never lets it go below 0, so on a thread that is running
// it returns 0 and changes nothing. Reaching 0 wakes the thread waiting in thread_main. A bad
// handle yields 0xFFFFFFFF.
DWORD ResumeThread(HANDLE handle) {
  auto thread = lookup_as<ThreadObject>(handle);
  if (!thread) return static_cast<DWORD>(-1);
  std::lock_guard lock(object_lock());
  const DWORD previous = thread->suspend_count_;
  if (previous > 0 && --thread->suspend_count_ == 0) thread->state_changed.notify_all();
  return previous;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exit_code) {
  auto thread = lookup_as<ThreadObject>(handle);
  if (!thread) return FALSE;
  if (!exit_code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(object_lock());
  *exit_code = thread->exit_code_;
  return TRUE;
}

void ExitThread(DWORD exit_code) {
  // These thread_locals must be set before pthread_exit, because FinishOnExit reads them during
  // the unwinding.
  exit_code_from_exit_thread = exit_code;
  exiting_by_exit_thread = true;
  // Unwinds the stack, so the start routine's owners are destroyed and the handle is signalled.
  pthread_exit(nullptr);
}

DWORD GetThreadId(HANDLE handle) {
  // The current-thread pseudo handle is answered without going through the handle table.
  if (handle == GetCurrentThread()) return GetCurrentThreadId();
  auto thread = lookup_as<ThreadObject>(handle);
  if (!thread) return 0;
  std::lock_guard lock(object_lock());
  return thread->thread_id_;
}

// GetCurrentThread's fixed value is recognised by comparison in GetThreadId and the priority
// functions, not looked up.
HANDLE GetCurrentThread() {
  return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
}
HANDLE GetCurrentProcess() {
  return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

DWORD GetCurrentThreadId() {
  // The kernel thread id from gettid, fetched once per thread and then cached. This is the id held
  // by ThreadObject::thread_id_ and by mutex owners.
  static thread_local const DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}

DWORD GetCurrentProcessId() {
  return static_cast<DWORD>(getpid());
}

namespace {
// A priority set through the pseudo handle is kept here, per thread, apart from any ThreadObject's
// priority_; the two are not kept in step.
thread_local int current_thread_priority = THREAD_PRIORITY_NORMAL;

bool valid_priority(int p) {
  // Accepts -2 to 2, plus -15 and 15; for example, 3 fails with ERROR_INVALID_PARAMETER.
  return (p >= -2 && p <= 2) || p == -15 || p == 15;
}
}  // namespace

BOOL SetThreadPriority(HANDLE handle, int priority) {
  if (!valid_priority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (handle == GetCurrentThread()) {
    current_thread_priority = priority;
    return TRUE;
  }
  auto thread = lookup_as<ThreadObject>(handle);
  if (!thread) return FALSE;
  std::lock_guard lock(object_lock());
  thread->priority_ = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE handle) {
  if (handle == GetCurrentThread()) return current_thread_priority;
  auto thread = lookup_as<ThreadObject>(handle);
  if (!thread) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard lock(object_lock());
  return thread->priority_;
}

// 0 only yields, INFINITE never returns, and any other value sleeps; for example, 1500 becomes 1 s
// and 500000000 ns. nanosleep writes the time left into ts, so an interrupted sleep resumes for
// just the remainder.
void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) pause();
  }
  timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

BOOL SwitchToThread() {
  return sched_yield() == 0 ? TRUE : FALSE;
}
