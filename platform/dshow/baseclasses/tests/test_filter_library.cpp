// A filter library as the deliverables write one: a template table, DllMain forwarding to
// DllEntryPoint (with C linkage, or with TEST_LIBRARY_WITHOUT_DLLMAIN in the C++ form that is
// never called), and DllRegisterServer/DllUnregisterServer through AMovieDllRegisterServer2.
#include <streams.h>

#include "test_filter_library.h"

namespace test_library {
namespace {

// The library's counters, read back through the probe: init_calls counts InitRoutine calls with
// bLoading TRUE, and dll_main_called is set on process attach.
LONG init_calls = 0;
BOOL dll_main_called = FALSE;

// One object type serves both class IDs. It reports the library's counters through
// ITestLibraryProbe and the class ID it was created for through IPersist.
class CProbeObject : public CUnknown, public ITestLibraryProbe, public IPersist {
 public:
  CProbeObject(LPUNKNOWN pUnk, const CLSID& clsid) : CUnknown(NAME("Probe"), pUnk), m_clsid(clsid) {}

  // Supplies the IUnknown methods by forwarding to the owning unknown, so aggregation goes through
  // NonDelegatingQueryInterface below.
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_ITestLibraryProbe) return GetInterface(static_cast<ITestLibraryProbe*>(this), ppv);
    if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
    // Any other interface, IUnknown included, is left to CUnknown.
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP GetLoadNotices(LONG* pInitCalls, BOOL* pDllMainCalled) override {
    if (!pInitCalls || !pDllMainCalled) return E_POINTER;
    *pInitCalls = init_calls;
    *pDllMainCalled = dll_main_called;
    return S_OK;
  }
  // Reports CBaseObject::ObjectsActive as counted inside the library.
  STDMETHODIMP GetObjectsActive(LONG* pCount) override {
    if (!pCount) return E_POINTER;
    *pCount = CBaseObject::ObjectsActive();
    return S_OK;
  }
  STDMETHODIMP GetClassID(CLSID* pClassID) override {
    if (!pClassID) return E_POINTER;
    *pClassID = m_clsid;
    return S_OK;
  }

 private:
  const CLSID m_clsid;
};

// On a failed allocation this returns nullptr and sets E_OUTOFMEMORY; on success phr is left as
// the caller passed it.
CUnknown* WINAPI CreateFilter(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* object = new (std::nothrow) CProbeObject(pUnk, CLSID_TestLibraryFilter);
  if (!object) *phr = E_OUTOFMEMORY;
  return object;
}

CUnknown* WINAPI CreatePage(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* object = new (std::nothrow) CProbeObject(pUnk, CLSID_TestLibraryPage);
  if (!object) *phr = E_OUTOFMEMORY;
  return object;
}

// Shared by both templates; calls with bLoading FALSE are ignored.
void WINAPI InitRoutine(BOOL bLoading, const CLSID* /*clsid*/) {
  if (bLoading) ++init_calls;
}

// A single video input pin whose subtype is GUID_NULL, at the merit given in the header.
const AMOVIESETUP_MEDIATYPE pin_types[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_PIN pins[] = {
    {const_cast<LPWSTR>(u"Input"), TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, pin_types},
};
const AMOVIESETUP_FILTER filter_setup = {&CLSID_TestLibraryFilter, u"Test Library Filter",
                                         kTestLibraryFilterMerit, 1, pins};

}  // namespace
}  // namespace test_library

// Two templates: the filter carries filter_setup for AMovieDllRegisterServer2, and the page has a
// null setup record.
CFactoryTemplate g_Templates[] = {
    {u"Test Library Filter", &CLSID_TestLibraryFilter, test_library::CreateFilter, test_library::InitRoutine,
     &test_library::filter_setup},
    {u"Test Library Page", &CLSID_TestLibraryPage, test_library::CreatePage, test_library::InitRoutine,
     nullptr},
};
// The count is derived from the array size, so it is 2 here and follows any edit to the table.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

#ifndef TEST_LIBRARY_WITHOUT_DLLMAIN
// Records the attach before handing every notice on to DllEntryPoint.
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pv) {
  if (dwReason == DLL_PROCESS_ATTACH) test_library::dll_main_called = TRUE;
  return DllEntryPoint(hInstance, dwReason, pv);
}
#else
// The other usual form, with C++ linkage: it compiles, and the loader notices go to
// DllEntryPoint directly instead.
BOOL WINAPI DllMain(HANDLE hModule, DWORD dwReason, LPVOID pv) {
  if (dwReason == DLL_PROCESS_ATTACH) test_library::dll_main_called = TRUE;
  return DllEntryPoint(static_cast<HINSTANCE>(hModule), dwReason, pv);
}
#endif

// TRUE registers the templates and FALSE removes them, both through the same routine.
STDAPI DllRegisterServer() {
  return AMovieDllRegisterServer2(TRUE);
}

STDAPI DllUnregisterServer() {
  return AMovieDllRegisterServer2(FALSE);
}
