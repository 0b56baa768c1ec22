// Small filters the streaming tests connect pin to pin: a source of numbered samples with
// seeking, a recording sink, a copying and an in-place transform, and a graph stand-in that
// collects events. Every wait here is bounded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <streams.h>

namespace fixtures {

using namespace std::chrono_literals;

// Generous: only a hang reaches it.
inline constexpr auto kBound = 10s;

// The type is video with no format block; the default sample size of 4 bytes holds one DWORD
// sample number.
inline CMediaType MakeType(const GUID& subtype, ULONG sampleSize = 4) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_None);
  mt.SetSampleSize(sampleSize);
  return mt;
}

// Runs body on its own thread; a body that does not finish within the bound ends the test
// program, since a hung thread cannot be taken back.
inline void WithWatchdog(const std::function<void()>& body, std::chrono::seconds bound = kBound) {
  // The packaged_task stores any exception the body throws, and done.get() rethrows it on the
  // test's thread after the join. On timeout, output is flushed because _Exit skips flushing, and
  // the process ends at once because a std::thread that is still joinable cannot be destroyed
  // without terminating the program.
  std::packaged_task<void()> task(body);
  auto done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(bound) != std::future_status::ready) {
    ADD_FAILURE() << "watchdog: the operation did not finish";
    std::fflush(nullptr);
    std::_Exit(3);
  }
  runner.join();
  done.get();
}

// A filter graph stand-in: gives filters an event sink and records what they report.
class EventGraph : public IFilterGraph, public IMediaEventSink {
 public:
  // IUnknown resolves to the IFilterGraph pointer, so both interfaces share one identity.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
      *ppv = static_cast<IFilterGraph*>(this);
    } else if (riid == IID_IMediaEventSink) {
      *ppv = static_cast<IMediaEventSink*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // Lives on the test's stack.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  // These graph methods are refused; the filters here use only the event sink.
  STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }

  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };

  // Events are stored under the mutex and every waiter is woken, so WaitFor sees them from any
  // streaming thread.
  STDMETHODIMP Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override {
    std::lock_guard lock(mutex_);
    events_.push_back({code, p1, p2});
    changed_.notify_all();
    return S_OK;
  }

  // A copy is returned so the caller can read it while filters keep notifying.
  std::vector<Event> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int Count(LONG code) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Event& e : events_) n += e.code == code;
    return n;
  }
  // True as soon as any event with the code has been recorded, even before this call; false once
  // kBound passes.
  bool WaitFor(LONG code) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] {
      for (const Event& e : events_)
        if (e.code == code) return true;
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// ---------------------------------------------------------------------------------------------
// Source: each sample holds its number (a DWORD) and the times number * kPeriod.

inline constexpr REFERENCE_TIME kPeriod = 100000;  // 10 ms

class NumberSource;

// The output pin is also the filter's IMediaSeeking; seeking and FillBuffer share m_cSharedState,
// so a seek and sample numbering never interleave.
class NumberStream : public CSourceStream, public CSourceSeeking {
 public:
  NumberStream(HRESULT* phr, NumberSource* filter);

  // Both bases bring an IUnknown; the pin's is the object's identity.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return CSourceStream::GetOwner()->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return CSourceStream::GetOwner()->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return CSourceStream::GetOwner()->Release(); }

  // IMediaSeeking is answered by the seeking base; every other interface goes to the pin.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMediaSeeking) return CSourceSeeking::NonDelegatingQueryInterface(riid, ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
  }

  // Configuration, set before running.
  std::vector<CMediaType> offered;
  LONG limit = -1;      // S_FALSE once this many samples went out; -1: endless
  LONG failAt = -1;     // FillBuffer fails with E_FAIL at this number
  LONG noSampleAt = -1;  // FillBuffer answers kNoSampleYet at this number, noSampleTimes times
  int noSampleTimes = 0;
  // Counters are atomic because tests read them while the streaming thread updates them.
  std::atomic<int> noSampleAnswers{0};
  LONG bufferSize = 4;  // DecideBufferSize asks for this
  LONG bufferCount = 2;
  // OnThreadCreate returns this value, so a test can make the start of the streaming thread fail.
  HRESULT threadCreateResult = S_OK;
  std::atomic<int> threadCreates{0};
  std::atomic<int> threadDestroys{0};
  std::atomic<int> changeStarts{0};

  // Types are offered in vector order; past the end the answer is VFW_S_NO_MORE_ITEMS.
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (!pmt) return E_POINTER;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition >= static_cast<int>(offered.size())) return VFW_S_NO_MORE_ITEMS;
    *pmt = offered[iPosition];
    return S_OK;
  }
  // Only an exact match with an offered type is accepted.
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    for (const CMediaType& mt : offered)
      if (mt == *pmt) return S_OK;
    return E_FAIL;
  }
  // The allocator may grant more than asked; only buffers smaller than bufferSize fail, e.g.
  // asking for 4 bytes and getting 2 gives E_FAIL.
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    if (!alloc || !request) return E_POINTER;
    request->cBuffers = bufferCount;
    request->cbBuffer = bufferSize;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = alloc->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < bufferSize ? E_FAIL : S_OK;
  }

  // The limit is checked first, so with limit 3 the numbers 0, 1 and 2 go out and then S_FALSE,
  // even if failAt is 3. A kNoSampleYet answer does not advance next_, so the same number is tried
  // again. Sample 3 gets times 300000 to 400000.
  HRESULT FillBuffer(IMediaSample* sample) override {
    CAutoLock lock(&m_cSharedState);
    if (limit >= 0 && next_ >= limit) return S_FALSE;
    if (failAt >= 0 && next_ == failAt) return E_FAIL;
    if (next_ == noSampleAt && noSampleAnswers < noSampleTimes) {
      ++noSampleAnswers;
      return kNoSampleYet;
    }
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const DWORD number = static_cast<DWORD>(next_);
    std::memcpy(data, &number, sizeof(number));
    sample->SetActualDataLength(sizeof(number));
    REFERENCE_TIME start = next_ * kPeriod;
    REFERENCE_TIME stop = start + kPeriod;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    // ChangeStart sets the flag and it is cleared here, so only the first sample after a seek
    // carries it.
    sample->SetDiscontinuity(discontinuity_);
    discontinuity_ = FALSE;
    ++next_;
    return S_OK;
  }
  HRESULT OnThreadCreate() override {
    ++threadCreates;
    return threadCreateResult;
  }
  HRESULT OnThreadDestroy() override {
    ++threadDestroys;
    return S_OK;
  }

  // A seek: flush downstream, restart the thread's loop from the new position.
  HRESULT ChangeStart() override {
    ++changeStarts;
    const bool streaming = ThreadExists();
    if (streaming) {
      DeliverBeginFlush();
      Stop();  // the loop leaves; the thread waits for the next command
    }
    {
      CAutoLock lock(&m_cSharedState);
      next_ = static_cast<LONG>(m_rtStart / kPeriod);
      discontinuity_ = TRUE;
    }
    if (streaming) {
      DeliverEndFlush();
      DeliverNewSegment(m_rtStart, m_rtStop, m_dRateSeeking);
      Pause();  // Pause runs the loop again
    }
    return S_OK;
  }
  HRESULT ChangeStop() override { return S_OK; }
  HRESULT ChangeRate() override { return S_OK; }

 private:
  CCritSec m_cSharedState;
  LONG next_ = 0;
  BOOL discontinuity_ = FALSE;
};

class NumberSource : public CSource {
 public:
  // The stream pin is made here with the same phr, and tests configure it through this pointer.
  explicit NumberSource(HRESULT* phr) : CSource("NumberSource", nullptr, GUID_NULL, phr) {
    stream = new NumberStream(phr, this);
  }
  NumberStream* stream;
};

inline NumberStream::NumberStream(HRESULT* phr, NumberSource* filter)
    : CSourceStream("NumberStream", phr, filter, u"Out"),
      CSourceSeeking("NumberSeeking", static_cast<IPin*>(this), phr, &m_cSharedState) {
  // By default one RGB24 type with 4-byte samples is offered.
  offered.push_back(MakeType(MEDIASUBTYPE_RGB24));
}

// ---------------------------------------------------------------------------------------------
// Sink: records what arrives on its one input pin.

class RecordingSink;

class RecordingPin : public CBaseInputPin {
 public:
  RecordingPin(RecordingSink* filter, CCritSec* lock, HRESULT* phr);

  // Configuration.
  std::vector<CMediaType> accepted;  // empty: anything
  std::vector<CMediaType> offered;
  bool holdSamples = false;  // keep every sample: the upstream allocator runs dry
  HRESULT decideRefusal = S_OK;

  // CheckMediaType, CompleteConnect and BreakConnect append to log in call order; an empty
  // accepted list takes any type, otherwise a type is refused with S_FALSE.
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    log.push_back("CheckMediaType");
    if (accepted.empty()) return S_OK;
    for (const CMediaType& mt : accepted)
      if (mt == *pmt) return S_OK;
    return S_FALSE;
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition >= static_cast<int>(offered.size())) return VFW_S_NO_MORE_ITEMS;
    *pmt = offered[iPosition];
    return S_OK;
  }
  HRESULT CompleteConnect(IPin* pin) override {
    log.push_back("CompleteConnect");
    return CBaseInputPin::CompleteConnect(pin);
  }
  HRESULT BreakConnect() override {
    log.push_back("BreakConnect");
    return CBaseInputPin::BreakConnect();
  }

  // Anything but S_OK from the base Receive, such as a refusal while flushing, is returned without
  // recording. A sample shorter than 4 bytes is recorded as 0. Held samples stay out of their
  // allocator: with the source's default two buffers, the third delivery waits until ReleaseHeld.
  STDMETHODIMP Receive(IMediaSample* sample) override {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    DWORD number = 0;
    if (sample->GetActualDataLength() >= 4) std::memcpy(&number, data, sizeof(number));
    std::lock_guard lock(mutex_);
    numbers_.push_back(number);
    if (sample->IsDiscontinuity() == S_OK) discontinuities_.push_back(number);
    if (holdSamples) {
      sample->AddRef();
      held_.push_back(sample);
    }
    changed_.notify_all();
    return S_OK;
  }
  // End of stream is counted here and not passed to the base pin.
  STDMETHODIMP EndOfStream() override {
    std::lock_guard lock(mutex_);
    ++endOfStreams_;
    changed_.notify_all();
    return S_OK;
  }
  STDMETHODIMP BeginFlush() override {
    {
      std::lock_guard lock(mutex_);
      ++beginFlushes_;
    }
    return CBaseInputPin::BeginFlush();
  }
  // The numbers are cleared on EndFlush, so after a seek Numbers lists only what arrived
  // afterwards; discontinuities are kept.
  STDMETHODIMP EndFlush() override {
    {
      std::lock_guard lock(mutex_);
      ++endFlushes_;
      numbers_.clear();
    }
    return CBaseInputPin::EndFlush();
  }
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    std::lock_guard lock(mutex_);
    segments_.push_back(start);
    return CBasePin::NewSegment(start, stop, rate);
  }

  std::vector<DWORD> Numbers() {
    std::lock_guard lock(mutex_);
    return numbers_;
  }
  std::vector<DWORD> Discontinuities() {
    std::lock_guard lock(mutex_);
    return discontinuities_;
  }
  int EndOfStreams() {
    std::lock_guard lock(mutex_);
    return endOfStreams_;
  }
  int BeginFlushes() {
    std::lock_guard lock(mutex_);
    return beginFlushes_;
  }
  std::vector<REFERENCE_TIME> Segments() {
    std::lock_guard lock(mutex_);
    return segments_;
  }
  // Counts from the last clear or flush; false after kBound.
  bool WaitForSamples(size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return numbers_.size() >= n; });
  }
  bool WaitForEndOfStream() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return endOfStreams_ > 0; });
  }
  // Held samples are taken out under the lock but released outside it, so the mutex is not held
  // while they return to their allocator.
  void ReleaseHeld() {
    std::vector<IMediaSample*> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (IMediaSample* s : held) s->Release();
  }
  void ClearNumbers() {
    std::lock_guard lock(mutex_);
    numbers_.clear();
  }

  std::vector<std::string> log;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DWORD> numbers_;
  std::vector<DWORD> discontinuities_;
  std::vector<IMediaSample*> held_;
  std::vector<REFERENCE_TIME> segments_;
  int endOfStreams_ = 0;
  int beginFlushes_ = 0;
  int endFlushes_ = 0;
};

class RecordingSink : public CBaseFilter {
 public:
  explicit RecordingSink(HRESULT* phr) : CBaseFilter("RecordingSink", nullptr, &lock_, GUID_NULL) {
    pin = new RecordingPin(this, &lock_, phr);
  }
  // Held samples go back before the pin is deleted.
  ~RecordingSink() override {
    pin->ReleaseHeld();
    delete pin;
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin : nullptr; }

  RecordingPin* pin;

 private:
  CCritSec lock_;
};

inline RecordingPin::RecordingPin(RecordingSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("RecordingPin", filter, lock, phr, u"In") {}

// ---------------------------------------------------------------------------------------------
// Transforms. The copying one writes number + offset into a new buffer and drops the numbers
// that `drop` says; the in-place one adds its offset in the sample it received and passes that on.

class CopyTransform : public CTransformFilter {
 public:
  CopyTransform() : CTransformFilter("CopyTransform", nullptr, GUID_NULL) {}

  DWORD offset = 1000;
  std::function<bool(DWORD)> drop = [](DWORD) { return false; };
  CMediaType outputType = MakeType(MEDIASUBTYPE_RGB32);
  HRESULT startResult = S_OK;
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};

  // Only RGB24 input is taken, and the output must equal outputType exactly, RGB32 by default.
  HRESULT CheckInputType(const CMediaType* in) override {
    return *in->Subtype() == MEDIASUBTYPE_RGB24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    if (CheckInputType(in) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    return *out == outputType ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = outputType;
    return S_OK;
  }
  // Two 4-byte buffers are asked for, with an alignment of 1 when none was given; the allocator's
  // answer is returned as it is.
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 2;
    request->cbBuffer = 4;
    if (request->cbAlign == 0) request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    return alloc->SetProperties(request, &actual);
  }
  // Returning S_FALSE tells the transform base class to skip the sample; otherwise, e.g. number 5
  // with offset 1000, 1005 is written into the output buffer.
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    DWORD number = 0;
    std::memcpy(&number, src, sizeof(number));
    if (drop(number)) return S_FALSE;
    number += offset;
    std::memcpy(dst, &number, sizeof(number));
    out->SetActualDataLength(sizeof(number));
    return S_OK;
  }
  // The counters and startResult let tests see streaming start and stop, and make start fail.
  HRESULT StartStreaming() override {
    ++starts;
    return startResult;
  }
  HRESULT StopStreaming() override {
    ++stops;
    return S_OK;
  }
};

class InPlaceTransform : public CopyTransform {
 public:
  // The output type is RGB24, the same as the input, so the sample can pass on unchanged in type.
  InPlaceTransform() { outputType = MakeType(MEDIASUBTYPE_RGB24); }

  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The received sample itself goes downstream, changed where it stands.
  HRESULT Receive(IMediaSample* sample) override {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    DWORD number = 0;
    std::memcpy(&number, data, sizeof(number));
    if (drop(number)) return S_OK;
    number += offset;
    std::memcpy(data, &number, sizeof(number));
    return m_pOutput->Deliver(sample);
  }
};

// Whole-graph helpers: state changes go downstream first when stopping, upstream first when
// starting, as a graph manager does.
inline HRESULT Connect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt = nullptr) {
  return out->Connect(in, mt);
}

}  // namespace fixtures
