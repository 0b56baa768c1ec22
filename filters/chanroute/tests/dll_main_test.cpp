// chanroute.ax as a COM server: what registration writes (server key and the filter's setup
// record, given to a stand-in filter mapper), creation through the registry store, and the
// entry points it exports.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <dshow_testing/filter_library_test.h>
#include <dshow_testing/recording_mapper.h>
#include <dshow_testing/registry_values.h>
#include <streams.h>

#include "kq_audio_channel_mapper.h"

namespace {

// {D6FBF5D0-876A-4FAF-8913-FD2E8E8E43B2}
DEFINE_GUID(kFilterClsid, 0xD6FBF5D0, 0x876A, 0x4FAF, 0x89, 0x13, 0xFD, 0x2E, 0x8E, 0x8E, 0x43, 0xB2);

// Location of the built library; the registered InprocServer32 value is compared with this same
// string.
std::string LibraryPath() {
  return dshow_testing::bin_path("chanroute.ax");
}

std::u16string ClassKey() {
  return dshow_testing::clsid_key(kFilterClsid);
}

using dshow_testing::read_value;
using Registered = dshow_testing::RecordedFilter;
using Pin = dshow_testing::RecordedPin;

// One recorder shared by the whole process: registration appends filter records to its entries and
// unregistration must leave them empty again.
dshow_testing::RecordingMapper& fake_mapper = dshow_testing::RecordingMapper::instance();

class ChanrouteLibrary : public dshow_testing::FilterLibraryTest {
 protected:
  ChanrouteLibrary() : FilterLibraryTest(LibraryPath(), "chanroute_dll_test") {}
};

TEST_F(ChanrouteLibrary, RegistersTheServerKeyAndTheFilterRecordAndRemovesThem) {
  ASSERT_EQ(register_(), S_OK);
  EXPECT_EQ(read_value(ClassKey(), nullptr), u"Tarrowmede Audio Channel Mapper");
  const std::string path = LibraryPath();
  // The narrow path is widened one char to one char16_t, so this comparison holds for paths made
  // of ASCII characters.
  EXPECT_EQ(read_value(ClassKey() + u"\\InprocServer32", nullptr), std::u16string(path.begin(), path.end()));
  EXPECT_EQ(read_value(ClassKey() + u"\\InprocServer32", u"ThreadingModel"), u"Both");

  // Registration must hand the mapper exactly one filter record.
  ASSERT_EQ(fake_mapper.entries.size(), 1u);
  const Registered& r = fake_mapper.entries[0];
  EXPECT_EQ(r.filter, kFilterClsid);
  EXPECT_EQ(r.name, u"Tarrowmede Audio Channel Mapper");
  EXPECT_EQ(r.category, CLSID_LegacyAmFilterCategory);
  EXPECT_EQ(r.merit, MERIT_NORMAL);
  ASSERT_EQ(r.pins.size(), 2u);
  // Index 0 is the input pin and index 1 the output; apart from name and direction, both must
  // carry no flags, no connection hint and a single video type.
  for (size_t i = 0; i < 2; ++i) {
    const Pin& pin = r.pins[i];
    EXPECT_EQ(pin.name, i == 0 ? u"Input" : u"Output");
    EXPECT_EQ(pin.output, i == 0 ? FALSE : TRUE);
    EXPECT_FALSE(pin.rendered || pin.zero || pin.many);
    EXPECT_EQ(pin.connectsTo, CLSID_NULL);
    EXPECT_FALSE(pin.connectsToPinNamed);
    ASSERT_EQ(pin.types.size(), 1u);
    EXPECT_EQ(pin.types[0].first, MEDIATYPE_Video);
    // A GUID_NULL subtype registers the pin for video of any subtype.
    EXPECT_EQ(pin.types[0].second, GUID_NULL);
  }

  ASSERT_EQ(unregister_(), S_OK);
  // After unregistration, read_value reports the missing class key as the text <absent>.
  EXPECT_EQ(read_value(ClassKey(), nullptr), u"<absent>");
  EXPECT_TRUE(fake_mapper.entries.empty());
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
  // The live pins are found as In and Out, names separate from the Input and Output of the
  // registered record.
  EXPECT_EQ(filter->FindPin(u"In", input.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(filter->FindPin(u"Out", output.ReleaseAndGetAddressOf()), S_OK);
  // No setup record through IAMovieSetup: registration goes through the library's template only.
  com::ComPtr<IAMovieSetup> setup;
  EXPECT_EQ(
      filter->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(setup.ReleaseAndGetAddressOf())),
      E_NOINTERFACE);
  // A null out pointer must be refused with E_POINTER instead of being written through.
  EXPECT_EQ(filter->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);

  com::ComPtr<chanroute::IKQAudioChannelMapper> settings;
  ASSERT_EQ(filter->QueryInterface(IID_PPV_ARGS(settings.GetAddressOf())), S_OK);
  // The filter's own settings interface: a count of 17 must fail with E_FAIL, while
  // SetChannelRoute(1, 0) must succeed.
  EXPECT_EQ(settings->SetOutputChannelCount(17), E_FAIL);
  EXPECT_EQ(settings->SetChannelRoute(1, 0), S_OK);
}

TEST(ChanrouteLibraryExports, OnlyTheDllEntryPoints) {
  const auto exported = dshow_testing::exported_symbols(LibraryPath());
  // exported_symbols yields nothing when the symbol tool cannot run, and the test is then skipped
  // instead of failed.
  if (!exported) GTEST_SKIP() << "nm is not available";
  // The exported set must equal these four names exactly, so any extra exported symbol fails the
  // test.
  EXPECT_EQ(*exported, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                              "DllUnregisterServer"}));
}

}  // namespace
