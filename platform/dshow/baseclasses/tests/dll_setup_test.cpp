// Registration of a filter library (dshow_test_filters.ax) through its own entry points: the COM
// server keys it leaves in the registry store, the setup records it gives the filter mapper (a
// fake one, offered to COM as the platform's CLSID_FilterMapper2), activation through the store
// and DllCanUnloadNow.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <streams.h>

#include "test_filter_library.h"

namespace {

namespace fs = std::filesystem;

std::string library_path(const char* name = "dshow_test_filters.ax") {
  const char* bin = std::getenv("PROJECT_BIN_DIR");
  return fs::weakly_canonical(fs::absolute(std::string(bin ? bin : ".") + "/" + name)).string();
}

std::u16string wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

std::u16string clsid_key(REFCLSID clsid) {
  WCHAR text[40];
  StringFromGUID2(clsid, text, 40);
  return u"CLSID\\" + std::u16string(text);
}

// The string value `name` (empty for the default) of HKEY_CLASSES_ROOT\path; nullopt-like "<absent>".
std::u16string read_value(const std::u16string& path, const WCHAR* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<absent>";
  WCHAR data[1024] = {};
  DWORD size = sizeof(data) - sizeof(WCHAR);
  DWORD type = 0;
  const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_SZ ? std::u16string(data) : u"<absent>";
}

bool key_exists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// What a registration left with the mapper: one entry per RegisterFilter, removed again by
// UnregisterFilter, with the record copied as it was given.
struct MapperEntry {
  CLSID filter;
  std::u16string name;
  CLSID category;
  bool instance_given;
  DWORD version;
  DWORD merit;
  std::vector<std::u16string> pin_names;
  std::vector<BOOL> pin_rendered;
  std::vector<UINT> pin_type_counts;
};

class FakeMapper final : public IFilterMapper2 {
 public:
  std::vector<MapperEntry> entries;
  int unregister_calls = 0;
  HRESULT register_result = S_OK;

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
  STDMETHODIMP UnregisterFilter(const CLSID* category, LPCOLESTR, REFCLSID filter) override {
    ++unregister_calls;
    const CLSID cat = category ? *category : CLSID_LegacyAmFilterCategory;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->filter == filter && it->category == cat) {
        entries.erase(it);
        return S_OK;
      }
    }
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  STDMETHODIMP RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                              LPCOLESTR instance, const REGFILTER2* record) override {
    if (moniker || !record) return E_INVALIDARG;
    if (FAILED(register_result)) return register_result;
    MapperEntry entry{filter,
                      name ? name : u"",
                      category ? *category : CLSID_LegacyAmFilterCategory,
                      instance != nullptr,
                      record->dwVersion,
                      record->dwMerit,
                      {},
                      {},
                      {}};
    for (ULONG i = 0; record->dwVersion == 1 && i < record->cPins; ++i) {
      entry.pin_names.emplace_back(record->rgPins[i].strName ? record->rgPins[i].strName : u"");
      entry.pin_rendered.push_back(record->rgPins[i].bRendered);
      entry.pin_type_counts.push_back(record->rgPins[i].nMediaTypes);
    }
    entries.push_back(entry);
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

HRESULT STDAPICALLTYPE get_mapper_factory(REFCLSID, REFIID riid, void** ppv) {
  return mapper_factory.QueryInterface(riid, ppv);
}

using EntryPoint = HRESULT(STDAPICALLTYPE*)();

class FilterLibraryRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dll_setup_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("PLATFORM_REGISTRY_DIR", dir_.c_str(), 1);
    fake_mapper = FakeMapper{};
    com::register_platform_class(CLSID_FilterMapper2, &get_mapper_factory);
    handle_ = dlopen(library_path().c_str(), RTLD_NOW);
    ASSERT_NE(handle_, nullptr) << dlerror();
    register_ = reinterpret_cast<EntryPoint>(dlsym(handle_, "DllRegisterServer"));
    unregister_ = reinterpret_cast<EntryPoint>(dlsym(handle_, "DllUnregisterServer"));
    can_unload_ = reinterpret_cast<EntryPoint>(dlsym(handle_, "DllCanUnloadNow"));
    ASSERT_TRUE(register_ && unregister_ && can_unload_);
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
  EntryPoint can_unload_ = nullptr;
};

TEST_F(FilterLibraryRegistration, WritesServerKeysForEveryTemplateAndTheSetupRecordToTheMapper) {
  ASSERT_EQ(register_(), S_OK);

  struct Expected {
    const CLSID* clsid;
    const char16_t* name;
  };
  for (const Expected& e : {Expected{&CLSID_TestLibraryFilter, u"Test Library Filter"},
                            Expected{&CLSID_TestLibraryPage, u"Test Library Page"}}) {
    const std::u16string key = clsid_key(*e.clsid);
    EXPECT_EQ(read_value(key, nullptr), e.name);
    EXPECT_EQ(read_value(key + u"\\InprocServer32", nullptr), wide(library_path()));
    EXPECT_EQ(read_value(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  }

  // Only the template with a setup record reaches the mapper, in the legacy category.
  ASSERT_EQ(fake_mapper.entries.size(), 1u);
  const MapperEntry& entry = fake_mapper.entries[0];
  EXPECT_EQ(entry.filter, CLSID_TestLibraryFilter);
  EXPECT_EQ(entry.name, u"Test Library Filter");
  EXPECT_EQ(entry.category, CLSID_LegacyAmFilterCategory);
  EXPECT_FALSE(entry.instance_given);
  EXPECT_EQ(entry.version, 1u);
  EXPECT_EQ(entry.merit, kTestLibraryFilterMerit);
  EXPECT_EQ(entry.pin_names, std::vector<std::u16string>{u"Input"});
  EXPECT_EQ(entry.pin_rendered, std::vector<BOOL>{TRUE});
  EXPECT_EQ(entry.pin_type_counts, std::vector<UINT>{1});
}

TEST_F(FilterLibraryRegistration, UnregisterRemovesKeysAndMapperRecordsAndToleratesMissingOnes) {
  ASSERT_EQ(register_(), S_OK);
  ASSERT_EQ(unregister_(), S_OK);
  EXPECT_FALSE(key_exists(clsid_key(CLSID_TestLibraryFilter)));
  EXPECT_FALSE(key_exists(clsid_key(CLSID_TestLibraryPage)));
  EXPECT_TRUE(fake_mapper.entries.empty());

  // A second unregister finds nothing to remove, which is what it wanted.
  EXPECT_EQ(unregister_(), S_OK);
  EXPECT_EQ(fake_mapper.unregister_calls, 2);
}

TEST_F(FilterLibraryRegistration, MapperFailureIsReturnedAndLeavesNoServerKeys) {
  fake_mapper.register_result = E_ACCESSDENIED;
  EXPECT_EQ(register_(), E_ACCESSDENIED);
  EXPECT_FALSE(key_exists(clsid_key(CLSID_TestLibraryFilter)));
  EXPECT_FALSE(key_exists(clsid_key(CLSID_TestLibraryPage)));
}

TEST_F(FilterLibraryRegistration, RegisteredClassesAreCreatedThroughTheStoreAndCountedForUnloading) {
  ASSERT_EQ(register_(), S_OK);
  EXPECT_EQ(can_unload_(), S_OK);

  com::ComPtr<ITestLibraryProbe> probe;
  ASSERT_EQ(CoCreateInstance(CLSID_TestLibraryFilter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestLibraryProbe,
                             reinterpret_cast<void**>(probe.ReleaseAndGetAddressOf())),
            S_OK);
  // The library that answered is the one loaded here, and it was told of its loading: DllMain
  // ran and every template's init routine was called once.
  LONG init_calls = 0;
  BOOL dll_main = FALSE;
  ASSERT_EQ(probe->GetLoadNotices(&init_calls, &dll_main), S_OK);
  EXPECT_EQ(init_calls, 2);
  EXPECT_TRUE(dll_main);
  LONG active = 0;
  ASSERT_EQ(probe->GetObjectsActive(&active), S_OK);
  EXPECT_EQ(active, 1);
  com::ComPtr<IPersist> persist;
  ASSERT_EQ(probe->QueryInterface(IID_IPersist, reinterpret_cast<void**>(persist.ReleaseAndGetAddressOf())),
            S_OK);
  CLSID clsid{};
  ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestLibraryFilter);

  EXPECT_EQ(can_unload_(), S_FALSE);
  persist.Reset();
  probe.Reset();
  EXPECT_EQ(can_unload_(), S_OK);

  // A lock on the server holds the library as an object does.
  com::ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_TestLibraryPage, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())),
            S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory.Reset();
  EXPECT_EQ(can_unload_(), S_FALSE);
  ASSERT_EQ(CoGetClassObject(CLSID_TestLibraryPage, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())),
            S_OK);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  factory.Reset();
  EXPECT_EQ(can_unload_(), S_OK);
}

class FilterLibraryExports : public ::testing::TestWithParam<const char*> {};

TEST_P(FilterLibraryExports, ExportsExactlyTheFourEntryPoints) {
  const std::string command = "nm -D --defined-only '" + library_path(GetParam()) + "' 2>/dev/null";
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

INSTANTIATE_TEST_SUITE_P(WithAndWithoutDllMain, FilterLibraryExports,
                         ::testing::Values("dshow_test_filters.ax", "dshow_test_filters_plain.ax"));

TEST(FilterLibraryWithoutCDllMain, IsToldOfItsLoadingThroughDllEntryPoint) {
  void* handle = dlopen(library_path("dshow_test_filters_plain.ax").c_str(), RTLD_NOW);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto get_class_object = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
  ASSERT_NE(get_class_object, nullptr);
  {
    com::ComPtr<IClassFactory> factory;
    ASSERT_EQ(get_class_object(CLSID_TestLibraryPage, IID_IClassFactory,
                               reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())),
              S_OK);
    com::ComPtr<ITestLibraryProbe> probe;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestLibraryProbe,
                                      reinterpret_cast<void**>(probe.ReleaseAndGetAddressOf())),
              S_OK);
    LONG init_calls = 0;
    BOOL dll_main = TRUE;
    ASSERT_EQ(probe->GetLoadNotices(&init_calls, &dll_main), S_OK);
    EXPECT_EQ(init_calls, 2);
    EXPECT_FALSE(dll_main);
  }
  dlclose(handle);
}

}  // namespace
