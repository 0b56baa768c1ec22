// CBaseAllocator: the free list, commit/decommit and blocking GetBuffer of an IMemAllocator.
// Derived classes supply the memory (Alloc/Free). GetBuffer waits while every sample is out and
// fails with VFW_E_NOT_COMMITTED once Decommit is called, which also wakes the waiters.
#pragma once

#include <dshow.h>

#include "baseclasses/critical_section.h"
#include "baseclasses/media_sample.h"
#include "baseclasses/unknown_base.h"

// A singly linked list of samples through CMediaSample::m_pNext.
class CSampleList {
 public:
  CMediaSample* Head() const { return m_List; }
  static CMediaSample* Next(const CMediaSample* pSample) { return pSample->m_pNext; }
  int GetCount() const { return m_nOnList; }
  void Add(CMediaSample* pSample) {
    pSample->m_pNext = m_List;
    m_List = pSample;
    ++m_nOnList;
  }
  CMediaSample* RemoveHead() {
    CMediaSample* pSample = m_List;
    if (pSample) {
      m_List = pSample->m_pNext;
      pSample->m_pNext = nullptr;
      --m_nOnList;
    }
    return pSample;
  }
  void Remove(CMediaSample* pSample);

 private:
  CMediaSample* m_List = nullptr;
  int m_nOnList = 0;
};

class CBaseAllocator : public CUnknown, public IMemAllocatorCallbackTemp, public CCritSec {
 public:
  // bEvent is accepted for compatibility: waiting always uses a semaphore here. With
  // fEnableReleaseCallback the allocator also answers IMemAllocatorCallbackTemp.
  CBaseAllocator(const char* pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL bEvent = TRUE,
                 BOOL fEnableReleaseCallback = FALSE);
  ~CBaseAllocator() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Records the request as it stands (derived classes adjust it). VFW_E_ALREADY_COMMITTED while
  // committed; VFW_E_BUFFERS_OUTSTANDING while samples are out.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  // Allocates through Alloc; VFW_E_SIZENOTSET before SetProperties.
  STDMETHODIMP Commit() override;
  // Refuses further GetBuffer calls and wakes the blocked ones; memory goes (Free) once every
  // sample is back.
  STDMETHODIMP Decommit() override;
  // Blocks until a sample is free (VFW_E_TIMEOUT instead with AM_GBF_NOWAIT).
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                         DWORD dwFlags) override;
  // Called by a sample whose last reference went.
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;
  STDMETHODIMP SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify) override;
  STDMETHODIMP GetFreeCount(LONG* plBuffersFree) override;

  BOOL IsCommitted() const { return m_bCommitted; }

 protected:
  // Makes the samples: the base checks the properties (VFW_E_SIZENOTSET) and answers S_FALSE when
  // they have not changed since the last Alloc.
  virtual HRESULT Alloc();
  // Releases what Alloc made, called with every sample back in the free list.
  virtual void Free() = 0;

  CSampleList m_lFree;
  HANDLE m_hSem = nullptr;
  LONG m_lWaiting = 0;
  LONG m_lCount = 0;
  LONG m_lAllocated = 0;
  LONG m_lSize = 0;
  LONG m_lAlignment = 0;
  LONG m_lPrefix = 0;
  BOOL m_bChanged = FALSE;
  BOOL m_bCommitted = FALSE;
  BOOL m_bDecommitInProgress = FALSE;
  IMemAllocatorNotifyCallbackTemp* m_pNotify = nullptr;
  BOOL m_fEnableReleaseCallback;

 private:
  void WakeWaiters();
};
