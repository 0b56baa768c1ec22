// deskgrab.ax as a COM server: registration through regsvr32 into a registry store of the test's
// own, creation through that store, and the entry points it exports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <streams.h>

#include "kq_screen_capture.h"

namespace {

namespace fs = std::filesystem;

// {0118D5CC-77E4-4199-81B0-548988688261}
DEFINE_GUID(kFilterClsid, 0x0118D5CC, 0x77E4, 0x4199, 0x81, 0xB0, 0x54, 0x89, 0x88, 0x68, 0x82, 0x61);

// Uses PROJECT_BIN_DIR, or the working directory when it is unset. The path is made absolute so
// the shell commands do not depend on where they run.
std::string BinDir() {
  const char* bin = std::getenv("PROJECT_BIN_DIR");
  return fs::absolute(bin ? bin : ".").string();
}

// Collects standard output. A nonzero close status appends "<failed>", so a failed pipeline never
// equals an expected text.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pclose(pipe) != 0) out += "<failed>";
  }
  return out;
}

class DeskgrabServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Each process gets its own store, set in the environment before any registration so that the
    // regsvr32 child and CoCreateInstance here share it.
    store_ = fs::temp_directory_path() / ("deskgrab-registry-" + std::to_string(getpid()));
    fs::create_directories(store_);
    setenv("PLATFORM_REGISTRY_DIR", store_.c_str(), 1);
    setenv("PLATFORM_DISPLAY_BACKEND", "simulated", 1);
  }
  static void TearDownTestSuite() { fs::remove_all(store_); }

  static int Regsvr32(const std::string& flags) {
    // Paths are single-quoted for the shell. The result is std::system's status, which is 0 only
    // when regsvr32 ran and exited with 0.
    const std::string command = "'" + BinDir() + "/regsvr32' /s " + flags + " '" + BinDir() + "/deskgrab.ax'";
    return std::system(command.c_str());
  }

  static fs::path store_;
};
fs::path DeskgrabServerTest::store_;

TEST_F(DeskgrabServerTest, RegistersAndCreatesTheFilterThroughTheStore) {
  ASSERT_EQ(Regsvr32(""), 0);
  com::ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CoCreateInstance(kFilterClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(filter.GetAddressOf())),
            S_OK);
  com::ComPtr<deskgrab::IKQScreenCaptureDD> dd;
  EXPECT_EQ(
      filter->QueryInterface(deskgrab::IID_IKQScreenCaptureDD, reinterpret_cast<void**>(dd.GetAddressOf())),
      S_OK);
  com::ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(pins.GetAddressOf()), S_OK);
  std::vector<std::u16string> names;
  IPin* pin = nullptr;
  // QueryPinInfo returns pFilter with a reference added, so it is released along with each pin.
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    names.push_back(info.achName);
    if (info.pFilter) info.pFilter->Release();
    pin->Release();
  }
  EXPECT_EQ(names, std::vector<std::u16string>{u"Out"});
  // Every reference is dropped before unregistering, so nothing of the server is in use when its
  // registration goes.
  dd.Reset();
  pins.Reset();
  filter.Reset();

  ASSERT_EQ(Regsvr32("/u"), 0);
  com::ComPtr<IBaseFilter> gone;
  EXPECT_NE(CoCreateInstance(kFilterClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(gone.GetAddressOf())),
            S_OK);
}

TEST_F(DeskgrabServerTest, ExportsOnlyTheEntryPoints) {
  // Keeps defined dynamic symbols of the text, weak, data and bss kinds whose names do not begin
  // with an underscore. Sorting makes the comparison independent of order.
  const std::string symbols =
      Output("nm -D --defined-only '" + BinDir() +
             "/deskgrab.ax' | awk '$2 ~ /[TtWwDdBb]/ && $3 !~ /^_/ {print $3}' | sort");
  EXPECT_EQ(symbols, "DllCanUnloadNow\nDllGetClassObject\nDllRegisterServer\nDllUnregisterServer\n");
}

}  // namespace
