/*
 * Provides an allocator that serves media samples from one contiguous heap block it owns.
 * SetProperties rounds the requested buffer size so each buffer lands on an alignment boundary.
 * Alloc carves the block into that many samples and puts them on the free list, and ReallyFree
 * deletes the samples and the block again. Property changes and reallocation are both refused
 * while any sample is still out with a caller.
 */
#include "baseclasses/mem_allocator.h"

#include <cstdint>
#include <new>

#include "baseclasses/auto_lock.h"

CMemAllocator::CMemAllocator(const char* pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr, TRUE, TRUE) {}

CMemAllocator::~CMemAllocator() {
  Decommit();
  ReallyFree();
}

CUnknown* WINAPI CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  HRESULT hr = S_OK;
  auto* allocator = new (std::nothrow) CMemAllocator("CMemAllocator", pUnk, &hr);
  if (!allocator) hr = E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete allocator;
    allocator = nullptr;
  }
  if (phr) *phr = hr;
  return allocator;
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  const LONG align = pRequest->cbAlign;
  // Alignment must be a positive power of two, since x & (x - 1) is zero only then: 16 & 15 is 0,
  // but 12 & 11 is 8.
  if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
  CAutoLock lock(this);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_lAllocated != m_lFree.GetCount()) return VFW_E_BUFFERS_OUTSTANDING;
  ALLOCATOR_PROPERTIES adjusted = *pRequest;
  // Each buffer starts (after its prefix) on an alignment boundary.
  const std::int64_t whole = pRequest->cbBuffer + static_cast<std::int64_t>(pRequest->cbPrefix);
  // Rounds prefix plus buffer up to the alignment. For example, buffer 100, prefix 8 and alignment
  // 16 give 108, rounded to 112, so each buffer becomes 104 bytes.
  const std::int64_t rounded = (whole + align - 1) / align * align;
  if (rounded - pRequest->cbPrefix > 0x7FFFFFFF) return E_OUTOFMEMORY;
  adjusted.cbBuffer = static_cast<LONG>(rounded - pRequest->cbPrefix);
  return CBaseAllocator::SetProperties(&adjusted, pActual);
}

HRESULT CMemAllocator::Alloc() {
  CAutoLock lock(this);
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return S_OK;  // same properties: the buffers from last time are still here
  if (m_lAllocated != m_lFree.GetCount()) return VFW_E_BUFFERS_OUTSTANDING;
  ReallyFree();
  const std::int64_t stride = m_lSize + static_cast<std::int64_t>(m_lPrefix);
  // The extra alignment bytes let the first data start be rounded up without running past the end
  // of the block.
  const std::int64_t total = stride * m_lCount + m_lAlignment;
  if (total > 0x7FFFFFFFLL * 4) return E_OUTOFMEMORY;
  m_pBuffer = new (std::nothrow) BYTE[static_cast<std::size_t>(total)];
  if (!m_pBuffer) return E_OUTOFMEMORY;
  auto base = reinterpret_cast<std::uintptr_t>(m_pBuffer) + static_cast<std::uintptr_t>(m_lPrefix);
  // The prefix comes first, and the data start is then rounded up to the alignment; each later
  // sample lies one stride further on.
  base = (base + m_lAlignment - 1) / m_lAlignment * m_lAlignment;
  for (LONG i = 0; i < m_lCount; ++i) {
    auto* data = reinterpret_cast<LPBYTE>(base + static_cast<std::uintptr_t>(i * stride));
    auto* sample = new (std::nothrow) CMediaSample("CMemAllocator sample", this, &hr, data, m_lSize);
    if (!sample) {
      ReallyFree();
      return E_OUTOFMEMORY;
    }
    m_lFree.Add(sample);
    ++m_lAllocated;
  }
  m_bChanged = FALSE;
  return S_OK;
}

void CMemAllocator::ReallyFree() {
  CAutoLock lock(this);
  // Only samples on the free list are deleted, and m_lAllocated is counted down for each one.
  while (CMediaSample* sample = m_lFree.RemoveHead()) {
    delete sample;
    --m_lAllocated;
  }
  delete[] m_pBuffer;
  m_pBuffer = nullptr;
}

HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  *ppAllocator = nullptr;
  HRESULT hr = S_OK;
  CUnknown* allocator = CMemAllocator::CreateInstance(nullptr, &hr);
  if (!allocator) return hr;
  // The caller receives the interface through this query; if the query fails, *ppAllocator stays
  // null.
  return allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAllocator));
}
