// The CLSIDs and IIDs the filter libraries publish, as text, checked through COM against the
// built libraries: each filter is created from its CLSID and must answer each of its interfaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <dshow.h>
#include <test_support.h>
#include <win32/guid.h>

namespace {

namespace dt = dshow::runtime::testing;

struct Interface {
  const char* name;
  const char* iid;
};

struct Published {
  const char* name;     // the row's name: the filter's display name, for messages
  const char* library;  // the built library that serves it
  const char* clsid;
  std::vector<Interface> interfaces;
  bool is_filter = true;  // an IBaseFilter whose GetClassID answers its CLSID
};

const Published kPublished[] = {
    {"Screen Capture DD",
     "deskgrab.ax",
     "{0118D5CC-77E4-4199-81B0-548988688261}",
     {{"IKQScreenCapture", "{259E0009-9963-4A71-91AE-34B96D75486F}"},
      {"IKQScreenCapture2", "{BC91012D-22E0-4091-8C0A-3913BDAB8A42}"},
      {"IKQScreenCapture3", "{259E0009-9963-4A71-91AE-34B96D754899}"},
      {"IKQScreenCaptureDD", "{D612C76D-4821-4107-A83F-63512CE7EBD7}"}}},
    {"Tarrowmede Direct2D Video Renderer",
     "paintview.ax",
     "{1EEDB941-0836-4DC5-9CB9-A2C155AC318E}",
     {{"IVideoRenderer", "{AD370201-CCB2-42AE-82C5-04D3C53E423C}"}}},
    {"Tarrowmede RGB2YUV", "chromashift.ax", "{3BDA461E-12DB-4C24-9815-B68D1AA4D34A}", {}},
    {"Tarrowmede RTSP Sink Filter",
     "castpoint.ax",
     "{57D8EE19-9AF6-4137-BBC0-31A1846EA393}",
     {{"IRTSPSinkConfig", "{80DF6C2F-83E7-4217-801B-29BB4BF0C77F}"}}},
    {"Tarrowmede RTSP Sink Property", "castpoint.ax", "{67E2ACB7-C4F1-468F-AEA4-E4C66F373D0F}", {}, false},
    {"Tarrowmede IP HTTP Source",
     "camfetch.ax",
     "{4EA6930A-2C8A-4AE6-A561-56E4B5044437}",
     {{"IAVFileReader", "{473F35BF-259B-4E0D-B04D-C6CF061314BC}"}}},
    {"Tarrowmede Virtual Camera Sink", "mirrorcam.ax", "{AA6AB4DF-9670-4913-88BB-2CB381C19340}", {}},
    {"Tarrowmede Virtual Camera",
     "mirrorcam.ax",
     "{AA4DA14E-644B-487A-A7CB-517A390B4BB8}",
     {{"IKQVirtualCameraSource", "{9D91D91F-3D2A-4127-9719-AF39DAD4A473}"}}},
    {"Tarrowmede Decklink Source",
     "cardcapture.ax",
     "{3FCA18C6-7EF5-45AD-B854-5D9D8F60D0CA}",
     {{"IKQDecklinkSource", "{F0FA7043-FE04-4474-98D1-2A22D4141860}"}}},
    {"Tarrowmede MP3 Splitter", "audiodemux.ax", "{8E35C27F-B635-4507-99BE-8BEBADC868F7}", {}},
    {"Tarrowmede Audio Channel Mapper",
     "chanroute.ax",
     "{D6FBF5D0-876A-4FAF-8913-FD2E8E8E43B2}",
     {{"IKQAudioChannelMapper", "{D1ACE6DD-A8F9-451D-9C92-7C31072CFE2E}"}}},
};

void PrintTo(const Published& row, std::ostream* out) {
  *out << row.name;
}

GUID Parse(const char* text) {
  const auto guid = win32::guid_from_string(text);
  EXPECT_TRUE(guid.has_value()) << text;
  return guid.value_or(GUID{});
}

class PublishedIds : public ::testing::TestWithParam<Published> {
 protected:
  static void SetUpTestSuite() {
    dt::registry_folder();  // this program's own store
    std::vector<std::string> done;
    for (const Published& row : kPublished) {
      if (std::find(done.begin(), done.end(), row.library) != done.end()) continue;
      done.push_back(row.library);
      const dt::Outcome outcome =
          dt::run_program({dt::bin_path("regsvr32"), "/s", dt::bin_path(row.library)});
      ASSERT_EQ(outcome.exit_code, 0) << row.library << ": " << outcome.output;
    }
  }
};

TEST_P(PublishedIds, TheLibraryServesTheClassAndItsInterfaces) {
  const Published& row = GetParam();
  const GUID clsid = Parse(row.clsid);
  com::ComPtr<IUnknown> object;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(object.GetAddressOf())),
            S_OK)
      << row.name << " " << row.clsid << " from " << row.library;
  if (row.is_filter) {
    auto filter = dt::query<IBaseFilter>(object);
    ASSERT_TRUE(filter) << row.name;
    CLSID reported{};
    ASSERT_EQ(filter->GetClassID(&reported), S_OK);
    EXPECT_EQ(win32::guid_to_string(reported), row.clsid) << row.name;
  } else {
    EXPECT_TRUE(dt::query<IPropertyPage>(object)) << row.name;
  }
  for (const Interface& face : row.interfaces) {
    com::ComPtr<IUnknown> answer;
    EXPECT_EQ(object->QueryInterface(Parse(face.iid), reinterpret_cast<void**>(answer.GetAddressOf())), S_OK)
        << row.name << " does not answer " << face.name << " " << face.iid;
  }
}

std::string RowName(const ::testing::TestParamInfo<Published>& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c) name += std::isalnum(uint8_t(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryFilter, PublishedIds, ::testing::ValuesIn(kPublished), RowName);

}  // namespace
