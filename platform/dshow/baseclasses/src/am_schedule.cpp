/*
 * Keeps advise requests in a list sorted by next firing time, so the earliest is at the front.
 * Advise fires every packet due by a given time: it sets the event of a one-shot packet, or
 * releases the semaphore of a periodic one and reinserts it at its next time. Each public method
 * holds m_Serialize, and Insert relies on its callers holding it.
 */
#include "baseclasses/am_schedule.h"

#include "baseclasses/auto_lock.h"

CAMSchedule::CAMSchedule(HANDLE ev) : CBaseObject(NAME("CAMSchedule")), m_ev(ev) {}

DWORD CAMSchedule::GetAdviseCount() {
  CAutoLock lock(&m_Serialize);
  return static_cast<DWORD>(m_packets.size());
}

REFERENCE_TIME CAMSchedule::GetNextAdviseTime() {
  CAutoLock lock(&m_Serialize);
  return m_packets.empty() ? MAX_TIME : m_packets.front().next;
}

void CAMSchedule::Insert(const Packet& packet) {
  auto it = m_packets.begin();
  while (it != m_packets.end() && it->next <= packet.next) ++it;
  m_packets.insert(it, packet);
}

DWORD_PTR CAMSchedule::AddAdvisePacket(const REFERENCE_TIME& time1, const REFERENCE_TIME& time2, HANDLE h,
                                       BOOL periodic) {
  // A zero cookie means nothing was added: either the handle is null, or the request is periodic
  // with a period that is not positive.
  if (!h || (periodic && time2 <= 0)) return 0;
  CAutoLock lock(&m_Serialize);
  const DWORD_PTR cookie = ++m_lastCookie;
  Insert(Packet{time1, periodic ? time2 : 0, h, cookie});
  // A new front packet changes the earliest time, so m_ev is signaled to let its waiter work out
  // its wait again.
  if (m_packets.front().cookie == cookie && m_ev) SetEvent(m_ev);
  return cookie;
}

HRESULT CAMSchedule::Unadvise(DWORD_PTR dwAdviseCookie) {
  CAutoLock lock(&m_Serialize);
  for (auto it = m_packets.begin(); it != m_packets.end(); ++it) {
    if (it->cookie == dwAdviseCookie) {
      m_packets.erase(it);
      return S_OK;
    }
  }
  return S_FALSE;
}

REFERENCE_TIME CAMSchedule::Advise(const REFERENCE_TIME& rtTime) {
  CAutoLock lock(&m_Serialize);
  while (!m_packets.empty() && m_packets.front().next <= rtTime) {
    Packet packet = m_packets.front();
    m_packets.pop_front();
    if (packet.period == 0) {
      SetEvent(packet.notify);
      continue;
    }
    // Every time the period passed counts, however late this call is; the count is computed
    // rather than stepped so that a long stall costs no long loop. A full semaphore takes no more.
    const REFERENCE_TIME missed = (rtTime - packet.next) / packet.period;
    for (REFERENCE_TIME i = 0; i <= missed; ++i) {
      if (!ReleaseSemaphore(packet.notify, 1, nullptr)) break;
    }
    if (missed >= (MAX_TIME - packet.next) / packet.period) continue;  // no later time exists
    packet.next += (missed + 1) * packet.period;
    Insert(packet);
  }
  // The result is the time of the next pending packet, or MAX_TIME when none is left.
  return m_packets.empty() ? MAX_TIME : m_packets.front().next;
}
