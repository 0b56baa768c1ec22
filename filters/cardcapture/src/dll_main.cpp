// The library's template table and entry points: the source is registered in the legacy filter
// category through its setup record and, through the filter mapper, as a video input device.
#include <streams.h>

#include <functional>

#include "decklink_push_source.h"

namespace cardcapture {
namespace {

// A GUID_NULL subtype registers the pin for any video or audio subtype.
const AMOVIESETUP_MEDIATYPE kVideoType = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kAudioType = {&MEDIATYPE_Audio, &GUID_NULL};

// The setup record describes only the video pin, while the mapper record below lists both pins.
const AMOVIESETUP_PIN kSetupPins[] = {
    {const_cast<LPWSTR>(u"Video out"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kVideoType},
};

// MERIT_DO_NOT_USE keeps automatic graph building from picking the filter; it must be added
// explicitly.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_DecklinkSource, kFilterName, MERIT_DO_NOT_USE, 1, kSetupPins};

const REGFILTERPINS kDevicePins[] = {
    {const_cast<LPWSTR>(u"Video out"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kVideoType},
    {const_cast<LPWSTR>(u"Audio out"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kAudioType},
};

// Version 1 of REGFILTER2 reads `rgPins` as REGFILTERPINS entries, and `cPins` must match the two
// entries of `kDevicePins`.
REGFILTER2 DeviceRecord() {
  REGFILTER2 record{};
  record.dwVersion = 1;
  record.dwMerit = MERIT_DO_NOT_USE;
  record.cPins = 2;
  record.rgPins = kDevicePins;
  return record;
}

// Returns the mapper's creation failure, or otherwise the callback's result.
HRESULT WithMapper(const std::function<HRESULT(IFilterMapper2*)>& use) {
  com::ComPtr<IFilterMapper2> mapper;
  const HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                      reinterpret_cast<void**>(mapper.GetAddressOf()));
  if (FAILED(hr)) return hr;
  return use(mapper.Get());
}

}  // namespace
}  // namespace cardcapture

CFactoryTemplate g_Templates[] = {
    {cardcapture::kFilterName, &cardcapture::CLSID_DecklinkSource,
     cardcapture::CDecklinkPushSource::CreateInstance, nullptr, &cardcapture::kFilterSetup},
};
// Derived from the array, so adding a template needs no other change.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pv) {
  return DllEntryPoint(hInstance, dwReason, pv);
}

// The mapper step runs only if the base registration succeeds. It also lists the source under the
// video input device category, with `kFilterName` as the instance name.
STDAPI DllRegisterServer() {
  const HRESULT hr = AMovieDllRegisterServer2(TRUE);
  if (FAILED(hr)) return hr;
  return cardcapture::WithMapper([](IFilterMapper2* mapper) {
    const REGFILTER2 record = cardcapture::DeviceRecord();
    return mapper->RegisterFilter(cardcapture::CLSID_DecklinkSource, cardcapture::kFilterName, nullptr,
                                  &CLSID_VideoInputDeviceCategory, cardcapture::kFilterName, &record);
  });
}

// Undoes both steps: the base registration first, then the category entry under the same instance
// name.
STDAPI DllUnregisterServer() {
  const HRESULT hr = AMovieDllRegisterServer2(FALSE);
  if (FAILED(hr)) return hr;
  return cardcapture::WithMapper([](IFilterMapper2* mapper) {
    return mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, cardcapture::kFilterName,
                                    cardcapture::CLSID_DecklinkSource);
  });
}
