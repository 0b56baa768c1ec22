// Named mappings and mutexes shared by real processes: lifetime across processes and process
// death, exclusion, and abandonment when the owner is killed.
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>

#include "spawned_child.h"

namespace {

using test_support::SpawnedChild;

// Helper program run by SpawnedChild. Its first argument picks an action: read-mapping,
// hold-mapping, hold-mutex, try-mutex or count.
const char* kChild = "win32_child_objects";

class SharedObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests running side by side must not meet: each process names its own objects.
    const std::string prefix = "w32test." + std::to_string(getpid()) + ".";
    // Set before any child is spawned. The tests rely on the children finding the same objects
    // under the same names.
    setenv("PLATFORM_OBJECT_PREFIX", prefix.c_str(), 1);
  }
};

HANDLE open_mapping(const char16_t* name) {
  return OpenFileMappingW(FILE_MAP_READ, FALSE, name);
}

TEST_F(SharedObjects, MappingDataIsSeenByBothProcesses) {
  HANDLE mine =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Local\\FromParent");
  ASSERT_NE(mine, nullptr);
  // ERROR_SUCCESS rather than ERROR_ALREADY_EXISTS shows the mapping was newly made.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* view = static_cast<char*>(MapViewOfFile(mine, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  std::strcpy(view, "written by the parent");
  SpawnedChild reader(kChild, {"read-mapping", "FromParent"});
  EXPECT_EQ(reader.read_line(), "text written by the parent");
  EXPECT_EQ(reader.wait(), 0);

  SpawnedChild writer(kChild, {"hold-mapping", "FromChild", "written by the child"});
  ASSERT_EQ(writer.read_line(), "ready existed=0");
  // Creating it again answers the child's object, with the child's size, not a new one.
  HANDLE again = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1 << 20, u"FromChild");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto* theirs = static_cast<char*>(MapViewOfFile(again, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(theirs, nullptr);
  EXPECT_STREQ(theirs, "written by the child");
  // This call asked for 1 MiB, but the existing mapping is smaller than 65537 bytes, so a view of
  // that size fails.
  EXPECT_EQ(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 65537), nullptr) << "larger than the child made it";
  writer.close_stdin();
  EXPECT_EQ(writer.wait(), 0);
  // The child has gone but this process still holds it.
  EXPECT_STREQ(theirs, "written by the child");
  UnmapViewOfFile(theirs);
  UnmapViewOfFile(view);
  CloseHandle(again);
  CloseHandle(mine);
}

TEST_F(SharedObjects, MappingIsGoneAfterTheLastCloseInAnyProcess) {
  SpawnedChild holder(kChild, {"hold-mapping", "Lifetime", "alive"});
  ASSERT_EQ(holder.read_line(), "ready existed=0");
  // This handle keeps the mapping alive after the child exits.
  HANDLE mine = open_mapping(u"Lifetime");
  ASSERT_NE(mine, nullptr);
  holder.close_stdin();
  ASSERT_EQ(holder.wait(), 0);
  // Still held here, so still there for others.
  SpawnedChild reader(kChild, {"read-mapping", "Lifetime"});
  EXPECT_EQ(reader.read_line(), "text alive");
  EXPECT_EQ(reader.wait(), 0);
  CloseHandle(mine);
  SpawnedChild late_reader(kChild, {"read-mapping", "Lifetime"});
  // When the mapping is missing, the child prints the error code and exits with 2.
  EXPECT_EQ(late_reader.read_line(), "error " + std::to_string(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(late_reader.wait(), 2);
  EXPECT_EQ(open_mapping(u"Lifetime"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(SharedObjects, MappingIsGoneAfterEveryHolderWasKilled) {
  SpawnedChild first(kChild, {"hold-mapping", "Killed", "first"});
  ASSERT_EQ(first.read_line(), "ready existed=0");
  SpawnedChild second(kChild, {"hold-mapping", "Killed", "second"});
  // The second holder finds the first one's object, so existed is 1.
  ASSERT_EQ(second.read_line(), "ready existed=1");
  first.kill_now();
  second.kill_now();
  // wait reports a child killed by a signal as the negated signal number.
  EXPECT_EQ(first.wait(), -SIGKILL);
  EXPECT_EQ(second.wait(), -SIGKILL);
  EXPECT_EQ(open_mapping(u"Killed"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A new mapping of that name starts empty.
  HANDLE fresh = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Killed");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* view = static_cast<char*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // A new mapping is zero-filled, so the killed holders' text is gone.
  EXPECT_EQ(view[0], 0);
  UnmapViewOfFile(view);
  CloseHandle(fresh);
}

TEST_F(SharedObjects, NamedMutexExcludesTheOtherProcess) {
  SpawnedChild owner(kChild, {"hold-mutex", "Global\\Exclusive"});
  ASSERT_EQ(owner.read_line(), "owned 0");
  HANDLE m = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Exclusive");
  ASSERT_NE(m, nullptr);
  // Whether the wait returns at once or after 20 ms, it times out while the child owns the mutex.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(m, 20), WAIT_TIMEOUT);
  HANDLE idle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE both[] = {idle, m};
  // The manual-reset event starts unsignalled, so neither handle can end this wait.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20), WAIT_TIMEOUT);
  // Only the owner may release the mutex.
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  owner.close_stdin();
  // Released by the child: a wait together with an in-process event gets it.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10000), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(owner.wait(), 0);
  SpawnedChild other(kChild, {"try-mutex", "Exclusive"});
  EXPECT_EQ(other.read_line(), "result " + std::to_string(WAIT_TIMEOUT));
  EXPECT_EQ(other.wait(), 0);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(idle);
  CloseHandle(m);
}

TEST_F(SharedObjects, NamedMutexKeepsCountersOfTwoProcessesExact) {
  constexpr int kRounds = 20000;
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Counter");
  ASSERT_NE(mapping, nullptr);
  // The parent only reads the final count. Each child adds kRounds under CounterMutex, and without
  // exclusion some updates would be lost and the total would fall below 40000.
  auto* word = static_cast<volatile long*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  SpawnedChild a(kChild, {"count", "CounterMutex", "Counter", std::to_string(kRounds)});
  SpawnedChild b(kChild, {"count", "CounterMutex", "Counter", std::to_string(kRounds)});
  ASSERT_EQ(a.read_line(), "ready");
  ASSERT_EQ(b.read_line(), "ready");
  // Both children are released only after both report ready, so their loops overlap.
  a.write_line("go");
  b.write_line("go");
  EXPECT_EQ(a.read_line(60000), "done");
  EXPECT_EQ(b.read_line(60000), "done");
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  EXPECT_EQ(*word, 2 * kRounds);
  UnmapViewOfFile(const_cast<long*>(word));
  CloseHandle(mapping);
}

TEST_F(SharedObjects, MutexOfAKilledOwnerIsAbandonedToTheNextWaiter) {
  SpawnedChild owner(kChild, {"hold-mutex", "Abandoned"});
  ASSERT_EQ(owner.read_line(), "owned 0");
  // For an existing mutex, the initial-owner request is ignored: the call reports
  // ERROR_ALREADY_EXISTS and does not take ownership.
  HANDLE m = CreateMutexW(nullptr, TRUE, u"Abandoned");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT) << "the initial owner is ignored for an existing mutex";
  owner.kill_now();
  EXPECT_EQ(owner.wait(), -SIGKILL);
  // After the owner is killed, the wait hands the mutex to this process and reports
  // WAIT_ABANDONED_0.
  EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_ABANDONED_0);
  // Now this process holds it: others cannot take it until it is released, then normally.
  SpawnedChild blocked(kChild, {"try-mutex", "Abandoned"});
  EXPECT_EQ(blocked.read_line(), "result " + std::to_string(WAIT_TIMEOUT));
  EXPECT_EQ(blocked.wait(), 0);
  EXPECT_TRUE(ReleaseMutex(m));
  SpawnedChild after(kChild, {"try-mutex", "Abandoned"});
  EXPECT_EQ(after.read_line(), "result 0");
  EXPECT_EQ(after.wait(), 0);
  CloseHandle(m);
}

TEST_F(SharedObjects, AWaiterBlockedWhenTheOwnerIsKilledGetsTheMutex) {
  SpawnedChild owner(kChild, {"hold-mutex", "KilledWhileWaited"});
  ASSERT_EQ(owner.read_line(), "owned 0");
  // SYNCHRONIZE is enough to wait on the mutex.
  HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, u"KilledWhileWaited");
  ASSERT_NE(m, nullptr);
  struct Waiting {
    HANDLE mutex;
    // Lets the main thread know the waiter is running before it kills the owner.
    std::atomic<bool> started{false};
    DWORD result = 0;
  } waiting{m};
  HANDLE waiter = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* w = static_cast<Waiting*>(p);
        w->started = true;
        w->result = WaitForSingleObject(w->mutex, 10000);
        // The thread acquired the mutex with the abandoned result, so it releases it before
        // exiting.
        if (w->result == WAIT_ABANDONED_0) ReleaseMutex(w->mutex);
        return 0;
      },
      &waiting, 0, nullptr);
  while (!waiting.started) Sleep(1);
  Sleep(20);  // most likely blocked in the wait by now; either way the outcome is the same
  owner.kill_now();
  ASSERT_EQ(WaitForSingleObject(waiter, 15000), WAIT_OBJECT_0);
  EXPECT_EQ(waiting.result, WAIT_ABANDONED_0);
  EXPECT_EQ(owner.wait(), -SIGKILL);
  CloseHandle(waiter);
  CloseHandle(m);
}

TEST_F(SharedObjects, AbandonedMutexIsReportedInAWaitForAll) {
  SpawnedChild owner(kChild, {"hold-mutex", "AbandonedAll"});
  ASSERT_EQ(owner.read_line(), "owned 0");
  HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, u"AbandonedAll");
  ASSERT_NE(m, nullptr);
  // Starts signalled, so the wait-all depends only on the mutex. The result WAIT_ABANDONED_0 + 1
  // names index 1 as the abandoned mutex, which is now owned, so ReleaseMutex succeeds.
  HANDLE ready = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE both[] = {ready, m};
  owner.kill_now();
  owner.wait();
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10000), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(ready);
  CloseHandle(m);
}

}  // namespace
