/*
 * Maps the Win32 clocks onto clock_gettime: tick counts and the performance counter read
 * CLOCK_MONOTONIC, while system and local time read CLOCK_REALTIME. The performance counter and
 * FILETIME both count 100 ns units, so the frequency is a fixed 10,000,000 per second. FILETIME
 * converts to and from Unix seconds through the 1601 offset, and calendar fields come from
 * gmtime_r, localtime_r or timegm through one shared filler. No call keeps state.
 */
#include "win32/clock.h"

#include <time.h>

namespace {

// That is 11,644,473,600 seconds times 10,000,000.
constexpr LONGLONG kFileTimeAtUnixEpoch = 116444736000000000LL;  // 1970-01-01 in 100 ns since 1601

// ts starts zeroed, so if clock_gettime fails the caller reads zero.
timespec now(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts;
}

// tm counts years from 1900 and months from 0, while SYSTEMTIME counts both as written.
// Nanoseconds are truncated, so 999,999,999 ns gives 999 ms.
void to_system_time(const tm& t, long nanoseconds, SYSTEMTIME* out) {
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  out->wSecond = static_cast<WORD>(t.tm_sec);
  out->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

}  // namespace

// 2 s plus 500,000,000 ns gives 2500 ms.
ULONGLONG GetTickCount64() {
  const timespec ts = now(CLOCK_MONOTONIC);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
}

// Keeps the low 32 bits, so the count wraps after 2^32 ms, about 49.7 days.
DWORD GetTickCount() {
  return static_cast<DWORD>(GetTickCount64());
}
DWORD timeGetTime() {
  return GetTickCount();
}
// Nothing is adjusted, and only a zero period is refused.
MMRESULT timeBeginPeriod(UINT period) {
  return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR;
}
MMRESULT timeEndPeriod(UINT period) {
  return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  const timespec ts = now(CLOCK_MONOTONIC);
  // Uses the same units as the frequency below, so 3 s plus 250 ns gives 30,000,002.
  count->QuadPart = static_cast<LONGLONG>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100;
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = 10000000;
  return TRUE;
}

void GetSystemTimeAsFileTime(FILETIME* out) {
  if (!out) return;
  const timespec ts = now(CLOCK_REALTIME);
  const ULONGLONG v = static_cast<ULONGLONG>(
      kFileTimeAtUnixEpoch + static_cast<LONGLONG>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100);
  out->dwLowDateTime = static_cast<DWORD>(v);
  out->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

void GetSystemTime(SYSTEMTIME* out) {
  if (!out) return;
  const timespec ts = now(CLOCK_REALTIME);
  tm t{};
  // Gives UTC; GetLocalTime below differs only in using localtime_r, which applies the local time
  // zone.
  gmtime_r(&ts.tv_sec, &t);
  to_system_time(t, ts.tv_nsec, out);
}

void GetLocalTime(SYSTEMTIME* out) {
  if (!out) return;
  const timespec ts = now(CLOCK_REALTIME);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  to_system_time(t, ts.tv_nsec, out);
}

BOOL FileTimeToSystemTime(const FILETIME* file_time, SYSTEMTIME* system_time) {
  if (!file_time || !system_time) return FALSE;
  const ULONGLONG v = (static_cast<ULONGLONG>(file_time->dwHighDateTime) << 32) | file_time->dwLowDateTime;
  // Win32 refuses values with the top bit set.
  if (v > 0x7FFFFFFFFFFFFFFFull) return FALSE;
  const LONGLONG since_epoch = static_cast<LONGLONG>(v) - kFileTimeAtUnixEpoch;
  LONGLONG seconds = since_epoch / 10000000LL;
  LONGLONG rest = since_epoch % 10000000LL;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. Borrowing
  // one second keeps rest in 0 to 9,999,999: -5 units gives seconds -1 and rest 9,999,995.
  if (rest < 0) {
    rest += 10000000LL;
    --seconds;
  }
  const time_t t = static_cast<time_t>(seconds);
  tm parts{};
  if (!gmtime_r(&t, &parts)) return FALSE;
  // rest * 100 turns 100 ns units into the nanoseconds the filler expects.
  to_system_time(parts, static_cast<long>(rest * 100), system_time);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* file_time) {
  if (!st || !file_time) return FALSE;
  // February is given 29 days here; the leap test below rejects the 29th in other years.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (st->wYear % 4 == 0 && st->wYear % 100 != 0) || st->wYear % 400 == 0;
  if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > kDays[st->wMonth - 1] || (st->wMonth == 2 && st->wDay == 29 && !leap) || st->wHour > 23 ||
      st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999)
    return FALSE;
  tm parts{};
  parts.tm_year = st->wYear - 1900;
  parts.tm_mon = st->wMonth - 1;
  parts.tm_mday = st->wDay;
  parts.tm_hour = st->wHour;
  parts.tm_min = st->wMinute;
  parts.tm_sec = st->wSecond;
  // timegm reads the fields as UTC and ignores wDayOfWeek.
  const LONGLONG seconds = timegm(&parts);
  // Milliseconds times 10,000 give 100 ns units.
  const ULONGLONG v = static_cast<ULONGLONG>(kFileTimeAtUnixEpoch + seconds * 10000000LL +
                                             static_cast<LONGLONG>(st->wMilliseconds) * 10000LL);
  file_time->dwLowDateTime = static_cast<DWORD>(v);
  file_time->dwHighDateTime = static_cast<DWORD>(v >> 32);
  return TRUE;
}
