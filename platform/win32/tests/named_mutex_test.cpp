// Named mutexes within one process: one object behind every handle of a name, thread ownership.
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <string>

namespace {

class NamedMutex : public ::testing::Test {
 protected:
  void SetUp() override {
    // Object names get a per-process prefix so the mutexes of runs side by side never meet.
    const std::string prefix = "w32test." + std::to_string(getpid()) + ".";
    setenv("PLATFORM_OBJECT_PREFIX", prefix.c_str(), 1);
  }
};

// Runs the routine in a new thread and answers its exit code, which is the routine's return value;
// a thread still alive after 10 s fails the wait check.
DWORD run(LPTHREAD_START_ROUTINE routine, void* arg) {
  HANDLE t = CreateThread(nullptr, 0, routine, arg, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  CloseHandle(t);
  return code;
}

// Tries the mutex from another thread without waiting and releases it if taken, so the caller's
// ownership is unchanged; answers the wait result.
DWORD WINAPI zero_wait(LPVOID m) {
  const DWORD r = WaitForSingleObject(static_cast<HANDLE>(m), 0);
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0) ReleaseMutex(static_cast<HANDLE>(m));
  return r;
}

// Takes the mutex and ends without releasing it, which leaves it abandoned.
DWORD WINAPI take_and_end(LPVOID m) {
  return WaitForSingleObject(static_cast<HANDLE>(m), 0);
}

TEST_F(NamedMutex, EveryHandleOfANameIsTheSameRecursiveMutex) {
  // Created owned, with a recursion count of 1.
  HANDLE a = CreateMutexW(nullptr, TRUE, u"Same");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE b = CreateMutexW(nullptr, FALSE, u"Same");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE c = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Same");
  ASSERT_TRUE(b && c);
  // The count is 2 now, through a second handle to the same object.
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);  // recursion through another handle
  EXPECT_EQ(run(zero_wait, c), WAIT_TIMEOUT);
  // Ownership belongs to the thread, not to the handle, so releasing through c lowers the count to
  // 1 and the mutex stays held.
  EXPECT_TRUE(ReleaseMutex(c));
  EXPECT_EQ(run(zero_wait, c), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(a));
  // The count reached 0 through a, so a further release fails.
  EXPECT_FALSE(ReleaseMutex(b));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  EXPECT_EQ(run(zero_wait, c), WAIT_OBJECT_0);
  for (HANDLE h : {a, b, c}) CloseHandle(h);
  // Closing the last handle destroys the named object.
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Same"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(NamedMutex, IsAbandonedWhenTheOwningThreadEnds) {
  HANDLE m = CreateMutexW(nullptr, FALSE, u"ThreadEnds");
  ASSERT_EQ(run(take_and_end, m), WAIT_OBJECT_0);
  // The next waiter gets WAIT_ABANDONED_0 and owns the mutex, as after an ordinary acquire.
  EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_ABANDONED_0);
  EXPECT_EQ(run(zero_wait, m), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(run(zero_wait, m), WAIT_OBJECT_0);
  CloseHandle(m);
}

TEST_F(NamedMutex, TimedWaitEndsWhenTheOwnerReleases) {
  struct Shared {
    HANDLE mutex;
    HANDLE first_wait_done;
  } shared{CreateMutexW(nullptr, TRUE, u"Timed"), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* s = static_cast<Shared*>(p);
        // Times out after 30 ms because the main thread owns the mutex from its creation.
        const DWORD first = WaitForSingleObject(s->mutex, 30);
        SetEvent(s->first_wait_done);
        const DWORD second = WaitForSingleObject(s->mutex, 10000);
        ReleaseMutex(s->mutex);
        return first == WAIT_TIMEOUT && second == WAIT_OBJECT_0 ? 0 : 1;
      },
      &shared, 0, nullptr);
  // Released only once the first wait has run out, whatever the machine's load.
  ASSERT_EQ(WaitForSingleObject(shared.first_wait_done, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(shared.mutex));
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  // Preset to 2 so an unread exit code cannot pass as success.
  DWORD code = 2;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(t);
  CloseHandle(shared.first_wait_done);
  CloseHandle(shared.mutex);
}

TEST_F(NamedMutex, WaitForAllTakesItOnlyWithTheOthers) {
  HANDLE m = CreateMutexW(nullptr, FALSE, u"WithOthers");
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE both[] = {m, event};
  // Wait-all takes nothing until every object is signaled, so the mutex stays free while the event
  // is unset.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), WAIT_TIMEOUT);
  EXPECT_EQ(run(zero_wait, m), WAIT_OBJECT_0) << "left free while the event was not set";
  SetEvent(event);
  // Once both are signaled, the wait takes the mutex and consumes the auto-reset event in one
  // step.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(run(zero_wait, m), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the auto-reset event was consumed";
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(event);
  CloseHandle(m);
}

}  // namespace
