#include "baseclasses/critical_section.h"

BOOL CCritSec::IsOwnedByCurrentThread() const {
  // The owner field holds the owner's thread id while the section is held, as Win32 keeps it.
  const auto owner = reinterpret_cast<ULONG_PTR>(__atomic_load_n(&m_CritSec.OwningThread, __ATOMIC_ACQUIRE));
  return owner != 0 && owner == static_cast<ULONG_PTR>(GetCurrentThreadId());
}

BOOL WINAPI CritCheckIn(const CCritSec* pcCrit) {
  return pcCrit && pcCrit->IsOwnedByCurrentThread();
}

BOOL WINAPI CritCheckOut(const CCritSec* pcCrit) {
  return !pcCrit || !pcCrit->IsOwnedByCurrentThread();
}
