// ShellExecuteW: finding the program, splitting its parameters, starting it without waiting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "spawned_child.h"

namespace {

namespace fs = std::filesystem;

// Runs the marker program through ShellExecuteW inside a fresh temporary folder and reads back
// what it reports. SetUp names the folder after this process's id, so test programs running at
// once keep apart, and TearDown removes it with all the marker wrote. The marker holds until a
// file named like its output plus ".go" exists, then writes its lines, which lines_of waits for.
// code turns the returned HINSTANCE into the number Win32 compares with 32: above is success, at
// or below is an SE_ERR code.
class ShellExecute : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("w32shell." + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The marker's output lines, once it has written them (bounded wait).
  std::vector<std::string> lines_of(const fs::path& file) {
    // Waits at most about 10000 one-millisecond sleeps; if the file never appears the stream fails
    // to open and the result is empty, which the size checks then report.
    for (int i = 0; i < 10000 && !fs::exists(file); ++i) Sleep(1);
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static INT_PTR code(HINSTANCE h) { return reinterpret_cast<INT_PTR>(h); }

  fs::path dir_;
};

TEST_F(ShellExecute, StartsTheProgramDetachedWithoutWaitingForIt) {
  const fs::path out = dir_ / "out";
  const std::u16string program = win32::to_utf16(test_support::bin_dir() + "/win32_child_marker");
  // The last parameter has three backslashes before a quote; under the Windows splitting rule 2n+1
  // backslashes before a quote give n backslashes and a literal quote, so it arrives as a, one
  // backslash, a quote and b, as lines[4] expects.
  const std::u16string params = u"\"" + win32::to_utf16(out.string()) + u"\" plain \"two words\" a\\\\\\\"b";
  HINSTANCE h = ShellExecuteW(nullptr, u"open", program.c_str(), params.c_str(),
                              win32::to_utf16(dir_.string()).c_str(), SW_SHOWNORMAL);
  ASSERT_GT(code(h), 32);
  // It is still waiting for its go-ahead: ShellExecuteW returned without waiting for it.
  EXPECT_FALSE(fs::exists(out));
  // Creating the go-ahead file is what releases the marker to write its output.
  std::ofstream(out.string() + ".go").close();
  const auto lines = lines_of(out);
  // Five lines: its process id, its working folder, then one per parameter after the output path.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[0], std::to_string(getpid())) << "it is not this process's child";
  // The child reports its folder with links resolved, so dir_ is canonicalised before comparing.
  EXPECT_EQ(fs::path(lines[1]), fs::canonical(dir_)) << "it runs in the folder given";
  EXPECT_EQ(lines[2], "plain");
  EXPECT_EQ(lines[3], "two words");
  EXPECT_EQ(lines[4], "a\\\"b");
}

TEST_F(ShellExecute, FindsABareNameBesideTheExecutableAlsoWithExe) {
  // Both the RunAs verb and a null verb must start the program like a plain open.
  for (const char16_t* verb : {u"RunAs", static_cast<const char16_t*>(nullptr)}) {
    const fs::path out = dir_ / (verb ? "runas" : "null");
    // The go-ahead exists before the start, so the marker writes at once; two lines mean it got no
    // parameter beyond the output path.
    std::ofstream(out.string() + ".go").close();
    const std::u16string params = win32::to_utf16(out.string());
    // A bare name with .exe is found here, while the first test names the program by full path
    // without .exe.
    ASSERT_GT(code(ShellExecuteW(nullptr, verb, u"win32_child_marker.exe", params.c_str(), nullptr, SW_SHOW)),
              32);
    EXPECT_EQ(lines_of(out).size(), 2u);
  }
}

TEST_F(ShellExecute, ReportsWhatCannotBeStarted) {
  const fs::path text = dir_ / "notes.txt";
  std::ofstream(text).close();
  const std::u16string text_path = win32::to_utf16(text.string());
  const std::u16string marker = win32::to_utf16(test_support::bin_dir() + "/win32_child_marker");
  const std::u16string missing_dir = win32::to_utf16((dir_ / "missing").string());
  struct {
    const char* name;
    const char16_t* verb;
    const char16_t* file;
    const char16_t* directory;
    INT_PTR expected;
  } cases[] = {
      {"no such program", u"open", u"no-such-program-anywhere", nullptr, SE_ERR_FNF},
      {"no such path", u"open", u"/no/such/dir/program", nullptr, SE_ERR_FNF},
      {"empty name", u"open", u"", nullptr, SE_ERR_FNF},
      {"a document", u"open", text_path.c_str(), nullptr, SE_ERR_NOASSOC},
      {"unknown verb", u"print", marker.c_str(), nullptr, SE_ERR_NOASSOC},
      {"missing folder", u"open", marker.c_str(), missing_dir.c_str(), SE_ERR_PNF},
  };
  // No parameters are passed, so only the verb, file and folder decide each error.
  for (const auto& c : cases)
    EXPECT_EQ(code(ShellExecuteW(nullptr, c.verb, c.file, nullptr, c.directory, SW_SHOW)), c.expected)
        << c.name;
}

}  // namespace
