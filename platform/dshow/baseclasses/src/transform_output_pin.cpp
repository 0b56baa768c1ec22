/*
 * Output pin of the transform filter. Connection, type and buffer calls go to the filter with
 * PINDIR_OUTPUT, and type checks and proposals work only once the input pin is connected. Seeking
 * and position queries are answered by a CPosPassThru built on first request around the input pin,
 * so seek calls travel upstream. Quality notices go to the filter's AlterQuality, and upstream
 * only when it answers S_FALSE.
 */
#include "baseclasses/transform_output_pin.h"

#include <new>

#include "baseclasses/auto_lock.h"
#include "baseclasses/pos_pass_thru.h"
#include "baseclasses/transform_filter.h"
#include "baseclasses/transform_input_pin.h"

CTransformOutputPin::CTransformOutputPin(const char* pObjectName, CTransformFilter* pTransformFilter,
                                         HRESULT* phr, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

CTransformOutputPin::~CTransformOutputPin() {
  // Releases the reference taken when the pass-through was created.
  if (m_pPosition) m_pPosition->Release();
}

STDMETHODIMP CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
    // Built under the pin lock, so concurrent queries share one object.
    CAutoLock lock(m_pLock);
    if (!m_pPosition) {
      // Aggregated by this pin: its interfaces count against the pin, and so the filter.
      HRESULT hr = S_OK;
      auto* passThru = new (std::nothrow) CPosPassThru("Transform position", GetOwner(), &hr,
                                                       static_cast<IPin*>(m_pTransformFilter->m_pInput));
      if (!passThru) return E_OUTOFMEMORY;
      if (FAILED(hr)) {
        delete passThru;
        return hr;
      }
      // m_pPosition holds the pass-through's own IUnknown. Until it does, no reference exists, so
      // a failure deletes the object directly.
      hr = passThru->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&m_pPosition));
      if (FAILED(hr)) {
        delete passThru;
        return hr;
      }
    }
    return m_pPosition->QueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CTransformOutputPin::QueryId(LPWSTR* Id) {
  return AMGetWideString(u"Out", Id);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
  CTransformInputPin* input = m_pTransformFilter->m_pInput;
  // The output connects only after the input, since the transform is checked against the input's
  // type.
  if (!input || !input->IsConnected()) return E_UNEXPECTED;
  const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
  const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
  // Allocator sizing is left entirely to the filter.
  return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mtOut) {
  if (!mtOut) return E_POINTER;
  CTransformInputPin* input = m_pTransformFilter->m_pInput;
  if (!input || !input->IsConnected()) return E_INVALIDARG;
  return m_pTransformFilter->CheckTransform(&input->CurrentMediaType(), mtOut);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmt) {
  const HRESULT hr = CBasePin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  CTransformInputPin* input = m_pTransformFilter->m_pInput;
  // With no input type, enumeration ends at once.
  if (!input || !input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
}

STDMETHODIMP CTransformOutputPin::Notify(IBaseFilter* /*pSender*/, Quality q) {
  const HRESULT hr = m_pTransformFilter->AlterQuality(q);
  // S_FALSE means the filter did not handle the notice; any other result is final.
  if (hr != S_FALSE) return hr;
  return m_pTransformFilter->m_pInput->PassNotify(q);
}
