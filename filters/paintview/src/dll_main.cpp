// The library's template table and entry points: one renderer filter.
#include <streams.h>

#include "d2d_video_render.h"

namespace paintview {
namespace {

const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};

const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Input"), TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
};

const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_D2DVideoRender, u"Tarrowmede Direct2D Video Renderer",
                                         MERIT_DO_NOT_USE, 1, kPins};

}  // namespace
}  // namespace paintview

CFactoryTemplate g_Templates[] = {
    {u"Tarrowmede Direct2D Video Renderer", &paintview::CLSID_D2DVideoRender,
     paintview::CD2DVideoRender::CreateInstance, nullptr, &paintview::kFilterSetup},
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
