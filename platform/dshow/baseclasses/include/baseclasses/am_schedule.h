// CAMSchedule: the list of advise requests a reference clock keeps, in time order. The clock's
// advise thread calls Advise with the current time, which fires every request that is due.
#pragma once

#include <list>

#include <dshow.h>

#include "baseclasses/critical_section.h"
#include "baseclasses/unknown_base.h"

// The latest time there is: "no advise pending".
inline constexpr REFERENCE_TIME MAX_TIME = 0x7FFFFFFFFFFFFFFF;

class CAMSchedule : public CBaseObject {
 public:
  // ev is set whenever a new request becomes the earliest, so that the thread waiting for the
  // previous earliest one recomputes its wait. The schedule does not own it.
  explicit CAMSchedule(HANDLE ev);
  ~CAMSchedule() override = default;

  DWORD GetAdviseCount();
  // MAX_TIME when nothing is pending.
  REFERENCE_TIME GetNextAdviseTime();

  // One-shot (periodic FALSE): sets the event h at time1. Periodic: releases the semaphore h
  // once at time1 and once every time2 after. Answers the request's cookie, 0 when refused
  // (null handle, or a periodic request without a positive period).
  DWORD_PTR AddAdvisePacket(const REFERENCE_TIME& time1, const REFERENCE_TIME& time2, HANDLE h,
                            BOOL periodic);
  // S_OK when the request was pending, S_FALSE when there was none with that cookie.
  HRESULT Unadvise(DWORD_PTR dwAdviseCookie);

  // Fires every request due at rtTime: a one-shot is set and dropped, a periodic one is released
  // once for each of its times up to rtTime and moved past it. Answers the next pending time.
  REFERENCE_TIME Advise(const REFERENCE_TIME& rtTime);

  HANDLE GetEvent() const { return m_ev; }

 private:
  struct Packet {
    REFERENCE_TIME next;
    REFERENCE_TIME period;  // 0 for a one-shot
    HANDLE notify;
    DWORD_PTR cookie;
  };
  // Keeps the list in time order; equal times stay in the order they were added.
  void Insert(const Packet& packet);

  CCritSec m_Serialize;
  std::list<Packet> m_packets;
  DWORD_PTR m_lastCookie = 0;
  const HANDLE m_ev;
};
