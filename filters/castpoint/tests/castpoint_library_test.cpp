// castpoint.ax as a library: its exports, its registration with the registration tool, and the
// objects COM makes from the registry store.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include <streams.h>

#include "rtsp_sink_config.h"

namespace castpoint {
namespace {

namespace fs = std::filesystem;

// The absolute path of a built file under PROJECT_BIN_DIR, or under the working directory when
// that variable is unset.
std::string BinPath(const std::string& name) {
  const char* bin = std::getenv("PROJECT_BIN_DIR");
  return fs::absolute(std::string(bin ? bin : ".") + "/" + name).string();
}

// Runs a shell command and returns all it writes to standard output; a pipe that cannot be opened
// gives an empty string, and the exit status is not looked at.
std::string Output(std::string const& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

class CastpointLibrary : public ::testing::Test {
 protected:
  // Each test gets a new temporary directory as the registry store, so its keys start empty and
  // another test's registration cannot leak in.
  void SetUp() override {
    char pattern[] = "/tmp/castpoint_library_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fDir = pattern;
    // The final 1 overwrites any value already in the environment.
    setenv("PLATFORM_REGISTRY_DIR", fDir.c_str(), 1);
  }
  // Removes the store with every .reg file the registration wrote.
  void TearDown() override { fs::remove_all(fDir); }
  std::string fDir;
};

TEST_F(CastpointLibrary, ExportsOnlyTheEntryPoints) {
  // nm lists the symbols the library defines in its dynamic table; the name is the last
  // space-separated field of each line.
  std::istringstream lines(Output("nm -D --defined-only '" + BinPath("castpoint.ax") + "'"));
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) names.push_back(line.substr(line.rfind(' ') + 1));
  // Section bounds the linker adds because libX11 (under the platform) defines them too.
  std::erase_if(names,
                [](const std::string& n) { return n == "__bss_start" || n == "_edata" || n == "_end"; });
  // Sorted so the comparison does not depend on the order nm prints.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                             "DllUnregisterServer"}));
}

TEST_F(CastpointLibrary, RegistersTheFilterAndItsPageThatCOMThenCreates) {
  // /s runs the registration tool without dialogs; only a zero exit status passes.
  std::string const reg = "'" + BinPath("regsvr32") + "' /s '" + BinPath("castpoint.ax") + "'";
  ASSERT_EQ(std::system(reg.c_str()), 0);
  // Every .reg file in the store, concatenated; both the filter's and its page's names must be
  // somewhere in it.
  std::string const keys = Output("cat '" + fDir + "'/*.reg");
  EXPECT_NE(keys.find("Tarrowmede RTSP Sink Filter"), std::string::npos);
  EXPECT_NE(keys.find("Tarrowmede RTSP Sink Property"), std::string::npos);

  CoInitialize(nullptr);
  {
    // The block ends before CoUninitialize, so every ComPtr releases its object while COM is still
    // up.
    com::ComPtr<IBaseFilter> filter;
    ASSERT_EQ(CoCreateInstance(CLSID_RTSPSinkFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(filter.GetAddressOf())),
              S_OK);
    CLSID clsid{};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_RTSPSinkFilter);
    com::ComPtr<IRTSPSinkConfig> config;
    ASSERT_EQ(filter->QueryInterface(IID_IRTSPSinkConfig, reinterpret_cast<void**>(config.GetAddressOf())),
              S_OK);
    int port = 0;
    EXPECT_EQ(config->GetRTSPPort(&port), S_OK);
    // 8554 is the rtspPort default of ServerSettings, so a new filter reports the default.
    EXPECT_EQ(port, 8554);
    FILTER_INFO info{};
    ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
    // A graph pointer returned here carries a reference the caller must release; a filter in no
    // graph returns none.
    if (info.pGraph) info.pGraph->Release();

    com::ComPtr<IPropertyPage> page;
    ASSERT_EQ(CoCreateInstance(CLSID_RTSPSinkPropertyPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               reinterpret_cast<void**>(page.GetAddressOf())),
              S_OK);
    PROPPAGEINFO pageInfo{};
    ASSERT_EQ(page->GetPageInfo(&pageInfo), S_OK);
    EXPECT_EQ(std::u16string(pageInfo.pszTitle), u"Properties");
    EXPECT_EQ(pageInfo.size.cx > 0 && pageInfo.size.cy > 0, true);
    // The caller frees the strings of PROPPAGEINFO with CoTaskMemFree; null pointers are allowed.
    CoTaskMemFree(pageInfo.pszTitle);
    CoTaskMemFree(pageInfo.pszDocString);
    CoTaskMemFree(pageInfo.pszHelpFile);
  }
  CoUninitialize();

  std::string const unreg = "'" + BinPath("regsvr32") + "' /s /u '" + BinPath("castpoint.ax") + "'";
  ASSERT_EQ(std::system(unreg.c_str()), 0);
  // After unregistration no key with either name remains in the store.
  EXPECT_EQ(Output("cat '" + fDir + "'/*.reg").find("Tarrowmede RTSP Sink"), std::string::npos);
}

}  // namespace
}  // namespace castpoint
