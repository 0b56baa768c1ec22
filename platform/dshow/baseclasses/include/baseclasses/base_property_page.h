// CBasePropertyPage: IPropertyPage over a dialog (a headless one on this platform, see
// headless_dialog.h). A page derives from it and overrides the On* hooks.
#pragma once

#include <dshow.h>

#include "baseclasses/headless_dialog.h"
#include "baseclasses/unknown_base.h"

class CBasePropertyPage : public IPropertyPage, public CUnknown {
 public:
  // DialogId names the dialog template, TitleId the string resource of the page title; both
  // are looked up under g_hInst (or registered for any module).
  CBasePropertyPage(const char* pName, LPUNKNOWN pUnk, int DialogId, int TitleId);
  CBasePropertyPage(const char* pName, LPUNKNOWN pUnk, int DialogId, int TitleId, HRESULT* phr);
  ~CBasePropertyPage() override = default;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The last release lets go of the page site and the objects before the page goes.
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // Hooks, all answering S_OK by default. OnConnect is given the object the page edits;
  // OnApplyChanges runs on Apply when the page is dirty.
  virtual HRESULT OnConnect(IUnknown* pUnknown);
  virtual HRESULT OnDisconnect();
  virtual HRESULT OnActivate();
  virtual HRESULT OnDeactivate();
  virtual HRESULT OnApplyChanges();
  // Every message of the dialog; the default handles nothing (0).
  virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  // IPropertyPage.
  STDMETHODIMP SetPageSite(IPropertyPageSite* pPageSite) override;
  STDMETHODIMP Activate(HWND hwndParent, LPCRECT prect, BOOL fModal) override;
  STDMETHODIMP Deactivate() override;
  STDMETHODIMP GetPageInfo(PROPPAGEINFO* pPageInfo) override;
  STDMETHODIMP SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
  STDMETHODIMP Show(UINT nCmdShow) override;
  STDMETHODIMP Move(LPCRECT prect) override;
  STDMETHODIMP IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  STDMETHODIMP Apply() override;
  STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(LPMSG) override { return E_NOTIMPL; }

 protected:
  // Marks the page changed and tells the frame.
  void SetDirty();

  HWND m_hwnd = nullptr;  // the page's dialog while active
  HWND m_Dlg = nullptr;   // the same dialog, as its procedure first saw it (WM_INITDIALOG)
  IPropertyPageSite* m_pPageSite = nullptr;
  BOOL m_bDirty = FALSE;
  BOOL m_bObjectSet = FALSE;
  const int m_DialogId;
  const int m_TitleId;

 private:
  static INT_PTR DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
};
