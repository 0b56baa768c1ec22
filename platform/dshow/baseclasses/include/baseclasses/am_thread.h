// CAMThread: a worker thread driven by requests. The owner posts a command with CallWorker and
// waits for the worker's Reply; the worker takes commands with GetRequest (blocking) or
// CheckRequest (polling between units of work).
#pragma once

#include <windows.h>

#include "baseclasses/am_event.h"
#include "baseclasses/critical_section.h"

class CAMThread {
 public:
  explicit CAMThread(HRESULT* phr = nullptr);
  // Waits for the thread to end: the owner must have told it to exit first.
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  // Starts the thread running ThreadProc; FALSE when one already runs or it cannot be started.
  BOOL Create();
  // Posts dwParam and waits for the worker's Reply, whose value it answers. E_FAIL (as a DWORD)
  // when no thread runs, or when the thread ends before replying.
  DWORD CallWorker(DWORD dwParam);
  // Waits for the thread to end and closes its handle.
  void Close();
  BOOL ThreadExists() const { return m_hThread != nullptr; }

  // Worker side. A request stays pending until it is replied to: CheckRequest only looks, so a
  // command seen while polling is still there for the next GetRequest.
  DWORD GetRequest();
  BOOL CheckRequest(DWORD* pParam);
  void Reply(DWORD dw);

  HANDLE GetRequestHandle() const { return m_EventSend; }
  DWORD GetRequestParam() const { return m_dwParam; }

  // Nothing to initialise for COM on this platform; kept for code written against it.
  static HRESULT CoInitializeHelper() { return S_OK; }

  // Guards CallWorker: one request at a time.
  CCritSec m_AccessLock;
  // Free for the worker's own use.
  CCritSec m_WorkerLock;

 protected:
  virtual DWORD ThreadProc() = 0;

  CAMEvent m_EventSend{TRUE};  // manual reset: set by CallWorker, reset by Reply
  CAMEvent m_EventComplete;
  DWORD m_dwParam = 0;
  DWORD m_dwReturnVal = 0;
  // Owners may take it themselves (an interlocked exchange with null), wait for it and close it.
  HANDLE m_hThread = nullptr;

 private:
  static DWORD WINAPI InitialThreadProc(LPVOID pv);
};
