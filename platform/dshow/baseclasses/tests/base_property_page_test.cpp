// A property page driven as a frame drives one: site, object, activation, the user's typing and
// clicks, timers, apply and deactivation, all on the headless dialog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <streams.h>

namespace {

// kDialogId and kTitleId must match what SetUpTestSuite registers. The two control ids must match
// both the template and the WM_COMMAND checks in TestPage.
constexpr int kDialogId = 300;
constexpr int kTitleId = 301;
constexpr int kEditId = 1005;
constexpr int kButtonId = 1006;

// The frame: records every status change.
class FakeSite final : public IPropertyPageSite {
 public:
  // Holds each flags value passed to OnStatusChange, oldest first, so tests read back() for the
  // latest status.
  std::vector<DWORD> changes;
  // A bare counter with no deletion, since the site lives in the fixture. TearDown expects it back
  // at 0, which shows the page gave back every site reference it took.
  LONG refs = 0;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Only these two interfaces are answered, both with the same pointer and an added reference.
    if (riid != IID_IUnknown && riid != IID_IPropertyPageSite) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  STDMETHODIMP OnStatusChange(DWORD flags) override {
    changes.push_back(flags);
    return S_OK;
  }
  STDMETHODIMP GetLocaleID(LCID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
};

// The object the page edits: a name behind IPersist's GetClassID would do, but a plain IUnknown
// with a counted reference shows that the page lets it go.
class FakeObject final : public IUnknown {
 public:
  // A counter only, like FakeSite's. TearDown expects 0 once the page has let the object go.
  LONG refs = 0;
  // OnActivate shows this text in the edit box, and OnApplyChanges overwrites it with whatever the
  // box then holds.
  std::u16string value = u"rtsp://host:8554/stream";
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
};

// A page with one edit box and one button, in the manner of a filter's settings page.
class TestPage : public CBasePropertyPage {
 public:
  // A null owner plus the ids registered in SetUpTestSuite, so both the dialog template and the
  // title string are found.
  TestPage() : CBasePropertyPage(NAME("Test page"), nullptr, kDialogId, kTitleId) {}

  // Holds each message OnReceiveMessage saw, in arrival order. The first test checks that
  // WM_INITDIALOG comes first and WM_DESTROY last.
  std::vector<UINT> messages;
  int timer_ticks = 0;
  int clicks = 0;
  int applies = 0;
  // The handle seen with WM_INITDIALOG. It is later compared with m_hwnd to show that the created
  // dialog is the window that was initialised.
  HWND dialog_seen_at_init = nullptr;
  FakeObject* object = nullptr;

  HRESULT OnConnect(IUnknown* unknown) override {
    if (!unknown) return E_UNEXPECTED;
    // The tests only ever pass object_, so the cast matches. The AddRef here is given back in
    // OnDisconnect, and TearDown's refs check relies on that pairing.
    object = static_cast<FakeObject*>(unknown);
    object->AddRef();
    return S_OK;
  }
  HRESULT OnDisconnect() override {
    if (object) object->Release();
    object = nullptr;
    return S_OK;
  }
  HRESULT OnActivate() override {
    SetDlgItemTextW(m_Dlg, kEditId, object->value.c_str());  // its EN_CHANGE marks the page dirty...
    m_bDirty = FALSE;                                        // ...which showing the value is not
    // This CLEAN report follows the DIRTY one that SetDirty sent on EN_CHANGE, so the site's last
    // recorded status after activation is CLEAN.
    if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_CLEAN);
    // Timer id 1 with a 1000 ms period. OnDeactivate kills the same id, and the first test drives
    // it with ElapseTime.
    SetTimer(m_Dlg, 1, 1000, nullptr);
    return S_OK;
  }
  HRESULT OnDeactivate() override {
    KillTimer(m_Dlg, 1);
    return S_OK;
  }
  HRESULT OnApplyChanges() override {
    ++applies;
    WCHAR text[2048];
    // Reads at most 2047 characters plus the terminator. The first test shows this runs once per
    // dirty period, since a second Apply with nothing changed leaves applies at 1.
    GetDlgItemTextW(m_Dlg, kEditId, text, 2048);
    object->value = text;
    return S_OK;
  }
  INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) override {
    messages.push_back(msg);
    switch (msg) {
      case WM_INITDIALOG:
        dialog_seen_at_init = hwnd;
        // Returning 1 marks the message handled, so these three never reach the base handler; any
        // other message falls through to it.
        return 1;
      case WM_COMMAND:
        // Only EN_CHANGE from the edit box dirties the page; a button click is only counted.
        if (LOWORD(wparam) == kEditId && HIWORD(wparam) == EN_CHANGE) SetDirty();
        if (LOWORD(wparam) == kButtonId && HIWORD(wparam) == BN_CLICKED) ++clicks;
        return 1;
      case WM_TIMER:
        ++timer_ticks;
        return 1;
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wparam, lparam);
  }

  // m_hwnd and m_Dlg are exposed separately so the test can check that both name the same dialog.
  HWND dialog() const { return m_hwnd; }
  HWND dlg() const { return m_Dlg; }
};

class PropertyPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Registered once per suite: a 248 by 86 template holding a group box, a label, an empty edit
    // box and the button, plus the title string under kTitleId.
    dshow::HeadlessDialog::RegisterTemplate(
        nullptr, kDialogId,
        {SIZE{248, 86},
         {{100, dshow::HeadlessDialog::ControlKind::GroupBox, u"Settings"},
          {101, dshow::HeadlessDialog::ControlKind::Static, u"URL:"},
          {kEditId, dshow::HeadlessDialog::ControlKind::Edit, u""},
          {kButtonId, dshow::HeadlessDialog::ControlKind::Button, u"Reset"}}});
    dshow::HeadlessDialog::RegisterString(nullptr, kTitleId, u"Properties");
  }
  void SetUp() override {
    // The fixture holds one non-delegating reference. TearDown drops it and then expects no
    // windows and no base objects, so the last release must clean up whatever state a test leaves.
    page_ = new TestPage;
    page_->NonDelegatingAddRef();
  }
  void TearDown() override {
    if (page_) page_->NonDelegatingRelease();
    EXPECT_EQ(site_.refs, 0);
    EXPECT_EQ(object_.refs, 0);
    EXPECT_EQ(dshow::HeadlessDialog::WindowCount(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
  }
  // The site is set before the objects. The second test shows Activate is refused without an
  // object and SetPageSite is refused a second time.
  void Connect() {
    ASSERT_EQ(page_->SetPageSite(&site_), S_OK);
    IUnknown* objects[] = {&object_};
    ASSERT_EQ(page_->SetObjects(1, objects), S_OK);
  }
  std::u16string EditText() {
    WCHAR text[256];
    GetDlgItemTextW(page_->dialog(), kEditId, text, 256);
    return text;
  }

  TestPage* page_ = nullptr;
  FakeSite site_;
  FakeObject object_;
  // A 372 by 140 rectangle; the first test expects the activated dialog to be placed exactly on
  // it.
  const RECT rect_{10, 20, 382, 160};
};

TEST_F(PropertyPage, MessageRoundFromActivationToApply) {
  Connect();
  // A null parent still creates the dialog. WM_INITDIALOG arrives first, and then OnActivate fills
  // the edit box from object_.value.
  ASSERT_EQ(page_->Activate(nullptr, &rect_, FALSE), S_OK);
  HWND dialog = page_->dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(page_->dialog_seen_at_init, dialog);
  EXPECT_EQ(page_->dlg(), dialog);
  EXPECT_EQ(page_->messages.front(), static_cast<UINT>(WM_INITDIALOG));
  EXPECT_TRUE(IsWindowVisible(dialog));
  RECT placed{};
  ASSERT_TRUE(GetWindowRect(dialog, &placed));
  EXPECT_TRUE(EqualRect(&placed, &rect_));
  EXPECT_EQ(EditText(), object_.value);
  // S_FALSE means clean: OnActivate cleared the dirt that setting the text caused.
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_EQ(site_.changes.back(), PROPPAGESTATUS_CLEAN);

  // The user types: EN_CHANGE reaches the page, which tells the frame.
  ASSERT_TRUE(dshow::HeadlessDialog::TypeText(dialog, kEditId, u"rtsp://other:554/live"));
  // S_OK here means dirty: TypeText raised EN_CHANGE, and SetDirty marked the page and told the
  // site.
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  EXPECT_EQ(site_.changes.back(), PROPPAGESTATUS_DIRTY);
  ASSERT_TRUE(dshow::HeadlessDialog::Click(dialog, kButtonId));
  EXPECT_EQ(page_->clicks, 1);

  // Timers: one WM_TIMER per elapsed period, coalesced when several passed at once.
  struct Step {
    DWORD elapse;
    int ticks;
  };
  // With a 1000 ms period: 999 ms gives nothing, and 1 more reaches 1000 for tick 1. 5000 more
  // spans five periods yet gives only tick 2. Then 500 and 500 reach the next boundary at 7000 for
  // tick 3.
  for (const Step& s : {Step{999, 0}, Step{1, 1}, Step{5000, 2}, Step{500, 2}, Step{500, 3}}) {
    dshow::HeadlessDialog::ElapseTime(dialog, s.elapse);
    EXPECT_EQ(page_->timer_ticks, s.ticks) << "after " << s.elapse << " ms";
  }

  // The page is dirty, so the base Apply calls OnApplyChanges, which copies the typed text into
  // the object and leaves the page clean.
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(page_->applies, 1);
  EXPECT_EQ(object_.value, u"rtsp://other:554/live");
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  ASSERT_EQ(page_->Apply(), S_OK);  // nothing changed since: no second apply
  EXPECT_EQ(page_->applies, 1);

  // Deactivate kills the timer and destroys the dialog, so WM_DESTROY is the last message the page
  // records.
  ASSERT_EQ(page_->Deactivate(), S_OK);
  EXPECT_EQ(page_->messages.back(), static_cast<UINT>(WM_DESTROY));
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_EQ(dshow::HeadlessDialog::WindowCount(), 0u);
  dshow::HeadlessDialog::ElapseTime(dialog, 5000);  // a destroyed dialog gets nothing
  EXPECT_EQ(page_->timer_ticks, 3);

  // Letting go of the object and then the site brings both counters to zero before TearDown checks
  // them.
  EXPECT_EQ(page_->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(page_->SetPageSite(nullptr), S_OK);
}

TEST_F(PropertyPage, CallsOutOfOrderAreRefused) {
  IUnknown* objects[] = {&object_};
  IUnknown* none[] = {nullptr};
  // Before Connect, every call that needs an object or a site answers E_UNEXPECTED. Null pointers
  // answer E_POINTER, and Help is not implemented.
  EXPECT_EQ(page_->Activate(nullptr, &rect_, FALSE), E_UNEXPECTED);  // no object yet
  EXPECT_EQ(page_->Apply(), E_UNEXPECTED);
  EXPECT_EQ(page_->SetPageSite(nullptr), E_UNEXPECTED);
  EXPECT_EQ(page_->Deactivate(), E_UNEXPECTED);
  EXPECT_EQ(page_->Show(SW_SHOW), E_UNEXPECTED);
  EXPECT_EQ(page_->Move(&rect_), E_UNEXPECTED);
  EXPECT_EQ(page_->SetObjects(2, objects), E_UNEXPECTED);
  EXPECT_EQ(page_->SetObjects(1, nullptr), E_POINTER);
  EXPECT_EQ(page_->SetObjects(1, none), E_POINTER);
  EXPECT_EQ(page_->GetPageInfo(nullptr), E_POINTER);
  EXPECT_EQ(page_->Help(nullptr), E_NOTIMPL);

  Connect();
  EXPECT_EQ(page_->SetPageSite(&site_), E_UNEXPECTED);  // one site at a time
  // Even with site and object set, a null rectangle is refused before any dialog is made.
  EXPECT_EQ(page_->Activate(nullptr, nullptr, FALSE), E_POINTER);
  ASSERT_EQ(page_->Activate(nullptr, &rect_, FALSE), S_OK);
  EXPECT_EQ(page_->Activate(nullptr, &rect_, FALSE), E_UNEXPECTED);  // already active
  // The page accepts only certain show commands, and 7 is refused. SW_HIDE succeeds and really
  // hides the dialog.
  EXPECT_EQ(page_->Show(7), E_INVALIDARG);
  EXPECT_EQ(page_->Show(SW_HIDE), S_OK);
  EXPECT_FALSE(IsWindowVisible(page_->dialog()));
  EXPECT_EQ(page_->Move(nullptr), E_POINTER);
  // Left active, with site and object: the last release lets go of everything (TearDown checks).
}

TEST_F(PropertyPage, PageInfoCarriesTitleAndDialogSize) {
  // GetPageInfo needs no site or object: the title and size come from the registered string and
  // template.
  PROPPAGEINFO info{};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
  ASSERT_NE(info.pszTitle, nullptr);
  EXPECT_EQ(std::u16string(info.pszTitle), u"Properties");
  // The template's 248 by 86 are scaled by integer arithmetic: 248*6/4 = 372, and 86*13/8 = 139,
  // since 1118/8 drops the .75.
  EXPECT_EQ(info.size.cx, 248 * 6 / 4);
  EXPECT_EQ(info.size.cy, 86 * 13 / 8);
  EXPECT_EQ(info.pszDocString, nullptr);
  EXPECT_EQ(info.pszHelpFile, nullptr);
  // The page allocated pszTitle for the caller, so the test frees it.
  CoTaskMemFree(info.pszTitle);
}

TEST(HeadlessDialog, ControlsKeepTextAndEnabledState) {
  // Template 400 has one edit control, id 7, holding "abcdef"; the trailing false leaves it
  // disabled, as the checks below show.
  dshow::HeadlessDialog::RegisterTemplate(
      nullptr, 400, {SIZE{100, 50}, {{7, dshow::HeadlessDialog::ControlKind::Edit, u"abcdef", false}}});
  std::vector<UINT> seen;
  // Only a captureless lambda converts to a dialog procedure pointer, so the message list is
  // reached through this static rather than a capture.
  static std::vector<UINT>* messages = nullptr;
  messages = &seen;
  HWND dialog = CreateDialogParamW(
      nullptr, MAKEINTRESOURCEW(400), nullptr,
      [](HWND, UINT msg, WPARAM, LPARAM) -> INT_PTR {
        messages->push_back(msg);
        return 0;
      },
      0);
  ASSERT_NE(dialog, nullptr);
  // No template is registered under 401, so creation fails with a null handle.
  EXPECT_EQ(CreateDialogParamW(nullptr, MAKEINTRESOURCEW(401), nullptr, nullptr, 0), nullptr);

  HWND edit = GetDlgItem(dialog, 7);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(GetDlgItem(dialog, 8), nullptr);
  EXPECT_EQ(GetDlgCtrlID(edit), 7);
  EXPECT_FALSE(IsWindowEnabled(edit));
  // EnableWindow answers nonzero when the window was disabled before the call, so the next call,
  // on an enabled window, answers FALSE.
  EXPECT_TRUE(EnableWindow(edit, TRUE));  // it was disabled
  EXPECT_TRUE(IsWindowEnabled(edit));
  EXPECT_FALSE(EnableWindow(edit, FALSE));

  // Text is cut to the buffer, terminated, and the answer counts what was copied.
  WCHAR small[4];
  // A 4-character buffer holds three characters and the terminator, and the answer is the 3
  // copied, not the 6 stored.
  EXPECT_EQ(GetDlgItemTextW(dialog, 7, small, 4), 3u);
  EXPECT_EQ(std::u16string(small), u"abc");
  // A missing control answers 0 and still leaves an empty, terminated string.
  EXPECT_EQ(GetDlgItemTextW(dialog, 99, small, 4), 0u);
  EXPECT_EQ(small[0], u'\0');

  EXPECT_EQ(SetTimer(dialog, 5, 1, nullptr), 5u);
  // Timers lists id and period pairs; a 1 ms request is expected to be stored as 10.
  EXPECT_EQ(dshow::HeadlessDialog::Timers(dialog), (std::vector<std::pair<UINT_PTR, UINT>>{{5, 10}}));
  EXPECT_TRUE(KillTimer(dialog, 5));
  EXPECT_FALSE(KillTimer(dialog, 5));

  // The second DestroyWindow fails on the dead handle. The child edit goes with its parent, and
  // the procedure saw only initialisation and destruction.
  EXPECT_TRUE(DestroyWindow(dialog));
  EXPECT_FALSE(DestroyWindow(dialog));
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_EQ(seen, (std::vector<UINT>{WM_INITDIALOG, WM_DESTROY}));
}

}  // namespace
