/*
 * Runs one worker thread and a request/reply handshake with it. CallWorker stores a parameter,
 * signals m_EventSend and blocks until the worker's Reply sets m_EventComplete. The worker takes
 * requests with GetRequest, or polls for them with CheckRequest. m_AccessLock serializes callers,
 * so only one request is in flight at a time.
 */
#include "baseclasses/am_thread.h"

#include "baseclasses/auto_lock.h"

CAMThread::CAMThread(HRESULT* phr) {
  if (phr && (!m_EventSend.GetHandle() || !m_EventComplete.GetHandle())) *phr = E_OUTOFMEMORY;
}

CAMThread::~CAMThread() {
  Close();
}

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID pv) {
  return static_cast<CAMThread*>(pv)->ThreadProc();
}

BOOL CAMThread::Create() {
  CAutoLock lock(&m_AccessLock);
  if (ThreadExists()) return FALSE;
  // Signals left over from a previous thread are cleared so that the new worker sees no old
  // request.
  m_EventSend.Reset();
  m_EventComplete.Reset();
  DWORD id = 0;
  m_hThread = CreateThread(nullptr, 0, &CAMThread::InitialThreadProc, this, 0, &id);
  return m_hThread != nullptr;
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return static_cast<DWORD>(E_FAIL);
  m_dwParam = dwParam;
  m_EventSend.Set();
  // Also wake if the worker ends without replying, so a dead thread cannot hang its owner.
  const HANDLE handles[2] = {m_EventComplete.GetHandle(), m_hThread};
  const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  if (woke == WAIT_OBJECT_0) return m_dwReturnVal;
  m_EventSend.Reset();
  // The thread may have replied just before it ended.
  if (m_EventComplete.Check()) return m_dwReturnVal;
  return static_cast<DWORD>(E_FAIL);
}

void CAMThread::Close() {
  HANDLE thread = nullptr;
  {
    CAutoLock lock(&m_AccessLock);
    thread = m_hThread;
  }
  if (!thread) return;
  // Close does not end the thread; it waits until ThreadProc returns on its own.
  WaitForSingleObject(thread, INFINITE);
  CAutoLock lock(&m_AccessLock);
  // Only the handle read earlier is closed; if it was cleared or replaced in the meantime, it is
  // left alone.
  if (m_hThread == thread) {
    CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
}

DWORD CAMThread::GetRequest() {
  m_EventSend.Wait();
  return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
  if (!m_EventSend.Check()) return FALSE;
  if (pParam) *pParam = m_dwParam;
  return TRUE;
}

void CAMThread::Reply(DWORD dw) {
  m_dwReturnVal = dw;
  // m_EventSend is reset before completion is signaled, so the worker does not pick up the
  // answered request again.
  m_EventSend.Reset();
  m_EventComplete.Set();
}
