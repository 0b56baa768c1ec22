// Tick counts, the performance counter and calendar time.
#include <gtest/gtest.h>
#include <time.h>
#include <windows.h>

namespace {

TEST(Clock, TickCountsAdvanceTogetherWithoutGoingBack) {
  const ULONGLONG first64 = GetTickCount64();
  const DWORD first = GetTickCount();
  Sleep(15);
  const DWORD later = GetTickCount();
  // The DWORD cast makes the subtraction wrap as the counter does, so a 32-bit rollover between
  // the two reads still yields the small elapsed time, here at least 15 ms.
  EXPECT_GE(static_cast<DWORD>(later - first), 15u);
  EXPECT_EQ(static_cast<DWORD>(first64), first) << "the 32-bit count is the low half of the 64-bit one";
  const DWORD mm = timeGetTime();
  // timeGetTime only has to fall within a second after the later tick count, read in the same
  // wrapping way.
  EXPECT_LE(static_cast<DWORD>(mm - later), 1000u);
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
  // A 1 ms period is taken and given back, while a period of zero is refused with TIMERR_NOCANDO.
  EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
}

TEST(Clock, TickCountIsTheSystemWideMonotonicClock) {
  // Another process reads the same clock: CLOCK_MONOTONIC in milliseconds.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const ULONGLONG system =
      static_cast<ULONGLONG>(ts.tv_sec) * 1000 + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000;
  const ULONGLONG ours = GetTickCount64();
  // Both readings are milliseconds from the same origin, and ours is read after system, so the
  // difference should be small.
  EXPECT_LE(ours - system, 1000u);
}

TEST(Clock, PerformanceCounterRunsAtItsFrequency) {
  LARGE_INTEGER f{}, a{}, b{};
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  // Ten million ticks a second, one tick per 100 ns.
  EXPECT_EQ(f.QuadPart, 10000000);
  ASSERT_TRUE(QueryPerformanceCounter(&a));
  Sleep(10);
  ASSERT_TRUE(QueryPerformanceCounter(&b));
  // A hundredth of the frequency is 100000 ticks, the 10 ms slept.
  EXPECT_GE(b.QuadPart - a.QuadPart, f.QuadPart / 100);
  EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

TEST(Clock, FileTimeCountsFrom1601) {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  const ULONGLONG v = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const ULONGLONG unix_now = static_cast<ULONGLONG>(time(nullptr));
  // The FILETIME counts 100 ns units since 1601; dividing by ten million gives seconds, and
  // subtracting 11644473600 moves the origin to 1970, as the 1970 case below agrees
  // (116444736000000000 units). Adding 5 and comparing unsigned against 10 accepts only
  // differences from -5 to +5, because anything lower wraps to a huge number.
  EXPECT_LE((v / 10000000ULL - 11644473600ULL) - unix_now + 5, 10u);  // within five seconds
  SYSTEMTIME st{}, utc{};
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
  GetSystemTime(&utc);
  EXPECT_EQ(st.wYear, utc.wYear);
  EXPECT_GE(utc.wYear, 2024);
}

TEST(Clock, SystemTimeAndFileTimeConvertBothWays) {
  // SYSTEMTIME fields run year, month, day of week, day, hour, minute, second, milliseconds; the
  // day of week must be the true one, because the round trip is compared byte for byte with
  // memcmp. For example, 1601-01-01 is day of week 1 and file time 0.
  struct {
    SYSTEMTIME st;
    ULONGLONG file_time;
  } cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ULL},
      {{2000, 2, 2, 29, 12, 30, 15, 250}, 125963010152500000ULL},
  };
  for (auto& c : cases) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
    EXPECT_EQ((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, c.file_time)
        << c.st.wYear;
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(std::memcmp(&back, &c.st, sizeof back), 0) << c.st.wYear;
  }
  // Each is invalid in one field: 29 February of a non-leap year, month 13, a year before 1601,
  // hour 24.
  SYSTEMTIME bad[] = {{2001, 2, 0, 29, 0, 0, 0, 0},
                      {2000, 13, 0, 1, 0, 0, 0, 0},
                      {1600, 1, 0, 1, 0, 0, 0, 0},
                      {2000, 1, 0, 1, 24, 0, 0, 0}};
  for (auto& st : bad) {
    FILETIME ft{};
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
  }
}

TEST(Clock, LocalTimeIsAPlausibleCalendarDate) {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  EXPECT_GE(st.wMonth, 1);
  EXPECT_LE(st.wMonth, 12);
  EXPECT_LE(st.wDayOfWeek, 6);
  EXPECT_LE(st.wMilliseconds, 999);
}

}  // namespace
