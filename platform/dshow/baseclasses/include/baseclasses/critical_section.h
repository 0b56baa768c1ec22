// CCritSec: a recursive lock owned by the entering thread, the lock every base-class object is
// handed so that a filter and its pins share one.
#pragma once

#include <windows.h>

class CCritSec {
 public:
  CCritSec() { InitializeCriticalSection(&m_CritSec); }
  ~CCritSec() { DeleteCriticalSection(&m_CritSec); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Lock() { EnterCriticalSection(&m_CritSec); }
  void Unlock() { LeaveCriticalSection(&m_CritSec); }

  // Whether the calling thread holds the lock: for assertions only.
  BOOL IsOwnedByCurrentThread() const;

 private:
  CRITICAL_SECTION m_CritSec;
};

// Debug helpers the documentation names: TRUE when the calling thread holds / does not hold pcCrit.
BOOL WINAPI CritCheckIn(const CCritSec* pcCrit);
BOOL WINAPI CritCheckOut(const CCritSec* pcCrit);
