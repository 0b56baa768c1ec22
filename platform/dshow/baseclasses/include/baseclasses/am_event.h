// CAMEvent: owns a Win32 event. The handle is exposed so that callers can wait on it together
// with others (WaitForMultipleObjects).
#pragma once

#include <windows.h>

class CAMEvent {
 public:
  // Auto-reset unless fManualReset; starts unsignalled. *phr becomes E_OUTOFMEMORY when the
  // event cannot be made.
  explicit CAMEvent(BOOL fManualReset = FALSE, HRESULT* phr = nullptr);
  ~CAMEvent();
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;

  operator HANDLE() const { return m_hEvent; }  // NOLINT: used where a HANDLE is expected
  HANDLE GetHandle() const { return m_hEvent; }

  void Set() { SetEvent(m_hEvent); }
  void Reset() { ResetEvent(m_hEvent); }
  // TRUE when the event was signalled within dwTimeout milliseconds.
  BOOL Wait(DWORD dwTimeout = INFINITE);
  // Wait(0).
  BOOL Check() { return Wait(0); }

 protected:
  HANDLE m_hEvent;
};
