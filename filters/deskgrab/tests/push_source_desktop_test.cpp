// The capture filter outside a graph: its identity, the media types its pin proposes and accepts,
// the settings interfaces' checks and the display test.
#include "push_source_desktop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "capture_test_support.h"
#include "push_pin_desktop.h"

namespace {

using deskgrab::CPushPinDesktop;
using deskgrab::CPushSourceDesktop;
using namespace deskgrab_test;

// This is the answer the cases below expect from TestDisplay when the chosen display gives no
// picture: none selected, an index past the displays, a negative index, or an all-black display.
constexpr HRESULT kNoPicture = static_cast<HRESULT>(0xFFFFFFFF);

class CaptureFilterTest : public ::testing::Test {
 protected:
  // Each test starts with one 1366x768 primary display. TestDisplayTest replaces it before calling
  // Make.
  void SetUp() override { UseDesktop(Desktop({Monitor({0, 0, 1366, 768}, true)})); }

  // No outer object is passed. filter_ holds the reference that keeps the object alive, so impl_
  // and pin_ are borrowed and valid only until filter_ is reset.
  void Make() {
    HRESULT hr = E_FAIL;
    CUnknown* object = CPushSourceDesktop::CreateInstance(nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IBaseFilter,
                                                  reinterpret_cast<void**>(filter_.GetAddressOf())),
              S_OK);
    impl_ = static_cast<CPushSourceDesktop*>(object);
    pin_ = static_cast<CPushPinDesktop*>(impl_->GetPin(0));
    ASSERT_EQ(filter_->QueryInterface(deskgrab::IID_IKQScreenCapture3,
                                      reinterpret_cast<void**>(settings_.GetAddressOf())),
              S_OK);
  }

  // Returns a copy of the format block, so the result outlives mt and its buffer. The length check
  // makes a format of another size show as a failure.
  VIDEOINFOHEADER Proposed() {
    CMediaType mt;
    EXPECT_EQ(pin_->GetMediaType(0, &mt), S_OK);
    EXPECT_EQ(mt.FormatLength(), sizeof(VIDEOINFOHEADER));
    return *reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
  }

  com::ComPtr<IBaseFilter> filter_;
  com::ComPtr<deskgrab::IKQScreenCapture3> settings_;
  CPushSourceDesktop* impl_ = nullptr;
  CPushPinDesktop* pin_ = nullptr;
};

// Hosts are built against these identities as published, not against this library's header.
TEST(CaptureSettingsInterfaces, HaveThePublishedIids) {
  EXPECT_EQ(win32::guid_to_string(deskgrab::IID_IKQScreenCapture), "{259E0009-9963-4A71-91AE-34B96D75486F}");
  EXPECT_EQ(win32::guid_to_string(deskgrab::IID_IKQScreenCapture2), "{BC91012D-22E0-4091-8C0A-3913BDAB8A42}");
  EXPECT_EQ(win32::guid_to_string(deskgrab::IID_IKQScreenCapture3), "{259E0009-9963-4A71-91AE-34B96D754899}");
  EXPECT_EQ(win32::guid_to_string(deskgrab::IID_IKQScreenCaptureDD),
            "{D612C76D-4821-4107-A83F-63512CE7EBD7}");
}

TEST_F(CaptureFilterTest, AnswersItsFourSettingsInterfacesOnOneObject) {
  Make();
  com::ComPtr<IUnknown> identity;
  ASSERT_EQ(filter_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.GetAddressOf())), S_OK);
  // By the COM identity rule, each interface must give the same IUnknown pointer as the filter,
  // which shows all four live on one object.
  for (const GUID* iid : {&deskgrab::IID_IKQScreenCapture, &deskgrab::IID_IKQScreenCapture2,
                          &deskgrab::IID_IKQScreenCapture3, &deskgrab::IID_IKQScreenCaptureDD}) {
    com::ComPtr<IUnknown> face, same;
    ASSERT_EQ(filter_->QueryInterface(*iid, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
    ASSERT_EQ(face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(same.GetAddressOf())), S_OK);
    EXPECT_EQ(same.Get(), identity.Get());
  }
  CLSID clsid{};
  EXPECT_EQ(filter_->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, deskgrab::CLSID_PushSourceDesktop);

  PIN_INFO info{};
  ASSERT_EQ(pin_->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Out");
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  if (info.pFilter) info.pFilter->Release();
  EXPECT_EQ(impl_->GetPinCount(), 1);
}

TEST_F(CaptureFilterTest, ProposesBottomUpRgb24OfThePrimaryDisplayAtTwentyFramesASecond) {
  Make();
  CMediaType mt;
  ASSERT_EQ(pin_->GetMediaType(0, &mt), S_OK);
  EXPECT_EQ(*mt.Type(), MEDIATYPE_Video);
  EXPECT_EQ(*mt.Subtype(), MEDIASUBTYPE_RGB24);
  EXPECT_EQ(*mt.FormatType(), FORMAT_VideoInfo);
  EXPECT_FALSE(mt.IsTemporalCompressed());
  const auto& vih = *reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
  EXPECT_EQ(vih.bmiHeader.biSize, 40u);
  // With no capture rectangle set, the size is the whole primary display.
  EXPECT_EQ(vih.bmiHeader.biWidth, 1366);
  EXPECT_EQ(vih.bmiHeader.biHeight, 768);
  EXPECT_EQ(vih.bmiHeader.biPlanes, 1);
  EXPECT_EQ(vih.bmiHeader.biBitCount, 24);
  EXPECT_EQ(vih.bmiHeader.biCompression, static_cast<DWORD>(BI_RGB));
  // Rows are padded to 4100 bytes.
  EXPECT_EQ(vih.bmiHeader.biSizeImage, 4100u * 768);
  // 1366 pixels x 3 bytes is 4098, which rounds up to the next multiple of 4 as 4100 bytes per
  // row, times 768 rows.
  EXPECT_EQ(mt.GetSampleSize(), 4100u * 768);
  // In 100-ns units, 10,000,000 / 500,000 gives 20 frames a second.
  EXPECT_EQ(vih.AvgTimePerFrame, 500000);

  CMediaType other;
  // Only position 0 holds a type: a negative position is refused, and any later one reports no
  // more items.
  EXPECT_EQ(pin_->GetMediaType(-1, &other), E_INVALIDARG);
  EXPECT_EQ(pin_->GetMediaType(1, &other), VFW_S_NO_MORE_ITEMS);

  // The proposal follows the settings.
  ASSERT_EQ(settings_->SetCaptureRect(10, 20, 650, 500), S_OK);
  ASSERT_EQ(settings_->SetFrameRate(30.0), S_OK);
  // The 640x480 rectangle sets the size, and 10,000,000 / 30 truncates to 333,333.
  const VIDEOINFOHEADER changed = Proposed();
  EXPECT_EQ(changed.bmiHeader.biWidth, 640);
  EXPECT_EQ(changed.bmiHeader.biHeight, 480);
  EXPECT_EQ(changed.AvgTimePerFrame, 333333);
}

struct TypeCase {
  const char* name;
  GUID major, format;
  ULONG format_bytes;  // 0: the full block of the format type
  LONG width, height;
  WORD bits;
  DWORD compression;
  HRESULT expected;
};

class CheckMediaTypeTest : public CaptureFilterTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(CheckMediaTypeTest, Answers) {
  Make();
  // This makes 640x480 the proposal, the smallest size the cases below may ask for.
  ASSERT_EQ(settings_->SetCaptureRect(0, 0, 640, 480), S_OK);
  const TypeCase& c = GetParam();
  CMediaType mt;
  mt.SetType(&c.major);
  mt.SetSubtype(&MEDIASUBTYPE_RGB24);
  mt.SetFormatType(&c.format);
  // VideoInfo2 and MPEG2Video blocks begin with a VIDEOINFOHEADER2; the others, the MPEG-1 block
  // included, begin with a VIDEOINFOHEADER. bmiHeader is therefore found at the offset of the
  // matching header.
  const bool two = c.format == FORMAT_VideoInfo2 || c.format == FORMAT_MPEG2Video;
  const size_t block = two ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER);
  BYTE* format = mt.AllocFormatBuffer(static_cast<ULONG>(block));
  std::memset(format, 0, block);
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(
      format + (two ? offsetof(VIDEOINFOHEADER2, bmiHeader) : offsetof(VIDEOINFOHEADER, bmiHeader)));
  header->biSize = 40;
  header->biWidth = c.width;
  header->biHeight = c.height;
  header->biPlanes = 1;
  header->biBitCount = c.bits;
  header->biCompression = c.compression;
  // Lowering cbFormat after the block is written claims a shorter block, so the short_block cases
  // test only the length check.
  if (c.format_bytes) mt.cbFormat = c.format_bytes;
  EXPECT_EQ(pin_->CheckMediaType(&mt), c.expected);
}

const GUID kVideo = MEDIATYPE_Video;
const GUID kInfo = FORMAT_VideoInfo;
// Any size of at least 640x480 in bottom-up 24-bit BI_RGB is accepted under the four video format
// types. Other major or format types and short blocks are invalid media types. Other bit counts,
// compressions, a negative height or a smaller size are not accepted. 0x10000 by 0x10000 is 2^32
// pixels, whose byte count cannot fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Types, CheckMediaTypeTest,
    ::testing::Values(
        TypeCase{"exact", kVideo, kInfo, 0, 640, 480, 24, BI_RGB, S_OK},
        TypeCase{"larger", kVideo, kInfo, 0, 800, 600, 24, BI_RGB, S_OK},
        TypeCase{"videoinfo2", kVideo, FORMAT_VideoInfo2, 0, 640, 480, 24, BI_RGB, S_OK},
        TypeCase{"mpegvideo", kVideo, FORMAT_MPEGVideo, 0, 640, 480, 24, BI_RGB, S_OK},
        TypeCase{"mpeg2video", kVideo, FORMAT_MPEG2Video, 0, 640, 480, 24, BI_RGB, S_OK},
        TypeCase{"audio", MEDIATYPE_Audio, kInfo, 0, 640, 480, 24, BI_RGB, VFW_E_INVALIDMEDIATYPE},
        TypeCase{"waveformat", kVideo, FORMAT_WaveFormatEx, 0, 640, 480, 24, BI_RGB, VFW_E_INVALIDMEDIATYPE},
        TypeCase{"short_block", kVideo, kInfo, 60, 640, 480, 24, BI_RGB, VFW_E_INVALIDMEDIATYPE},
        TypeCase{"short_block2", kVideo, FORMAT_VideoInfo2, 88, 640, 480, 24, BI_RGB, VFW_E_INVALIDMEDIATYPE},
        TypeCase{"compressed", kVideo, kInfo, 0, 640, 480, 24, 0x32595559, VFW_E_TYPE_NOT_ACCEPTED},
        TypeCase{"rgb32", kVideo, kInfo, 0, 640, 480, 32, BI_RGB, VFW_E_TYPE_NOT_ACCEPTED},
        TypeCase{"top_down", kVideo, kInfo, 0, 640, -480, 24, BI_RGB, VFW_E_TYPE_NOT_ACCEPTED},
        TypeCase{"narrower", kVideo, kInfo, 0, 639, 480, 24, BI_RGB, VFW_E_TYPE_NOT_ACCEPTED},
        TypeCase{"shorter", kVideo, kInfo, 0, 640, 479, 24, BI_RGB, VFW_E_TYPE_NOT_ACCEPTED},
        TypeCase{"beyond_32_bits", kVideo, kInfo, 0, 0x10000, 0x10000, 24, BI_RGB, VFW_E_TYPE_NOT_ACCEPTED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureFilterTest, CheckMediaTypeRefusesNullAndMissingFormat) {
  Make();
  EXPECT_EQ(pin_->CheckMediaType(nullptr), E_POINTER);
  CMediaType bare(&MEDIATYPE_Video);
  // A video type with no format block at all counts as an invalid media type.
  EXPECT_EQ(pin_->CheckMediaType(&bare), VFW_E_INVALIDMEDIATYPE);
}

TEST_F(CaptureFilterTest, SetFrameRateWhileStoppedKeepsToItsRange) {
  Make();
  struct {
    double fps;
    HRESULT hr;
    REFERENCE_TIME frame_time;  // after the call
  } const cases[] = {
      {0.4, S_OK, 25000000},
      {30.0, S_OK, 333333},
      {0.39, E_INVALIDARG, 333333},
      {30.01, E_INVALIDARG, 333333},
      {std::numeric_limits<double>::quiet_NaN(), E_INVALIDARG, 333333},
      {-std::numeric_limits<double>::infinity(), E_INVALIDARG, 333333},
      {7.0, S_OK, 1428571},
  };
  // A refused rate keeps the previous frame time, which is why the refusals after 30.0 still read
  // 333333. 0.4 fps gives 10,000,000 / 0.4 = 25,000,000, and 7 fps truncates 1,428,571.4 to
  // 1428571.
  for (const auto& c : cases) {
    EXPECT_EQ(settings_->SetFrameRate(c.fps), c.hr) << c.fps;
    EXPECT_EQ(Proposed().AvgTimePerFrame, c.frame_time) << c.fps;
  }
}

TEST_F(CaptureFilterTest, SetCaptureRectRefusesRectanglesOutsideThePicture) {
  Make();
  struct {
    int left, top, right, bottom;
    HRESULT hr;
  } const cases[] = {
      {0, 0, 1366, 768, S_OK},         {100, 50, 740, 530, S_OK},        {10, 0, 5, 100, E_INVALIDARG},
      {0, 10, 100, 5, E_INVALIDARG},   {0, 0, 0, 100, E_INVALIDARG},     {-10, 0, 100, 100, E_INVALIDARG},
      {0, -1, 100, 100, E_INVALIDARG}, {0, 0, 20000, 100, E_INVALIDARG},
  };
  // These track the last accepted rectangle, since a refused one leaves the proposal unchanged.
  // Refused are a reversed or zero width, a reversed height, a negative origin, and a right edge
  // past the 1366-pixel picture.
  LONG width = 1366, height = 768;
  for (const auto& c : cases) {
    EXPECT_EQ(settings_->SetCaptureRect(c.left, c.top, c.right, c.bottom), c.hr);
    if (c.hr == S_OK) width = c.right - c.left, height = c.bottom - c.top;
    const VIDEOINFOHEADER vih = Proposed();
    EXPECT_EQ(vih.bmiHeader.biWidth, width);
    EXPECT_EQ(vih.bmiHeader.biHeight, height);
  }
}

// Index 3 is accepted although SetUp made only one display; only a negative index is refused.
TEST_F(CaptureFilterTest, PlainSettersAcceptWhatTheyStore) {
  Make();
  EXPECT_EQ(settings_->SetDisplayIndex(0), S_OK);
  EXPECT_EQ(settings_->SetDisplayIndex(3), S_OK);
  EXPECT_EQ(settings_->SetDisplayIndex(-1), E_INVALIDARG);
  EXPECT_EQ(settings_->SetCaptureCursor(0x100), S_OK);
  EXPECT_EQ(settings_->SetFreeze(1), S_OK);
  EXPECT_EQ(settings_->SetFreeze(0), S_OK);
  EXPECT_EQ(settings_->EnableOption(), S_OK);
  EXPECT_EQ(settings_->SetIntOption(42), S_OK);
  EXPECT_EQ(settings_->Reserved(), S_OK);
  int w = -1, h = -1;
  // A null out-pointer gives E_POINTER. With both pointers given and a null window, the call gives
  // E_INVALIDARG and writes 0 to both sizes.
  EXPECT_EQ(settings_->GetWindowClientSize(nullptr, nullptr, &h), E_POINTER);
  EXPECT_EQ(settings_->GetWindowClientSize(nullptr, &w, &h), E_INVALIDARG);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

// Default processing for every message, since the test only needs real windows of a given size.
LRESULT PlainWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

TEST_F(CaptureFilterTest, GetWindowClientSizeAnswersTheClientRectOfARealWindow) {
  Make();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = PlainWindowProc;
  wc.lpszClassName = u"client size test";
  RegisterClassExW(&wc);
  auto make = [&](int w, int h) {
    return CreateWindowExW(0, wc.lpszClassName, u"", WS_OVERLAPPEDWINDOW, 10, 20, w, h, nullptr, nullptr,
                           nullptr, nullptr);
  };
  // This handle was real and then destroyed, so a stale handle is tested apart from one never
  // made.
  const HWND destroyed = make(50, 50);
  ASSERT_TRUE(DestroyWindow(destroyed));
  const HWND resized = make(100, 100);
  ASSERT_TRUE(SetWindowPos(resized, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER));
  // The expectations take the client area to equal the size the window was made with. A failed
  // lookup writes 0 to both sizes, while an E_POINTER call writes nothing and leaves -1.
  const struct {
    const char* name;
    HWND window;
    bool null_width, null_height;
    HRESULT hr;
    int width, height;
  } cases[] = {
      {"640x480", make(640, 480), false, false, S_OK, 640, 480},
      {"1x1", make(1, 1), false, false, S_OK, 1, 1},
      {"empty client area", make(0, 0), false, false, S_OK, 0, 0},
      {"negative width counts as empty", make(-5, 10), false, false, S_OK, 0, 10},
      {"after SetWindowPos", resized, false, false, S_OK, 300, 200},
      {"destroyed window", destroyed, false, false, E_INVALIDARG, 0, 0},
      {"made-up handle", reinterpret_cast<HWND>(0xDEAD0), false, false, E_INVALIDARG, 0, 0},
      {"null handle", nullptr, false, false, E_INVALIDARG, 0, 0},
      {"null width", resized, true, false, E_POINTER, -1, -1},
      {"null height", resized, false, true, E_POINTER, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int w = -1, h = -1;
    EXPECT_EQ(
        settings_->GetWindowClientSize(c.window, c.null_width ? nullptr : &w, c.null_height ? nullptr : &h),
        c.hr);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
  // Only windows that answered S_OK are destroyed. resized is destroyed once, through its "after
  // SetWindowPos" case.
  for (const auto& c : cases)
    if (c.hr == S_OK) DestroyWindow(c.window);
}

// Counts its references so that a missing or extra Release shows.
class Counted : public IUnknown {
 public:
  // Answers only IUnknown. refs starts at 1 for the test's own reference, and Release never
  // deletes because the objects live on the stack.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  ULONG refs = 1;
};

// Worked count: holding a takes it from 1 to 2, and giving a again leaves 2. Switching to b
// returns a to 1 and raises b to 2. Releasing the filter returns b to 1.
TEST_F(CaptureFilterTest, SourceObjectIsHeldOnceAndReleasedWithTheFilter) {
  Make();
  Counted a, b;
  EXPECT_EQ(settings_->SetSourceObject(&a, 1, 2), S_OK);
  EXPECT_EQ(a.refs, 2u);
  // The same object again must not be released before it is taken.
  EXPECT_EQ(settings_->SetSourceObject(&a, 3, 4), S_OK);
  EXPECT_EQ(a.refs, 2u);
  EXPECT_EQ(settings_->SetSourceObject(&b, 0, 0), S_OK);
  EXPECT_EQ(a.refs, 1u);
  EXPECT_EQ(b.refs, 2u);
  // settings_ is an interface of the same object, so both references go before b is checked.
  settings_.Reset();
  filter_.Reset();
  EXPECT_EQ(b.refs, 1u);
}

TEST_F(CaptureFilterTest, DecideBufferSizeChecksItsArguments) {
  Make();
  ALLOCATOR_PROPERTIES props{};
  // A null allocator or null properties give E_POINTER. With both given, a pin that is not
  // connected answers VFW_E_NOT_CONNECTED.
  EXPECT_EQ(pin_->DecideBufferSize(nullptr, &props), E_POINTER);
  HRESULT hr = S_OK;
  auto* allocator = new CMemAllocator("allocator", nullptr, &hr);
  com::ComPtr<IMemAllocator> alloc;
  allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(alloc.GetAddressOf()));
  EXPECT_EQ(pin_->DecideBufferSize(alloc.Get(), nullptr), E_POINTER);
  EXPECT_EQ(pin_->DecideBufferSize(alloc.Get(), &props), VFW_E_NOT_CONNECTED);
}

TEST_F(CaptureFilterTest, GetStateSaysAStoppedFilterCanCue) {
  Make();
  // State is preset to Running so the check shows GetState wrote Stopped. A stopped filter answers
  // S_OK, while a paused one answers VFW_S_CANT_CUE.
  FILTER_STATE state = State_Running;
  EXPECT_EQ(filter_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_EQ(filter_->GetState(0, nullptr), E_POINTER);
}

struct DisplayCase {
  const char* name;
  std::vector<dxgi::sim::Output> outputs;
  int index;
  HRESULT expected;
};

class TestDisplayTest : public CaptureFilterTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(TestDisplayTest, Answers) {
  // Replaces the desktop SetUp installed before the filter is made.
  UseDesktop(Desktop(GetParam().outputs));
  Make();
  com::ComPtr<deskgrab::IKQScreenCaptureDD> dd;
  ASSERT_EQ(
      filter_->QueryInterface(deskgrab::IID_IKQScreenCaptureDD, reinterpret_cast<void**>(dd.GetAddressOf())),
      S_OK);
  EXPECT_EQ(dd->TestDisplay(GetParam().index), GetParam().expected);
}

// A Monitor with every pixel set to 0.
dxgi::sim::Output Black(RECT r, bool primary) {
  auto o = Monitor(r, primary);
  std::fill(o.pixels.begin(), o.pixels.end(), 0u);
  return o;
}

// Index 0 selects none, 1 the primary, 2 the second output and 3 all displays. A black primary
// alone gives no picture, but index 3 over a black primary and a pictured second display still
// gives S_OK.
INSTANTIATE_TEST_SUITE_P(
    Displays, TestDisplayTest,
    ::testing::Values(DisplayCase{"primary", {Monitor({0, 0, 800, 600}, true)}, 1, S_OK},
                      DisplayCase{"none_selected", {Monitor({0, 0, 800, 600}, true)}, 0, kNoPicture},
                      DisplayCase{"no_second_display", {Monitor({0, 0, 800, 600}, true)}, 2, kNoPicture},
                      DisplayCase{"second_display",
                                  {Monitor({0, 0, 800, 600}, true), Monitor({800, 0, 1440, 480}, false)},
                                  2,
                                  S_OK},
                      DisplayCase{"all_displays",
                                  {Black({0, 0, 800, 600}, true), Monitor({-640, 0, 0, 480}, false)},
                                  3,
                                  S_OK},
                      DisplayCase{"black_display", {Black({0, 0, 800, 600}, true)}, 1, kNoPicture},
                      DisplayCase{"negative_index", {Monitor({0, 0, 800, 600}, true)}, -1, kNoPicture}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
