/*
 * Builds the sink's URL property page on a headless dialog whose template and title are registered
 * once per process. OnConnect obtains the filter's IRTSPSinkConfig, and OnActivate fills the edit
 * box from GetURL. Edits mark the page dirty, and OnApplyChanges passes a changed URL to SetURL
 * and then shows the URL in effect.
 */
#include "rtsp_sink_property_page.h"

#include <mutex>
#include <string>

namespace castpoint {

void CRTSPSinkPropertyPage::RegisterResources() {
  static std::once_flag once;
  // call_once keeps concurrent page creations from registering the template twice.
  std::call_once(once, [] {
    using Dialog = dshow::HeadlessDialog;
    Dialog::Template dialog;
    dialog.size = SIZE{248, 86};
    dialog.controls = {{-1, Dialog::ControlKind::GroupBox, u"RTSP Sink Settings"},
                       {-1, Dialog::ControlKind::Static, u"URL:"},
                       {kUrlEditId, Dialog::ControlKind::Edit, u""}};
    Dialog::RegisterTemplate(g_hInst, kPageDialogId, dialog);
    Dialog::RegisterString(g_hInst, kPageTitleId, u"Properties");
  });
}

CUnknown* WINAPI CRTSPSinkPropertyPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  std::string const name = win32::to_utf8(u"Tarrowmede RTSP Sink Property");
  auto* page = new (std::nothrow) CRTSPSinkPropertyPage(name.c_str(), pUnk, phr);
  if (!page && phr) *phr = E_OUTOFMEMORY;
  return page;
}

CRTSPSinkPropertyPage::CRTSPSinkPropertyPage(const char* name, LPUNKNOWN pUnk, HRESULT* phr)
    : CBasePropertyPage(name, pUnk, kPageDialogId, kPageTitleId, phr) {
  RegisterResources();
}

CRTSPSinkPropertyPage::~CRTSPSinkPropertyPage() {
  // Releases the reference OnConnect took, in case OnDisconnect never ran.
  if (fConfig) fConfig->Release();
}

HRESULT CRTSPSinkPropertyPage::OnConnect(IUnknown* pUnknown) {
  if (!pUnknown) return E_UNEXPECTED;
  // A page connected again releases its previous interface first. A failing QueryInterface leaves
  // fConfig null.
  if (fConfig) {
    fConfig->Release();
    fConfig = nullptr;
  }
  return pUnknown->QueryInterface(IID_IRTSPSinkConfig, reinterpret_cast<void**>(&fConfig));
}

HRESULT CRTSPSinkPropertyPage::OnDisconnect() {
  if (fConfig) {
    fConfig->Release();
    fConfig = nullptr;
  }
  return S_OK;
}

void CRTSPSinkPropertyPage::MarkClean() {
  // fChanged records a user edit, while m_bDirty is the base page's dirty flag.
  fChanged = FALSE;
  m_bDirty = FALSE;
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_CLEAN);
}

HRESULT CRTSPSinkPropertyPage::OnActivate() {
  if (m_Dlg && fConfig) {
    LPWSTR url = nullptr;
    // A failed GetURL leaves the box as it was; CoTaskMemFree accepts a null pointer.
    if (SUCCEEDED(fConfig->GetURL(&url)) && url) SetDlgItemTextW(m_Dlg, kUrlEditId, url);
    CoTaskMemFree(url);
  }
  // Setting the text sent EN_CHANGE: the page is still clean.
  MarkClean();
  // A one-second timer; WM_TIMER is consumed below without action.
  if (m_Dlg) SetTimer(m_Dlg, kStateTimerId, 1000, nullptr);
  return S_OK;
}

HRESULT CRTSPSinkPropertyPage::OnDeactivate() {
  if (m_Dlg) KillTimer(m_Dlg, kStateTimerId);
  return S_OK;
}

HRESULT CRTSPSinkPropertyPage::OnApplyChanges() {
  if (fConfig && m_Dlg) {
    LPWSTR current = nullptr;
    fConfig->GetURL(&current);
    WCHAR edited[2049] = {};
    GetDlgItemTextW(m_Dlg, kUrlEditId, edited, 2049);
    // The comparison ignores case, so a change of case alone is not applied.
    if (!current || lstrcmpiW(current, edited) != 0) {
      HWND const edit = GetDlgItem(m_Dlg, kUrlEditId);
      bool taken = false;
      // SetURL is called only for a user edit in an enabled box, and only S_OK counts. While the
      // filter runs it answers VFW_E_WRONG_STATE, and the box reverts to the current URL.
      if (fChanged && edit && IsWindowEnabled(edit)) taken = fConfig->SetURL(edited) == S_OK;
      // Writing the box sends EN_CHANGE, which the MarkClean below undoes.
      SetDlgItemTextW(m_Dlg, kUrlEditId, taken ? edited : (current ? current : u""));
    }
    CoTaskMemFree(current);
  }
  MarkClean();
  return S_OK;
}

INT_PTR CRTSPSinkPropertyPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_INITDIALOG:
      // Keeps the dialog handle; the other methods check m_Dlg before touching controls.
      m_Dlg = hwnd;
      return 1;
    case WM_COMMAND:
      // Any text change marks the page dirty, including those made by SetDlgItemTextW; OnActivate
      // and OnApplyChanges clear it afterwards.
      if (LOWORD(wParam) == kUrlEditId && HIWORD(wParam) == EN_CHANGE) {
        fChanged = TRUE;
        m_bDirty = TRUE;
        if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
      }
      return 1;
    case WM_DESTROY:
    case WM_TIMER:
      return 1;
    default:
      return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
  }
}

}  // namespace castpoint
