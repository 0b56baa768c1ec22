// chromashift.ax as a COM server: what registration writes (server key and the filter's setup
// record, given to a stand-in filter mapper), creation through the registry store, and the
// entry points it exports.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <dshow_testing/filter_library_test.h>
#include <dshow_testing/recording_mapper.h>
#include <dshow_testing/registry_values.h>
#include <streams.h>

namespace {

// {3BDA461E-12DB-4C24-9815-B68D1AA4D34A}
DEFINE_GUID(kFilterClsid, 0x3BDA461E, 0x12DB, 0x4C24, 0x98, 0x15, 0xB6, 0x8D, 0x1A, 0xA4, 0xD3, 0x4A);

// Location of the built library; the registered InprocServer32 value is compared with this same
// string.
std::string LibraryPath() {
  return dshow_testing::bin_path("chromashift.ax");
}

std::u16string ClassKey() {
  return dshow_testing::clsid_key(kFilterClsid);
}

using dshow_testing::read_value;
using Registered = dshow_testing::RecordedFilter;
using Pin = dshow_testing::RecordedPin;

// One recorder shared by the whole process, filled by registration and expected to be empty after
// unregistration.
dshow_testing::RecordingMapper& fake_mapper = dshow_testing::RecordingMapper::instance();

class ChromashiftLibrary : public dshow_testing::FilterLibraryTest {
 protected:
  ChromashiftLibrary() : FilterLibraryTest(LibraryPath(), "chromashift_dll_test") {}
};

TEST_F(ChromashiftLibrary, RegistersTheServerKeyAndTheFilterRecordAndRemovesThem) {
  ASSERT_EQ(register_(), S_OK);
  // The server key carries the factory template's name (RGB2UV), while the mapper record below
  // carries the setup record's name (RGB2YUV); the two strings differ and each is checked on its
  // own.
  EXPECT_EQ(read_value(ClassKey(), nullptr), u"Tarrowmede RGB2UV");
  const std::string path = LibraryPath();
  EXPECT_EQ(read_value(ClassKey() + u"\\InprocServer32", nullptr), std::u16string(path.begin(), path.end()));
  EXPECT_EQ(read_value(ClassKey() + u"\\InprocServer32", u"ThreadingModel"), u"Both");

  ASSERT_EQ(fake_mapper.entries.size(), 1u);
  const Registered& r = fake_mapper.entries[0];
  EXPECT_EQ(r.filter, kFilterClsid);
  EXPECT_EQ(r.name, u"Tarrowmede RGB2YUV");
  EXPECT_EQ(r.category, CLSID_LegacyAmFilterCategory);
  // The merit comes from kFilterSetup, so automatic graph building ranks this filter below
  // normal-merit ones.
  EXPECT_EQ(r.merit, MERIT_UNLIKELY);
  ASSERT_EQ(r.pins.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const Pin& pin = r.pins[i];
    EXPECT_EQ(pin.name, i == 0 ? u"Input" : u"Output");
    EXPECT_EQ(pin.output, i == 0 ? FALSE : TRUE);
    // As in kPins, no pin is rendered, optional or multiple.
    EXPECT_FALSE(pin.rendered || pin.zero || pin.many);
    EXPECT_EQ(pin.connectsTo, CLSID_NULL);
    EXPECT_FALSE(pin.connectsToPinNamed);
    ASSERT_EQ(pin.types.size(), 1u);
    EXPECT_EQ(pin.types[0].first, MEDIATYPE_Video);
    EXPECT_EQ(pin.types[0].second, GUID_NULL);
  }

  ASSERT_EQ(unregister_(), S_OK);
  EXPECT_EQ(read_value(ClassKey(), nullptr), u"<absent>");
  EXPECT_TRUE(fake_mapper.entries.empty());
}

TEST_F(ChromashiftLibrary, CreatesTheFilterThroughTheRegistryStore) {
  ASSERT_EQ(register_(), S_OK);
  com::ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CoCreateInstance(kFilterClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(filter.ReleaseAndGetAddressOf())),
            S_OK);
  CLSID clsid{};
  ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, kFilterClsid);
  com::ComPtr<IPin> input, output;
  // The live pins are found as In and Out, names separate from the Input and Output of the
  // registered record.
  EXPECT_EQ(filter->FindPin(u"In", input.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(filter->FindPin(u"Out", output.ReleaseAndGetAddressOf()), S_OK);
  // No setup record through IAMovieSetup: registration goes through the library's template only.
  com::ComPtr<IAMovieSetup> setup;
  EXPECT_EQ(
      filter->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(setup.ReleaseAndGetAddressOf())),
      E_NOINTERFACE);
  // NonDelegatingQueryInterface returns E_POINTER for a null ppv before the base class looks at
  // the interface id.
  EXPECT_EQ(filter->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
}

TEST(ChromashiftLibraryExports, OnlyTheDllEntryPoints) {
  const auto exported = dshow_testing::exported_symbols(LibraryPath());
  // When the symbol tool cannot run, the test is skipped instead of failed.
  if (!exported) GTEST_SKIP() << "nm is not available";
  // Exactly these four names may be exported; any other exported symbol fails the test.
  EXPECT_EQ(*exported, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                              "DllUnregisterServer"}));
}

}  // namespace
