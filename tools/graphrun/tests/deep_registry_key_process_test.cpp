// A registry store holding a key section tens of thousands of levels deep (written by hand, by
// another tool, or by an older build) must not bring down the programs that read the store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"

namespace {

using dshow::runtime::testing::bin_path;
using dshow::runtime::testing::registry_folder;
using dshow::runtime::testing::run_program;
namespace fs = std::filesystem;

TEST(DeepRegistryKey, GraphrunListsTheFiltersOfAStoreWithAThirtyThousandLevelSection) {
  auto reg = run_program({bin_path("regsvr32"), "/s", bin_path("libplatform_dshow_runtime.so")});
  ASSERT_EQ(0, reg.exit_code) << reg.output;
  const fs::path hive = registry_folder() / "HKEY_CLASSES_ROOT.reg";
  {
    std::ofstream out(hive, std::ios::app);
    out << "\n[CLSID\\{00000000-0000-0000-0000-00000000DEEP}";
    for (int i = 0; i < 30000; ++i) out << "\\k";
    out << "]\n@ = sz:\"deep\"\n";
  }
  auto list = run_program({bin_path("graphrun"), "--list"}, 60);
  EXPECT_EQ(0, list.exit_code) << list.output.substr(0, 2000);
  EXPECT_NE(list.output.find("DirectShow Filters"), std::string::npos) << list.output.substr(0, 2000);
  EXPECT_NE(list.output.find("Platform Test Pattern"), std::string::npos) << list.output.substr(0, 2000);

  // Unregistering and registering again rewrite the store: without the section, which no key may
  // be as deep as, and without a crash in either program.
  reg = run_program({bin_path("regsvr32"), "/s", "/u", bin_path("libplatform_dshow_runtime.so")});
  EXPECT_EQ(0, reg.exit_code) << reg.output;
  EXPECT_LT(fs::file_size(hive), 30000u);
  list = run_program({bin_path("graphrun"), "--list"}, 60);
  EXPECT_EQ(0, list.exit_code) << list.output.substr(0, 2000);
  EXPECT_NE(list.output.find("Platform filters (not registered)"), std::string::npos)
      << list.output.substr(0, 2000);
  reg = run_program({bin_path("regsvr32"), "/s", bin_path("libplatform_dshow_runtime.so")});
  EXPECT_EQ(0, reg.exit_code) << reg.output;
  list = run_program({bin_path("graphrun"), "--list"}, 60);
  EXPECT_EQ(0, list.exit_code) << list.output.substr(0, 2000);
  EXPECT_NE(list.output.find("DirectShow Filters"), std::string::npos) << list.output.substr(0, 2000);
}

}  // namespace
