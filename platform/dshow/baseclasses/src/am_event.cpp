/*
 * Wraps one Win32 event handle, created unsignaled in the chosen reset mode and closed on
 * destruction.
 */
#include "baseclasses/am_event.h"

CAMEvent::CAMEvent(BOOL fManualReset, HRESULT* phr)
    : m_hEvent(CreateEventW(nullptr, fManualReset, FALSE, nullptr)) {
  if (!m_hEvent && phr) *phr = E_OUTOFMEMORY;
}

CAMEvent::~CAMEvent() {
  if (m_hEvent) CloseHandle(m_hEvent);
}

BOOL CAMEvent::Wait(DWORD dwTimeout) {
  return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0;
}
