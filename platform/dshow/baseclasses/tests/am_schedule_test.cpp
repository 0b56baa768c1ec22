// The advise list on its own: what one Advise call fires for a given time.
#include <gtest/gtest.h>

#include <streams.h>

namespace {

int take_all(HANDLE semaphore) {
  int count = 0;
  while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) ++count;
  return count;
}

TEST(AMSchedule, FiresDueRequestsInTimeOrderAndAnswersTheNextTime) {
  HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE early = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE late = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE periodic = CreateSemaphoreW(nullptr, 0, 3, nullptr);
  {
    CAMSchedule schedule(wake);
    EXPECT_EQ(schedule.GetNextAdviseTime(), MAX_TIME);
    EXPECT_EQ(schedule.AddAdvisePacket(10, 0, nullptr, FALSE), 0u);
    EXPECT_EQ(schedule.AddAdvisePacket(10, 0, periodic, TRUE), 0u);  // no period

    ASSERT_NE(schedule.AddAdvisePacket(500, 0, late, FALSE), 0u);
    EXPECT_EQ(WaitForSingleObject(wake, 0), WAIT_OBJECT_0);  // a new earliest request wakes the thread
    ASSERT_NE(schedule.AddAdvisePacket(100, 0, early, FALSE), 0u);
    EXPECT_EQ(WaitForSingleObject(wake, 0), WAIT_OBJECT_0);
    const DWORD_PTR p = schedule.AddAdvisePacket(200, 50, periodic, TRUE);
    ASSERT_NE(p, 0u);
    EXPECT_EQ(WaitForSingleObject(wake, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // not the earliest
    EXPECT_EQ(schedule.GetAdviseCount(), 3u);

    EXPECT_EQ(schedule.Advise(99), 100);
    EXPECT_EQ(WaitForSingleObject(early, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(schedule.Advise(100), 200);
    EXPECT_EQ(WaitForSingleObject(early, 0), WAIT_OBJECT_0);

    // Far behind: six periods are due (200 to 450) but the semaphore (maximum 3) takes three;
    // the request moves past now all the same.
    EXPECT_EQ(schedule.Advise(480), 500);
    EXPECT_EQ(take_all(periodic), 3);
    EXPECT_EQ(WaitForSingleObject(late, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(schedule.Advise(500), 550);
    EXPECT_EQ(WaitForSingleObject(late, 0), WAIT_OBJECT_0);
    EXPECT_EQ(take_all(periodic), 1);
    EXPECT_EQ(schedule.Unadvise(p), S_OK);
    EXPECT_EQ(schedule.Unadvise(p), S_FALSE);
    EXPECT_EQ(schedule.Advise(MAX_TIME - 1), MAX_TIME);
  }
  for (HANDLE h : {wake, early, late, periodic}) CloseHandle(h);
}

TEST(AMSchedule, PeriodicRequestNearTheEndOfTimeIsDroppedRatherThanOverflowing) {
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 10, nullptr);
  {
    CAMSchedule schedule(nullptr);
    ASSERT_NE(schedule.AddAdvisePacket(MAX_TIME - 10, 100, semaphore, TRUE), 0u);
    EXPECT_EQ(schedule.Advise(MAX_TIME - 5), MAX_TIME);
    EXPECT_EQ(schedule.GetAdviseCount(), 0u);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  }
  CloseHandle(semaphore);
}

}  // namespace
