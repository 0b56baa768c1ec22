// Small filters for the runtime's tests: a source of numbered samples, a transform from one test
// subtype to another, and a log of the state changes each filter sees.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <streams.h>

namespace dshow::runtime::testing {

// Video subtypes that only these filters speak.
DEFINE_GUID(MEDIASUBTYPE_RuntimeTestA, 0x7D2E0A10, 0x3C55, 0x4B8A, 0x8E, 0x01, 0x5A, 0x66, 0x0F, 0x21, 0x90,
            0x0A);
DEFINE_GUID(MEDIASUBTYPE_RuntimeTestB, 0x7D2E0A10, 0x3C55, 0x4B8A, 0x8E, 0x01, 0x5A, 0x66, 0x0F, 0x21, 0x90,
            0x0B);
DEFINE_GUID(MEDIASUBTYPE_RuntimeTestC, 0x7D2E0A10, 0x3C55, 0x4B8A, 0x8E, 0x01, 0x5A, 0x66, 0x0F, 0x21, 0x90,
            0x0C);

// The classes of runtime_test_filters.ax.
DEFINE_GUID(CLSID_RuntimeTestTransform, 0x7D2E0A11, 0x3C55, 0x4B8A, 0x8E, 0x01, 0x5A, 0x66, 0x0F, 0x21, 0x90,
            0x01);
DEFINE_GUID(CLSID_RuntimeTestTransformLow, 0x7D2E0A11, 0x3C55, 0x4B8A, 0x8E, 0x01, 0x5A, 0x66, 0x0F, 0x21,
            0x90, 0x02);
DEFINE_GUID(CLSID_RuntimeTestCamera, 0x7D2E0A11, 0x3C55, 0x4B8A, 0x8E, 0x01, 0x5A, 0x66, 0x0F, 0x21, 0x90,
            0x03);
// In-process only.
DEFINE_GUID(CLSID_RuntimeTestSource, 0x7D2E0A11, 0x3C55, 0x4B8A, 0x8E, 0x01, 0x5A, 0x66, 0x0F, 0x21, 0x90,
            0x04);

// State changes as "<filter>:<Stop|Pause|Run>", in the order they happened.
class StateLog {
 public:
  // Locked because filters add entries from whatever thread calls their state methods, while a
  // test takes them from its own thread.
  void add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  // Hands back everything logged so far and leaves the log empty, so each call returns only the
  // changes since the previous take.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(entries_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// A video type with no format block and a fixed sample size; TestTransform tells types apart only
// by major type and subtype.
inline CMediaType test_type(const GUID& subtype, ULONG sample_size) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&GUID_NULL);
  mt.SetSampleSize(sample_size);
  return mt;
}

class TestSource;

// Sample i holds `size` bytes of value (i & 0xFF) and lasts `duration` from i * duration.
class TestStream : public CSourceStream {
 public:
  TestStream(HRESULT* phr, CSource* filter, GUID subtype, LONG count, LONG size, REFERENCE_TIME duration)
      : CSourceStream("test stream", phr, filter, u"Out"),
        subtype_(subtype),
        count_(count),
        size_(size),
        duration_(duration) {}

  // Samples filled since the filter was made, across every run; atomic because the streaming
  // thread increments it while a test reads it, and unlike next_ it is not reset when a run
  // starts.
  std::atomic<LONG> filled{0};

 protected:
  HRESULT GetMediaType(CMediaType* pmt) override {
    *pmt = test_type(subtype_, static_cast<ULONG>(size_));
    return S_OK;
  }
  // Asks for at least two buffers of size_ bytes and fails with E_FAIL when the allocator settles
  // on smaller ones, since FillBuffer writes size_ bytes into each.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    if (request->cBuffers < 2) request->cBuffers = 2;
    if (request->cbBuffer < size_) request->cbBuffer = size_;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < size_ ? E_FAIL : S_OK;
  }
  // Runs as each streaming thread starts, so every run after a stop starts again from sample 0 at
  // time 0.
  HRESULT OnThreadCreate() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    // S_FALSE ends the stream: with count_ 3, samples 0, 1 and 2 are sent and the fourth call ends
    // it, while a negative count_ never ends.
    if (count_ >= 0 && next_ >= count_) return S_FALSE;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The byte value wraps at 256: sample 257 is filled with 1.
    std::memset(data, next_ & 0xFF, static_cast<size_t>(size_));
    sample->SetActualDataLength(size_);
    // Times are in 100-ns units: with duration_ 10'000, sample 3 runs from 30'000 to 40'000.
    REFERENCE_TIME start = next_ * duration_;
    REFERENCE_TIME stop = start + duration_;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    ++next_;
    ++filled;
    return S_OK;
  }

 private:
  const GUID subtype_;
  const LONG count_;  // negative: without end
  const LONG size_;
  const REFERENCE_TIME duration_;
  LONG next_ = 0;
};

class TestSource : public CSource {
 public:
  TestSource(const GUID& subtype, LONG count, LONG size = 64, REFERENCE_TIME duration = 10'000,
             StateLog* log = nullptr, std::string name = "source", REFCLSID clsid = CLSID_RuntimeTestSource)
      : CSource("test source", nullptr, clsid), log_(log), name_(std::move(name)) {
    HRESULT hr = S_OK;
    // Kept as a typed pointer so tests can read filled without going through the pin list.
    stream = new TestStream(&hr, this, subtype, count, size, duration);
  }

  // Each entry is logged before the base class acts, so the log keeps the order in which calls
  // arrive, even when the base call fails.
  STDMETHODIMP Stop() override {
    if (log_) log_->add(name_ + ":Stop");
    return CSource::Stop();
  }
  STDMETHODIMP Pause() override {
    if (log_) log_->add(name_ + ":Pause");
    return CSource::Pause();
  }
  STDMETHODIMP Run(REFERENCE_TIME start) override {
    if (log_) log_->add(name_ + ":Run");
    return CSource::Run(start);
  }

  TestStream* stream = nullptr;  // owned by the filter

 private:
  StateLog* log_;
  std::string name_;
};

// Copies each sample from subtype `in` to subtype `out`.
class TestTransform : public CTransformFilter {
 public:
  TestTransform(REFCLSID clsid, const GUID& in, const GUID& out, StateLog* log = nullptr,
                std::string name = "transform")
      : CTransformFilter("test transform", nullptr, clsid),
        in_(in),
        out_(out),
        log_(log),
        name_(std::move(name)) {}

  // Logged the same way as in TestSource: the entry first, then the base call.
  STDMETHODIMP Stop() override {
    if (log_) log_->add(name_ + ":Stop");
    return CTransformFilter::Stop();
  }
  STDMETHODIMP Pause() override {
    if (log_) log_->add(name_ + ":Pause");
    return CTransformFilter::Pause();
  }
  STDMETHODIMP Run(REFERENCE_TIME start) override {
    if (log_) log_->add(name_ + ":Run");
    return CTransformFilter::Run(start);
  }

 protected:
  // Accepts only video of subtype in_; the format block and sample size are not looked at.
  HRESULT CheckInputType(const CMediaType* mt) override {
    return *mt->Type() == MEDIATYPE_Video && *mt->Subtype() == in_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Reuses the input check, then looks only at the output's subtype, so any major type with
  // subtype out_ passes.
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override {
    return SUCCEEDED(CheckInputType(mtIn)) && *mtOut->Subtype() == out_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Offers exactly one output type, at position 0, sized like the connected input.
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = test_type(out_, input_size());
    return S_OK;
  }
  // At least two buffers, each as large as one input sample, so that Transform's copy fits; the
  // allocator's actual properties are not compared here.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = std::max<LONG>(request->cBuffers, 2);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, static_cast<LONG>(input_size()));
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
  }
  // Copies the smaller of the input's data length and the output buffer's size: a 64-byte input
  // into a 4096-byte buffer copies 64 bytes, and a longer input is cut to the buffer.
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    const LONG n = std::min(in->GetActualDataLength(), out->GetSize());
    std::memcpy(dst, src, static_cast<size_t>(n));
    out->SetActualDataLength(n);
    return S_OK;
  }

 private:
  // The sample size of the connected input pin, or 4096 when the input is not connected or its
  // type gives size 0.
  ULONG input_size() {
    CBasePin* in = GetPin(0);
    ULONG size = in && in->IsConnected() ? in->CurrentMediaType().GetSampleSize() : 0;
    return size ? size : 4096;
  }

  const GUID in_;
  const GUID out_;
  StateLog* log_;
  std::string name_;
};

}  // namespace dshow::runtime::testing
