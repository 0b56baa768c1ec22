// CTransformOutputPin: the output pin of a CTransformFilter. It offers and checks types against
// the input connection (through the filter), and connects only once the input is connected.
#pragma once

#include "baseclasses/base_output_pin.h"

class CTransformFilter;

class CTransformOutputPin : public CBaseOutputPin {
 public:
  CTransformOutputPin(const char* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                      LPCWSTR pName);
  ~CTransformOutputPin() override;

  // IMediaSeeking and IMediaPosition are passed upstream (CPosPassThru over the input pin).
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // "Out".
  STDMETHODIMP QueryId(LPWSTR* Id) override;

  // E_UNEXPECTED while the input pin is unconnected.
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
  // CheckTransform against the input type; E_INVALIDARG while the input is unconnected.
  HRESULT CheckMediaType(const CMediaType* mtOut) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  // The filter's types; none while the input is unconnected.
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

  // Quality messages go to the filter (AlterQuality), else upstream.
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

  CMediaType& CurrentMediaType() { return m_mt; }

 protected:
  CTransformFilter* m_pTransformFilter;
  // The pass-through's own IUnknown, made on first request.
  IUnknown* m_pPosition = nullptr;
};
