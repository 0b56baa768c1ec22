// The RTSP sink's property page: one edit box with the filter's URL, passed to SetURL on apply.
#pragma once

#include <streams.h>

#include "rtsp_sink_config.h"

namespace castpoint {

inline constexpr int kPageDialogId = 103;
inline constexpr int kPageTitleId = 101;
inline constexpr int kUrlEditId = 1005;
inline constexpr UINT_PTR kStateTimerId = 1;

class CRTSPSinkPropertyPage : public CBasePropertyPage {
 public:
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  CRTSPSinkPropertyPage(const char* name, LPUNKNOWN pUnk, HRESULT* phr);
  ~CRTSPSinkPropertyPage() override;

  HRESULT OnConnect(IUnknown* pUnknown) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  // The dialog template and title string, registered once per process.
  static void RegisterResources();

 private:
  void MarkClean();

  IRTSPSinkConfig* fConfig = nullptr;
  BOOL fChanged = FALSE;
};

}  // namespace castpoint
