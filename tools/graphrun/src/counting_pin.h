// Counts what a consuming filter's input pin takes in, for filters whose pins keep no count of
// their own (IPinSampleStats). The tool connects the upstream pin to this stand-in rather than to
// the real pin: every call goes on to the real pin, and the samples and bytes that it accepts,
// and its end of stream, are counted on the way. The real pin sees the real upstream pin as its
// peer, so neither filter behaves any differently.
#pragma once

#include <atomic>

#include <dshow.h>

#include "dshow_runtime/platform_filters.h"

namespace graphrun {

class CountingPin final : public IPin, public IMemInputPin, public IPinSampleStats {
 public:
  // Null when `pin` is not an input pin that takes samples pushed to it (IMemInputPin).
  static com::ComPtr<CountingPin> wrap(IPin* pin);

  IPin* real() const { return pin_.Get(); }

  // IUnknown: the stand-in's own faces; anything else is the real pin's.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IPin
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // IMemInputPin
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
  STDMETHODIMP ReceiveCanBlock() override;

  // IPinSampleStats
  STDMETHODIMP GetSampleStats(LONGLONG* pSamples, LONGLONG* pBytes, BOOL* pEndOfStream) override;

 private:
  CountingPin(com::ComPtr<IPin> pin, com::ComPtr<IMemInputPin> input);
  ~CountingPin() = default;
  void count(IMediaSample* sample);

  std::atomic<ULONG> refs_{1};
  const com::ComPtr<IPin> pin_;
  const com::ComPtr<IMemInputPin> input_;
  std::atomic<LONGLONG> samples_{0};
  std::atomic<LONGLONG> bytes_{0};
  std::atomic<bool> end_of_stream_{false};
};

}  // namespace graphrun
