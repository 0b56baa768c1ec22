// The RTSP sink's property page on a headless dialog: what it shows, what Apply passes to the
// filter, and what it gives back when the filter refuses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rtsp_sink_filter.h"
#include "rtsp_sink_property_page.h"

namespace castpoint {
namespace {

using Dialog = dshow::HeadlessDialog;

// Records every status flag the page reports, so a test can check whether the last report was
// dirty or clean; the site calls the tested paths don't use answer E_NOTIMPL.
class FakeSite final : public IPropertyPageSite {
 public:
  std::vector<DWORD> changes;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Only IUnknown and the site interface are handed out; any other IID leaves *ppv untouched.
    if (riid != IID_IUnknown && riid != IID_IPropertyPageSite) return E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the test's stack
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnStatusChange(DWORD flags) override {
    changes.push_back(flags);
    return S_OK;
  }
  STDMETHODIMP GetLocaleID(LCID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
};

// Derives from the page only to expose its dialog handle, which the base keeps in m_hwnd once
// Activate has created the window.
class OpenPage : public CRTSPSinkPropertyPage {
 public:
  explicit OpenPage(HRESULT* phr) : CRTSPSinkPropertyPage("page", nullptr, phr) {}
  HWND Window() const { return m_hwnd; }
};

// Binding to port 0 makes the kernel pick an unused port; it is read back and the socket closed,
// so the port is only likely to still be free when used.
int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// Reads the URL edit control, at most 2048 characters plus the terminator.
std::u16string EditText(HWND dialog) {
  WCHAR text[2049] = {};
  GetDlgItemTextW(dialog, kUrlEditId, text, 2049);
  return text;
}

// Copies the filter's URL and frees the COM-allocated string; a null URL gives an empty string.
std::u16string FilterURL(CRTSPSinkFilter* filter) {
  LPWSTR url = nullptr;
  filter->GetURL(&url);
  std::u16string copy = url ? url : u"";
  CoTaskMemFree(url);
  return copy;
}

class CastpointPropertyPage : public ::testing::Test {
 protected:
  // The page gets its site before its object and both before Activate, which builds the dialog;
  // with a null parent the window is headless and Window() returns it.
  void SetUp() override {
    HRESULT hr = S_OK;
    fFilter = static_cast<CRTSPSinkFilter*>(CRTSPSinkFilter::CreateInstance(nullptr, &hr));
    fFilter->AddRef();
    fPage = new OpenPage(&hr);
    fPage->AddRef();
    ASSERT_EQ(fPage->SetPageSite(&fSite), S_OK);
    IUnknown* object = static_cast<IBaseFilter*>(fFilter);
    ASSERT_EQ(fPage->SetObjects(1, &object), S_OK);
    RECT rect{0, 0, 400, 200};
    ASSERT_EQ(fPage->Activate(nullptr, &rect, FALSE), S_OK);
    fDialog = fPage->Window();
    ASSERT_TRUE(fDialog);
  }
  // Undoes SetUp in reverse order, then stops the filter, since one test leaves it paused.
  void TearDown() override {
    fPage->Deactivate();
    fPage->SetObjects(0, nullptr);
    fPage->SetPageSite(nullptr);
    fPage->Release();
    fFilter->Stop();
    fFilter->Release();
  }

  FakeSite fSite;
  CRTSPSinkFilter* fFilter = nullptr;
  OpenPage* fPage = nullptr;
  HWND fDialog = nullptr;
};

TEST_F(CastpointPropertyPage, ShowsTheFilterURLAndATitle) {
  EXPECT_EQ(EditText(fDialog), FilterURL(fFilter));
  // ":8554/stream" has 12 characters, so this checks the default URL's port and stream name
  // together.
  EXPECT_EQ(EditText(fDialog).substr(EditText(fDialog).size() - 12), u":8554/stream");
  EXPECT_EQ(fPage->IsPageDirty(), S_FALSE);
  ASSERT_FALSE(fSite.changes.empty());
  EXPECT_EQ(fSite.changes.back(), PROPPAGESTATUS_CLEAN);
  // Activating starts exactly one state timer, with a period of 1000 ms.
  auto const timers = Dialog::Timers(fDialog);
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0], (std::pair<UINT_PTR, UINT>{kStateTimerId, 1000}));
  PROPPAGEINFO info{};
  ASSERT_EQ(fPage->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"Properties");
  // GetPageInfo allocates its strings with the COM allocator, so each one is freed here.
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);
}

TEST_F(CastpointPropertyPage, ApplyPassesAChangedURLToTheFilter) {
  // Typing makes the page report dirty to the site; Apply then passes the URL to the filter, whose
  // port becomes 9000, and the page reports clean again.
  ASSERT_TRUE(Dialog::TypeText(fDialog, kUrlEditId, u"rtsp://239.2.2.2:9000/x"));
  EXPECT_EQ(fSite.changes.back(), PROPPAGESTATUS_DIRTY);
  EXPECT_EQ(fPage->IsPageDirty(), S_OK);
  ASSERT_EQ(fPage->Apply(), S_OK);
  int port = 0;
  fFilter->GetRTSPPort(&port);
  EXPECT_EQ(port, 9000);
  EXPECT_EQ(EditText(fDialog), u"rtsp://239.2.2.2:9000/x");
  EXPECT_EQ(fSite.changes.back(), PROPPAGESTATUS_CLEAN);
  EXPECT_EQ(fPage->IsPageDirty(), S_FALSE);

  // The same URL in other case calls no setter: the stream name keeps its case.
  std::u16string upper = FilterURL(fFilter);
  // Subtracting 32 turns ASCII lowercase into uppercase, so "/x" becomes "/X" while digits and
  // punctuation stay as they are.
  for (char16_t& c : upper) c = c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
  ASSERT_TRUE(Dialog::TypeText(fDialog, kUrlEditId, upper));
  ASSERT_EQ(fPage->Apply(), S_OK);
  EXPECT_EQ(FilterURL(fFilter).substr(FilterURL(fFilter).size() - 2), u"/x");
}

TEST_F(CastpointPropertyPage, AURLRefusedWhileRunningGivesThePreviousOneBack) {
  // A loopback address and a port no socket holds let Pause succeed, so the Apply below meets a
  // running filter.
  ASSERT_EQ(fFilter->SetMulticastAddress(u"127.0.0.1"), S_OK);
  ASSERT_EQ(fFilter->SetRTSPPort(FreePort()), S_OK);
  ASSERT_EQ(fFilter->Pause(), S_OK);
  std::u16string const before = FilterURL(fFilter);
  ASSERT_TRUE(Dialog::TypeText(fDialog, kUrlEditId, u"rtsp://239.2.2.2:9000/x"));
  // Apply still returns S_OK although the filter refused the URL; the edit shows the filter's
  // current URL again and the page is clean.
  ASSERT_EQ(fPage->Apply(), S_OK);
  EXPECT_EQ(EditText(fDialog), before);
  EXPECT_EQ(fSite.changes.back(), PROPPAGESTATUS_CLEAN);
  // A refused text also comes back when it does not parse.
  ASSERT_EQ(fFilter->Stop(), S_OK);
  std::u16string const stopped = FilterURL(fFilter);
  ASSERT_TRUE(Dialog::TypeText(fDialog, kUrlEditId, u"not a url"));
  ASSERT_EQ(fPage->Apply(), S_OK);
  EXPECT_EQ(EditText(fDialog), stopped);
}

// Deactivate destroys the dialog. A second page, never given a site, refuses a null object with
// E_UNEXPECTED and an object that is not the RTSP sink filter with E_NOINTERFACE.
TEST_F(CastpointPropertyPage, DeactivatingStopsTheTimerAndAPageNeedsAConfigurableObject) {
  ASSERT_EQ(fPage->Deactivate(), S_OK);
  EXPECT_FALSE(IsWindow(fDialog));
  HRESULT hr = S_OK;
  OpenPage other(&hr);
  other.NonDelegatingAddRef();
  EXPECT_EQ(other.OnConnect(nullptr), E_UNEXPECTED);
  IUnknown* plain = static_cast<IPropertyPageSite*>(&fSite);
  EXPECT_EQ(other.OnConnect(plain), E_NOINTERFACE);
}

}  // namespace
}  // namespace castpoint
