// The library's template table and entry points: one filter, registered in the legacy DirectShow
// filter category through its setup record.
#include <streams.h>

#include "rgb_to_yuv_filter.h"

namespace chromashift {
namespace {

const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};

const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
};

const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_RgbToYuvFilter, u"Tarrowmede RGB2YUV", MERIT_UNLIKELY, 2,
                                         kPins};

}  // namespace
}  // namespace chromashift

// The template's name is the one the server key has always carried.
CFactoryTemplate g_Templates[] = {
    {u"Tarrowmede RGB2UV", &chromashift::CLSID_RgbToYuvFilter, chromashift::CRgbToYuvFilter::CreateInstance,
     nullptr, &chromashift::kFilterSetup},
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
