/*
 * Implements Win32 critical sections over a recursive pthread mutex, keeping the Win32
 * RecursionCount and OwningThread fields in step with it. Enter and TryEnter lock first and then
 * record the entry. Leave checks the recorded owner, drops one level and unlocks. Delete only
 * destroys the mutex.
 */
#include "win32/sync.h"
#include "win32/thread.h"

namespace {

HANDLE self() {
  // The thread id itself, widened to pointer size, serves as the owner value, so two threads never
  // compare equal.
  return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
}

void note_entered(LPCRITICAL_SECTION cs) {
  // Only the outermost entry stores the owner; the count changes only while the mutex is held.
  if (++cs->RecursionCount == 1) __atomic_store_n(&cs->OwningThread, self(), __ATOMIC_RELAXED);
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  InitializeCriticalSectionAndSpinCount(cs, 0);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spin_count) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Recursive, so a thread that enters twice must leave twice, matching RecursionCount.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->Mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  cs->LockCount = -1;
  cs->RecursionCount = 0;
  cs->OwningThread = nullptr;
  cs->SpinCount = spin_count;
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutex_lock(&cs->Mutex);
  note_entered(cs);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (pthread_mutex_trylock(&cs->Mutex) != 0) return FALSE;
  note_entered(cs);
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  // Leaving a section the caller does not own is a caller's fault; it must not release another's hold.
  if (__atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED) != self()) return;
  // The owner is cleared before unlocking, so the next thread's note_entered never finds a stale
  // one.
  if (--cs->RecursionCount == 0) __atomic_store_n(&cs->OwningThread, HANDLE{}, __ATOMIC_RELAXED);
  pthread_mutex_unlock(&cs->Mutex);
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutex_destroy(&cs->Mutex);
}
