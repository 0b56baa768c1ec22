// CAMThread's request/reply protocol, with CAMEvent and CCritSec/CAutoLock underneath.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "graph_fixtures.h"

namespace {

using namespace std::chrono_literals;

// Answers each command with command * 10; command 0 ends the thread; command 7 makes it poll
// with CheckRequest until the next command arrives, which it then leaves for GetRequest.
class EchoThread : public CAMThread {
 public:
  std::vector<DWORD> seen;
  std::atomic<int> polls{0};

 protected:
  DWORD ThreadProc() override {
    for (;;) {
      const DWORD cmd = GetRequest();
      seen.push_back(cmd);
      Reply(cmd * 10);
      if (cmd == 0) return 0;
      if (cmd == 7) {
        DWORD pending = 0;
        while (!CheckRequest(&pending)) {
          ++polls;
          Sleep(1);
        }
      }
    }
  }
};

TEST(AMThread, CallWorkerGetsTheWorkersReply) {
  EchoThread thread;
  EXPECT_FALSE(thread.ThreadExists());
  EXPECT_EQ(thread.CallWorker(3), static_cast<DWORD>(E_FAIL));  // nobody to ask yet
  ASSERT_TRUE(thread.Create());
  EXPECT_FALSE(thread.Create());  // one thread at a time
  fixtures::WithWatchdog([&] {
    EXPECT_EQ(thread.CallWorker(3), 30u);
    EXPECT_EQ(thread.CallWorker(4), 40u);
    EXPECT_EQ(thread.CallWorker(0), 0u);
    thread.Close();
  });
  EXPECT_FALSE(thread.ThreadExists());
  EXPECT_EQ(thread.seen, (std::vector<DWORD>{3, 4, 0}));
}

TEST(AMThread, CheckRequestLeavesTheRequestForGetRequest) {
  EchoThread thread;
  ASSERT_TRUE(thread.Create());
  fixtures::WithWatchdog([&] {
    EXPECT_EQ(thread.CallWorker(7), 70u);
    while (thread.polls == 0) Sleep(1);
    // Seen by CheckRequest while polling, answered by the next GetRequest.
    EXPECT_EQ(thread.CallWorker(5), 50u);
    EXPECT_EQ(thread.CallWorker(0), 0u);
    thread.Close();
  });
  EXPECT_EQ(thread.seen, (std::vector<DWORD>{7, 5, 0}));
}

TEST(AMThread, CallWorkerDoesNotHangOnAThreadThatEnded) {
  struct Quitter : CAMThread {
    DWORD ThreadProc() override { return 0; }
  } thread;
  ASSERT_TRUE(thread.Create());
  fixtures::WithWatchdog([&] { EXPECT_EQ(thread.CallWorker(1), static_cast<DWORD>(E_FAIL)); });
  thread.Close();
  // A new thread can be started once the old one is closed.
  EXPECT_TRUE(thread.Create());
  thread.Close();
}

TEST(AMEvent, ManualAndAutoReset) {
  CAMEvent autoReset;
  CAMEvent manual(TRUE);
  EXPECT_FALSE(autoReset.Check());
  autoReset.Set();
  EXPECT_TRUE(autoReset.Check());
  EXPECT_FALSE(autoReset.Check());  // consumed by the first wait
  manual.Set();
  EXPECT_TRUE(manual.Check());
  EXPECT_TRUE(manual.Check());
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));
  // The handle takes part in multi-object waits.
  autoReset.Set();
  const HANDLE handles[2] = {manual.GetHandle(), static_cast<HANDLE>(autoReset)};
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
}

TEST(CritSec, AutoLockIsRecursiveAndExcludesOtherThreads) {
  CCritSec lock;
  EXPECT_TRUE(CritCheckOut(&lock));
  std::future<bool> other;
  {
    CAutoLock outer(&lock);
    {
      CAutoLock inner(&lock);
      EXPECT_TRUE(CritCheckIn(&lock));
    }
    EXPECT_TRUE(CritCheckIn(&lock));  // still held by the outer scope
    other = std::async(std::launch::async, [&] {
      const bool heldElsewhere = !CritCheckIn(&lock);
      CAutoLock taken(&lock);
      return heldElsewhere;
    });
    EXPECT_EQ(other.wait_for(20ms), std::future_status::timeout);
  }
  ASSERT_EQ(other.wait_for(fixtures::kBound), std::future_status::ready);
  EXPECT_TRUE(other.get());
  EXPECT_TRUE(CritCheckOut(&lock));
}

}  // namespace
