/*
 * Implements a property page shown as a dialog built from resource m_DialogId. A frame gives it a
 * site with SetPageSite and one object with SetObjects; Activate then creates the dialog and
 * Deactivate destroys it. Each page's own behavior lives in the On hooks, which are empty here,
 * and in OnReceiveMessage, to which the static DialogProc routes every dialog message through the
 * page pointer stored in the window. SetDirty marks changes and tells the site, and Apply calls
 * OnApplyChanges only while the page is dirty. The last Release undoes activation, the site and
 * the object, in that order, before deleting the page.
 */
#include "baseclasses/base_property_page.h"

#include <cstring>

#include "baseclasses/dll_entry.h"

CBasePropertyPage::CBasePropertyPage(const char* pName, LPUNKNOWN pUnk, int DialogId, int TitleId)
    : CUnknown(pName ? pName : NAME("Property page"), pUnk), m_DialogId(DialogId), m_TitleId(TitleId) {}

// The HRESULT is ignored because nothing in the constructor reports a failure.
CBasePropertyPage::CBasePropertyPage(const char* pName, LPUNKNOWN pUnk, int DialogId, int TitleId,
                                     HRESULT* /*phr*/)
    : CBasePropertyPage(pName, pUnk, DialogId, TitleId) {}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePropertyPage::NonDelegatingRelease() {
  const LONG ref = --m_cRef;
  if (ref > 0) return static_cast<ULONG>(ref);
  // Held at 1 while the page lets go of what it holds: those calls may AddRef/Release it.
  m_cRef = 1;
  if (m_hwnd) Deactivate();
  if (m_pPageSite) SetPageSite(nullptr);
  if (m_bObjectSet) SetObjects(0, nullptr);
  delete this;
  return 0;
}

HRESULT CBasePropertyPage::OnConnect(IUnknown*) {
  return S_OK;
}
HRESULT CBasePropertyPage::OnDisconnect() {
  return S_OK;
}
HRESULT CBasePropertyPage::OnActivate() {
  return S_OK;
}
HRESULT CBasePropertyPage::OnDeactivate() {
  return S_OK;
}
HRESULT CBasePropertyPage::OnApplyChanges() {
  return S_OK;
}
INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) {
  return 0;
}

void CBasePropertyPage::SetDirty() {
  m_bDirty = TRUE;
  // Without a site the page is still marked dirty, but no one is told about it.
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
  if (pPageSite) {
    // Setting a second site without clearing the first is refused, as is clearing when no site is
    // set.
    if (m_pPageSite) return E_UNEXPECTED;
    m_pPageSite = pPageSite;
    m_pPageSite->AddRef();
    return S_OK;
  }
  if (!m_pPageSite) return E_UNEXPECTED;
  // Cleared before the Release, so a call back into the page during release finds no site.
  IPropertyPageSite* site = m_pPageSite;
  m_pPageSite = nullptr;
  site->Release();
  return S_OK;
}

INT_PTR CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_INITDIALOG) {
    // WM_INITDIALOG carries the page pointer given to CreateDialogParamW; storing it in
    // GWLP_USERDATA lets every later message find the page.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, lParam);
    auto* page = reinterpret_cast<CBasePropertyPage*>(lParam);
    if (!page) return 0;
    page->m_Dlg = hwnd;
    return page->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
  }
  auto* page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages that arrive before WM_INITDIALOG find no page and return 0, meaning not handled.
  return page ? page->OnReceiveMessage(hwnd, uMsg, wParam, lParam) : 0;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND hwndParent, LPCRECT prect, BOOL /*fModal*/) {
  if (!prect) return E_POINTER;
  // The page needs its object before it can show anything, and is shown once at a time.
  if (!m_bObjectSet || m_hwnd) return E_UNEXPECTED;
  m_hwnd = CreateDialogParamW(g_hInst, MAKEINTRESOURCEW(m_DialogId), hwndParent,
                              &CBasePropertyPage::DialogProc, reinterpret_cast<LPARAM>(this));
  // A failed dialog creation is reported as E_OUTOFMEMORY, whatever the cause.
  if (!m_hwnd) return E_OUTOFMEMORY;
  // OnActivate runs before the window is placed and shown, and its result is ignored.
  OnActivate();
  Move(prect);
  return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
  if (!m_hwnd) return E_UNEXPECTED;
  OnDeactivate();
  HWND dialog = m_hwnd;
  DestroyWindow(dialog);
  m_hwnd = nullptr;
  m_Dlg = nullptr;
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
  if (!pPageInfo) return E_POINTER;
  WCHAR title[256] = {};
  // LoadStringW returns 0 for a missing title, which gives an empty string; longer titles are cut
  // to 255 characters.
  const int length = LoadStringW(g_hInst, static_cast<UINT>(m_TitleId), title, 256);
  // The title reaches the caller in CoTaskMemAlloc memory, which the caller frees.
  auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
  if (!text) return E_OUTOFMEMORY;
  std::memcpy(text, title, (length + 1) * sizeof(WCHAR));

  dshow::HeadlessDialog::Template dialog;
  SIZE size{0, 0};
  // The size comes from the dialog template when one is found and stays 0 by 0 otherwise.
  if (dshow::HeadlessDialog::FindTemplate(g_hInst, m_DialogId, &dialog))
    size = dshow::HeadlessDialog::PixelSize(dialog.size);

  pPageInfo->cb = sizeof(PROPPAGEINFO);
  pPageInfo->pszTitle = text;
  pPageInfo->size = size;
  pPageInfo->pszDocString = nullptr;
  pPageInfo->pszHelpFile = nullptr;
  pPageInfo->dwHelpContext = 0;
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
  // Exactly one object is supported: a count of 0 clears it, and any other count is E_UNEXPECTED.
  if (cObjects == 1) {
    if (!ppUnk || !*ppUnk) return E_POINTER;
    const HRESULT hr = OnConnect(*ppUnk);
    // Only a page that took its object may be activated or applied.
    m_bObjectSet = SUCCEEDED(hr) ? TRUE : FALSE;
    return hr;
  }
  if (cObjects == 0) {
    // Cleared before OnDisconnect, so the page has no object whatever that hook returns.
    m_bObjectSet = FALSE;
    return OnDisconnect();
  }
  return E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Show(UINT nCmdShow) {
  if (!m_hwnd) return E_UNEXPECTED;
  // Other show commands, such as minimizing, are refused.
  if (nCmdShow != SW_SHOW && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_HIDE) return E_INVALIDARG;
  ShowWindow(m_hwnd, static_cast<int>(nCmdShow));
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT prect) {
  if (!prect) return E_POINTER;
  if (!m_hwnd) return E_UNEXPECTED;
  // Width and height come from the rectangle; for example, left 10, top 20, right 110 and bottom
  // 70 give a 100 by 50 window.
  MoveWindow(m_hwnd, prect->left, prect->top, prect->right - prect->left, prect->bottom - prect->top, TRUE);
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Apply() {
  // Applying needs the object to apply to and a frame to tell.
  if (!m_bObjectSet || !m_pPageSite) return E_UNEXPECTED;
  // With nothing changed, Apply succeeds without calling OnApplyChanges.
  if (!m_bDirty) return S_OK;
  const HRESULT hr = OnApplyChanges();
  // A failed apply stays dirty, so it can be tried again.
  if (SUCCEEDED(hr)) m_bDirty = FALSE;
  return hr;
}
