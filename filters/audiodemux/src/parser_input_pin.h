// CParserInputPin: the pull-mode input pin. It has no IMemInputPin: its puller reads the
// upstream IAsyncReader instead.
#pragma once

#include <streams.h>

#include "puller.h"

namespace audiodemux {

class CParserFilter;

// Keeps a pointer to the filter that built it. The filter deletes the pin.
class CParserInputPin : public CBasePin {
 public:
  CParserInputPin(CParserFilter* filter, CCritSec* lock, HRESULT* phr);

  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT SetMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pin) override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  // E_NOTIMPL tells callers that this input feeds every output pin.
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryId(LPWSTR* id) override;

  // Returns the pin's own puller, not a copy.
  CPuller& Puller() { return puller_; }

 private:
  CParserFilter* const parser_;
  // Destroyed with the pin. Its destructor disconnects, which stops the thread and releases the
  // reader and allocator.
  CPuller puller_;
};

}  // namespace audiodemux
