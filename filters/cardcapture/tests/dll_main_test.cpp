// cardcapture.ax as a user meets it: registered with the registration tool (legacy filter
// category and video input device category), created by CLSID, and unregistered again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <decklink/simulated_cards.h>
#include <streams.h>

#include "kq_decklink_source.h"

namespace {

namespace fs = std::filesystem;

// {3FCA18C6-7EF5-45AD-B854-5D9D8F60D0CA}
DEFINE_GUID(kSourceClsid, 0x3FCA18C6, 0x7EF5, 0x45AD, 0xB8, 0x54, 0x5D, 0x9D, 0x8F, 0x60, 0xD0, 0xCA);
// {F0FA7043-FE04-4474-98D1-2A22D4141860}
DEFINE_GUID(kSourceIid, 0xF0FA7043, 0xFE04, 0x4474, 0x98, 0xD1, 0x2A, 0x22, 0xD4, 0x14, 0x18, 0x60);

// The device's instance key, under the category whose devices are listed below.
const char16_t kDeviceKey[] =
    u"CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance\\Tarrowmede Decklink Source";
// The in-process server key under the source's own class id.
const char16_t kServerKey[] = u"CLSID\\{3FCA18C6-7EF5-45AD-B854-5D9D8F60D0CA}\\InprocServer32";

std::string BinPath(const std::string& name) {
  const char* bin = std::getenv("PROJECT_BIN_DIR");
  return fs::absolute(std::string(bin ? bin : ".") + "/" + name).string();
}

// Opens the key read-only under HKEY_CLASSES_ROOT, closes it again, and reports only whether the
// open worked.
bool KeyExists(const char16_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The friendly names of the video input devices the system device enumerator lists; a device
// named "Tarrowmede Decklink Source" is also bound, and its class id returned in *bound.
std::vector<std::u16string> VideoInputDevices(CLSID* bound) {
  // Returns an empty list if the enumerator can't be created or the category has no devices. A
  // moniker is skipped if it can't be bound to a property bag or has no BSTR name. *bound is left
  // alone when no device matches or binding fails.
  std::vector<std::u16string> names;
  com::ComPtr<ICreateDevEnum> devices;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              reinterpret_cast<void**>(devices.GetAddressOf())))) {
    return names;
  }
  com::ComPtr<IEnumMoniker> monikers;
  if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.GetAddressOf(), 0) != S_OK) {
    return names;
  }
  com::ComPtr<IMoniker> moniker;
  while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    com::ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                      reinterpret_cast<void**>(bag.GetAddressOf())))) {
      continue;
    }
    VARIANT name;
    VariantInit(&name);
    if (SUCCEEDED(bag->Read(u"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR) {
      names.emplace_back(name.bstrVal);
      if (names.back() == u"Tarrowmede Decklink Source") {
        com::ComPtr<IBaseFilter> filter;
        if (SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                            reinterpret_cast<void**>(filter.GetAddressOf())))) {
          filter->GetClassID(bound);
        }
      }
    }
    VariantClear(&name);
  }
  return names;
}

// The flags go between /s and the module path; the result is the exit status from system, 0 on
// success.
int Regsvr32(const std::string& flags) {
  const std::string command =
      "'" + BinPath("regsvr32") + "' /s " + flags + " '" + BinPath("cardcapture.ax") + "'";
  return std::system(command.c_str());
}

class CardcaptureLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cardcapture_dll_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("PLATFORM_REGISTRY_DIR", dir_.c_str(), 1);
    // Clears the simulator so that cards set by an earlier test don't appear here.
    decklink::sim::Reset();
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    unsetenv("PLATFORM_REGISTRY_DIR");
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(CardcaptureLibrary, RegistersAsAVideoInputDeviceAndUnregistersCleanly) {
  ASSERT_EQ(Regsvr32(""), 0);
  EXPECT_TRUE(KeyExists(kServerKey));
  EXPECT_TRUE(KeyExists(kDeviceKey));
  // Starts as GUID_NULL, so the equality check below proves that the named device really was
  // bound.
  CLSID bound = GUID_NULL;
  EXPECT_THAT(VideoInputDevices(&bound), ::testing::Contains(std::u16string(u"Tarrowmede Decklink Source")));
  EXPECT_EQ(bound, kSourceClsid);

  ASSERT_EQ(Regsvr32("/u"), 0);
  EXPECT_FALSE(KeyExists(kDeviceKey));
  EXPECT_FALSE(KeyExists(kServerKey));
  EXPECT_THAT(VideoInputDevices(&bound),
              ::testing::Not(::testing::Contains(std::u16string(u"Tarrowmede Decklink Source"))));
}

TEST_F(CardcaptureLibrary, CreatedByClassIdItListsTheDriversCards) {
  decklink::sim::CardConfig card;
  card.name = u"Registered Card";
  decklink::sim::SetCards({card});
  ASSERT_EQ(Regsvr32(""), 0);
  {
    com::ComPtr<IBaseFilter> filter;
    ASSERT_EQ(CoCreateInstance(kSourceClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(filter.GetAddressOf())),
              S_OK);
    com::ComPtr<cardcapture::IKQDecklinkSource> source;
    ASSERT_EQ(filter->QueryInterface(kSourceIid, reinterpret_cast<void**>(source.GetAddressOf())), S_OK);
    int count = 0;
    EXPECT_EQ(source->GetDeviceCount(&count), 0);
    EXPECT_EQ(count, 1);
    WCHAR name[128];
    EXPECT_EQ(source->GetDeviceName(0, name), 0);
    EXPECT_EQ(std::u16string(name), u"Registered Card");
    com::ComPtr<IAMFilterMiscFlags> flags;
    ASSERT_EQ(filter->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(flags.GetAddressOf())),
              S_OK);
    EXPECT_EQ(flags->GetMiscFlags(), ULONG(AM_FILTER_MISC_FLAGS_IS_SOURCE));
    com::ComPtr<IPin> video, audio;
    EXPECT_EQ(filter->FindPin(u"Video out", video.GetAddressOf()), S_OK);
    EXPECT_EQ(filter->FindPin(u"Audio out", audio.GetAddressOf()), S_OK);
    // Run and Stop are called on the filter directly, without a graph or a Pause first.
    EXPECT_EQ(filter->Run(0), S_OK);
    EXPECT_EQ(filter->Stop(), S_OK);
  }
  EXPECT_EQ(decklink::sim::GetCounters().callbacks_set, 0);
}

}  // namespace
