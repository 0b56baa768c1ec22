// What the filter tests connect to the RTSP sink: a source that pushes given units with their
// times, a clock the test moves by hand, a graph stand-in that records events, and media types
// of each payload kind. Every wait here is bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include <streams.h>

#include "clips.h"

namespace castpoint_test {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Upper limit for every wait in the filter tests.
inline constexpr auto kBound = 10s;  // only a hang reaches it

// ---- media types -----------------------------------------------------------------------------

inline constexpr GUID kSubtypeH264 = {
    0x34363248, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID kSubtypeMP4V = {
    0x5634504D, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID kSubtypeMpeg2Video = {
    0xE06D8026, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline constexpr GUID kSubtypeMpeg1AudioPayload = {
    0xE436EB87, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID kSubtypeAAC = {
    0x000000FF, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID kSubtypeDolbyAC3 = {
    0xE06D802C, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};

// biCompression takes Data1 of the subtype, which for FourCC-based subtypes holds the FourCC; the
// type is marked temporally compressed with variable sample sizes.
inline CMediaType VideoType(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME frameTime) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  std::memset(vih, 0, sizeof *vih);
  vih->AvgTimePerFrame = frameTime;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biBitCount = 24;
  vih->bmiHeader.biCompression = subtype.Data1;
  mt.SetTemporalCompression(TRUE);
  mt.SetVariableSize();
  return mt;
}

// The average byte rate of 16000 and block alignment of 1 are fixed for every codec; only tag,
// channels, rate and extra bytes vary.
inline CMediaType AudioType(const GUID& subtype, WORD tag, WORD channels, DWORD rate,
                            const Bytes& extra = {}) {
  CMediaType mt(&MEDIATYPE_Audio);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(
      mt.AllocFormatBuffer(static_cast<ULONG>(sizeof(WAVEFORMATEX) + extra.size())));
  // Only the struct is zeroed; the extra bytes after it are filled by the copy below.
  std::memset(wfx, 0, sizeof(WAVEFORMATEX));
  wfx->wFormatTag = tag;
  wfx->nChannels = channels;
  wfx->nSamplesPerSec = rate;
  wfx->nAvgBytesPerSec = 16000;
  wfx->nBlockAlign = 1;
  wfx->cbSize = static_cast<WORD>(extra.size());
  if (!extra.empty())
    std::memcpy(reinterpret_cast<BYTE*>(wfx) + sizeof(WAVEFORMATEX), extra.data(), extra.size());
  mt.SetVariableSize();
  return mt;
}

// ---- graph stand-in --------------------------------------------------------------------------

class EventGraph : public IFilterGraph, public IMediaEventSink {
 public:
  // IUnknown and IFilterGraph share one pointer, while IMediaEventSink gets its own base pointer,
  // so a filter that asks for the event sink reaches Notify.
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
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the test's stack
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }

  // Appends under the mutex, because filters can notify from their own threads while the test
  // reads.
  STDMETHODIMP Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override {
    std::lock_guard lock(fMutex);
    fEvents.push_back({code, p1, p2});
    return S_OK;
  }
  struct Event {
    LONG code;
    LONG_PTR param1, param2;
  };
  // Returns a copy, so callers iterate without holding the lock while new events arrive.
  std::vector<Event> Events() {
    std::lock_guard lock(fMutex);
    return fEvents;
  }
  // Counts one code in a snapshot; events that arrive later are not counted.
  int Count(LONG code) {
    int n = 0;
    for (const Event& e : Events()) n += e.code == code;
    return n;
  }

 private:
  std::mutex fMutex;
  std::vector<Event> fEvents;
};

// ---- a clock the test moves ------------------------------------------------------------------

class ManualClock : public CBaseReferenceClock {
 public:
  explicit ManualClock(HRESULT* phr) : CBaseReferenceClock("ManualClock", nullptr, phr) {}
  // The advise thread reads the time through GetPrivateTime, so it is shut down here while fNow
  // still exists.
  ~ManualClock() override { ShutdownAdviseThread(); }
  // Time comes only from fNow, so the clock stands still until Set moves it.
  REFERENCE_TIME GetPrivateTime() override { return fNow.load(); }
  void Set(REFERENCE_TIME now) {
    fNow = now;
    // Wakes the base class's advise thread so it checks pending advises against the new time.
    TriggerThread();
  }

 private:
  std::atomic<REFERENCE_TIME> fNow{0};
};

// ---- samples without a source ----------------------------------------------------------------

// Buffers for Receive called directly on a pin.
class SampleMaker {
 public:
  // Commits count buffers of size bytes at alignment 1; once all count samples are held, the next
  // GetBuffer waits for one to be released.
  explicit SampleMaker(LONG size = 4096, LONG count = 4) {
    HRESULT hr = S_OK;
    fAllocator = new CMemAllocator("samples", nullptr, &hr);
    fAllocator->AddRef();
    ALLOCATOR_PROPERTIES want{count, size, 1, 0}, got{};
    fAllocator->SetProperties(&want, &got);
    fAllocator->Commit();
  }
  ~SampleMaker() {
    fAllocator->Decommit();
    fAllocator->Release();
  }
  // A sample holding `data`, timed when start >= 0; the caller releases it.
  IMediaSample* Make(const Bytes& data, REFERENCE_TIME start = -1, REFERENCE_TIME stop = -1,
                     const AM_MEDIA_TYPE* type = nullptr) {
    IMediaSample* sample = nullptr;
    if (FAILED(fAllocator->GetBuffer(&sample, nullptr, nullptr, 0))) return nullptr;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // The data must fit in the buffer size given to the constructor.
    std::memcpy(p, data.data(), data.size());
    sample->SetActualDataLength(static_cast<LONG>(data.size()));
    // A stop time without a start is dropped; a start with a negative stop sets only the start.
    if (start >= 0) sample->SetTime(&start, stop >= 0 ? &stop : nullptr);
    sample->SetSyncPoint(TRUE);
    if (type) sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(type));
    return sample;
  }

 private:
  IMemAllocator* fAllocator;
};

// ---- a source of given units -----------------------------------------------------------------

struct Unit {
  Bytes data;
  REFERENCE_TIME start = -1, stop = -1;  // untimed when start < 0
};

class UnitSource;

class UnitStream : public CSourceStream {
 public:
  UnitStream(HRESULT* phr, CSource* filter, const CMediaType& type, std::vector<Unit> units, int loops);

  HRESULT GetMediaType(CMediaType* pmt) override {
    *pmt = fType;
    return S_OK;
  }
  HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt == fType ? S_OK : E_FAIL; }
  // Asks for 4 buffers, each as large as the largest unit, and at least 1 byte when there are no
  // units or all of them are empty.
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    size_t largest = 1;
    for (const Unit& u : fUnits) largest = std::max(largest, u.data.size());
    request->cBuffers = 4;
    request->cbBuffer = static_cast<LONG>(largest);
    ALLOCATOR_PROPERTIES actual{};
    return alloc->SetProperties(request, &actual);
  }
  // S_FALSE makes the base stream send end of stream; that happens at once with no units, or after
  // units times loops samples when loops is not negative, e.g. after the sixth with 3 units and 2
  // loops.
  HRESULT FillBuffer(IMediaSample* sample) override {
    if (fUnits.empty() || (fLoops >= 0 && fNext >= fUnits.size() * static_cast<size_t>(fLoops)))
      return S_FALSE;
    const Unit& unit = fUnits[fNext % fUnits.size()];
    // Each loop goes on where the previous one ended.
    const REFERENCE_TIME shift = static_cast<REFERENCE_TIME>(fNext / fUnits.size()) * fLoopSpan;
    ++fNext;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    std::memcpy(p, unit.data.data(), unit.data.size());
    sample->SetActualDataLength(static_cast<LONG>(unit.data.size()));
    if (unit.start >= 0) {
      REFERENCE_TIME start = unit.start + shift, stop = unit.stop + shift;
      sample->SetTime(&start, &stop);
    } else {
      sample->SetTime(nullptr, nullptr);
    }
    sample->SetSyncPoint(TRUE);
    // Atomic because the streaming thread writes it while the test thread reads it; it counts
    // samples across all runs.
    ++delivered;
    return S_OK;
  }
  // Each run from Stopped starts the units again from time 0, as the stream time does.
  HRESULT OnThreadCreate() override {
    fNext = 0;
    return S_OK;
  }
  std::atomic<int> delivered{0};

 private:
  CMediaType fType;
  std::vector<Unit> fUnits;
  int fLoops;  // -1: endless
  // Counts samples over all loops: fNext modulo the unit count picks the unit, and fNext divided
  // by it gives the loop.
  size_t fNext = 0;
  // The largest stop of any unit; untimed units have a stop of -1 and never raise it.
  REFERENCE_TIME fLoopSpan = 0;
};

class UnitSource : public CSource {
 public:
  // By default the units are sent once.
  UnitSource(const CMediaType& type, std::vector<Unit> units, int loops = 1)
      : CSource("UnitSource", nullptr, GUID_NULL) {
    HRESULT hr = S_OK;
    stream = new UnitStream(&hr, this, type, std::move(units), loops);
  }
  UnitStream* stream;  // owned by the source
};

inline UnitStream::UnitStream(HRESULT* phr, CSource* filter, const CMediaType& type, std::vector<Unit> units,
                              int loops)
    : CSourceStream("UnitStream", phr, filter, u"Out"), fType(type), fUnits(std::move(units)), fLoops(loops) {
  // The span is the latest stop time, so each pass starts where the previous pass's last unit
  // ended.
  for (const Unit& u : fUnits) fLoopSpan = std::max(fLoopSpan, u.stop);
}

// ---- clips cut into timed units -------------------------------------------------------------

inline constexpr REFERENCE_TIME kFrameTime = 400000;  // 25 frames per second

// Access units of an Annex B stream (see H264AccessUnitStarts), one frame time apart.
inline std::vector<Unit> H264AccessUnits(Bytes const& es, REFERENCE_TIME frameTime = kFrameTime) {
  // Unit i runs from its start to the next start, the last one to the end of es, and is timed from
  // i times frameTime to i+1 times frameTime.
  std::vector<size_t> starts = H264AccessUnitStarts(es);
  std::vector<Unit> units;
  for (size_t i = 0; i < starts.size(); ++i) {
    size_t const end = i + 1 < starts.size() ? starts[i + 1] : es.size();
    units.push_back({Bytes(es.begin() + static_cast<long>(starts[i]), es.begin() + static_cast<long>(end)),
                     static_cast<REFERENCE_TIME>(i) * frameTime,
                     static_cast<REFERENCE_TIME>(i + 1) * frameTime});
  }
  return units;
}

inline std::vector<Unit> AdtsFrames(Bytes const& es, int rate) {
  std::vector<Unit> units;
  // An AAC frame is 1024 samples; at 44100 Hz that is 1024 times 10^7 divided by 44100, 232199
  // units after integer division.
  REFERENCE_TIME const frameTime = 1024 * 10000000LL / rate;
  // At least a 7-byte header must remain before a frame is read.
  for (size_t at = 0; at + 7 <= es.size();) {
    // The 13-bit ADTS frame length: the low 2 bits of byte 3, all of byte 4 and the top 3 bits of
    // byte 5; bytes 0x01, 0x20, 0x40 give 2048 + 256 + 2 = 2306.
    size_t const length = (size_t(es[at + 3] & 3) << 11) | (size_t(es[at + 4]) << 3) | (es[at + 5] >> 5);
    // A length shorter than the header or running past the buffer ends the walk, so a partial
    // frame at the end is dropped.
    if (length < 7 || at + length > es.size()) break;
    REFERENCE_TIME const start = static_cast<REFERENCE_TIME>(units.size()) * frameTime;
    units.push_back({Bytes(es.begin() + static_cast<long>(at), es.begin() + static_cast<long>(at + length)),
                     start, start + frameTime});
    at += length;
  }
  return units;
}

}  // namespace castpoint_test
