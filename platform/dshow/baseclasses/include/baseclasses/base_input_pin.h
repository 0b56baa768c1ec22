// CBaseInputPin: an input pin that takes samples through IMemInputPin. It offers a memory
// allocator when asked, keeps the one the output pin settles on, and checks each Receive against
// the stream state (stopped, flushing, after a runtime error).
#pragma once

#include <dshow.h>

#include "baseclasses/base_pin.h"

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin
  // The allocator in use, or a new CMemAllocator when none is chosen yet.
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  // Checks the stream state and records the sample's properties (SampleProps); a sample that
  // carries a type this pin refuses is a runtime error: EndOfStream, EC_ERRORABORT and
  // VFW_E_INVALIDMEDIATYPE.
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
  // S_OK when a downstream pin may block (or there is no output pin: the filter renders).
  STDMETHODIMP ReceiveCanBlock() override;

  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

  HRESULT BreakConnect() override;
  // Decommits the allocator so that nothing waits on it any more.
  HRESULT Inactive() override;

  BOOL IsReadOnly() const { return m_bReadOnly; }
  BOOL IsFlushing() const { return m_bFlushing; }
  // VFW_E_WRONG_STATE when stopped, S_FALSE while flushing, VFW_E_RUNTIME_ERROR after one.
  virtual HRESULT CheckStreaming();
  // Sends a quality message to the sink set with SetSink, else upstream.
  HRESULT PassNotify(Quality& q);
  AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;
  BYTE m_bReadOnly = FALSE;
  std::atomic<BYTE> m_bFlushing{FALSE};  // read by the streaming thread without the lock
  AM_SAMPLE2_PROPERTIES m_SampleProps{};
};
