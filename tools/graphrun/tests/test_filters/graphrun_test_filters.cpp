// graphrun_test_filters.ax: a source with two named output pins, for chains that start from a
// pin picked by name, and a sink whose input pin keeps no counts of its own, for the counts the
// tool keeps itself.
#include <cstring>

#include <streams.h>

namespace {

// The two GUIDs below share their first ten bytes with this subtype and differ from it and from
// each other only in later fields; each filter's registration and factory entry refer to its own
// CLSID.
DEFINE_GUID(MEDIASUBTYPE_GraphrunTest, 0x3C1B7E40, 0x9A52, 0x4F0B, 0xB1, 0x6E, 0x20, 0x4D, 0x88, 0x1A, 0x90,
            0x0A);
DEFINE_GUID(CLSID_GraphrunTwoStreams, 0x3C1B7E41, 0x9A52, 0x4F0B, 0xB1, 0x6E, 0x20, 0x4D, 0x88, 0x1A, 0x90,
            0x01);
DEFINE_GUID(CLSID_GraphrunPlainSink, 0x3C1B7E41, 0x9A52, 0x4F0B, 0xB1, 0x6E, 0x20, 0x4D, 0x88, 0x1A, 0x90,
            0x02);

// Each stream delivers this many samples; on the next call FillBuffer returns S_FALSE, which makes
// CSourceStream send the end of the stream.
constexpr LONG kSamples = 5;

// kSamples samples of `size` bytes, 10 ms each, then the end of the stream.
class CountedStream : public CSourceStream {
 public:
  CountedStream(HRESULT* phr, CSource* filter, LPCWSTR name, LONG size)
      : CSourceStream("counted stream", phr, filter, name), size_(size) {}

 protected:
  // Offers a single type, the same major type and subtype as kType in the registration tables,
  // with no format block and a sample size equal to this stream's size.
  HRESULT GetMediaType(CMediaType* pmt) override {
    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetSubtype(&MEDIASUBTYPE_GraphrunTest);
    pmt->SetFormatType(&GUID_NULL);
    pmt->SetSampleSize(static_cast<ULONG>(size_));
    return S_OK;
  }
  // Asks for at least two buffers of at least size_ bytes. It fails if the allocator grants
  // smaller ones, since FillBuffer writes size_ bytes into every sample.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    if (request->cBuffers < 2) request->cBuffers = 2;
    if (request->cbBuffer < size_) request->cbBuffer = size_;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < size_ ? E_FAIL : S_OK;
  }
  // CSourceStream calls this as its worker thread starts, so a stream that is run again begins
  // from sample 0.
  HRESULT OnThreadCreate() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    if (next_ >= kSamples) return S_FALSE;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // Each sample's bytes all hold its index: sample 2 is size_ bytes of value 2.
    std::memset(data, next_, static_cast<size_t>(size_));
    sample->SetActualDataLength(size_);
    // Times are in 100 ns units, so 100'000 is 10 ms. Sample 3 spans 300'000 to 400'000.
    REFERENCE_TIME start = next_ * 100'000, stop = start + 100'000;
    sample->SetTime(&start, &stop);
    ++next_;
    return S_OK;
  }

 private:
  const LONG size_;
  LONG next_ = 0;
};

class TwoStreams : public CSource {
 public:
  // The CSourceStream constructor adds each stream to this filter's pin list, so the filter owns
  // both pins. The names match kSourcePins, so a chain can pick either pin by name.
  TwoStreams() : CSource("two streams", nullptr, CLSID_GraphrunTwoStreams) {
    HRESULT hr = S_OK;
    new CountedStream(&hr, this, u"Pictures", 1000);
    new CountedStream(&hr, this, u"Tones", 500);
  }
};

class PlainSink : public CBaseRenderer {
 public:
  explicit PlainSink(HRESULT* phr) : CBaseRenderer(CLSID_GraphrunPlainSink, "plain sink", nullptr, phr) {}
  // Any non-null type is accepted; the pin keeps no counts, so the tool's own counts are the only
  // ones.
  HRESULT CheckMediaType(const CMediaType* pmt) override { return pmt ? S_OK : E_POINTER; }
  // Samples are dropped unread.
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

CUnknown* WINAPI create_two_streams(LPUNKNOWN, HRESULT*) {
  return new TwoStreams();
}
CUnknown* WINAPI create_plain_sink(LPUNKNOWN, HRESULT* phr) {
  return new PlainSink(phr);
}

const REGPINTYPES kType{&MEDIATYPE_Video, &MEDIASUBTYPE_GraphrunTest};
const AMOVIESETUP_PIN kSourcePins[] = {
    {const_cast<LPWSTR>(u"Pictures"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kType},
    {const_cast<LPWSTR>(u"Tones"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kType},
};
const AMOVIESETUP_PIN kSinkPins[] = {
    {const_cast<LPWSTR>(u"In"), TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kType},
};
// MERIT_DO_NOT_USE keeps automatic graph building from choosing these filters; they join a graph
// only when named.
const AMOVIESETUP_FILTER kSourceSetup{&CLSID_GraphrunTwoStreams, u"Graphrun Test Two Streams",
                                      MERIT_DO_NOT_USE, 2, kSourcePins};
const AMOVIESETUP_FILTER kSinkSetup{&CLSID_GraphrunPlainSink, u"Graphrun Test Plain Sink", MERIT_DO_NOT_USE,
                                    1, kSinkPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Graphrun Test Two Streams", &CLSID_GraphrunTwoStreams, create_two_streams, nullptr, &kSourceSetup},
    {u"Graphrun Test Plain Sink", &CLSID_GraphrunPlainSink, create_plain_sink, nullptr, &kSinkSetup},
};
// The template count is derived from the array, so adding an entry needs no other change.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() {
  return AMovieDllRegisterServer2(TRUE);
}

STDAPI DllUnregisterServer() {
  return AMovieDllRegisterServer2(FALSE);
}
