// The scheduler and environment: delayed tasks, socket handlers, the registry of named media.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "live_test_support.h"

using namespace live_test;

namespace {

// The tasks are scheduled out of time order, with delays of 20000, 0 and 5000. Item 3 is
// cancelled. The expected list {2, 1} shows that the shortest delay runs first and that a
// cancelled task never runs.
TEST(LiveScheduler, RunsDelayedTasksInTimeOrderAndSkipsUnscheduledOnes) {
  Environment e;
  std::vector<int> ran;
  struct Item {
    std::vector<int>* ran;
    int id;
  } items[] = {{&ran, 1}, {&ran, 2}, {&ran, 3}};
  // The lambda captures nothing, so each call finds its item and the shared list only through the
  // void* it is handed.
  auto task = [](void* d) {
    auto* item = static_cast<Item*>(d);
    item->ran->push_back(item->id);
  };
  e.scheduler->scheduleDelayedTask(20000, task, &items[0]);
  e.scheduler->scheduleDelayedTask(0, task, &items[1]);
  // unscheduleDelayedTask clears the token it is given, which the next check confirms. Calling it
  // a second time with the cleared token must then do nothing.
  live::TaskToken cancelled = e.scheduler->scheduleDelayedTask(5000, task, &items[2]);
  e.scheduler->unscheduleDelayedTask(cancelled);
  EXPECT_EQ(cancelled, nullptr);
  e.scheduler->unscheduleDelayedTask(cancelled);  // a cleared token is ignored
  // If item 3 had still run, its shorter delay would put it before item 1. The list would then
  // reach two entries as {2, 3} and fail the next check.
  EXPECT_TRUE(e.RunUntil([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<int>{2, 1}));
}

TEST(LiveScheduler, CallsTheHandlerOfAReadableSocketUntilTurnedOff) {
  Environment e;
  int fds[2];
  // A datagram socket pair is used: sending on fds[1] makes fds[0] readable.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
  int calls = 0;
  e.scheduler->turnOnBackgroundReadHandling(
      fds[0],
      [](void* d, int mask) {
        ++*static_cast<int*>(d);
        EXPECT_TRUE(mask & live::TaskScheduler::SOCKET_READABLE);
      },
      &calls);
  ::send(fds[1], "x", 1, 0);
  EXPECT_TRUE(e.RunUntil([&] { return calls > 0; }));
  char c;
  ::recv(fds[0], &c, 1, 0);
  e.scheduler->turnOffBackgroundReadHandling(fds[0]);
  ::send(fds[1], "y", 1, 0);
  // Five loop turns pass while fds[0] holds unread data; the handler must not be called once
  // handling is off.
  int before = calls;
  e.RunUntil([] { return false; }, 5);
  EXPECT_EQ(calls, before);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(LiveScheduler, WakeUpFromAnotherThreadEndsTheWaitOfTheLoop) {
  // Granularity of 10 s: without the wake-up this SingleStep would wait that long.
  auto* scheduler = live::BasicTaskScheduler::createNew(10000000);
  const auto start = std::chrono::steady_clock::now();
  // The wake-up may arrive before or after SingleStep starts waiting. The test passes only if
  // either case ends the wait early.
  std::thread waker([&] { scheduler->wakeUp(); });
  scheduler->SingleStep();
  const auto waited = std::chrono::steady_clock::now() - start;
  waker.join();
  delete scheduler;
  // Five seconds is half the granularity, which leaves slack for a slow machine but still fails if
  // the loop waited the full period.
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(LiveEnvironment, NamesMediaAndReclaimsOnlyWhenEmpty) {
  Environment e;
  live::Groupsock gs(*e.env, Loopback(), live::Port(9), 1, live::Groupsock::NoSocket{});
  auto* sink = live::AC3AudioRTPSink::createNew(*e.env, &gs, 96, 48000);
  live::Medium* found = nullptr;
  // The sink registers under the name it reports, so looking that name up returns the same
  // pointer.
  ASSERT_TRUE(live::Medium::lookupByName(*e.env, sink->name(), found));
  EXPECT_EQ(found, sink);
  EXPECT_FALSE(live::Medium::lookupByName(*e.env, "nothing", found));
  // A failed lookup returns false and also leaves this message as the environment's result.
  EXPECT_EQ(e.env->getResultMsg(), "Medium nothing does not exist");

  // Two environments keep separate registries.
  Environment other;
  EXPECT_FALSE(live::Medium::lookupByName(*other.env, sink->name(), found));

  // Closing by name removes the sink from the registry, taking the count from 1 to 0.
  EXPECT_EQ(e.env->mediumCount(), 1u);
  live::Medium::close(*e.env, sink->name());
  EXPECT_EQ(e.env->mediumCount(), 0u);
}

}  // namespace
