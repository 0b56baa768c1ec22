// WaitForSingleObject / WaitForMultipleObjects over every kind of in-process object.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// Each value names an object kind and the state Objects::make leaves it in before the wait under
// test.
enum class Kind {
  kManualSet,
  kManualClear,
  kAutoSet,
  kAutoClear,
  kSemaphoreOne,
  kSemaphoreZero,
  kMutexFree,
  kMutexHeldElsewhere,
  kThreadEnded,
  kThreadRunning,
};

// A thread that ends at once, so its handle becomes signalled.
DWORD WINAPI return_at_once(LPVOID) {
  return 0;
}

// Keeps a thread running until the gate is set, at most 10 seconds.
DWORD WINAPI wait_for_gate(LPVOID gate) {
  WaitForSingleObject(static_cast<HANDLE>(gate), 10000);
  return 0;
}

// mutex is the one to hold; holding is set once it is owned; gate says when to let go.
struct HolderArgs {
  HANDLE mutex;
  HANDLE holding;
  HANDLE gate;
};

// A mutex belongs to the thread that acquired it, so acquisition and release must both happen on
// this thread, in this order.
DWORD WINAPI hold_mutex_until_gate(LPVOID p) {
  auto* args = static_cast<HolderArgs*>(p);
  WaitForSingleObject(args->mutex, INFINITE);
  SetEvent(args->holding);
  WaitForSingleObject(args->gate, 10000);
  ReleaseMutex(args->mutex);
  return 0;
}

// Makes objects in a known state and tears down whatever it started.
class Objects {
 public:
  // The gate is manual-reset and starts clear: every thread waiting on it stays blocked until the
  // destructor sets it, and one SetEvent releases them all.
  Objects() : gate_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  // The gate is set first so running and holder threads can end; threads are joined before their
  // handles and HolderArgs go, since holder threads still read their args.
  ~Objects() {
    SetEvent(gate_);
    for (HANDLE t : threads_) {
      EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
      CloseHandle(t);
    }
    for (HANDLE h : handles_) CloseHandle(h);
    for (auto& h : holders_) delete h;
    CloseHandle(gate_);
  }

  // Ownership: handles in handles_ are closed by the destructor, and threads in threads_ are
  // waited on and then closed.
  HANDLE make(Kind kind) {
    HANDLE h = nullptr;
    switch (kind) {
      case Kind::kManualSet:
        h = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        break;
      case Kind::kManualClear:
        h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        break;
      case Kind::kAutoSet:
        h = CreateEventW(nullptr, FALSE, TRUE, nullptr);
        break;
      case Kind::kAutoClear:
        h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        break;
      case Kind::kSemaphoreOne:
        h = CreateSemaphoreW(nullptr, 1, 5, nullptr);
        break;
      case Kind::kSemaphoreZero:
        h = CreateSemaphoreW(nullptr, 0, 5, nullptr);
        break;
      case Kind::kMutexFree:
        h = CreateMutexW(nullptr, FALSE, nullptr);
        break;
      case Kind::kMutexHeldElsewhere: {
        h = CreateMutexW(nullptr, FALSE, nullptr);
        // The HolderArgs is heap-allocated and kept in holders_, because the holder thread reads
        // it until the gate opens.
        auto* args = new HolderArgs{h, CreateEventW(nullptr, TRUE, FALSE, nullptr), gate_};
        holders_.push_back(args);
        handles_.push_back(args->holding);
        threads_.push_back(CreateThread(nullptr, 0, hold_mutex_until_gate, args, 0, nullptr));
        // Returns only once the other thread owns the mutex, so the caller's wait sees it held.
        EXPECT_EQ(WaitForSingleObject(args->holding, 10000), WAIT_OBJECT_0);
        break;
      }
      case Kind::kThreadEnded:
        h = CreateThread(nullptr, 0, return_at_once, nullptr, 0, nullptr);
        // Waited for here so the thread has ended; its handle then goes to handles_, not threads_.
        EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
        break;
      case Kind::kThreadRunning:
        h = CreateThread(nullptr, 0, wait_for_gate, gate_, 0, nullptr);
        threads_.push_back(h);
        // Returns early so the handle sits only in threads_; adding it to handles_ too would close
        // it twice.
        return h;
    }
    handles_.push_back(h);
    return h;
  }

 private:
  HANDLE gate_;
  std::vector<HANDLE> handles_;
  std::vector<HANDLE> threads_;
  std::vector<HolderArgs*> holders_;
};

// Whether another thread would be let through now (consumes what such a wait consumes).
bool signalled_for_other_thread(HANDLE h) {
  // result starts at 0 and is filled in by the probe thread.
  struct Probe {
    HANDLE h;
    DWORD result;
  } probe{h, 0};
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* pr = static_cast<Probe*>(p);
        // A zero timeout polls: the probe reports only what is available right now, never what
        // would come later.
        pr->result = WaitForSingleObject(pr->h, 0);
        // Hands back a mutex the probe took, so it isn't left to an ending thread; for the other
        // kinds this is the consumption the wait performed.
        if (pr->result == WAIT_OBJECT_0 || pr->result == WAIT_ABANDONED_0) ReleaseMutex(pr->h);
        return 0;
      },
      &probe, 0, nullptr);
  // probe lives on this stack, so the thread must finish before the function returns.
  WaitForSingleObject(t, 10000);
  CloseHandle(t);
  // Only WAIT_OBJECT_0 counts; an abandoned mutex or a timeout gives false.
  return probe.result == WAIT_OBJECT_0;
}

struct WaitCase {
  const char* name;
  std::vector<Kind> objects;
  bool wait_all;
  DWORD timeout;
  DWORD expected;
  // Indexes match objects.
  std::vector<bool> signalled_after;  // as another thread sees each object after the wait
};

// gtest prints the case by its name only.
void PrintTo(const WaitCase& c, std::ostream* os) {
  *os << c.name;
}

class WaitTable : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitTable, AnswersAsWin32) {
  const WaitCase& c = GetParam();
  Objects objects;
  std::vector<HANDLE> handles;
  for (Kind k : c.objects) handles.push_back(objects.make(k));
  // One handle uses WaitForSingleObject; more use WaitForMultipleObjects with wait_all and the
  // timeout.
  const DWORD result = handles.size() == 1
                           ? WaitForSingleObject(handles[0], c.timeout)
                           : WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                                    c.wait_all ? TRUE : FALSE, c.timeout);
  EXPECT_EQ(result, c.expected);
  // Each object is probed once and in order: a probe consumes an auto event or a semaphore count,
  // so a second probe would see a changed state.
  for (std::size_t i = 0; i < handles.size(); ++i)
    EXPECT_EQ(signalled_for_other_thread(handles[i]), c.signalled_after[i]) << "object " << i;
  // Whatever this thread acquired it gives back, so the holders can end.
  for (std::size_t i = 0; i < handles.size(); ++i)
    if (c.objects[i] == Kind::kMutexFree) ReleaseMutex(handles[i]);
}

using K = Kind;
// Milliseconds: 0 polls, while 20 makes the wait really block before WAIT_TIMEOUT.
constexpr DWORD T0 = 0, T20 = 20;
// In AnyAnswersLowestSignalledIndex, index 0 is clear, so index 1 (the auto event) answers
// WAIT_OBJECT_0 + 1 and is consumed, while the manual event at 2 stays set.
// AllTakesNothingUnlessAllAreReady leaves the first three still available, {true, true, true,
// false}.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitTable,
    ::testing::Values(
        WaitCase{"ManualEventStaysSet", {K::kManualSet}, false, T0, WAIT_OBJECT_0, {true}},
        WaitCase{"ClearEventTimesOutAtOnce", {K::kManualClear}, false, T0, WAIT_TIMEOUT, {false}},
        WaitCase{"ClearEventTimesOutLater", {K::kManualClear}, false, T20, WAIT_TIMEOUT, {false}},
        WaitCase{"AutoEventIsConsumed", {K::kAutoSet}, false, T0, WAIT_OBJECT_0, {false}},
        WaitCase{"SemaphoreCountIsTaken", {K::kSemaphoreOne}, false, T0, WAIT_OBJECT_0, {false}},
        WaitCase{"EmptySemaphoreTimesOut", {K::kSemaphoreZero}, false, T20, WAIT_TIMEOUT, {false}},
        WaitCase{"FreeMutexBecomesOurs", {K::kMutexFree}, false, T0, WAIT_OBJECT_0, {false}},
        WaitCase{"MutexOfAnotherThreadTimesOut", {K::kMutexHeldElsewhere}, false, T20, WAIT_TIMEOUT, {false}},
        WaitCase{"EndedThreadIsSignalled", {K::kThreadEnded}, false, T0, WAIT_OBJECT_0, {true}},
        WaitCase{"RunningThreadIsNot", {K::kThreadRunning}, false, T20, WAIT_TIMEOUT, {false}},
        WaitCase{"AnyAnswersLowestSignalledIndex",
                 {K::kManualClear, K::kAutoSet, K::kManualSet},
                 false,
                 T0,
                 WAIT_OBJECT_0 + 1,
                 {false, false, true}},
        WaitCase{"AnyTakesOnlyTheOneItAnswers",
                 {K::kSemaphoreZero, K::kSemaphoreOne, K::kAutoSet},
                 false,
                 T0,
                 WAIT_OBJECT_0 + 1,
                 {false, false, true}},
        WaitCase{"AnyOfNothingReadyTimesOut",
                 {K::kAutoClear, K::kMutexHeldElsewhere, K::kThreadRunning},
                 false,
                 T20,
                 WAIT_TIMEOUT,
                 {false, false, false}},
        WaitCase{"AllTakesEverything",
                 {K::kAutoSet, K::kSemaphoreOne, K::kMutexFree, K::kManualSet},
                 true,
                 T0,
                 WAIT_OBJECT_0,
                 {false, false, false, true}},
        WaitCase{"AllTakesNothingUnlessAllAreReady",
                 {K::kAutoSet, K::kSemaphoreOne, K::kMutexFree, K::kManualClear},
                 true,
                 T20,
                 WAIT_TIMEOUT,
                 {true, true, true, false}},
        WaitCase{"AllWaitsForARunningThread",
                 {K::kManualSet, K::kThreadRunning},
                 true,
                 T0,
                 WAIT_TIMEOUT,
                 {true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Wait, FailsOnBadHandlesAndCounts) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  struct {
    const char* name;
    std::vector<HANDLE> handles;
    DWORD count;
    BOOL all;
    DWORD error;
  } cases[] = {
      {"null", {nullptr}, 1, FALSE, ERROR_INVALID_HANDLE},
      {"invalid value", {INVALID_HANDLE_VALUE}, 1, FALSE, ERROR_INVALID_HANDLE},
      {"closed", {closed}, 1, FALSE, ERROR_INVALID_HANDLE},
      {"closed among good", {event, closed}, 2, FALSE, ERROR_INVALID_HANDLE},
      {"no handles", {event}, 0, FALSE, ERROR_INVALID_PARAMETER},
      {"too many", std::vector<HANDLE>(65, event), 65, FALSE, ERROR_INVALID_PARAMETER},
      {"same object twice for all", {event, event}, 2, TRUE, ERROR_INVALID_PARAMETER},
  };
  for (auto& c : cases) {
    // Cleared first, so an error left over from an earlier call can't satisfy the check.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles.data(), c.all, 0), WAIT_FAILED) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // The same object twice is fine for any: the first index answers.
  HANDLE twice[] = {event, event};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
  // The closed handle is still invalid afterwards: closing it again fails.
  EXPECT_FALSE(CloseHandle(closed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

TEST(Wait, WakesWhenAnotherThreadSignals) {
  HANDLE a = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  struct Args {
    HANDLE objects[2];
    DWORD result = 0;
  } args{{a, b}};
  HANDLE waiter = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* args = static_cast<Args*>(p);
        // Wait-all with 10 seconds: it returns only once both a and b are signalled, and it takes
        // both together.
        args->result = WaitForMultipleObjects(2, args->objects, TRUE, 10000);
        return 0;
      },
      &args, 0, nullptr);
  SetEvent(a);
  // The event is already set while the semaphore is still empty, so the waiter must keep blocking
  // and leave the event untaken.
  Sleep(5);
  ReleaseSemaphore(b, 1, nullptr);
  ASSERT_EQ(WaitForSingleObject(waiter, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(args.result, WAIT_OBJECT_0);
  // Both were consumed by the one wait.
  HANDLE both[] = {a, b};
  // Both were taken by the one wait: neither is available now.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
  for (HANDLE h : {a, b, waiter}) CloseHandle(h);
}

TEST(Wait, AutoResetEventWakesExactlyOneWaiter) {
  constexpr int kWaiters = 6;
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Shared {
    HANDLE objects[2];
    std::atomic<int> ready{0};
    std::atomic<int> got_event{0};
    std::atomic<int> returned{0};
  } shared{{event, stop}};
  std::vector<HANDLE> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.push_back(CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          auto* s = static_cast<Shared*>(p);
          // Counted before the wait begins, so ready alone doesn't prove blocking; the Sleep(20)
          // below covers that gap.
          ++s->ready;
          // The event comes first: a waiter that could take it never reports the stop instead.
          if (WaitForMultipleObjects(2, s->objects, FALSE, 10000) == WAIT_OBJECT_0) ++s->got_event;
          ++s->returned;
          return 0;
        },
        &shared, 0, nullptr));
  }
  while (shared.ready < kWaiters) Sleep(1);
  Sleep(20);  // let them block
  SetEvent(event);
  // Waits up to about 10 seconds for the first waiter to return; the stop event then releases the
  // rest.
  for (int i = 0; i < 10000 && shared.returned == 0; ++i) Sleep(1);
  SetEvent(stop);
  for (HANDLE t : threads) {
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    CloseHandle(t);
  }
  // Exactly one of the six took the event, and it was consumed, so the event is clear again.
  EXPECT_EQ(shared.got_event, 1);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
  CloseHandle(stop);
}

TEST(Wait, ManualResetEventReleasesEveryWaiter) {
  constexpr int kWaiters = 5;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<HANDLE> threads;
  for (int i = 0; i < kWaiters; ++i)
    threads.push_back(CreateThread(
        nullptr, 0, [](LPVOID e) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(e), 10000); },
        event, 0, nullptr));
  SetEvent(event);
  for (HANDLE t : threads) {
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    // Starts as 1, so a thread whose exit code was never read fails the check.
    DWORD code = 1;
    GetExitCodeThread(t, &code);
    // The exit code is the wait's result, WAIT_OBJECT_0 for each waiter released by the
    // manual-reset event.
    EXPECT_EQ(code, WAIT_OBJECT_0);
    CloseHandle(t);
  }
  CloseHandle(event);
}

}  // namespace
