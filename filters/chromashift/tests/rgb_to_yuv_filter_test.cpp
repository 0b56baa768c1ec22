// The filter's identity and its media-type negotiation: what it takes, what it offers, what it
// sizes buffers for, and which upstream filters it refuses.
#include "rgb_to_yuv_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagelib/cpu_features.h"
#include "imagelib/image_library.h"
#include "pin_harness.h"

namespace chromashift {
namespace {

using namespace imagelib;
using harness::Chain;
using harness::HeaderOf;
using harness::MakeRgbType;

// A YUV type as a downstream filter might propose it.
CMediaType MakeYuvType(const GUID& subtype, LONG width, LONG height, WORD bits, bool vih2 = false) {
  // Starts from an RGB24 type and rewrites only subtype, bit count and compression. biSizeImage
  // and the sample size therefore stay the RGB24 values.
  CMediaType mt = MakeRgbType(MEDIASUBTYPE_RGB24, width, height, vih2);
  mt.SetSubtype(&subtype);
  // HeaderOf gives a const pointer into mt's own format block, so writing through it changes mt.
  BITMAPINFOHEADER* header = const_cast<BITMAPINFOHEADER*>(HeaderOf(mt));
  header->biBitCount = bits;
  // Subtypes built from a FOURCC carry that code in Data1.
  header->biCompression = subtype.Data1;
  return mt;
}

com::ComPtr<IBaseFilter> NewFilter() {
  HRESULT hr = S_OK;
  // Created with no outer object. The QueryInterface below adds the reference that the returned
  // ComPtr holds.
  CUnknown* object = CRgbToYuvFilter::CreateInstance(nullptr, &hr);
  EXPECT_EQ(hr, S_OK);
  com::ComPtr<IBaseFilter> filter;
  EXPECT_EQ(
      object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf())),
      S_OK);
  return filter;
}

CRgbToYuvFilter* Impl(const com::ComPtr<IBaseFilter>& filter) {
  // Relies on CRgbToYuvFilter deriving from IBaseFilter through a single path, so the cast needs
  // no offset lookup beyond a normal static_cast.
  return static_cast<CRgbToYuvFilter*>(filter.Get());
}

TEST(EzRgb24Identity, CreatesAFilterWithTheBaseClassPinsAndChoosesTheDispatchLevel) {
  com::ComPtr<IBaseFilter> filter = NewFilter();
  CLSID clsid{};
  ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_RgbToYuvFilter);
  // Creating the filter has set the dispatch level to whatever ChooseDispatch picks for this
  // host's CPU.
  EXPECT_EQ(CurrentDispatchLevel(), ChooseDispatch(HostCpuProbe()).level);

  EXPECT_EQ(Impl(filter)->GetPinCount(), 2);
  for (const auto& [index, name, direction] : {std::tuple{0, std::u16string(u"XForm In"), PINDIR_INPUT},
                                               std::tuple{1, std::u16string(u"XForm Out"), PINDIR_OUTPUT}}) {
    PIN_INFO info{};
    ASSERT_EQ(Impl(filter)->GetPin(index)->QueryPinInfo(&info), S_OK);
    // QueryPinInfo adds a reference to the owning filter, which must be released.
    info.pFilter->Release();
    EXPECT_EQ(std::u16string(info.achName), name);
    EXPECT_EQ(info.dir, direction);
  }
  EXPECT_EQ(Impl(filter)->GetSetupData(), nullptr);
  EXPECT_EQ(Impl(filter)->NonDelegatingQueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
}

TEST(EzRgb24InputType, AcceptsOnlyBottomUpRgb24AndRgb32WithMatchingBitCounts) {
  com::ComPtr<IBaseFilter> filter = NewFilter();
  CRgbToYuvFilter* f = Impl(filter);
  EXPECT_EQ(f->CheckInputType(nullptr), E_POINTER);

  struct Case {
    const char* what;
    CMediaType type;
    HRESULT expected;
  };
  std::vector<Case> cases;
  cases.push_back({"rgb24", MakeRgbType(MEDIASUBTYPE_RGB24, 640, 480), S_OK});
  cases.push_back({"rgb32", MakeRgbType(MEDIASUBTYPE_RGB32, 640, 480), S_OK});
  cases.push_back({"rgb24 vih2", MakeRgbType(MEDIASUBTYPE_RGB24, 640, 480, true), S_OK});
  cases.push_back({"odd width", MakeRgbType(MEDIASUBTYPE_RGB24, 101, 7), S_OK});
  // A negative height marks a top-down DIB. It is rejected even though the block itself is well
  // formed.
  cases.push_back({"top-down", MakeRgbType(MEDIASUBTYPE_RGB24, 640, -480), E_FAIL});
  cases.push_back({"zero width", MakeRgbType(MEDIASUBTYPE_RGB24, 0, 480), E_FAIL});
  {
    CMediaType mt = MakeRgbType(MEDIASUBTYPE_RGB24, 640, 480);
    // The subtype says 32 bits but the header still says 24.
    mt.SetSubtype(&MEDIASUBTYPE_RGB32);  // 24-bit header under the 32-bit subtype
    cases.push_back({"bit count mismatch", mt, E_FAIL});
  }
  {
    CMediaType mt = MakeRgbType(MEDIASUBTYPE_RGB24, 640, 480);
    mt.SetSubtype(&MEDIASUBTYPE_YUY2);
    cases.push_back({"yuy2", mt, E_FAIL});
  }
  {
    CMediaType mt = MakeRgbType(MEDIASUBTYPE_RGB24, 640, 480);
    mt.SetType(&MEDIATYPE_Audio);
    cases.push_back({"audio", mt, E_FAIL});
  }
  {
    CMediaType mt = MakeRgbType(MEDIASUBTYPE_RGB24, 640, 480);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    // A format block that cannot be read as a video header gives E_INVALIDARG. A readable block
    // with unacceptable contents gives E_FAIL.
    cases.push_back({"other format type", mt, E_INVALIDARG});
  }
  {
    CMediaType mt = MakeRgbType(MEDIASUBTYPE_RGB24, 640, 480, true);
    mt.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER));  // a VIDEOINFOHEADER2 must have 112 bytes
    cases.push_back({"short block", mt, E_INVALIDARG});
  }
  {
    CMediaType mt = MakeRgbType(MEDIASUBTYPE_RGB24, 640, 480);
    mt.ResetFormatBuffer();
    cases.push_back({"no block", mt, E_INVALIDARG});
  }
  for (const Case& c : cases) EXPECT_EQ(f->CheckInputType(&c.type), c.expected) << c.what;
}

TEST(EzRgb24Transform, AcceptsTheThreeYuvLayoutsOfTheSameSizeOnly) {
  com::ComPtr<IBaseFilter> filter = NewFilter();
  CRgbToYuvFilter* f = Impl(filter);
  const CMediaType in = MakeRgbType(MEDIASUBTYPE_RGB24, 100, 50);
  EXPECT_EQ(f->CheckTransform(nullptr, &in), E_POINTER);
  EXPECT_EQ(f->CheckTransform(&in, nullptr), E_POINTER);

  struct Case {
    const char* what;
    CMediaType out;
    HRESULT expected;
  };
  std::vector<Case> cases;
  cases.push_back({"yuy2", MakeYuvType(MEDIASUBTYPE_YUY2, 100, 50, 16), S_OK});
  cases.push_back({"yuyv", MakeYuvType(MEDIASUBTYPE_YUYV, 100, 50, 16), S_OK});
  cases.push_back({"hdyc vih2", MakeYuvType(MEDIASUBTYPE_HDYC, 100, 50, 16, true), S_OK});
  cases.push_back({"yv12", MakeYuvType(MEDIASUBTYPE_YV12, 100, 50, 12), S_OK});
  cases.push_back(
      {"uyvy is never produced", MakeYuvType(MEDIASUBTYPE_UYVY, 100, 50, 16), VFW_E_TYPE_NOT_ACCEPTED});
  cases.push_back({"rgb24", MakeRgbType(MEDIASUBTYPE_RGB24, 100, 50), VFW_E_TYPE_NOT_ACCEPTED});
  // Outputs must match the input exactly in width and height. Even 112, which is Width16(100), is
  // refused as a width below.
  cases.push_back({"two rows taller", MakeYuvType(MEDIASUBTYPE_YUY2, 100, 52, 16), VFW_E_TYPE_NOT_ACCEPTED});
  cases.push_back({"negative height", MakeYuvType(MEDIASUBTYPE_YUY2, 100, -50, 16), VFW_E_TYPE_NOT_ACCEPTED});
  cases.push_back({"wider", MakeYuvType(MEDIASUBTYPE_YUY2, 112, 50, 16), VFW_E_TYPE_NOT_ACCEPTED});
  cases.push_back(
      {"bit count of another layout", MakeYuvType(MEDIASUBTYPE_YUY2, 100, 50, 12), VFW_E_TYPE_NOT_ACCEPTED});
  {
    CMediaType out = MakeYuvType(MEDIASUBTYPE_YUY2, 100, 50, 16);
    out.SetType(&MEDIATYPE_Audio);
    cases.push_back({"audio", out, VFW_E_TYPE_NOT_ACCEPTED});
  }
  {
    CMediaType out = MakeYuvType(MEDIASUBTYPE_YUY2, 100, 50, 16, true);
    out.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER));
    cases.push_back({"short block", out, VFW_E_TYPE_NOT_ACCEPTED});
  }
  {
    CMediaType out = MakeYuvType(MEDIASUBTYPE_YUY2, 100, 50, 16);
    out.ResetFormatBuffer();
    cases.push_back({"no block", out, VFW_E_TYPE_NOT_ACCEPTED});
  }
  for (const Case& c : cases) EXPECT_EQ(f->CheckTransform(&in, &c.out), c.expected) << c.what;
}

TEST(EzRgb24OutputTypes, NoneWhileTheInputIsUnconnected) {
  com::ComPtr<IBaseFilter> filter = NewFilter();
  CMediaType mt;
  // With no input type there is nothing to size an output from, so GetMediaType fails and the
  // output pin's enumerator comes back empty.
  EXPECT_EQ(Impl(filter)->GetMediaType(0, &mt), E_UNEXPECTED);
  com::ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(Impl(filter)->GetPin(1)->EnumMediaTypes(types.GetAddressOf()), S_OK);
  AM_MEDIA_TYPE* first = nullptr;
  ULONG fetched = 0;
  EXPECT_NE(types->Next(1, &first, &fetched), S_OK);
  EXPECT_EQ(fetched, 0u);
}

struct OfferedType {
  // True when the type uses the format kind that the input does not (VIDEOINFOHEADER2 for a
  // VIDEOINFOHEADER input, and the reverse).
  const GUID* subtype;
  bool otherKind;
  WORD bits;
  DWORD compression;
};
// Six positions: each of YUY2, YV12 and HDYC, first in the input's format kind and then in the
// other one.
const OfferedType kOffered[] = {
    {&MEDIASUBTYPE_YUY2, false, 16, MAKEFOURCC('Y', 'U', 'Y', '2')},
    {&MEDIASUBTYPE_YUY2, true, 16, MAKEFOURCC('Y', 'U', 'Y', '2')},
    {&MEDIASUBTYPE_YV12, false, 12, MAKEFOURCC('Y', 'V', '1', '2')},
    {&MEDIASUBTYPE_YV12, true, 12, MAKEFOURCC('Y', 'V', '1', '2')},
    {&MEDIASUBTYPE_HDYC, false, 16, MAKEFOURCC('H', 'D', 'Y', 'C')},
    {&MEDIASUBTYPE_HDYC, true, 16, MAKEFOURCC('H', 'D', 'Y', 'C')},
};

TEST(EzRgb24OutputTypes, OffersYuy2Yv12AndHdycInBothFormatKindsSizedForTheFrame) {
  struct Input {
    bool vih2;
    LONG width, height;
    DWORD packedBytes, planarBytes;
  };
  // Packed sizes are DIB stride times height, for example 1366 * 2 = 2732 bytes a row, times 4
  // rows = 10928. Planar sizes are w * h * 3 / 2, for example 1366 * 4 * 3 / 2 = 8196.
  for (const Input& input : {Input{false, 640, 480, 614400, 460800}, Input{true, 640, 480, 614400, 460800},
                             Input{false, 100, 50, 10000, 7500}, Input{true, 1366, 4, 10928, 8196}}) {
    SCOPED_TRACE(::testing::Message()
                 << input.width << "x" << input.height << (input.vih2 ? " vih2" : " vih"));
    Chain chain(new CRgbToYuvFilter(nullptr, nullptr));
    // A frame time that differs from MakeRgbType's default, so the check below can see that it was
    // copied from the input.
    const CMediaType in = MakeRgbType(MEDIASUBTYPE_RGB32, input.width, input.height, input.vih2, 333667);
    ASSERT_EQ(chain.ConnectInput(in), S_OK);
    auto* f = static_cast<CRgbToYuvFilter*>(chain.Filter());

    for (int position = 0; position < 6; ++position) {
      SCOPED_TRACE(position);
      const OfferedType& expected = kOffered[position];
      CMediaType mt;
      ASSERT_EQ(f->GetMediaType(position, &mt), S_OK);
      EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
      EXPECT_EQ(mt.subtype, *expected.subtype);
      // The offered kind is the input's kind, flipped when otherKind is set.
      const bool vih2 = input.vih2 != expected.otherKind;
      EXPECT_EQ(mt.formattype, vih2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo);
      // 112 and 88 are the sizes of VIDEOINFOHEADER2 and VIDEOINFOHEADER.
      EXPECT_EQ(mt.cbFormat, vih2 ? 112u : 88u);
      EXPECT_FALSE(mt.bTemporalCompression);
      const BITMAPINFOHEADER* header = HeaderOf(mt);
      ASSERT_NE(header, nullptr);
      EXPECT_EQ(header->biWidth, input.width);
      EXPECT_EQ(header->biHeight, input.height);
      EXPECT_EQ(header->biBitCount, expected.bits);
      EXPECT_EQ(header->biCompression, expected.compression);
      const DWORD bytes = expected.bits == 12 ? input.planarBytes : input.packedBytes;
      EXPECT_EQ(header->biSizeImage, bytes);
      EXPECT_TRUE(mt.bFixedSizeSamples);
      EXPECT_EQ(mt.lSampleSize, bytes);
      // Every offered type is one the filter then accepts.
      EXPECT_EQ(f->CheckTransform(&in, &mt), S_OK);
      if (expected.otherKind) {
        const RECT frame{0, 0, input.width, input.height};
        const auto sameRect = [](const RECT& a, const RECT& b) {
          return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
        };
        if (vih2) {
          const auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
          EXPECT_EQ(v->AvgTimePerFrame, 333667);
          EXPECT_EQ(v->dwBitRate, 1234u);
          EXPECT_EQ(v->dwBitErrorRate, 5u);
          EXPECT_TRUE(sameRect(v->rcSource, frame) && sameRect(v->rcTarget, frame));
          // Here the input was a VIDEOINFOHEADER, which has no aspect ratio, so the converted
          // VIDEOINFOHEADER2 leaves it at 0 instead of passing on the input's.
          EXPECT_EQ(v->dwPictAspectRatioX, 0u);
        } else {
          const auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
          EXPECT_EQ(v->AvgTimePerFrame, 333667);
          EXPECT_EQ(v->dwBitRate, 1234u);
          EXPECT_EQ(v->dwBitErrorRate, 5u);
          EXPECT_TRUE(sameRect(v->rcSource, frame) && sameRect(v->rcTarget, frame));
        }
      }
    }
    CMediaType mt;
    EXPECT_EQ(f->GetMediaType(6, &mt), VFW_S_NO_MORE_ITEMS);
    // Past the last type the filter reports the end of the list; a negative position is an invalid
    // argument.
    EXPECT_EQ(f->GetMediaType(-1, &mt), E_INVALIDARG);
  }
}

// An allocator that records what it is asked for and grants a chosen size.
class RecordingAllocator : public CUnknown, public IMemAllocator {
 public:
  RecordingAllocator() : CUnknown("recording allocator", nullptr) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    // The request is recorded before any answer, so refused calls can still be checked for what
    // they asked.
    asked = *request;
    ++calls;
    // When refusing, the call returns the chosen failure and leaves actual untouched.
    if (FAILED(answer)) return answer;
    *actual = *request;
    // A negative granted value grants the request unchanged.
    if (granted >= 0) actual->cbBuffer = granted;
    return S_OK;
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit() override { return E_NOTIMPL; }
  STDMETHODIMP Decommit() override { return E_NOTIMPL; }
  STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }

  ALLOCATOR_PROPERTIES asked{};
  int calls = 0;
  LONG granted = -1;
  HRESULT answer = S_OK;
};

TEST(EzRgb24Buffers, AskForOneFrameOfTheConnectedOutputType) {
  com::ComPtr<IBaseFilter> unconnected = NewFilter();
  ALLOCATOR_PROPERTIES props{};
  RecordingAllocator probe;
  // Before any connection there is no frame size to ask for.
  EXPECT_EQ(Impl(unconnected)->DecideBufferSize(&probe, &props), E_UNEXPECTED);

  Chain chain(new CRgbToYuvFilter(nullptr, nullptr));
  ASSERT_EQ(chain.ConnectInput(MakeRgbType(MEDIASUBTYPE_RGB24, 100, 50)), S_OK);
  ASSERT_EQ(chain.ConnectOutput(MEDIASUBTYPE_YUY2), S_OK);
  auto* f = static_cast<CRgbToYuvFilter*>(chain.Filter());
  EXPECT_EQ(f->DecideBufferSize(nullptr, &props), E_POINTER);
  EXPECT_EQ(f->DecideBufferSize(&probe, nullptr), E_POINTER);

  struct Case {
    const char* what;
    ALLOCATOR_PROPERTIES request;
    LONG granted;
    HRESULT answer;
    ALLOCATOR_PROPERTIES expectedAsk;
    HRESULT expected;
  };
  // An empty request becomes 1 buffer of one YUY2 frame (10000 bytes) with alignment 1, while a
  // larger request is passed on unchanged. A grant below one frame fails with E_FAIL, and an
  // allocator's refusal is returned as it is.
  const Case cases[] = {
      {"empty request", {0, 0, 0, 0}, -1, S_OK, {1, 10000, 1, 0}, S_OK},
      {"larger request kept", {3, 20000, 16, 8}, -1, S_OK, {3, 20000, 16, 8}, S_OK},
      {"smaller grant", {0, 0, 0, 0}, 9999, S_OK, {1, 10000, 1, 0}, E_FAIL},
      {"refused", {0, 0, 0, 0}, -1, VFW_E_BADALIGN, {1, 10000, 1, 0}, VFW_E_BADALIGN},
  };
  for (const Case& c : cases) {
    RecordingAllocator allocator;
    allocator.granted = c.granted;
    allocator.answer = c.answer;
    ALLOCATOR_PROPERTIES request = c.request;
    EXPECT_EQ(f->DecideBufferSize(&allocator, &request), c.expected) << c.what;
    EXPECT_EQ(allocator.asked.cBuffers, c.expectedAsk.cBuffers) << c.what;
    EXPECT_EQ(allocator.asked.cbBuffer, c.expectedAsk.cbBuffer) << c.what;
    EXPECT_EQ(allocator.asked.cbAlign, c.expectedAsk.cbAlign) << c.what;
    EXPECT_EQ(allocator.asked.cbPrefix, c.expectedAsk.cbPrefix) << c.what;
  }
}

TEST(EzRgb24Upstream, RefusesAFilterNamedLikeTheMatchingYuvToRgbFilter) {
  struct Case {
    std::u16string name;
    bool connects;
  };
  // Only the exact-case name is refused, and it is refused anywhere in a longer name. Other
  // casings, the reverse name and an empty name connect.
  const Case cases[] = {
      {u"Tarrowmede YUV2RGB", false}, {u"My Tarrowmede YUV2RGB (2)", false}, {u"tarrowmede yuv2rgb", true},
      {u"TARROWMEDE YUV2RGB", true},  {u"Tarrowmede RGB2YUV", true},         {u"", true},
  };
  for (const Case& c : cases) {
    Chain chain(new CRgbToYuvFilter(nullptr, nullptr));
    // With no graph, joining only gives the source filter the name that the check reads.
    ASSERT_EQ(chain.Source()->JoinFilterGraph(nullptr, c.name.c_str()), S_OK);
    const HRESULT hr = chain.ConnectInput(MakeRgbType(MEDIASUBTYPE_RGB24, 64, 48));
    EXPECT_EQ(SUCCEEDED(hr), c.connects) << std::string(c.name.begin(), c.name.end());
    // After a refusal the filter's input pin must be left unconnected.
    EXPECT_EQ(static_cast<bool>(chain.FilterInput()->IsConnected()), c.connects);
  }
  // The output pin and a missing peer are not checked.
  com::ComPtr<IBaseFilter> filter = NewFilter();
  EXPECT_EQ(Impl(filter)->CheckConnect(PINDIR_INPUT, nullptr), S_OK);
  Chain named(new CRgbToYuvFilter(nullptr, nullptr));
  ASSERT_EQ(named.Source()->JoinFilterGraph(nullptr, u"Tarrowmede YUV2RGB"), S_OK);
  EXPECT_EQ(Impl(filter)->CheckConnect(PINDIR_OUTPUT, named.Source()->Pin()), S_OK);
  // Called directly, the check refuses the named upstream pin with E_FAIL, where the connection
  // attempt above only had to fail.
  EXPECT_EQ(Impl(filter)->CheckConnect(PINDIR_INPUT, named.Source()->Pin()), E_FAIL);
}

TEST(EzRgb24Sizes, RowStrideAndWidth16) {
  struct Case {
    int64_t w, n, stride;
  };
  // w pixels of n bytes rounded up to 4 bytes. For example, 5 * 3 = 15 becomes 16 and 101 * 2 =
  // 202 becomes 204.
  for (const Case& c : {Case{1, 3, 4}, Case{4, 3, 12}, Case{5, 3, 16}, Case{100, 2, 200}, Case{101, 2, 204},
                        Case{1366, 2, 2732}, Case{1, 2, 4}, Case{7, 4, 28}})
    EXPECT_EQ(RowStride(c.w, c.n), c.stride) << c.w << "x" << c.n;
  // Rounds up to a multiple of 16, so 100 becomes 112, 640 stays 640 and even 1 becomes 16.
  EXPECT_EQ(Width16(100), 112);
  EXPECT_EQ(Width16(640), 640);
  EXPECT_EQ(Width16(1), 16);
}

}  // namespace
}  // namespace chromashift
