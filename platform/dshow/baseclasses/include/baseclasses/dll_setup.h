// Self-registration of a filter library: the COM server keys of every entry of g_Templates, and
// the setup record of each filter through the filter mapper.
#pragma once

#include <dshow.h>

// HKEY_CLASSES_ROOT\CLSID\{clsServer} = szDescription, with szServerType below it naming
// szFileName and the threading model.
STDAPI AMovieSetupRegisterServer(CLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                 LPCWSTR szThreadingModel = u"Both",
                                 LPCWSTR szServerType = u"InprocServer32");
// Removes HKEY_CLASSES_ROOT\CLSID\{clsServer} and everything below it.
STDAPI AMovieSetupUnregisterServer(CLSID clsServer);

// Registers (or removes) one filter's setup record in the legacy DirectShow filter category.
// Nothing to do, S_OK, for a null record.
STDAPI AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper2* pIFM2,
                                  BOOL bRegister);

// bRegister TRUE: writes the server keys of every template (the library's own path,
// ThreadingModel "Both"), then registers each template's setup record with the filter mapper
// (CLSID_FilterMapper2); a failure undoes what was written and is returned.
// bRegister FALSE: removes the mapper records and the server keys; records that were not there
// are no failure; otherwise the first failure is returned after everything else was removed.
STDAPI AMovieDllRegisterServer2(BOOL bRegister);
