// The library's template table and entry points: the sink filter (registered with no pins, so
// that intelligent connect never picks it) and its property page.
#include <streams.h>

#include "rtsp_sink_config.h"
#include "rtsp_sink_filter.h"
#include "rtsp_sink_property_page.h"

namespace castpoint {
namespace {

const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_RTSPSinkFilter, u"Tarrowmede RTSP Sink Filter",
                                         MERIT_DO_NOT_USE, 0, nullptr};

}  // namespace
}  // namespace castpoint

CFactoryTemplate g_Templates[] = {
    {u"Tarrowmede RTSP Sink Filter", &castpoint::CLSID_RTSPSinkFilter,
     castpoint::CRTSPSinkFilter::CreateInstance, nullptr, &castpoint::kFilterSetup},
    {u"Tarrowmede RTSP Sink Property", &castpoint::CLSID_RTSPSinkPropertyPage,
     castpoint::CRTSPSinkPropertyPage::CreateInstance, nullptr, nullptr},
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
