/*
 * Implements the input pin and the filter declared with it. Pushed samples go from Receive through
 * the filter's wait_for_presentation to Render and RenderSample. When the upstream pin is an
 * IAsyncReader, Active starts a pull thread that requests buffers itself and feeds the same
 * Render. receive_lock_ keeps rendering apart from Stop's OnStopStreaming and from OnEndOfStream.
 * wait_lock_ and wake_ guard the run state, flushing and end-of-stream flags that the clock wait
 * reads.
 */
#include "renderer_filter.h"

#include <algorithm>
#include <chrono>

namespace dshow::runtime {
namespace {

// REFERENCE_TIME units per second (100 ns each); the pull loop scales byte positions by this.
constexpr REFERENCE_TIME kUnits = 10'000'000;
// What the pin asks of a reader it pulls from.
constexpr LONG kPullBuffers = 4;
constexpr LONG kPullBufferSize = 64 * 1024;

}  // namespace

// ---- pin

RendererInputPin::RendererInputPin(RendererFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name)
    : CBaseInputPin("renderer input", filter, lock, phr, name), owner_(filter) {}

STDMETHODIMP RendererInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IPinSampleStats) return GetInterface(static_cast<IPinSampleStats*>(this), ppv);
  return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT RendererInputPin::CheckMediaType(const CMediaType* pmt) {
  return owner_->CheckMediaType(pmt);
}

HRESULT RendererInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  com::ComPtr<IAsyncReader> reader;
  if (SUCCEEDED(
          pReceivePin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(reader.GetAddressOf()))) &&
      reader) {
    // Four buffers of 64 KiB each, with alignment 1 and no prefix.
    ALLOCATOR_PROPERTIES wanted{kPullBuffers, kPullBufferSize, 1, 0};
    com::ComPtr<IMemAllocator> allocator;
    // The connection fails if the reader cannot provide an allocator. reader_ is set only after
    // success, so a refused connect leaves the pin in push mode.
    hr = reader->RequestAllocator(nullptr, &wanted, allocator.GetAddressOf());
    if (FAILED(hr)) return hr;
    reader_ = reader;
    pull_allocator_ = allocator;
  }
  // OnConnected runs in both push and pull mode, with the connected type.
  return owner_->OnConnected(m_mt);
}

HRESULT RendererInputPin::BreakConnect() {
  reader_.Reset();
  pull_allocator_.Reset();
  return CBaseInputPin::BreakConnect();
}

HRESULT RendererInputPin::Active() {
  HRESULT hr = CBaseInputPin::Active();
  // A push-mode pin starts nothing here.
  if (FAILED(hr) || !reader_) return hr;
  hr = pull_allocator_->Commit();
  if (FAILED(hr)) return hr;
  pull_stop_ = false;
  // The stop flag is cleared before the thread starts, so a flag left from the previous stop does
  // not end the new loop at once.
  pull_thread_ = std::thread([this] { pull_loop(); });
  return S_OK;
}

HRESULT RendererInputPin::Inactive() {
  if (pull_thread_.joinable()) {
    pull_stop_ = true;
    reader_->BeginFlush();  // ends a WaitForNext in progress
    pull_thread_.join();
    // Samples still queued come back from the reader before the flush ends.
    IMediaSample* left = nullptr;
    DWORD_PTR user = 0;
    // Zero-timeout waits collect every request still queued; the loop ends at the first call that
    // hands back no sample.
    while (reader_->WaitForNext(0, &left, &user), left) {
      left->Release();
      left = nullptr;
    }
    reader_->EndFlush();
    // The allocator is decommitted only after every sample has come back from the reader.
    pull_allocator_->Decommit();
  }
  // A pulling pin has no allocator of its own to give back.
  if (reader_) return CBasePin::Inactive();
  return CBaseInputPin::Inactive();
}

void RendererInputPin::pull_loop() {
  LONGLONG total = 0, available = 0;
  // If Length fails, no request is made, and the failure is reported below as EC_ERRORABORT.
  HRESULT hr = reader_->Length(&total, &available);
  ALLOCATOR_PROPERTIES props{};
  if (SUCCEEDED(hr)) hr = pull_allocator_->GetProperties(&props);
  LONGLONG position = 0;
  while (SUCCEEDED(hr) && !pull_stop_ && position < total) {
    IMediaSample* sample = nullptr;
    hr = pull_allocator_->GetBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) break;
    // A whole buffer every time: the last request runs past the end and comes back short.
    REFERENCE_TIME start = position * kUnits;
    REFERENCE_TIME stop = (position + sample->GetSize()) * kUnits;
    sample->SetTime(&start, &stop);
    hr = reader_->Request(sample, 0);
    sample->Release();  // the request holds it now, and WaitForNext hands it back
    if (FAILED(hr)) break;
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    do {
      // Waits in 100 ms steps, so a stop set during the wait is noticed within about that long.
      hr = reader_->WaitForNext(100, &done, &user);
    } while (hr == VFW_E_TIMEOUT && !pull_stop_);
    if (!done) break;  // flushed, or stopped while waiting
    if (FAILED(hr)) {
      done->Release();
      break;
    }
    const LONG got = done->GetActualDataLength();
    const HRESULT rendered = Render(done);
    done->Release();
    if (FAILED(rendered)) {
      hr = rendered;
      break;
    }
    // Advances by the bytes actually delivered, so the position after the short final read is
    // still exact.
    position += got;
    if (hr == S_FALSE || got == 0) break;  // the short read at the end
  }
  // A stopped loop reports neither completion nor error.
  if (pull_stop_) return;
  if (FAILED(hr)) {
    owner_->NotifyEvent(EC_ERRORABORT, hr, 0);
    return;
  }
  // Reaching the end of the file is treated like a pushed EndOfStream.
  end_of_stream_ = true;
  owner_->end_of_stream();
}

STDMETHODIMP RendererInputPin::Receive(IMediaSample* pSample) {
  {
    CAutoLock lock(&receive_lock_);
    // The base Receive checks the streaming state and sample type under receive_lock_. Any result
    // other than S_OK, including S_FALSE, is returned as it is.
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
  }
  // Not under any lock: Stop and flush wake this wait.
  if (!owner_->wait_for_presentation(pSample)) return S_FALSE;
  return Render(pSample);
}

HRESULT RendererInputPin::Render(IMediaSample* sample) {
  // Holding receive_lock_ keeps RenderSample apart from OnStopStreaming in Stop and from
  // OnEndOfStream.
  CAutoLock lock(&receive_lock_);
  // The pull thread starts while the filter is still on its way out of Stopped, and Stop joins
  // it before the filter is stopped: its own flag says whether it may go on.
  if (reader_ ? pull_stop_.load() : (IsStopped() || m_bFlushing)) return S_FALSE;
  const HRESULT hr = owner_->RenderSample(sample);
  // Samples are counted even when RenderSample fails.
  ++samples_;
  // A negative data length counts as zero bytes.
  bytes_ += std::max<LONG>(0, sample->GetActualDataLength());
  return hr;
}

STDMETHODIMP RendererInputPin::EndOfStream() {
  {
    CAutoLock lock(&receive_lock_);
    // End of stream is refused, with CheckStreaming's code, while the pin is not streaming, for
    // example when stopped or flushing.
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
  }
  end_of_stream_ = true;
  owner_->end_of_stream();
  return S_OK;
}

STDMETHODIMP RendererInputPin::BeginFlush() {
  // The base flush runs first, so new Receive calls are refused before a waiting sample is woken
  // and dropped.
  HRESULT hr = CBaseInputPin::BeginFlush();
  owner_->begin_flush();
  return hr;
}

STDMETHODIMP RendererInputPin::EndFlush() {
  // The filter's flushing flag is cleared before the base ends its flush. Otherwise a sample
  // accepted just after the base's EndFlush could still find flushing_ set and be dropped.
  owner_->end_flush();
  end_of_stream_ = false;
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP RendererInputPin::GetSampleStats(LONGLONG* pSamples, LONGLONG* pBytes, BOOL* pEndOfStream) {
  // Each counter is read separately, so the three values are not a single snapshot.
  if (pSamples) *pSamples = samples_;
  if (pBytes) *pBytes = bytes_;
  if (pEndOfStream) *pEndOfStream = end_of_stream_ ? TRUE : FALSE;
  return S_OK;
}

void RendererInputPin::reset_stats() {
  samples_ = 0;
  bytes_ = 0;
  end_of_stream_ = false;
}

// ---- filter

RendererFilter::RendererFilter(const char* name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(name, outer, &filter_lock_, clsid, phr) {
  // The pin shares filter_lock_ as its state lock; the filter's destructor deletes it.
  pin_ = new RendererInputPin(this, &filter_lock_, phr, u"In");
}

RendererFilter::~RendererFilter() {
  delete pin_;
}

STDMETHODIMP RendererFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* RendererFilter::GetPin(int n) {
  return n == 0 ? pin_ : nullptr;
}

STDMETHODIMP RendererFilter::Stop() {
  {
    std::lock_guard<std::mutex> lock(wait_lock_);
    // The state is set to Stopped and waiters are woken before the base Stop deactivates the pin.
    // A Receive blocked in wait_for_presentation therefore returns false instead of holding up the
    // stop.
    run_state_ = State_Stopped;
  }
  wake_.notify_all();
  // Read before the base Stop changes the state.
  const bool was_streaming = !IsStopped();
  HRESULT hr = CBaseFilter::Stop();
  if (was_streaming) {
    // OnStopStreaming waits for any sample being rendered and cannot overlap OnEndOfStream.
    CAutoLock lock(&pin_->receive_lock_);
    const HRESULT stopped = OnStopStreaming();
    if (SUCCEEDED(hr)) hr = stopped;
  }
  return hr;
}

STDMETHODIMP RendererFilter::Pause() {
  CAutoLock lock(&filter_lock_);
  // Only on leaving Stopped are flags and statistics reset. If OnStartStreaming fails, the filter
  // stays Stopped.
  if (IsStopped()) {
    {
      std::lock_guard<std::mutex> wait(wait_lock_);
      eos_received_ = eos_sent_ = false;
      flushing_ = false;
    }
    pin_->reset_stats();
    if (HRESULT hr = OnStartStreaming(); FAILED(hr)) return hr;
  }
  {
    std::lock_guard<std::mutex> wait(wait_lock_);
    // Paused is recorded before the notify, so samples that waited in Running re-check their state
    // and keep waiting.
    run_state_ = State_Paused;
  }
  HRESULT hr = CBaseFilter::Pause();
  wake_.notify_all();
  return hr;
}

STDMETHODIMP RendererFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&filter_lock_);
  if (IsStopped()) {
    // Run from Stopped passes through Pause first. CCritSec is re-entrant, so the nested lock in
    // Pause is taken by the same thread.
    if (HRESULT hr = Pause(); FAILED(hr)) return hr;
  }
  HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  bool send = false;
  {
    std::lock_guard<std::mutex> wait(wait_lock_);
    run_state_ = State_Running;
    run_start_ = tStart;
    // An end of stream that arrived while paused is reported here, and only once.
    send = eos_received_ && !eos_sent_;
    if (send) eos_sent_ = true;
  }
  wake_.notify_all();
  if (send) NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

bool RendererFilter::wait_for_presentation(IMediaSample* sample) {
  std::unique_lock<std::mutex> lock(wait_lock_);
  for (;;) {
    // The state is re-checked after every wake, so a Stop or flush during any wait ends it.
    if (flushing_ || run_state_ == State_Stopped) return false;
    if (run_state_ == State_Paused) {
      wake_.wait(lock);
      continue;
    }
    IReferenceClock* clock = m_pClock;
    REFERENCE_TIME start = 0, stop = 0;
    // With no clock, or a sample without times, the sample is rendered at once.
    if (!clock || FAILED(sample->GetTime(&start, &stop))) return true;
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    // Stream time plus the run start gives clock time. For example, run start 5,000,000 and sample
    // start 2,000,000 make the sample due at 7,000,000.
    const REFERENCE_TIME due = run_start_ + start;
    if (now >= due) return true;
    // Rounds up and waits at most 500 ms per round. For example, 25,000 units early gives 25,000 /
    // 10,000 + 1 = 3 ms.
    const auto wait_ms = std::min<REFERENCE_TIME>((due - now) / 10'000 + 1, 500);
    wake_.wait_for(lock, std::chrono::milliseconds(wait_ms));
  }
}

void RendererFilter::end_of_stream() {
  bool send = false;
  {
    std::lock_guard<std::mutex> lock(wait_lock_);
    // Only the first end of stream counts; repeats are ignored.
    if (eos_received_) return;
    eos_received_ = true;
    // EC_COMPLETE is sent here only while running; otherwise Run sends it later.
    send = run_state_ == State_Running && !eos_sent_;
    if (send) eos_sent_ = true;
  }
  {
    // As a sample is rendered: never while Stop closes what OnEndOfStream works on. A stream
    // that ends while the filter is paused completes from Run, which does not wait for this.
    CAutoLock lock(&pin_->receive_lock_);
    if (!IsStopped()) OnEndOfStream();
  }
  if (send) NotifyEvent(EC_COMPLETE, S_OK, 0);
}

void RendererFilter::begin_flush() {
  {
    std::lock_guard<std::mutex> lock(wait_lock_);
    flushing_ = true;
  }
  wake_.notify_all();
}

void RendererFilter::end_flush() {
  std::lock_guard<std::mutex> lock(wait_lock_);
  flushing_ = false;
  // After a flush a new stream may end again and be reported again.
  eos_received_ = eos_sent_ = false;
}

}  // namespace dshow::runtime
