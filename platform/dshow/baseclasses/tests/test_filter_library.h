// What the registration tests and the test filter library (dshow_test_filters.ax) share: the
// classes it serves and the probe interface its objects answer.
#pragma once

#include <dshow.h>

// A filter with a setup record, and a second class (a page, say) without one.
DEFINE_GUID(CLSID_TestLibraryFilter, 0x5A1E0001, 0x2B3C, 0x4D5E, 0x8F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65,
            0x76);
DEFINE_GUID(CLSID_TestLibraryPage, 0x5A1E0002, 0x2B3C, 0x4D5E, 0x8F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65,
            0x76);
DEFINE_GUID(IID_ITestLibraryProbe, 0x5A1E0003, 0x2B3C, 0x4D5E, 0x8F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65,
            0x76);

inline constexpr DWORD kTestLibraryFilterMerit = 0x600000;

// Tells the test what happened inside the library, which exports nothing but its entry points.
struct ITestLibraryProbe : IUnknown {
  // How often the template init routines ran with TRUE, and whether DllMain saw the attach.
  STDMETHOD(GetLoadNotices)(LONG* pInitCalls, BOOL* pDllMainCalled) PURE;
  STDMETHOD(GetObjectsActive)(LONG* pCount) PURE;

 protected:
  ~ITestLibraryProbe() = default;
};
COM_DECLARE_IID(ITestLibraryProbe, IID_ITestLibraryProbe);
