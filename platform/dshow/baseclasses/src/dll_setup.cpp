/*
 * Registers and unregisters the COM servers and filter-mapper entries for the factory templates of
 * a filter library. AMovieDllRegisterServer2 chooses between register_all and unregister_all.
 * Registering first writes each class id as an in-process server pointing at this library's path,
 * then lists the templates that have setup records in the legacy filter category through
 * IFilterMapper2, and undoes everything if any step fails. Unregistering tries every step, counts
 * missing entries as success and reports the first failure.
 */
#include "baseclasses/dll_setup.h"

#include <string>
#include <string_view>

#include "baseclasses/factory_template.h"

namespace {

// The path of the library holding g_Templates: the one being registered.
HRESULT library_path(std::u16string* path) {
  HMODULE module = nullptr;
  // Looks up the module by the address of g_Templates, without raising its reference count.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&g_Templates[0]), &module))
    return E_FAIL;
  std::u16string buffer(MAX_PATH, u'\0');
  // A return equal to the buffer size means the path was cut short, so the buffer doubles and the
  // call repeats. For example, a 300-character path fills all 260 slots, and the retry with 520
  // returns 300.
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return E_FAIL;
    if (length < buffer.size()) {
      buffer.resize(length);
      *path = std::move(buffer);
      return S_OK;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// A mapper entry or key that is not there is what unregistering wants.
bool already_gone(HRESULT hr) {
  // S_FALSE from the mapper is also taken as already removed.
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) ||
         hr == S_FALSE;
}

// Holds COM initialised on this thread for the life of a scope, when it could be.
class ComScope {
 public:
  // A failed CoInitialize is never balanced by CoUninitialize; S_FALSE counts as success and is
  // balanced.
  ComScope() : hr_(CoInitialize(nullptr)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT hr_;
};

bool any_setup_record() {
  for (int i = 0; i < g_cTemplates; ++i) {
    if (g_Templates[i].m_pAMovieSetup_Filter) return true;
  }
  return false;
}

HRESULT unregister_all() {
  HRESULT first_failure = S_OK;
  // Keeps only the first failure, so later steps still run and still get reported.
  auto note = [&first_failure](HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(first_failure)) first_failure = hr;
  };
  if (any_setup_record()) {
    ComScope com;
    com::ComPtr<IFilterMapper2> mapper;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void**>(mapper.ReleaseAndGetAddressOf()));
    note(hr);
    if (SUCCEEDED(hr)) {
      // Templates without a setup record get S_OK from AMovieSetupRegisterFilter2, so every entry
      // can go through the loop.
      for (int i = 0; i < g_cTemplates; ++i)
        note(AMovieSetupRegisterFilter2(g_Templates[i].m_pAMovieSetup_Filter, mapper.Get(), FALSE));
    }
  }
  // Server keys are removed even when the mapper could not be created.
  for (int i = 0; i < g_cTemplates; ++i) {
    if (g_Templates[i].m_ClsID) note(AMovieSetupUnregisterServer(*g_Templates[i].m_ClsID));
  }
  return first_failure;
}

HRESULT register_all() {
  std::u16string path;
  HRESULT hr = library_path(&path);
  if (FAILED(hr)) return hr;
  // Stops at the first failure; templates without a class id are skipped.
  for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
    if (!g_Templates[i].m_ClsID) continue;
    hr = AMovieSetupRegisterServer(*g_Templates[i].m_ClsID,
                                   g_Templates[i].m_Name ? g_Templates[i].m_Name : u"", path.c_str());
  }
  if (SUCCEEDED(hr) && any_setup_record()) {
    ComScope com;
    com::ComPtr<IFilterMapper2> mapper;
    // If the mapper cannot be created, hr fails, the loop does not run, and the rollback below
    // follows.
    hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(mapper.ReleaseAndGetAddressOf()));
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i)
      hr = AMovieSetupRegisterFilter2(g_Templates[i].m_pAMovieSetup_Filter, mapper.Get(), TRUE);
  }
  if (FAILED(hr)) {
    // Half a registration would let CoCreateInstance find a filter the mapper does not list.
    unregister_all();
    return hr;
  }
  return S_OK;
}

}  // namespace

STDAPI AMovieSetupRegisterServer(CLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                 LPCWSTR szThreadingModel, LPCWSTR szServerType) {
  if (!szDescription || !szFileName) return E_POINTER;
  // Only in-process servers exist on this platform.
  if (szServerType && std::u16string_view(szServerType) != u"InprocServer32") return E_INVALIDARG;
  return com::register_inproc_server(clsServer, szDescription, szFileName,
                                     szThreadingModel ? szThreadingModel : u"Both");
}

STDAPI AMovieSetupUnregisterServer(CLSID clsServer) {
  return com::unregister_inproc_server(clsServer);
}

STDAPI AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper2* pIFM2,
                                  BOOL bRegister) {
  if (!psetupdata) return S_OK;
  if (!pIFM2 || !psetupdata->clsID) return E_POINTER;
  if (!bRegister) {
    // Removes the filter from the legacy category only, with no instance name.
    const HRESULT hr = pIFM2->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *psetupdata->clsID);
    return already_gone(hr) ? S_OK : hr;
  }
  // Version 1 of the record takes merit, pin count and the pin array straight from the setup
  // record.
  REGFILTER2 record{};
  record.dwVersion = 1;
  record.dwMerit = psetupdata->dwMerit;
  record.cPins = psetupdata->nPins;
  record.rgPins = psetupdata->lpPin;
  return pIFM2->RegisterFilter(*psetupdata->clsID, psetupdata->strName, nullptr,
                               &CLSID_LegacyAmFilterCategory, nullptr, &record);
}

STDAPI AMovieDllRegisterServer2(BOOL bRegister) {
  return bRegister ? register_all() : unregister_all();
}
