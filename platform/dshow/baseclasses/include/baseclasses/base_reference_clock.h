// CBaseReferenceClock: IReferenceClock over a private time that only moves forward, with an
// advise thread that fires one-shot events and periodic semaphores when their time comes.
#pragma once

#include <atomic>

#include <dshow.h>

#include "baseclasses/am_schedule.h"
#include "baseclasses/critical_section.h"
#include "baseclasses/unknown_base.h"

// The clock object is its own lock (CAutoLock lock(this)), as derived clocks expect.
class CBaseReferenceClock : public CUnknown,
                            public IReferenceClock,
                            public IReferenceClockTimerControl,
                            public CCritSec {
 public:
  // pSched, when given, is a schedule the caller owns and keeps alive longer than the clock.
  CBaseReferenceClock(const char* pName, LPUNKNOWN pUnk, HRESULT* phr, CAMSchedule* pSched = nullptr);
  ~CBaseReferenceClock() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // S_FALSE when the time has not moved since the previous call (the same time is answered
  // again: the clock never runs backwards).
  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override;
  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                          DWORD_PTR* pdwAdviseCookie) override;
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                              DWORD_PTR* pdwAdviseCookie) override;
  STDMETHODIMP Unadvise(DWORD_PTR dwAdviseCookie) override;

  // Resolution in 100 ns units, 0 for the default; kept and answered, the wait is in
  // milliseconds either way.
  STDMETHODIMP SetDefaultTimerResolution(REFERENCE_TIME timerResolution) override;
  STDMETHODIMP GetDefaultTimerResolution(REFERENCE_TIME* pTimerResolution) override;

  // The clock's own time: by default a monotonic millisecond count in 100 ns units, plus every
  // SetTimeDelta. A subclass with a time source of its own overrides it. Every subclass calls
  // ShutdownAdviseThread first in its destructor: the advise thread reads the time through the
  // object's virtual table, which destruction rewrites.
  virtual REFERENCE_TIME GetPrivateTime();
  // Moves the private time by TimeDelta and lets the advise thread look at the schedule again.
  HRESULT SetTimeDelta(const REFERENCE_TIME& TimeDelta);

  CAMSchedule* GetSchedule() const { return m_pSchedule; }

 protected:
  // Wakes the advise thread so that it compares the schedule with the time again: for a
  // subclass whose time jumps.
  void TriggerThread();
  // Ends the advise thread (idempotent); the destructor calls it too.
  void ShutdownAdviseThread();

  REFERENCE_TIME m_rtPrivateTime;
  DWORD m_dwPrevSystemTime;
  REFERENCE_TIME m_rtLastGotTime = 0;
  REFERENCE_TIME m_rtNextAdvise = MAX_TIME;
  REFERENCE_TIME m_TimerResolution = 0;

 private:
  static DWORD WINAPI AdviseThreadFunction(LPVOID p);
  DWORD AdviseThread();
  // The thread starts with the first advise, once the object is fully built.
  HRESULT EnsureAdviseThread();

  CCritSec m_ThreadLock;  // guards starting and ending the thread
  HANDLE m_hThread = nullptr;
  std::atomic<bool> m_bAbort{false};
  HANDLE m_hOwnEvent = nullptr;  // the schedule's event, when the clock made the schedule
  CAMSchedule* m_pSchedule = nullptr;
  bool m_bOwnSchedule = false;
};
