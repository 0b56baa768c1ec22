// Filters and helpers the virtual camera tests connect to the sink and the camera source: a YUY2
// source of numbered frames, a renderer that checks and counts what arrives, and graph helpers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <streams.h>

namespace mirrorcam_test {

inline constexpr REFERENCE_TIME kFrameTime30 = 333333;
// One YUY2 pixel pair of a plain colour.
inline constexpr BYTE kSolidPair[4] = {200, 50, 200, 150};

// Frame `index` of a w x h YUY2 stream: its number in the first four bytes, then bytes that differ
// from frame to frame and from place to place.
inline void FillFrame(BYTE* p, std::size_t n, std::uint32_t index) {
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<BYTE>((i * 7 + (i >> 8) * 3 + index * 29) & 0xFF);
  if (n >= 4) std::memcpy(p, &index, 4);
}

// The frame's number when the bytes are exactly FillFrame's; -1 for black; -2 for anything else.
inline long long IdentifyFrame(const BYTE* p, std::size_t n) {
  bool black = n > 0;
  for (std::size_t i = 0; i + 1 < n && black; i += 2) black = p[i] == 0x00 && p[i + 1] == 0x80;
  if (black) return -1;
  if (n < 4) return -2;
  std::uint32_t index;
  std::memcpy(&index, p, 4);
  for (std::size_t i = 4; i < n; ++i)
    if (p[i] != static_cast<BYTE>((i * 7 + (i >> 8) * 3 + index * 29) & 0xFF)) return -2;
  return index;
}

// The flags the source gives frame `index`: discontinuity on the first, sync point on the even.
inline WORD ExpectedFlags(std::uint32_t index) {
  return static_cast<WORD>((index == 0 ? 4 : 0) | (index % 2 == 0 ? 1 : 0));
}

inline CMediaType Yuy2Type(LONG width, LONG height, REFERENCE_TIME frame_time) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_YUY2);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  std::memset(vih, 0, sizeof(*vih));
  vih->AvgTimePerFrame = frame_time;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 16;
  vih->bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  const long long image = static_cast<long long>(width) * (height < 0 ? -height : height) * 2;
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(image > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : image);
  mt.SetSampleSize(vih->bmiHeader.biSizeImage);
  return mt;
}

// ---- a source of numbered YUY2 frames, timed index x frame time

class Yuy2Source;

class Yuy2Stream : public CSourceStream {
 public:
  Yuy2Stream(HRESULT* phr, CSource* filter, const CMediaType& type, long long frames, bool solid)
      : CSourceStream("Yuy2Stream", phr, filter, u"Out"), type_(type), frames_(frames), solid_(solid) {}

  std::atomic<long long> delivered{0};

 protected:
  HRESULT GetMediaType(CMediaType* pmt) override {
    *pmt = type_;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 2;
    request->cbBuffer = static_cast<LONG>(type_.GetSampleSize());
    request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    if (frames_ >= 0 && next_ >= frames_) return S_FALSE;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const LONG size = static_cast<LONG>(type_.GetSampleSize());
    if (solid_) {
      for (LONG i = 0; i + 3 < size; i += 4) std::memcpy(p + i, kSolidPair, 4);
    } else {
      FillFrame(p, static_cast<std::size_t>(size), next_);
    }
    sample->SetActualDataLength(size);
    const REFERENCE_TIME frame_time = reinterpret_cast<VIDEOINFOHEADER*>(type_.Format())->AvgTimePerFrame;
    REFERENCE_TIME start = next_ * frame_time, stop = start + frame_time;
    sample->SetTime(&start, &stop);
    const WORD flags = ExpectedFlags(next_);
    sample->SetDiscontinuity((flags & 4) != 0);
    sample->SetSyncPoint((flags & 1) != 0);
    sample->SetPreroll(FALSE);
    ++next_;
    ++delivered;
    return S_OK;
  }

 private:
  CMediaType type_;
  long long frames_;
  bool solid_;
  std::uint32_t next_ = 0;
};

class Yuy2Source : public CSource {
 public:
  // frames < 0: without end. solid: every frame kSolidPair throughout instead of numbered frames.
  Yuy2Source(const CMediaType& type, long long frames, HRESULT* phr, bool solid = false)
      : CSource("Yuy2Source", nullptr, GUID_NULL, phr) {
    stream_ = new Yuy2Stream(phr, this, type, frames, solid);
  }
  Yuy2Stream* Stream() { return stream_; }

 private:
  Yuy2Stream* stream_;
};

// ---- a renderer that renders at once and classifies every frame

class CheckingRenderer : public CBaseRenderer {
 public:
  CheckingRenderer(LONG width, LONG height, HRESULT* phr)
      : CBaseRenderer(GUID_NULL, "CheckingRenderer", nullptr, phr), width_(width), height_(height) {}

  struct Seen {
    long long frame;  // IdentifyFrame's answer
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
    bool has_time;
    LONG length;
  };

  std::vector<Seen> Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_.size();
  }
  // Raw bytes of the last sample.
  std::vector<BYTE> LastFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  void SetAccepting(bool accept) { accept_ = accept; }
  std::atomic<int> end_of_stream{0};

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (!accept_ || *pmt->Type() != MEDIATYPE_Video || *pmt->Subtype() != MEDIASUBTYPE_YUY2 ||
        *pmt->FormatType() != FORMAT_VideoInfo || !pmt->Format())
      return E_FAIL;
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format());
    if (width_ && (vih->bmiHeader.biWidth != width_ || vih->bmiHeader.biHeight != height_)) return E_FAIL;
    return S_OK;
  }
  HRESULT ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const LONG n = sample->GetActualDataLength();
    Seen s{IdentifyFrame(p, static_cast<std::size_t>(n)), 0, 0, false, n};
    s.has_time = SUCCEEDED(sample->GetTime(&s.start, &s.stop));
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(s);
    last_.assign(p, p + n);
    return S_OK;
  }
  HRESULT EndOfStream() override {
    ++end_of_stream;
    return CBaseRenderer::EndOfStream();
  }
  void SetSize(LONG width, LONG height) {
    width_ = width;
    height_ = height;
  }

 private:
  std::atomic<LONG> width_, height_;
  std::atomic<bool> accept_{true};
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::vector<BYTE> last_;
};

// ---- graph helpers

template <class T>
com::ComPtr<T> Query(IUnknown* unknown) {
  com::ComPtr<T> out;
  if (unknown) unknown->QueryInterface(__uuidof(T), reinterpret_cast<void**>(out.GetAddressOf()));
  return out;
}

// A filter object made by a CreateInstance, as its IBaseFilter (one reference).
inline com::ComPtr<IBaseFilter> AsFilter(CUnknown* object) {
  com::ComPtr<IBaseFilter> filter;
  if (object)
    object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf()));
  return filter;
}

inline com::ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  com::ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.GetAddressOf()))) return {};
  com::ComPtr<IPin> pin;
  while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) return pin;
  }
  return {};
}

inline com::ComPtr<IGraphBuilder> NewGraph() {
  com::ComPtr<IGraphBuilder> graph;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(graph.GetAddressOf()));
  return graph;
}

// Polls `done` every 5 ms for at most `limit`.
template <class F>
bool WaitUntil(F done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace mirrorcam_test
