// Filters for driving the channel mapper without a graph manager: a source whose one output pin
// offers a single audio type and delivers the buffers the test hands it, and a sink whose input pin
// keeps a copy of what arrives. Pins are connected directly and the filters driven through
// IMediaFilter.
#pragma once

#include <streams.h>

#include <com/com_ptr.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace chanroute::harness {

// An audio type as sources offer it: a plain wave header, or an extensible one when subFormat is
// given (with its channel mask).
inline CMediaType MakeAudioType(const GUID& subtype, WORD tag, WORD channels, WORD bits, DWORD rate = 48000,
                                const GUID* subFormat = nullptr, DWORD channelMask = 0) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEXTENSIBLE ext{};
  WAVEFORMATEX& wfx = ext.Format;
  wfx.wFormatTag = subFormat ? WAVE_FORMAT_EXTENSIBLE : tag;
  wfx.nChannels = channels;
  wfx.nSamplesPerSec = rate;
  wfx.wBitsPerSample = bits;
  wfx.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  wfx.nAvgBytesPerSec = wfx.nBlockAlign * rate;
  if (subFormat) {
    wfx.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    ext.Samples.wValidBitsPerSample = bits;
    ext.dwChannelMask = channelMask;
    ext.SubFormat = *subFormat;
    mt.SetFormat(reinterpret_cast<BYTE*>(&ext), sizeof(ext));
  } else {
    mt.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof(WAVEFORMATEX));
  }
  mt.SetSampleSize(wfx.nBlockAlign);
  return mt;
}

inline CMediaType MakePcmType(WORD channels, WORD bits, DWORD rate = 48000) {
  return MakeAudioType(MEDIASUBTYPE_PCM, WAVE_FORMAT_PCM, channels, bits, rate);
}

inline CMediaType MakeFloatType(WORD channels, DWORD rate = 48000) {
  return MakeAudioType(MEDIASUBTYPE_IEEE_FLOAT, WAVE_FORMAT_IEEE_FLOAT, channels, 32, rate);
}

inline const WAVEFORMATEX* WaveOf(const AM_MEDIA_TYPE& mt) {
  return mt.cbFormat >= sizeof(WAVEFORMATEX) ? reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat) : nullptr;
}

// A buffer as the source sends it.
struct Buffer {
  std::vector<uint8_t> bytes;
  LONG actualLength = -1;  // the whole of bytes when negative
  bool timed = true;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 400000;
  bool stopped = true;  // a stop time is given
  bool sync = true;
  bool discontinuity = false;
  const CMediaType* type = nullptr;  // sent with the sample when set
};

class TestSource;

class TestSourcePin : public CBaseOutputPin {
 public:
  TestSourcePin(TestSource* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return pmt && *pmt == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_type;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 1;
    request->cbBuffer = std::max<LONG>(request->cbBuffer, m_bufferSize);
    ALLOCATOR_PROPERTIES actual{};
    return alloc->SetProperties(request, &actual);
  }
  STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

  void SetType(const CMediaType& mt, LONG bufferSize) {
    m_type = mt;
    m_bufferSize = bufferSize;
  }

 private:
  CMediaType m_type;
  LONG m_bufferSize = 1;
};

class TestSource : public CBaseFilter {
 public:
  TestSource() : CBaseFilter("test source", nullptr, &m_lock, GUID_NULL), m_pin(this, &m_lock, &m_hr) {}

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  TestSourcePin* Pin() { return &m_pin; }

  // The type the pin offers and the buffer size it asks for (64 KiB when 0).
  void SetType(const CMediaType& mt, LONG bufferSize = 0) {
    m_pin.SetType(mt, bufferSize > 0 ? bufferSize : 65536);
  }

  // Fills a buffer from the pin's allocator and delivers it downstream.
  HRESULT Push(const Buffer& buffer) {
    IMediaSample* raw = nullptr;
    HRESULT hr = m_pin.GetDeliveryBuffer(&raw, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    com::ComPtr<IMediaSample> sample;
    sample.Attach(raw);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG size = sample->GetSize();
    if (static_cast<size_t>(size) < buffer.bytes.size()) return E_FAIL;
    if (!buffer.bytes.empty()) std::memcpy(data, buffer.bytes.data(), buffer.bytes.size());
    sample->SetActualDataLength(buffer.actualLength >= 0 ? buffer.actualLength
                                                         : static_cast<LONG>(buffer.bytes.size()));
    REFERENCE_TIME start = buffer.start, stop = buffer.stop;
    sample->SetTime(buffer.timed ? &start : nullptr, buffer.timed && buffer.stopped ? &stop : nullptr);
    sample->SetSyncPoint(buffer.sync);
    sample->SetDiscontinuity(buffer.discontinuity);
    if (buffer.type) sample->SetMediaType(const_cast<CMediaType*>(buffer.type));
    return m_pin.Deliver(sample.Get());
  }

 private:
  CCritSec m_lock;
  HRESULT m_hr = S_OK;
  TestSourcePin m_pin;
};

inline TestSourcePin::TestSourcePin(TestSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("test source pin", filter, lock, phr, u"Out") {}

// What the sink received.
struct Received {
  std::vector<uint8_t> bytes;  // the actual data
  LONG actualLength = 0;
  LONG size = 0;
  HRESULT timeResult = S_OK;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool sync = false;
  bool discontinuity = false;
};

class RecordingSinkPin : public CBaseInputPin {
 public:
  RecordingSinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
      : CBaseInputPin("recording sink pin", filter, lock, phr, u"In") {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return pmt && *pmt->Type() == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override {
    if (!props) return E_POINTER;
    if (m_requestedBuffer == 0) return E_NOTIMPL;
    *props = {};
    props->cbBuffer = m_requestedBuffer;
    return S_OK;
  }
  STDMETHODIMP Receive(IMediaSample* sample) override;

  LONG m_requestedBuffer = 0;
  bool m_record = true;
  std::mutex m_mutex;
  std::vector<Received> m_received;
};

class RecordingSink : public CBaseFilter {
 public:
  RecordingSink() : CBaseFilter("recording sink", nullptr, &m_lock, GUID_NULL), m_pin(this, &m_lock, &m_hr) {}

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  RecordingSinkPin* Pin() { return &m_pin; }

  // Asked of the upstream pin's DecideBufferSize when set.
  void RequestBufferSize(LONG bytes) { m_pin.m_requestedBuffer = bytes; }
  void Record(bool on) { m_pin.m_record = on; }
  std::vector<Received> Samples() {
    std::lock_guard<std::mutex> guard(m_pin.m_mutex);
    return m_pin.m_received;
  }

 private:
  CCritSec m_lock;
  HRESULT m_hr = S_OK;
  RecordingSinkPin m_pin;
};

inline STDMETHODIMP RecordingSinkPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK || !m_record) return hr;
  Received r;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  r.actualLength = sample->GetActualDataLength();
  r.size = sample->GetSize();
  r.bytes.assign(data, data + r.actualLength);
  r.timeResult = sample->GetTime(&r.start, &r.stop);
  r.sync = sample->IsSyncPoint() == S_OK;
  r.discontinuity = sample->IsDiscontinuity() == S_OK;
  std::lock_guard<std::mutex> guard(m_mutex);
  m_received.push_back(std::move(r));
  return S_OK;
}

// Owns a source, the filter under test and a sink, and the direct connections between them.
class Chain {
 public:
  explicit Chain(CTransformFilter* filter) {
    m_source.Attach(new TestSource);
    m_source->AddRef();
    m_sink.Attach(new RecordingSink);
    m_sink->AddRef();
    m_filterUnknown = filter;
    static_cast<IBaseFilter*>(filter)->AddRef();
  }
  ~Chain() {
    Stop();
    Disconnect();
    static_cast<IBaseFilter*>(m_filterUnknown)->Release();
  }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  TestSource* Source() { return static_cast<TestSource*>(m_source.Get()); }
  RecordingSink* Sink() { return static_cast<RecordingSink*>(m_sink.Get()); }
  CTransformFilter* Filter() { return m_filterUnknown; }
  CBasePin* FilterInput() { return m_filterUnknown->GetPin(0); }
  CBasePin* FilterOutput() { return m_filterUnknown->GetPin(1); }

  HRESULT ConnectInput(const CMediaType& inputType, LONG bufferSize = 0) {
    Source()->SetType(inputType, bufferSize);
    CMediaType copy(inputType);
    return Source()->Pin()->Connect(FilterInput(), &copy);
  }
  // Connects the filter's output to the sink with whatever type the pins agree on.
  HRESULT ConnectOutput() { return FilterOutput()->Connect(Sink()->Pin(), nullptr); }
  HRESULT ConnectOutputExactly(const CMediaType& mt) {
    CMediaType copy(mt);
    return FilterOutput()->Connect(Sink()->Pin(), &copy);
  }
  void Disconnect() {
    for (CBasePin* pin : {static_cast<CBasePin*>(Source()->Pin()), FilterInput(), FilterOutput(),
                          static_cast<CBasePin*>(Sink()->Pin())})
      pin->Disconnect();
  }

  // Runs the three filters against one clock, the downstream one first.
  HRESULT Run() {
    HRESULT hr = S_OK;
    if (!m_clock) {
      CSystemClock* clock = new CSystemClock("test clock", nullptr, &hr);
      if (FAILED(hr)) {
        delete clock;
        return hr;
      }
      hr = clock->NonDelegatingQueryInterface(IID_IReferenceClock,
                                              reinterpret_cast<void**>(m_clock.GetAddressOf()));
      if (FAILED(hr)) return hr;
    }
    for (IBaseFilter* f : Filters()) {
      if (FAILED(hr = f->SetSyncSource(m_clock.Get()))) return hr;
      if (FAILED(hr = f->Pause())) return hr;
    }
    for (IBaseFilter* f : Filters())
      if (FAILED(hr = f->Run(0))) return hr;
    return S_OK;
  }
  void Stop() {
    for (IBaseFilter* f : Filters()) {
      f->Stop();
      f->SetSyncSource(nullptr);
    }
  }

 private:
  std::vector<IBaseFilter*> Filters() {
    return {m_sink.Get(), static_cast<IBaseFilter*>(m_filterUnknown), m_source.Get()};
  }

  com::ComPtr<IReferenceClock> m_clock;
  com::ComPtr<IBaseFilter> m_source;
  com::ComPtr<IBaseFilter> m_sink;
  CTransformFilter* m_filterUnknown;
};

}  // namespace chanroute::harness
