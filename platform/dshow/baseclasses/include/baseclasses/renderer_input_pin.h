// CRendererInputPin: the input pin of a CBaseRenderer, passing samples, end of stream, flushing
// and connection events to its renderer under the renderer's locks.
#pragma once

#include <dshow.h>

#include "baseclasses/base_input_pin.h"

class CBaseRenderer;

class CRendererInputPin : public CBaseInputPin {
 public:
  CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR Name);

  // A failure other than a refusal the base pin already reported ends the stream with
  // EC_ERRORABORT.
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  IMemAllocator* Allocator() const { return m_pAllocator; }

 protected:
  CBaseRenderer* const m_pRenderer;
};
