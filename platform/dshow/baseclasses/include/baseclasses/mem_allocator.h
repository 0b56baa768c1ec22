// CMemAllocator: the platform's memory allocator (CLSID_MemoryAllocator): one block holding
// every buffer, each aligned and preceded by its prefix.
#pragma once

#include "baseclasses/base_allocator.h"

class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(const char* pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CMemAllocator() override;

  // The class-factory entry: a new allocator with no reference taken yet, or null with *phr set.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  // VFW_E_BADALIGN unless the alignment is a power of two; the actual buffer size is rounded up so
  // that prefix + size fills whole alignment units.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

 protected:
  HRESULT Alloc() override;
  // Keeps the memory for the next Commit; it goes when the properties change or the allocator dies.
  void Free() override {}
  void ReallyFree();

  LPBYTE m_pBuffer = nullptr;
};

// A new CMemAllocator with one reference, handed out as IMemAllocator.
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator);
