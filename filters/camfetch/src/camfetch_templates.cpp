// The library's class table, the filter's setup record and the library entry points.
#include <streams.h>

#include "http_camera_source.h"
#include "iav_file_reader.h"

namespace camfetch {
namespace {

const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kOutputTypes},
};
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_TarrowmedeIPHTTPSource, u"Tarrowmede IP HTTP Source",
                                         MERIT_DO_NOT_USE, 1, kPins};

}  // namespace
}  // namespace camfetch

CFactoryTemplate g_Templates[] = {
    {u"Tarrowmede IP HTTP Source", &CLSID_TarrowmedeIPHTTPSource, camfetch::CHttpCameraSource::CreateInstance,
     nullptr, &camfetch::kFilterSetup},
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
