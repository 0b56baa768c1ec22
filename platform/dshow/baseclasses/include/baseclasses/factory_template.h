// CFactoryTemplate: one entry of the table (g_Templates) from which a filter library's class
// factories make its objects and its registration code takes names and setup records.
#pragma once

#include <dshow.h>

#include "baseclasses/unknown_base.h"

// Makes a new object; sets *phr to a failure (and may return null) when it cannot.
using LPFNNewCOMObject = CUnknown* (*)(LPUNKNOWN pUnkOuter, HRESULT* phr);
// Called with TRUE when the library is loaded and FALSE when it is unloaded.
using LPFNInitRoutine = void (*)(BOOL bLoading, const CLSID* rclsid);

// An aggregate, so that libraries declare their table with braces:
//   CFactoryTemplate g_Templates[] = {{L"Name", &CLSID_X, CX::CreateInstance, nullptr, &sudX}};
class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return m_ClsID && *m_ClsID == rclsid ? TRUE : FALSE; }
  // Calls the creation function; an exception from it becomes E_OUTOFMEMORY and a null answer.
  CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const;
};

// Each filter library defines these two: the table and the number of its entries.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;
