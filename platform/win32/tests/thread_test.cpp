// Threads: their handle is signalled at their end and holds their exit code.
#include <gtest/gtest.h>
#include <windows.h>

#include <unistd.h>

#include <atomic>

namespace {

// Checks the thread functions, using a manual-reset gate event that holds a new thread so its
// running state can be seen before it is let finish. The tests cover the exit code while running
// and after a return or ExitThread, stack unwinding on ExitThread, suspended creation, closing the
// handle of a live thread, argument checks, and a last error kept per thread.
TEST(Thread, HandleIsSignalledAtExitWithTheExitCode) {
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID gate) -> DWORD {
        WaitForSingleObject(static_cast<HANDLE>(gate), 10000);
        return 42;
      },
      gate, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(GetThreadId(t), id);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  SetEvent(gate);
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  // Stays signalled for every later wait.
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
  CloseHandle(t);
  CloseHandle(gate);
}

struct Flag {
  std::atomic<bool>* set;
  // The destructor runs only if the stack is unwound, so the flag shows that ExitThread unwound
  // the frames above it.
  ~Flag() { *set = true; }
};

void leave_from_deep_inside(std::atomic<bool>* unwound) {
  Flag f{unwound};
  // Ends the thread here, so the caller's return 1 is never reached and the code is 7.
  ExitThread(7);
}

TEST(Thread, ExitThreadSetsTheCodeAndUnwinds) {
  std::atomic<bool> unwound{false};
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        leave_from_deep_inside(static_cast<std::atomic<bool>*>(p));
        return 1;
      },
      &unwound, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(unwound);
  CloseHandle(t);
}

TEST(Thread, SuspendedThreadRunsOnlyAfterResume) {
  std::atomic<bool> ran{false};
  HANDLE t = CreateThread(
      nullptr, 64 * 1024,
      [](LPVOID p) -> DWORD {
        *static_cast<std::atomic<bool>*>(p) = true;
        return 0;
      },
      &ran, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(t, nullptr);
  // A 20 ms wait is enough to see that the suspended thread has not run.
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  EXPECT_FALSE(ran);
  // ResumeThread answers the previous suspend count: 1 from the creation suspend, and 0 later once
  // the thread has ended.
  EXPECT_EQ(ResumeThread(t), 1u);
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(ResumeThread(t), 0u);
  CloseHandle(t);
}

TEST(Thread, HandleOutlivesTheThreadAndTheThreadOutlivesTheHandle) {
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Static so the captureless lambda can set it after the handle is closed.
  static std::atomic<bool> finished{false};
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID gate) -> DWORD {
        WaitForSingleObject(static_cast<HANDLE>(gate), 10000);
        finished = true;
        return 0;
      },
      gate, 0, nullptr);
  ASSERT_TRUE(CloseHandle(t));  // the thread runs on without a handle
  SetEvent(gate);
  // Polls up to about ten seconds, as no handle is left to wait on.
  for (int i = 0; i < 10000 && !finished; ++i) Sleep(1);
  EXPECT_TRUE(finished);
  CloseHandle(gate);
}

TEST(Thread, RefusesBadArgumentsAndHandles) {
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DWORD code;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(GetExitCodeThread(event, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // SetThreadPriority refuses 99; the priority is set back to normal afterwards so later tests run
  // at the usual level.
  EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 99));
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_ABOVE_NORMAL);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  CloseHandle(event);
}

TEST(Thread, LastErrorBelongsToEachThread) {
  SetLastError(1234);
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        // A new thread starts with last error 0, and its setting of 99 leaves this thread's 1234
        // alone.
        const DWORD seen = GetLastError();
        SetLastError(99);
        return seen;
      },
      nullptr, 0, nullptr);
  WaitForSingleObject(t, 10000);
  DWORD code = 1;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(GetLastError(), 1234u);
  CloseHandle(t);
}

TEST(Process, IdsMatchTheSystem) {
  // The Win32 process id is the POSIX process id.
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  EXPECT_NE(GetCurrentThreadId(), 0u);
}

}  // namespace
