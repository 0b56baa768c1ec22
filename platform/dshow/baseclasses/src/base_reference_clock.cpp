/*
 * Implements a reference clock driven by the millisecond system timer. GetPrivateTime turns
 * elapsed milliseconds into 100 ns units, GetTime keeps the reported time from going backwards,
 * and SetTimeDelta shifts the private time. Advise requests go into a CAMSchedule, either passed
 * in or owned together with its own event. A thread started on the first request wakes on that
 * event or after a bounded wait and fires the packets that are due. The object's own lock guards
 * the time state, while m_ThreadLock guards starting and stopping the thread, which the destructor
 * does before freeing the schedule.
 */
#include "baseclasses/base_reference_clock.h"

#include <limits>
#include <new>

#include "baseclasses/auto_lock.h"
#include "baseclasses/ref_time.h"

namespace {

// Ten thousand 100 ns units make one millisecond.
constexpr REFERENCE_TIME kUnitsPerMillisecond = UNITS / MILLISECONDS;
// The advise thread also looks at the time this often, for time sources that move without
// telling it.
constexpr DWORD kLongestWaitMs = 1000;

}  // namespace

CBaseReferenceClock::CBaseReferenceClock(const char* pName, LPUNKNOWN pUnk, HRESULT* phr, CAMSchedule* pSched)
    : CUnknown(pName ? pName : NAME("Reference clock"), pUnk),
      m_rtPrivateTime(0),
      m_dwPrevSystemTime(timeGetTime()) {
  // The private time starts at the current timer count, so it shares the system timer's base.
  m_rtPrivateTime = kUnitsPerMillisecond * m_dwPrevSystemTime;
  if (pSched) {
    m_pSchedule = pSched;
    return;
  }
  m_hOwnEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Without a schedule passed in, the clock makes its own on an auto-reset event, which
  // TriggerThread signals.
  m_pSchedule = m_hOwnEvent ? new (std::nothrow) CAMSchedule(m_hOwnEvent) : nullptr;
  // Only an owned schedule is deleted by the destructor.
  m_bOwnSchedule = m_pSchedule != nullptr;
  if (!m_pSchedule && phr) *phr = E_OUTOFMEMORY;
}

CBaseReferenceClock::~CBaseReferenceClock() {
  // The thread reads m_pSchedule, so it is stopped before the schedule is deleted.
  ShutdownAdviseThread();
  if (m_bOwnSchedule) delete m_pSchedule;
  if (m_hOwnEvent) CloseHandle(m_hOwnEvent);
}

STDMETHODIMP CBaseReferenceClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
  if (riid == IID_IReferenceClockTimerControl)
    return GetInterface(static_cast<IReferenceClockTimerControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

REFERENCE_TIME CBaseReferenceClock::GetPrivateTime() {
  CAutoLock lock(this);
  // Unsigned difference: right across the wrap of the millisecond count.
  const DWORD now = timeGetTime();
  // For example, a count going from 0xFFFFFFF0 to 0x10 gives a difference of 32 ms, which adds
  // 320,000 units.
  m_rtPrivateTime += kUnitsPerMillisecond * static_cast<DWORD>(now - m_dwPrevSystemTime);
  m_dwPrevSystemTime = now;
  return m_rtPrivateTime;
}

STDMETHODIMP CBaseReferenceClock::GetTime(REFERENCE_TIME* pTime) {
  if (!pTime) return E_POINTER;
  CAutoLock lock(this);
  const REFERENCE_TIME now = GetPrivateTime();
  HRESULT hr = S_FALSE;
  // If the time has not moved past the last reported value, that value comes back with S_FALSE, so
  // callers never see time go back, even after a negative SetTimeDelta.
  if (now > m_rtLastGotTime) {
    m_rtLastGotTime = now;
    hr = S_OK;
  }
  *pTime = m_rtLastGotTime;
  return hr;
}

HRESULT CBaseReferenceClock::EnsureAdviseThread() {
  CAutoLock lock(&m_ThreadLock);
  if (!m_pSchedule) return E_OUTOFMEMORY;
  if (m_hThread) return S_OK;
  // Once ShutdownAdviseThread has set m_bAbort, no new thread is started.
  if (m_bAbort) return VFW_E_WRONG_STATE;  // shutting down
  m_hThread = CreateThread(nullptr, 0, &CBaseReferenceClock::AdviseThreadFunction, this, 0, nullptr);
  return m_hThread ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseReferenceClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime,
                                             HEVENT hEvent, DWORD_PTR* pdwAdviseCookie) {
  if (!pdwAdviseCookie) return E_POINTER;
  *pdwAdviseCookie = 0;
  if (!hEvent) return E_INVALIDARG;
  REFERENCE_TIME when = 0;
  // The absolute time is baseTime plus streamTime; an overflow, a sum at or below zero, or
  // MAX_TIME, which the advise loop reads as nothing pending, is rejected.
  if (__builtin_add_overflow(baseTime, streamTime, &when) || when <= 0 || when == MAX_TIME)
    return E_INVALIDARG;
  const HRESULT hr = EnsureAdviseThread();
  if (FAILED(hr)) return hr;
  *pdwAdviseCookie = m_pSchedule->AddAdvisePacket(when, 0, reinterpret_cast<HANDLE>(hEvent), FALSE);
  return *pdwAdviseCookie ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseReferenceClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                                 HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) {
  if (!pdwAdviseCookie) return E_POINTER;
  *pdwAdviseCookie = 0;
  if (!hSemaphore || startTime <= 0 || periodTime <= 0 || startTime == MAX_TIME) return E_INVALIDARG;
  const HRESULT hr = EnsureAdviseThread();
  if (FAILED(hr)) return hr;
  *pdwAdviseCookie =
      m_pSchedule->AddAdvisePacket(startTime, periodTime, reinterpret_cast<HANDLE>(hSemaphore), TRUE);
  return *pdwAdviseCookie ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseReferenceClock::Unadvise(DWORD_PTR dwAdviseCookie) {
  // Without a schedule there is nothing to remove, so the result is S_FALSE.
  return m_pSchedule ? m_pSchedule->Unadvise(dwAdviseCookie) : S_FALSE;
}

STDMETHODIMP CBaseReferenceClock::SetDefaultTimerResolution(REFERENCE_TIME timerResolution) {
  if (timerResolution < 0) return E_INVALIDARG;
  CAutoLock lock(this);
  m_TimerResolution = timerResolution;
  return S_OK;
}

STDMETHODIMP CBaseReferenceClock::GetDefaultTimerResolution(REFERENCE_TIME* pTimerResolution) {
  if (!pTimerResolution) return E_POINTER;
  CAutoLock lock(this);
  *pTimerResolution = m_TimerResolution;
  return S_OK;
}

HRESULT CBaseReferenceClock::SetTimeDelta(const REFERENCE_TIME& TimeDelta) {
  {
    CAutoLock lock(this);
    m_rtPrivateTime += TimeDelta;
  }
  // Wakes the advise thread, so packets that fall due under the shifted time fire without waiting
  // out its timeout.
  TriggerThread();
  return S_OK;
}

void CBaseReferenceClock::TriggerThread() {
  if (m_pSchedule && m_pSchedule->GetEvent()) SetEvent(m_pSchedule->GetEvent());
}

void CBaseReferenceClock::ShutdownAdviseThread() {
  CAutoLock lock(&m_ThreadLock);
  // Set under m_ThreadLock, so EnsureAdviseThread cannot start a thread meanwhile, and the loop
  // ends at its next check.
  m_bAbort = true;
  if (!m_hThread) return;
  TriggerThread();
  // Blocks until the thread leaves its loop; the trigger ends any wait it is in early.
  WaitForSingleObject(m_hThread, INFINITE);
  CloseHandle(m_hThread);
  m_hThread = nullptr;
}

DWORD WINAPI CBaseReferenceClock::AdviseThreadFunction(LPVOID p) {
  return static_cast<CBaseReferenceClock*>(p)->AdviseThread();
}

DWORD CBaseReferenceClock::AdviseThread() {
  const HANDLE wake = m_pSchedule->GetEvent();
  while (!m_bAbort) {
    const REFERENCE_TIME now = GetPrivateTime();
    // The returned value is the time of the next packet, or MAX_TIME when none is pending.
    const REFERENCE_TIME next = m_pSchedule->Advise(now);
    {
      CAutoLock lock(this);
      m_rtNextAdvise = next;
    }
    DWORD wait = INFINITE;
    if (next != MAX_TIME) {
      // Rounded up so the thread does not wake before the packet is due, then capped at
      // kLongestWaitMs; for example, 25,001 units to go gives 3 ms.
      const REFERENCE_TIME ms = (next - now + kUnitsPerMillisecond - 1) / kUnitsPerMillisecond;
      wait = ms < kLongestWaitMs ? static_cast<DWORD>(ms) : kLongestWaitMs;
    }
    // TriggerThread signals this event, which ends the wait early.
    WaitForSingleObject(wake, wait);
  }
  return 0;
}
