// CBaseOutputPin: an output pin that delivers samples to a peer's IMemInputPin. On connection it
// agrees an allocator (DecideAllocator: the input pin's first, then its own), sized by the
// derived class's DecideBufferSize; it commits the allocator when the filter becomes active and
// decommits it on stop.
#pragma once

#include <dshow.h>

#include "baseclasses/base_pin.h"

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseOutputPin() override;

  // Keeps the peer's IMemInputPin; a peer without one is refused (E_NOINTERFACE).
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
  // A new CMemAllocator.
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);

  // Streaming: a buffer from the agreed allocator (blocks while all are out), and the calls that
  // pass a sample or a stream event to the peer. VFW_E_NOT_CONNECTED without a peer.
  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                    REFERENCE_TIME* pEndTime, DWORD dwFlags);
  virtual HRESULT Deliver(IMediaSample* pSample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  // Stream events come to input pins only.
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  IMemAllocator* m_pAllocator = nullptr;
  IMemInputPin* m_pInputPin = nullptr;
};
