// The built library as other programs see it: what it exports, its registration through
// regsvr32, and activation through COM.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <com/com_ptr.h>
#include <streams.h>

#include "iav_file_reader.h"

namespace {

namespace fs = std::filesystem;

std::string BinDir() {
  const char* bin = std::getenv("PROJECT_BIN_DIR");
  return fs::absolute(bin ? bin : ".").string();
}

std::string Output(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 512> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
  return out;
}

// The library exports the four entry points and the G711 class, nothing else.
TEST(CamfetchLibrary, ExportsEntryPointsAndG711Only) {
  const std::string symbols =
      Output("nm -D --defined-only '" + BinDir() + "/camfetch.ax' | awk '{print $3}' | c++filt");
  std::set<std::string> names;
  size_t start = 0;
  while (start < symbols.size()) {
    const size_t end = symbols.find('\n', start);
    const std::string name = symbols.substr(start, end - start);
    if (!name.empty()) names.insert(name);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (const char* entry :
       {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"})
    EXPECT_TRUE(names.count(entry)) << entry;
  int g711 = 0;
  for (const std::string& name : names) {
    if (name.rfind("G711::", 0) == 0) {
      ++g711;
    } else {
      EXPECT_EQ(name.rfind("Dll", 0), 0u) << "unexpected export " << name;
    }
  }
  EXPECT_EQ(g711, 12);

  // Callable by name, as a program that loads the library would.
  void* library = dlopen((BinDir() + "/camfetch.ax").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using Decode = int (*)(unsigned char);
  auto ulaw = reinterpret_cast<Decode>(dlsym(library, "_ZN4G71110ULawDecodeEh"));
  auto alaw = reinterpret_cast<Decode>(dlsym(library, "_ZN4G71110ALawDecodeEh"));
  ASSERT_NE(ulaw, nullptr);
  ASSERT_NE(alaw, nullptr);
  EXPECT_EQ(ulaw(0x80), 32124);
  EXPECT_EQ(alaw(0x55), -8);
  dlclose(library);
}

// regsvr32 writes the server keys and the setup record; COM then makes the filter from them.
TEST(CamfetchLibrary, RegistersAndActivatesThroughCom) {
  const fs::path store = fs::temp_directory_path() / ("camfetch_registry_" + std::to_string(getpid()));
  fs::create_directories(store);
  setenv("PLATFORM_REGISTRY_DIR", store.c_str(), 1);
  const std::string env = "PLATFORM_REGISTRY_DIR='" + store.string() + "' ";
  const std::string regsvr32 = "'" + BinDir() + "/regsvr32' ";
  const std::string ax = "'" + BinDir() + "/camfetch.ax'";
  ASSERT_EQ(std::system((env + regsvr32 + "/s " + ax + " >/dev/null 2>&1").c_str()), 0);

  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  {
    com::ComPtr<IBaseFilter> filter;
    ASSERT_EQ(CoCreateInstance(CLSID_TarrowmedeIPHTTPSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(filter.GetAddressOf())),
              S_OK);
    CLSID clsid{};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TarrowmedeIPHTTPSource);
    com::ComPtr<IAVFileReader> reader;
    ASSERT_EQ(filter->QueryInterface(IID_IAVFileReader, reinterpret_cast<void**>(reader.GetAddressOf())),
              S_OK);
    EXPECT_EQ(reader->SetParam(FALSE, u"", u"not-a-camera", 0, u"", u"", 1, 0, 0, nullptr), S_OK);
    com::ComPtr<IEnumPins> pins;
    ASSERT_EQ(filter->EnumPins(pins.GetAddressOf()), S_OK);
    IPin* pin = nullptr;
    EXPECT_EQ(pins->Next(1, &pin, nullptr), S_FALSE);
  }

  WCHAR text[40];
  StringFromGUID2(CLSID_TarrowmedeIPHTTPSource, text, 40);
  const std::u16string key = u"CLSID\\" + std::u16string(text);
  HKEY handle = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle), ERROR_SUCCESS);
  WCHAR name[128] = {};
  DWORD size = sizeof(name) - sizeof(WCHAR);
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(name), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Tarrowmede IP HTTP Source");
  RegCloseKey(handle);

  ASSERT_EQ(std::system((env + regsvr32 + "/s /u " + ax + " >/dev/null 2>&1").c_str()), 0);
  EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle), ERROR_SUCCESS);
  CoUninitialize();
  std::error_code ec;
  fs::remove_all(store, ec);
}

}  // namespace
