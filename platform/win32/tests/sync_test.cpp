// Events, semaphores, mutexes, critical sections and the interlocked operations.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <vector>

namespace {

// Checks events, semaphores, mutexes, critical sections and the interlocked functions, on one
// thread and, where ownership or exclusion matters, with helper threads. start launches a thread
// with default stack and flags; finish waits up to ten seconds for it, reads its exit code and
// closes its handle, so each helper's verdict comes back as a DWORD the test compares. Each test
// creates and closes its own objects.
HANDLE start(LPTHREAD_START_ROUTINE routine, void* arg) {
  return CreateThread(nullptr, 0, routine, arg, 0, nullptr);
}

DWORD finish(HANDLE thread) {
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  return code;
}

TEST(Event, SetAndResetChangeTheState) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Creating an unnamed event must leave the last error at ERROR_SUCCESS.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(e));
  // Setting an already set event succeeds and changes nothing.
  EXPECT_TRUE(SetEvent(e));
  // A manual-reset event stays signalled through this zero wait; only ResetEvent makes it
  // unsignalled again.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(Event, CallsOnTheWrongObjectFail) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetLastError(0);
  // Each call gets null or a valid handle of another kind and must fail with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(SetEvent(mutex));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ResetEvent(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReleaseSemaphore(event, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReleaseMutex(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(mutex);
  CloseHandle(event);
}

TEST(Event, ANameWithinTheProcessGivesTheSameEvent) {
  HANDLE a = CreateEventW(nullptr, TRUE, FALSE, u"sync_test.shared_event");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE b = CreateEventW(nullptr, TRUE, FALSE, u"sync_test.shared_event");
  // The second create with the same name answers a handle to the existing event and reports
  // ERROR_ALREADY_EXISTS.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE c = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"sync_test.shared_event");
  ASSERT_TRUE(b && c);
  SetEvent(a);
  // Setting through a shows on b and c, so all three name one object.
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);
  for (HANDLE h : {a, b, c}) CloseHandle(h);
  // Gone with its last handle.
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"sync_test.shared_event"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Semaphore, RefusesBadCounts) {
  struct {
    LONG initial, maximum;
  } cases[] = {{0, 0}, {-1, 3}, {4, 3}, {0, -1}};
  for (auto c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr), nullptr)
        << c.initial << "/" << c.maximum;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(Semaphore, ReleaseAnswersThePreviousCountAndStopsAtTheMaximum) {
  HANDLE s = CreateSemaphoreW(nullptr, 1, 3, nullptr);
  LONG previous = -1;
  // The count goes from 1 to 2; previous receives the count before the release.
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(previous, 1);
  // 2 + 2 would exceed the maximum of 3, so nothing is added.
  EXPECT_FALSE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The refused release changed nothing: two can be taken, then none.
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  // The count is 0 after the two takes, so releasing 3 fills it exactly to the maximum.
  EXPECT_TRUE(ReleaseSemaphore(s, 3, &previous));
  EXPECT_EQ(previous, 0);
  CloseHandle(s);
}

TEST(Mutex, IsRecursiveAndReleasedOnlyByItsOwner) {
  HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
  // Created already owned, so this wait succeeds by recursion and the mutex is held twice.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  // Another thread can neither take nor release it.
  auto other = [](LPVOID p) -> DWORD {
    HANDLE m = static_cast<HANDLE>(p);
    if (ReleaseMutex(m) || GetLastError() != ERROR_NOT_OWNER) return 1;
    return WaitForSingleObject(m, 0) == WAIT_TIMEOUT ? 0 : 2;
  };
  EXPECT_EQ(finish(start(other, m)), 0u);
  // One release leaves one hold, so the other thread still fails to take or release it.
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(finish(start(other, m)), 0u);  // still held once
  EXPECT_TRUE(ReleaseMutex(m));
  // With both holds released the mutex has no owner, and a further release is refused.
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  auto take = [](LPVOID p) -> DWORD {
    HANDLE m = static_cast<HANDLE>(p);
    const DWORD r = WaitForSingleObject(m, 0);
    ReleaseMutex(m);
    return r;
  };
  // Free now, another thread can take it and release it again.
  EXPECT_EQ(finish(start(take, m)), WAIT_OBJECT_0);
  CloseHandle(m);
}

DWORD WINAPI take_and_end(LPVOID m) {
  return WaitForSingleObject(static_cast<HANDLE>(m), 0);
}

TEST(Mutex, IsAbandonedWhenItsOwnerEnds) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_EQ(finish(start(take_and_end, m)), WAIT_OBJECT_0);
  // The thread ended while owning it; the next waiter gets ownership with WAIT_ABANDONED_0 instead
  // of WAIT_OBJECT_0.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0);
  // The next owner holds it normally: recursion, then release.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(finish(start(take_and_end, m)), WAIT_OBJECT_0);  // abandoned once more
  HANDLE idle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE both[] = {idle, m};
  // The idle event at index 0 is unsignalled, so the answer is WAIT_ABANDONED_0 plus the mutex's
  // index 1, and this thread now owns the mutex.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(idle);
  CloseHandle(m);
}

TEST(Mutex, AbandonedWhenTheOwnerLeavesByExitThread) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE t = start(
      [](LPVOID m) -> DWORD {
        WaitForSingleObject(static_cast<HANDLE>(m), 0);
        // Leaving by ExitThread while owning the mutex abandons it just as returning does, and 9
        // becomes the exit code.
        ExitThread(9);
      },
      m);
  EXPECT_EQ(finish(t), 9u);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0);
  ReleaseMutex(m);
  CloseHandle(m);
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  // Enter then TryEnter on the same thread gives two holds.
  EXPECT_EQ(cs.RecursionCount, 2);
  auto try_other = [](LPVOID p) -> DWORD {
    auto* cs = static_cast<CRITICAL_SECTION*>(p);
    if (!TryEnterCriticalSection(cs)) return 0;
    LeaveCriticalSection(cs);
    return 1;
  };
  // The other thread's TryEnter fails with two holds and again with one; only after the last Leave
  // does it succeed and answer 1.
  EXPECT_EQ(finish(start(try_other, &cs)), 0u);
  LeaveCriticalSection(&cs);
  EXPECT_EQ(finish(start(try_other, &cs)), 0u);
  LeaveCriticalSection(&cs);
  EXPECT_EQ(finish(start(try_other, &cs)), 1u);
  DeleteCriticalSection(&cs);
}

TEST(CriticalSection, KeepsCountsExactUnderContention) {
  struct Shared {
    CRITICAL_SECTION cs;
    long long counter = 0;
  } shared;
  InitializeCriticalSection(&shared.cs);
  std::vector<HANDLE> threads;
  // Four threads with 20000 increments each must total 80000; an update lost outside the section
  // would show as less.
  for (int i = 0; i < 4; ++i)
    threads.push_back(start(
        [](LPVOID p) -> DWORD {
          auto* s = static_cast<Shared*>(p);
          for (int k = 0; k < 20000; ++k) {
            EnterCriticalSection(&s->cs);
            ++s->counter;
            LeaveCriticalSection(&s->cs);
          }
          return 0;
        },
        &shared));
  for (HANDLE t : threads) finish(t);
  EXPECT_EQ(shared.counter, 80000);
  DeleteCriticalSection(&shared.cs);
}

TEST(Interlocked, AnswerNewOrOldValuesAsWin32) {
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(v, 12);
  // The comparand 7 differs from 12, so nothing is stored and the current value is answered.
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 7), 12);  // no match: unchanged
  EXPECT_EQ(v, 12);
  // Now the comparand matches, so 1 is stored and the old 12 is answered.
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
  int a = 0, b = 0;
  PVOID p = &a;
  EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
  // p holds &b, not the comparand &a, so p stays &b; the next call's comparand &b matches and
  // stores &a.
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &a), &b);
  EXPECT_EQ(p, &b);
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &b), &b);
  EXPECT_EQ(p, &a);
}

TEST(Interlocked, IncrementsFromManyThreadsAreNotLost) {
  // Static so the captureless lambda can reach it; 4 threads times 50000 gives 200000.
  static LONG counter = 0;
  std::vector<HANDLE> threads;
  for (int i = 0; i < 4; ++i)
    threads.push_back(start(
        [](LPVOID) -> DWORD {
          for (int k = 0; k < 50000; ++k) InterlockedIncrement(&counter);
          return 0;
        },
        nullptr));
  for (HANDLE t : threads) finish(t);
  EXPECT_EQ(counter, 200000);
}

}  // namespace
