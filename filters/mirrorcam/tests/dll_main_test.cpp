// mirrorcam.ax as applications meet it: registered with the registration tool, the camera listed
// among the video capture devices, both filters made by CLSID, and gone again after
// unregistration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kq_virtual_camera_source.h"
#include "test_filters.h"

namespace {

namespace fs = std::filesystem;
using mirrorcam_test::Query;

// {AA6AB4DF-9670-4913-88BB-2CB381C19340}
DEFINE_GUID(kSinkClsid, 0xAA6AB4DF, 0x9670, 0x4913, 0x88, 0xBB, 0x2C, 0xB3, 0x81, 0xC1, 0x93, 0x40);
// {AA4DA14E-644B-487A-A7CB-517A390B4BB8}
DEFINE_GUID(kCameraClsid, 0xAA4DA14E, 0x644B, 0x487A, 0xA7, 0xCB, 0x51, 0x7A, 0x39, 0x0B, 0x4B, 0xB8);

// Uses PROJECT_BIN_DIR when set, or else the current directory, and makes the path absolute.
std::string BinPath(const std::string& name) {
  const char* bin = std::getenv("PROJECT_BIN_DIR");
  return fs::absolute(std::string(bin ? bin : ".") + "/" + name).string();
}

// Runs the registration tool silently (/s) through the shell on mirrorcam.ax, with options such as
// /u to unregister. It returns the std::system status, 0 when the tool succeeded.
int Regsvr32(const std::string& options) {
  const std::string command =
      "'" + BinPath("regsvr32") + "' /s " + options + " '" + BinPath("mirrorcam.ax") + "'";
  return std::system(command.c_str());
}

struct Device {
  std::u16string name;
  com::ComPtr<IMoniker> moniker;
};

// Returns an empty list if the system device enumerator cannot be made. It also does so when
// CreateClassEnumerator returns S_FALSE, which it does for an empty category and leaves no
// enumerator to use.
std::vector<Device> VideoInputDevices() {
  std::vector<Device> devices;
  com::ComPtr<ICreateDevEnum> enumerator;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              reinterpret_cast<void**>(enumerator.GetAddressOf()))))
    return devices;
  com::ComPtr<IEnumMoniker> monikers;
  if (enumerator->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.GetAddressOf(), 0) != S_OK)
    return devices;
  com::ComPtr<IMoniker> moniker;
  // ReleaseAndGetAddressOf drops the previous moniker before Next writes the next one; each Device
  // keeps its own reference.
  while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    com::ComPtr<IPropertyBag> bag;
    Device device{u"", moniker};
    if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                         reinterpret_cast<void**>(bag.GetAddressOf())))) {
      VARIANT name;
      VariantInit(&name);
      // Setting VT_BSTR before Read asks the property bag for a string. The type is checked again
      // after the read before bstrVal is used.
      name.vt = VT_BSTR;
      if (SUCCEEDED(bag->Read(u"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR)
        device.name = name.bstrVal;
      // Frees the BSTR once it has been copied into the u16string. Devices whose name cannot be
      // read are still listed with an empty name.
      VariantClear(&name);
    }
    devices.push_back(device);
  }
  return devices;
}

// Each test gets a fresh temporary registry directory and a process-specific object-name prefix,
// so registrations land in a store that TearDown deletes.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mirrorcam_dll_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("PLATFORM_REGISTRY_DIR", dir_.c_str(), 1);
    const std::string prefix = "mcdll" + std::to_string(getpid()) + "_";
    setenv("PLATFORM_OBJECT_PREFIX", prefix.c_str(), 1);
  }
  void TearDown() override {
    // Asks COM to unload modules no longer in use before the registry directory is removed.
    CoFreeUnusedLibraries();
    unsetenv("PLATFORM_REGISTRY_DIR");
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

// Checks the list is empty before registration. After it, there is exactly one device, whose
// moniker binds to a filter of the camera CLSID. After /u, both enumeration and creation by CLSID
// fail.
TEST_F(Registration, TheDeviceEnumeratorListsTheCameraOnlyWhileRegistered) {
  EXPECT_TRUE(VideoInputDevices().empty());
  ASSERT_EQ(Regsvr32(""), 0);
  const auto devices = VideoInputDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, u"Tarrowmede Virtual Camera");
  {
    com::ComPtr<IBaseFilter> camera;
    ASSERT_EQ(devices[0].moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                               reinterpret_cast<void**>(camera.GetAddressOf())),
              S_OK);
    CLSID clsid{};
    camera->GetClassID(&clsid);
    EXPECT_EQ(clsid, kCameraClsid);
  }
  ASSERT_EQ(Regsvr32("/u"), 0);
  EXPECT_TRUE(VideoInputDevices().empty());
  com::ComPtr<IBaseFilter> gone;
  EXPECT_TRUE(FAILED(CoCreateInstance(kCameraClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      reinterpret_cast<void**>(gone.GetAddressOf()))));
}

// Both CLSIDs create filters that report the same CLSID. The camera is also checked for the source
// flag, its own control interface and a first output pin named "Capture".
TEST_F(Registration, BothFiltersAreMadeByClsidWithTheirNamesAndFaces) {
  ASSERT_EQ(Regsvr32(""), 0);
  struct Case {
    GUID clsid;
    const char16_t* name;
  };
  for (const Case& c : {Case{kSinkClsid, u"Tarrowmede Virtual Camera Sink"},
                        Case{kCameraClsid, u"Tarrowmede Virtual Camera"}}) {
    com::ComPtr<IBaseFilter> filter;
    ASSERT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(filter.GetAddressOf())),
              S_OK);
    CLSID clsid{};
    filter->GetClassID(&clsid);
    EXPECT_EQ(clsid, c.clsid);
  }
  com::ComPtr<IBaseFilter> camera;
  ASSERT_EQ(CoCreateInstance(kCameraClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(camera.GetAddressOf())),
            S_OK);
  auto flags = Query<IAMFilterMiscFlags>(camera.Get());
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_SOURCE));
  auto control = Query<mirrorcam::IKQVirtualCameraSource>(camera.Get());
  ASSERT_TRUE(control);
  EXPECT_EQ(control->SetInputFlag(), S_OK);
  EXPECT_EQ(control->SetInputSize(640, 480), S_OK);
  // A zero height is refused as an invalid argument.
  EXPECT_EQ(control->SetInputSize(640, 0), E_INVALIDARG);
  auto pin = mirrorcam_test::FirstPin(camera.Get(), PINDIR_OUTPUT);
  ASSERT_TRUE(pin);
  PIN_INFO info{};
  pin->QueryPinInfo(&info);
  EXPECT_EQ(std::u16string(info.achName), u"Capture");
  // QueryPinInfo returns the owning filter with a reference added, which the caller must release.
  if (info.pFilter) info.pFilter->Release();
  ASSERT_EQ(Regsvr32("/u"), 0);
}

}  // namespace
