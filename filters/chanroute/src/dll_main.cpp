// The library's template table and entry points: one filter, registered in the legacy DirectShow
// filter category through its setup record.
#include <streams.h>

#include "channel_mapper_filter.h"

namespace chanroute {
namespace {

// The registry lists video types for both pins although they carry audio only; graph building
// looks at the pins themselves.
const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};

const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
};

const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_ChannelMapper, kFilterName, MERIT_NORMAL, 2, kPins};

}  // namespace
}  // namespace chanroute

CFactoryTemplate g_Templates[] = {
    {chanroute::kFilterName, &chanroute::CLSID_ChannelMapper, chanroute::CChannelMapperFilter::CreateInstance,
     nullptr, &chanroute::kFilterSetup},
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
