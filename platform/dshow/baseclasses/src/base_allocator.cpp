/*
 * Allocator base: a free list of CMediaSample objects that GetBuffer hands out and ReleaseBuffer
 * takes back, with Commit and Decommit around them. SetProperties only records the sizes, and
 * Alloc here only checks them. A counting semaphore wakes GetBuffer callers blocked on an empty
 * free list; ReleaseBuffer and Decommit post to it through WakeWaiters. A decommit made while
 * samples are still out is deferred until the last one returns, and Free runs then. The
 * allocator's own lock (CAutoLock on this) guards all of this state.
 */
#include "baseclasses/base_allocator.h"

#include "baseclasses/auto_lock.h"

void CSampleList::Remove(CMediaSample* pSample) {
  // Walking the links by address unlinks the head and inner nodes the same way; a sample that is
  // not on the list leaves the list and the count unchanged.
  for (CMediaSample** link = &m_List; *link; link = &(*link)->m_pNext) {
    if (*link == pSample) {
      *link = pSample->m_pNext;
      pSample->m_pNext = nullptr;
      --m_nOnList;
      return;
    }
  }
}

CBaseAllocator::CBaseAllocator(const char* pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL /*bEvent*/,
                               BOOL fEnableReleaseCallback)
    : CUnknown(pName, pUnk), m_fEnableReleaseCallback(fEnableReleaseCallback) {
  // The semaphore starts at zero, so a wait blocks until WakeWaiters posts a release.
  m_hSem = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
  if (!m_hSem && phr) *phr = E_OUTOFMEMORY;
}

CBaseAllocator::~CBaseAllocator() {
  if (m_pNotify) m_pNotify->Release();
  if (m_hSem) CloseHandle(m_hSem);
}

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  // The release-callback interface is offered only when the constructor enabled it.
  if (riid == IID_IMemAllocatorCallbackTemp && m_fEnableReleaseCallback)
    return GetInterface(static_cast<IMemAllocatorCallbackTemp*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  CAutoLock lock(this);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  // Properties cannot change while any allocated sample is out, that is, missing from the free
  // list.
  if (m_lAllocated != m_lFree.GetCount()) return VFW_E_BUFFERS_OUTSTANDING;
  *pActual = *pRequest;
  m_lCount = pRequest->cBuffers;
  m_lSize = pRequest->cbBuffer;
  m_lAlignment = pRequest->cbAlign;
  m_lPrefix = pRequest->cbPrefix;
  // m_bChanged makes the next Alloc return S_OK instead of S_FALSE.
  m_bChanged = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (!pProps) return E_POINTER;
  CAutoLock lock(this);
  pProps->cBuffers = m_lCount;
  pProps->cbBuffer = m_lSize;
  pProps->cbAlign = m_lAlignment;
  pProps->cbPrefix = m_lPrefix;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit() {
  CAutoLock lock(this);
  if (m_bCommitted) return S_OK;
  // Samples still out from before: simply take the decommit back.
  if (m_bDecommitInProgress) {
    m_bDecommitInProgress = FALSE;
    m_bCommitted = TRUE;
    return S_OK;
  }
  const HRESULT hr = Alloc();
  if (FAILED(hr)) return hr;
  m_bCommitted = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit() {
  CAutoLock lock(this);
  if (!m_bCommitted) return S_OK;
  m_bCommitted = FALSE;
  // Samples are still out, so freeing waits until ReleaseBuffer gets the last one back.
  if (m_lFree.GetCount() < m_lAllocated) {
    m_bDecommitInProgress = TRUE;
  } else {
    Free();
  }
  // Blocked GetBuffer calls wake up, see the allocator decommitted and fail.
  WakeWaiters();
  return S_OK;
}

void CBaseAllocator::WakeWaiters() {
  if (m_lWaiting > 0) {
    ReleaseSemaphore(m_hSem, m_lWaiting, nullptr);
    m_lWaiting = 0;
  }
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* /*pStartTime*/,
                                       REFERENCE_TIME* /*pEndTime*/, DWORD dwFlags) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  CMediaSample* pSample = nullptr;
  for (;;) {
    {
      CAutoLock lock(this);
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      pSample = m_lFree.RemoveHead();
      if (pSample) break;
      if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      // The count is raised under the lock before the wait; because the semaphore keeps its
      // releases, a wake-up posted between the unlock and the wait is not lost.
      ++m_lWaiting;
    }
    // Woken by ReleaseBuffer or Decommit; every waiter counted above gets one release.
    WaitForSingleObject(m_hSem, INFINITE);
  }
  // Each sample that is out keeps the allocator alive, so that its last Release has somewhere
  // to return to.
  AddRef();
  // The sample leaves with one reference, which belongs to the caller.
  pSample->m_cRef = 1;
  *ppBuffer = pSample;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (!pBuffer) return E_POINTER;
  IMemAllocatorNotifyCallbackTemp* notify = nullptr;
  {
    CAutoLock lock(this);
    m_lFree.Add(static_cast<CMediaSample*>(pBuffer));
    WakeWaiters();
    // The deferred decommit finishes once every allocated sample is back on the free list.
    if (m_bDecommitInProgress && m_lFree.GetCount() == m_lAllocated) {
      Free();
      m_bDecommitInProgress = FALSE;
    }
    notify = m_pNotify;
    // The callback is held with its own reference and called outside the lock, so it does not run
    // under the allocator's lock.
    if (notify) notify->AddRef();
  }
  if (notify) {
    notify->NotifyRelease();
    notify->Release();
  }
  Release();  // the reference the sample held while it was out
  return S_OK;
}

STDMETHODIMP CBaseAllocator::SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify) {
  CAutoLock lock(this);
  if (pNotify) pNotify->AddRef();
  if (m_pNotify) m_pNotify->Release();
  m_pNotify = pNotify;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetFreeCount(LONG* plBuffersFree) {
  if (!plBuffersFree) return E_POINTER;
  CAutoLock lock(this);
  *plBuffersFree = m_lCount - (m_lAllocated - m_lFree.GetCount());
  if (*plBuffersFree < 0) *plBuffersFree = 0;
  return S_OK;
}

HRESULT CBaseAllocator::Alloc() {
  // All three must be positive; for example, an alignment of 0 gives VFW_E_SIZENOTSET.
  if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
  return m_bChanged ? S_OK : S_FALSE;
}
