// The library's template table and entry points: "Screen Capture DD", registered in the legacy
// DirectShow filter category with a merit that keeps it out of automatic graph building.
#include <streams.h>

#include "push_source_desktop.h"

namespace deskgrab {
namespace {

const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};

const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
};

const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_PushSourceDesktop, u"Screen Capture DD", MERIT_DO_NOT_USE, 1,
                                         kPins};

}  // namespace
}  // namespace deskgrab

CFactoryTemplate g_Templates[] = {
    {u"Screen Capture DD", &deskgrab::CLSID_PushSourceDesktop, deskgrab::CPushSourceDesktop::CreateInstance,
     nullptr, &deskgrab::kFilterSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pv) {
  return DllEntryPoint(hInstance, dwReason, pv);
}

STDAPI DllRegisterServer() {
  return AMovieDllRegisterServer2(TRUE);
}

STDAPI DllUnregisterServer() {
  return AMovieDllRegisterServer2(FALSE);
}
