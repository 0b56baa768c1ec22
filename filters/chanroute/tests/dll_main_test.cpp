// chanroute.ax as a COM server: what registration writes (server key and the filter's setup
// record, given to a stand-in filter mapper), creation through the registry store, and the
// entry points it exports.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <streams.h>

#include "kq_audio_channel_mapper.h"

namespace {

namespace fs = std::filesystem;

// {D6FBF5D0-876A-4FAF-8913-FD2E8E8E43B2}
DEFINE_GUID(kFilterClsid, 0xD6FBF5D0, 0x876A, 0x4FAF, 0x89, 0x13, 0xFD, 0x2E, 0x8E, 0x8E, 0x43, 0xB2);

std::string LibraryPath() {
  const char* bin = std::getenv("PROJECT_BIN_DIR");
  return fs::absolute(std::string(bin ? bin : ".") + "/chanroute.ax").string();
}

std::u16string ClassKey() {
  WCHAR text[40];
  StringFromGUID2(kFilterClsid, text, 40);
  return u"CLSID\\" + std::u16string(text);
}

std::u16string ReadValue(const std::u16string& path, const WCHAR* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<absent>";
  WCHAR data[1024] = {};
  DWORD size = sizeof(data) - sizeof(WCHAR);
  DWORD type = 0;
  const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_SZ ? std::u16string(data) : u"<absent>";
}

struct Pin {
  std::u16string name;
  BOOL rendered, output, zero, many;
  CLSID connectsTo;
  bool connectsToPinNamed;
  std::vector<std::pair<CLSID, CLSID>> types;
};

struct Registered {
  CLSID filter;
  std::u16string name;
  CLSID category;
  DWORD version, merit;
  std::vector<Pin> pins;
};

// Keeps what RegisterFilter is given; UnregisterFilter removes it again.
class FakeMapper final : public IFilterMapper2 {
 public:
  std::vector<Registered> records;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IFilterMapper2) {
      *ppv = static_cast<IFilterMapper2*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP UnregisterFilter(const CLSID*, LPCOLESTR, REFCLSID filter) override {
    std::erase_if(records, [&](const Registered& r) { return r.filter == filter; });
    return S_OK;
  }
  STDMETHODIMP RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker**, const CLSID* category, LPCOLESTR,
                              const REGFILTER2* record) override {
    if (!record) return E_INVALIDARG;
    Registered r{filter,
                 name ? name : u"",
                 category ? *category : CLSID_LegacyAmFilterCategory,
                 record->dwVersion,
                 record->dwMerit,
                 {}};
    for (ULONG i = 0; record->dwVersion == 1 && i < record->cPins; ++i) {
      const REGFILTERPINS& p = record->rgPins[i];
      Pin pin{p.strName ? p.strName : u"",
              p.bRendered,
              p.bOutput,
              p.bZero,
              p.bMany,
              p.clsConnectsToFilter ? *p.clsConnectsToFilter : GUID_NULL,
              p.strConnectsToPin != nullptr,
              {}};
      for (UINT t = 0; t < p.nMediaTypes; ++t)
        pin.types.emplace_back(*p.lpMediaType[t].clsMajorType, *p.lpMediaType[t].clsMinorType);
      r.pins.push_back(pin);
    }
    records.push_back(r);
    return S_OK;
  }
  STDMETHODIMP EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
                                   const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD, const GUID*,
                                   const REGPINMEDIUM*, const CLSID*) override {
    return E_NOTIMPL;
  }
};

FakeMapper fake_mapper;

class MapperFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return fake_mapper.QueryInterface(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

MapperFactory mapper_factory;

HRESULT STDAPICALLTYPE GetMapperFactory(REFCLSID, REFIID riid, void** ppv) {
  return mapper_factory.QueryInterface(riid, ppv);
}

using EntryPoint = HRESULT(STDAPICALLTYPE*)();

class ChanrouteLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/chanroute_dll_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("PLATFORM_REGISTRY_DIR", dir_.c_str(), 1);
    fake_mapper.records.clear();
    com::register_platform_class(CLSID_FilterMapper2, &GetMapperFactory);
    handle_ = dlopen(LibraryPath().c_str(), RTLD_NOW);
    ASSERT_NE(handle_, nullptr) << dlerror();
    register_ = reinterpret_cast<EntryPoint>(dlsym(handle_, "DllRegisterServer"));
    unregister_ = reinterpret_cast<EntryPoint>(dlsym(handle_, "DllUnregisterServer"));
    ASSERT_TRUE(register_ && unregister_);
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    if (handle_) dlclose(handle_);
    com::unregister_platform_class(CLSID_FilterMapper2);
    unsetenv("PLATFORM_REGISTRY_DIR");
    fs::remove_all(dir_);
  }

  fs::path dir_;
  void* handle_ = nullptr;
  EntryPoint register_ = nullptr;
  EntryPoint unregister_ = nullptr;
};

TEST_F(ChanrouteLibrary, RegistersTheServerKeyAndTheFilterRecordAndRemovesThem) {
  ASSERT_EQ(register_(), S_OK);
  EXPECT_EQ(ReadValue(ClassKey(), nullptr), u"Tarrowmede Audio Channel Mapper");
  const std::string path = LibraryPath();
  EXPECT_EQ(ReadValue(ClassKey() + u"\\InprocServer32", nullptr), std::u16string(path.begin(), path.end()));
  EXPECT_EQ(ReadValue(ClassKey() + u"\\InprocServer32", u"ThreadingModel"), u"Both");

  ASSERT_EQ(fake_mapper.records.size(), 1u);
  const Registered& r = fake_mapper.records[0];
  EXPECT_EQ(r.filter, kFilterClsid);
  EXPECT_EQ(r.name, u"Tarrowmede Audio Channel Mapper");
  EXPECT_EQ(r.category, CLSID_LegacyAmFilterCategory);
  EXPECT_EQ(r.merit, MERIT_NORMAL);
  ASSERT_EQ(r.pins.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const Pin& pin = r.pins[i];
    EXPECT_EQ(pin.name, i == 0 ? u"Input" : u"Output");
    EXPECT_EQ(pin.output, i == 0 ? FALSE : TRUE);
    EXPECT_FALSE(pin.rendered || pin.zero || pin.many);
    EXPECT_EQ(pin.connectsTo, CLSID_NULL);
    EXPECT_FALSE(pin.connectsToPinNamed);
    ASSERT_EQ(pin.types.size(), 1u);
    EXPECT_EQ(pin.types[0].first, MEDIATYPE_Video);
    EXPECT_EQ(pin.types[0].second, GUID_NULL);
  }

  ASSERT_EQ(unregister_(), S_OK);
  EXPECT_EQ(ReadValue(ClassKey(), nullptr), u"<absent>");
  EXPECT_TRUE(fake_mapper.records.empty());
}

TEST_F(ChanrouteLibrary, CreatesTheFilterThroughTheRegistryStore) {
  ASSERT_EQ(register_(), S_OK);
  com::ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CoCreateInstance(kFilterClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(filter.ReleaseAndGetAddressOf())),
            S_OK);
  CLSID clsid{};
  ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, kFilterClsid);
  com::ComPtr<IPin> input, output;
  EXPECT_EQ(filter->FindPin(u"In", input.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(filter->FindPin(u"Out", output.ReleaseAndGetAddressOf()), S_OK);
  // No setup record through IAMovieSetup: registration goes through the library's template only.
  com::ComPtr<IAMovieSetup> setup;
  EXPECT_EQ(
      filter->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(setup.ReleaseAndGetAddressOf())),
      E_NOINTERFACE);
  EXPECT_EQ(filter->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);

  com::ComPtr<chanroute::IKQAudioChannelMapper> settings;
  ASSERT_EQ(filter->QueryInterface(IID_PPV_ARGS(settings.GetAddressOf())), S_OK);
  EXPECT_EQ(settings->SetOutputChannelCount(17), E_FAIL);
  EXPECT_EQ(settings->SetChannelRoute(1, 0), S_OK);
}

TEST(ChanrouteLibraryExports, OnlyTheDllEntryPoints) {
  const std::string command = "nm -D --defined-only '" + LibraryPath() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (fgets(line, sizeof(line), pipe)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const size_t space = text.rfind(' ');
    if (space != std::string::npos) exported.insert(text.substr(space + 1));
  }
  if (pclose(pipe) != 0 && exported.empty()) GTEST_SKIP() << "nm is not available";
  EXPECT_EQ(exported, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                             "DllUnregisterServer"}));
}

}  // namespace
