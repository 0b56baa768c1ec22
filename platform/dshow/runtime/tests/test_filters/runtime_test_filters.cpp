// runtime_test_filters.ax: two transforms from test subtype A to B of different merit (for
// intelligent connect) and a camera-like source also registered as a video input device.
#include <streams.h>

#include "../test_filter_classes.h"

using namespace dshow::runtime::testing;

namespace {

const REGPINTYPES kTypeA{&MEDIATYPE_Video, &MEDIASUBTYPE_RuntimeTestA};
const REGPINTYPES kTypeB{&MEDIATYPE_Video, &MEDIASUBTYPE_RuntimeTestB};
// Shared by both transform classes: an input pin of type A and an output pin of type B.
const AMOVIESETUP_PIN kTransformPins[] = {
    {const_cast<LPWSTR>(u"In"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kTypeA},
    {const_cast<LPWSTR>(u"Out"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kTypeB},
};
const AMOVIESETUP_PIN kCameraPins[] = {
    {const_cast<LPWSTR>(u"Out"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kTypeA},
};
const AMOVIESETUP_FILTER kTransformSetup{&CLSID_RuntimeTestTransform, u"Runtime Test Transform", MERIT_NORMAL,
                                         2, kTransformPins};
const AMOVIESETUP_FILTER kTransformLowSetup{
    &CLSID_RuntimeTestTransformLow, u"Runtime Test Transform (low merit)", MERIT_UNLIKELY, 2, kTransformPins};
// Sources are not candidates for intelligent connect.
const AMOVIESETUP_FILTER kCameraSetup{&CLSID_RuntimeTestCamera, u"Runtime Test Camera", MERIT_DO_NOT_USE, 1,
                                      kCameraPins};

// Each creator ignores the outer unknown and the result pointer; the two transforms differ only in
// their class id.
CUnknown* WINAPI create_transform(LPUNKNOWN, HRESULT*) {
  return new TestTransform(CLSID_RuntimeTestTransform, MEDIASUBTYPE_RuntimeTestA, MEDIASUBTYPE_RuntimeTestB);
}
CUnknown* WINAPI create_transform_low(LPUNKNOWN, HRESULT*) {
  return new TestTransform(CLSID_RuntimeTestTransformLow, MEDIASUBTYPE_RuntimeTestA,
                           MEDIASUBTYPE_RuntimeTestB);
}
// A count of -1 makes the stream endless, with 64-byte samples of 10'000 units each.
CUnknown* WINAPI create_camera(LPUNKNOWN, HRESULT*) {
  return new TestSource(MEDIASUBTYPE_RuntimeTestA, -1, 64, 10'000, nullptr, "camera",
                        CLSID_RuntimeTestCamera);
}

// Pin data for the device entry: one output pin, one instance, one media type (A), no mediums, in
// the capture pin category.
const REGFILTERPINS2 kCameraPin2{REG_PINFLAG_B_OUTPUT, 1, 1, &kTypeA, 0, nullptr, &PIN_CATEGORY_CAPTURE};

// Adds or removes the camera's entry in the video input device category through the filter mapper,
// so device enumeration lists it; the mapper is released on both paths and its result is returned.
HRESULT register_camera_device(BOOL reg) {
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper));
  if (FAILED(hr)) return hr;
  if (reg) {
    REGFILTER2 record{};
    record.dwVersion = 2;
    record.dwMerit = MERIT_DO_NOT_USE;
    record.cPins2 = 1;
    record.rgPins2 = &kCameraPin2;
    hr = mapper->RegisterFilter(CLSID_RuntimeTestCamera, u"Runtime Test Camera", nullptr,
                                &CLSID_VideoInputDeviceCategory, u"Runtime Test Camera", &record);
  } else {
    hr = mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, u"Runtime Test Camera",
                                  CLSID_RuntimeTestCamera);
  }
  mapper->Release();
  return hr;
}

}  // namespace

// Read by the base classes' class factory and by AMovieDllRegisterServer2, which registers the
// setup data of each entry.
CFactoryTemplate g_Templates[] = {
    {u"Runtime Test Transform", &CLSID_RuntimeTestTransform, create_transform, nullptr, &kTransformSetup},
    {u"Runtime Test Transform (low merit)", &CLSID_RuntimeTestTransformLow, create_transform_low, nullptr,
     &kTransformLowSetup},
    {u"Runtime Test Camera", &CLSID_RuntimeTestCamera, create_camera, nullptr, &kCameraSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

// The category entry is added only after the ordinary registration succeeds.
STDAPI DllRegisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(TRUE);
  if (FAILED(hr)) return hr;
  return register_camera_device(TRUE);
}

STDAPI DllUnregisterServer() {
  // Its result is ignored, so the ordinary unregistration runs even when no device entry exists,
  // and that result is returned.
  register_camera_device(FALSE);
  return AMovieDllRegisterServer2(FALSE);
}
