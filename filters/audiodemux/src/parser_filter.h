// CParserFilter: a filter with one pull-mode input pin and one output pin; a concrete parser
// fills the hooks (input checks, output types, buffer sizes, filling samples, seeking).
// Lock order: the filter lock, then the receive lock, then the pull thread's lock.
#pragma once

#include <streams.h>

namespace audiodemux {

class CParserInputPin;
class CParserOutputPin;

class CParserFilter : public CBaseFilter {
 public:
  CParserFilter(const char* name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr);
  ~CParserFilter() override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
  LPAMOVIESETUP_FILTER GetSetupData() override { return nullptr; }
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

  // Hooks for the concrete parser.
  virtual HRESULT CheckInputType(const CMediaType* input) = 0;
  virtual HRESULT CheckTransform(const CMediaType* input, const CMediaType* output) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT GetMediaType(int position, CMediaType* type) = 0;
  // 0: more follows, 1: this is the last sample, negative: failure.
  virtual HRESULT FillSample(IAsyncReader* reader, IMediaSample* sample) = 0;
  virtual HRESULT Seek(REFERENCE_TIME time) = 0;
  virtual HRESULT StartStreaming() { return S_OK; }
  virtual HRESULT StopStreaming() { return S_OK; }
  virtual HRESULT AlterQuality(Quality) { return S_FALSE; }
  virtual HRESULT SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }
  virtual HRESULT CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
  virtual HRESULT BreakConnect(PIN_DIRECTION) { return S_OK; }
  virtual HRESULT CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }
  virtual HRESULT Deliver(IMediaSample* sample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  // The type the input pin proposes to a reader that names no subtype of its own.
  virtual HRESULT GetInputType(int, CMediaType*) { return VFW_S_NO_MORE_ITEMS; }

  CParserInputPin* InputPin() const { return input_; }
  CParserOutputPin* OutputPin() const { return output_; }

 protected:
  bool MakePins();

  CCritSec filter_lock_;
  CCritSec receive_lock_;
  CParserInputPin* input_ = nullptr;
  CParserOutputPin* output_ = nullptr;
  bool end_of_stream_sent_ = false;
};

}  // namespace audiodemux
