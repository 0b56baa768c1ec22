// The library's two filters and their registration: the sink in the legacy filter category, the
// camera source there and in the video input device category, where capture applications look.
#include <streams.h>

#include "vcamera_sink.h"
#include "vcamera_source.h"

namespace mirrorcam {
namespace {

// The four video subtypes the output pin is registered with; the legacy pin record and the
// device-category pin record both point at this one array, which is why each gives a count of 4.
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
};

// An output pin record (the third value TRUE) for the source's legacy-category entry;
// RegisterFilters attaches it to g_source_setup.
const AMOVIESETUP_PIN kOutputPin = {
    const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 4, kOutputTypes};

// The sink is registered with no pins, and MERIT_DO_NOT_USE keeps graph building from inserting it
// on its own.
const AMOVIESETUP_FILTER kSinkSetup = {&CLSID_VCameraSink, kSinkName, MERIT_DO_NOT_USE, 0, nullptr};
// The pin goes in just before registering.
AMOVIESETUP_FILTER g_source_setup = {&CLSID_VCameraSource, kSourceName, MERIT_DO_NOT_USE, 0, nullptr};

// The record for the video input device category: one output pin instance with the four types, no
// mediums, and marked as a capture-category pin.
const REGFILTERPINS2 kDevicePin = {REG_PINFLAG_B_OUTPUT, 1, 4, kOutputTypes, 0, nullptr,
                                   &PIN_CATEGORY_CAPTURE};

// Registers or unregisters both template entries through the base-class helper first, then adds or
// removes the source in the video input device category; the first failing HRESULT is returned.
HRESULT RegisterFilters(BOOL do_register) {
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) return hr;
  g_source_setup.nPins = 1;
  g_source_setup.lpPin = &kOutputPin;
  hr = AMovieDllRegisterServer2(do_register);
  if (SUCCEEDED(hr)) {
    IFilterMapper2* mapper = nullptr;
    hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(&mapper));
    if (SUCCEEDED(hr) && mapper) {
      if (do_register) {
        REGFILTER2 record{};
        record.dwVersion = 2;
        record.dwMerit = MERIT_DO_NOT_USE;
        record.cPins2 = 1;
        record.rgPins2 = &kDevicePin;
        hr = mapper->RegisterFilter(CLSID_VCameraSource, kSourceName, nullptr,
                                    &CLSID_VideoInputDeviceCategory, kSourceName, &record);
      } else {
        hr = mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, kSourceName, CLSID_VCameraSource);
      }
      mapper->Release();
    }
  }
  // Balances the successful CoInitialize, including its S_FALSE result when COM was already
  // initialised on this thread.
  CoUninitialize();
  return hr;
}

}  // namespace
}  // namespace mirrorcam

// One template per class; the base classes' class factory looks CLSIDs up here, and
// AMovieDllRegisterServer2 registers each entry's setup data.
CFactoryTemplate g_Templates[] = {
    {mirrorcam::kSinkName, &mirrorcam::CLSID_VCameraSink, mirrorcam::CVCameraSink::CreateInstance, nullptr,
     &mirrorcam::kSinkSetup},
    {mirrorcam::kSourceName, &mirrorcam::CLSID_VCameraSource, mirrorcam::CVCameraSource::CreateInstance,
     nullptr, &mirrorcam::g_source_setup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pv) {
  return DllEntryPoint(hInstance, dwReason, pv);
}

STDAPI DllRegisterServer() {
  return mirrorcam::RegisterFilters(TRUE);
}

STDAPI DllUnregisterServer() {
  return mirrorcam::RegisterFilters(FALSE);
}
