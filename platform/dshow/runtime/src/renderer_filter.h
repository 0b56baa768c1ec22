// A filter with one input pin that consumes what arrives: the base of the null renderer and the
// sample writer. Samples with times are rendered when the graph clock reaches them; in Paused a
// sample waits for Run. Every wait ends at once on Stop or flush. End of stream is reported
// (EC_COMPLETE) once the filter runs, once per stream.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <streams.h>

#include "dshow_runtime/platform_filters.h"

namespace dshow::runtime {

class RendererFilter;

class RendererInputPin : public CBaseInputPin, public IPinSampleStats {
 public:
  RendererInputPin(RendererFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP GetSampleStats(LONGLONG* pSamples, LONGLONG* pBytes, BOOL* pEndOfStream) override;

  // Renders one sample as if it had been received (the pull loop's way in).
  HRESULT Render(IMediaSample* sample);
  void reset_stats();

 private:
  // The reader of an upstream pin that is pulled rather than pushing (IAsyncReader).
  void pull_loop();

  friend class RendererFilter;

  RendererFilter* const owner_;
  CCritSec receive_lock_;
  std::atomic<LONGLONG> samples_{0};
  std::atomic<LONGLONG> bytes_{0};
  std::atomic<bool> end_of_stream_{false};

  com::ComPtr<IAsyncReader> reader_;
  com::ComPtr<IMemAllocator> pull_allocator_;
  std::thread pull_thread_;
  std::atomic<bool> pull_stop_{false};
};

class RendererFilter : public CBaseFilter, public IAMFilterMiscFlags {
 public:
  RendererFilter(const char* name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr);
  ~RendererFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

 protected:
  friend class RendererInputPin;

  // What derived filters decide and do.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  virtual HRESULT RenderSample(IMediaSample* sample) = 0;
  virtual HRESULT OnConnected(const CMediaType& /*mt*/) { return S_OK; }
  // Called when the filter leaves Stopped and when it returns there.
  virtual HRESULT OnStartStreaming() { return S_OK; }
  virtual HRESULT OnStopStreaming() { return S_OK; }
  virtual void OnEndOfStream() {}

  CCritSec filter_lock_;

 private:
  // False when the sample is not to be rendered (stopped or flushing while it waited).
  bool wait_for_presentation(IMediaSample* sample);
  void end_of_stream();
  void begin_flush();
  void end_flush();

  RendererInputPin* pin_ = nullptr;
  std::mutex wait_lock_;
  std::condition_variable wake_;
  FILTER_STATE run_state_ = State_Stopped;
  REFERENCE_TIME run_start_ = 0;
  bool flushing_ = false;
  bool eos_received_ = false;
  bool eos_sent_ = false;
};

}  // namespace dshow::runtime
