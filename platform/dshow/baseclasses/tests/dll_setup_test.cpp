// Registration of a filter library (dshow_test_filters.ax) through its own entry points: the COM
// server keys it leaves in the registry store, the setup records it gives the filter mapper (a
// fake one, offered to COM as the platform's CLSID_FilterMapper2), activation through the store
// and DllCanUnloadNow.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <dshow_testing/filter_library_test.h>
#include <dshow_testing/recording_mapper.h>
#include <dshow_testing/registry_values.h>
#include <streams.h>

#include "test_filter_library.h"

namespace {

namespace fs = std::filesystem;

// The path is made canonical without requiring every part to exist, so it can be compared with the
// InprocServer32 value that registration writes.
std::string library_path(const char* name = "testing/dshow_test_filters.ax") {
  return fs::weakly_canonical(dshow_testing::bin_path(name)).string();
}

using dshow_testing::clsid_key;
using dshow_testing::key_exists;
using dshow_testing::read_value;
using dshow_testing::wide;
using MapperEntry = dshow_testing::RecordedFilter;

// The tests read the mapper's recorded entries and counters, and set register_result to steer the
// outcome of registration.
dshow_testing::RecordingMapper& fake_mapper = dshow_testing::RecordingMapper::instance();

// The fixture loads the library under the name "dll_setup_test"; SetUp leaves early when the base
// SetUp failed fatally, so the three entry points are checked only after a successful load.
class FilterLibraryRegistration : public dshow_testing::FilterLibraryTest {
 protected:
  FilterLibraryRegistration() : FilterLibraryTest(library_path(), "dll_setup_test") {}

  void SetUp() override {
    FilterLibraryTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(register_ && unregister_ && can_unload_);
  }
};

TEST_F(FilterLibraryRegistration, WritesServerKeysForEveryTemplateAndTheSetupRecordToTheMapper) {
  ASSERT_EQ(register_(), S_OK);

  struct Expected {
    const CLSID* clsid;
    const char16_t* name;
  };
  for (const Expected& e : {Expected{&CLSID_TestLibraryFilter, u"Test Library Filter"},
                            Expected{&CLSID_TestLibraryPage, u"Test Library Page"}}) {
    // Each template gets its class key holding its name, an InprocServer32 key holding this
    // library's path, and the threading model "Both".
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
  // The filter's single pin is named Input, is rendered, and lists one media type.
  EXPECT_EQ(entry.pin_names(), std::vector<std::u16string>{u"Input"});
  EXPECT_EQ(entry.pin_rendered(), std::vector<BOOL>{TRUE});
  EXPECT_EQ(entry.pin_type_counts(), std::vector<UINT>{1});
}

TEST_F(FilterLibraryRegistration, UnregisterRemovesKeysAndMapperRecordsAndToleratesMissingOnes) {
  ASSERT_EQ(register_(), S_OK);
  ASSERT_EQ(unregister_(), S_OK);
  EXPECT_FALSE(key_exists(clsid_key(CLSID_TestLibraryFilter)));
  EXPECT_FALSE(key_exists(clsid_key(CLSID_TestLibraryPage)));
  EXPECT_TRUE(fake_mapper.entries.empty());

  // A second unregister finds nothing to remove, which is what it wanted.
  EXPECT_EQ(unregister_(), S_OK);
  // Both unregister calls reach the mapper, even the second one, which has nothing left to remove.
  EXPECT_EQ(fake_mapper.unregister_calls, 2);
}

// The mapper's error comes back unchanged, and neither class keeps its keys afterwards, not even
// the page, which has no mapper record.
TEST_F(FilterLibraryRegistration, MapperFailureIsReturnedAndLeavesNoServerKeys) {
  fake_mapper.register_result = E_ACCESSDENIED;
  EXPECT_EQ(register_(), E_ACCESSDENIED);
  EXPECT_FALSE(key_exists(clsid_key(CLSID_TestLibraryFilter)));
  EXPECT_FALSE(key_exists(clsid_key(CLSID_TestLibraryPage)));
}

TEST_F(FilterLibraryRegistration, RegisteredClassesAreCreatedThroughTheStoreAndCountedForUnloading) {
  ASSERT_EQ(register_(), S_OK);
  // Nothing is alive yet, so the library may be unloaded.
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
  // The probe also answers IPersist with the filter's class ID, so the probe and the filter are
  // one object.
  com::ComPtr<IPersist> persist;
  ASSERT_EQ(probe->QueryInterface(IID_IPersist, reinterpret_cast<void**>(persist.ReleaseAndGetAddressOf())),
            S_OK);
  CLSID clsid{};
  ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestLibraryFilter);

  // While persist and probe are held the library must stay loaded; once both are released it may
  // go.
  EXPECT_EQ(can_unload_(), S_FALSE);
  persist.Reset();
  probe.Reset();
  EXPECT_EQ(can_unload_(), S_OK);

  // A lock on the server holds the library as an object does.
  com::ComPtr<IClassFactory> factory;
  // The lock outlives the factory that set it; a fresh factory is fetched to undo it, since the
  // first one is already released.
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

// Both builds of the library, with and without DllMain, are run through the same export check.
class FilterLibraryExports : public ::testing::TestWithParam<const char*> {};

TEST_P(FilterLibraryExports, ExportsExactlyTheFourEntryPoints) {
  const auto exported = dshow_testing::exported_symbols(library_path(GetParam()));
  // An empty result means the symbol listing could not be run, so the test is skipped rather than
  // failed.
  if (!exported) GTEST_SKIP() << "nm is not available";
  EXPECT_EQ(*exported, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                              "DllUnregisterServer"}));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutDllMain, FilterLibraryExports,
                         ::testing::Values("testing/dshow_test_filters.ax", "testing/dshow_test_filters_plain.ax"));

// The plain library is opened directly, bypassing the registry store; RTLD_NOW resolves all its
// symbols at load time.
TEST(FilterLibraryWithoutCDllMain, IsToldOfItsLoadingThroughDllEntryPoint) {
  void* handle = dlopen(library_path("testing/dshow_test_filters_plain.ax").c_str(), RTLD_NOW);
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
    // dll_main starts TRUE so that a FALSE value must come from the library, while the two init
    // calls show DllEntryPoint still reached every template.
    BOOL dll_main = TRUE;
    ASSERT_EQ(probe->GetLoadNotices(&init_calls, &dll_main), S_OK);
    EXPECT_EQ(init_calls, 2);
    EXPECT_FALSE(dll_main);
  }
  // The inner scope has already released the factory and the probe, whose code lives in the
  // library, before it is unloaded.
  dlclose(handle);
}

}  // namespace
