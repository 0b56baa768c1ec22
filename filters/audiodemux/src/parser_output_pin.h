// CParserOutputPin: delivers the parsed samples and takes seeking requests, which it hands to
// the parser as a new start time.
#pragma once

#include <streams.h>

namespace audiodemux {

class CParserFilter;

class CParserOutputPin : public CBaseOutputPin, public CSourceSeeking {
 public:
  CParserOutputPin(CParserFilter* filter, CCritSec* lock, HRESULT* phr);

  // Both bases bring an IUnknown; the pin's is the object's identity.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return CBaseOutputPin::GetOwner()->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return CBaseOutputPin::GetOwner()->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return CBaseOutputPin::GetOwner()->Release(); }
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT SetMediaType(const CMediaType* type) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;

  // What the parser found at connection: the whole stream is there to play.
  void SetDuration(REFERENCE_TIME duration);

 protected:
  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override { return S_OK; }
  HRESULT ChangeRate() override { return S_OK; }

 private:
  bool InputConnected() const;

  CParserFilter* const parser_;
  CCritSec seeking_lock_;
};

}  // namespace audiodemux
