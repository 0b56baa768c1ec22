// The tool's own decisions and its log file, without starting any program.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "registration_tool.h"

namespace {

namespace fs = std::filesystem;
using setupctl::RegistrationTool;

// Each case pairs an argument list with the expected answer, and only the element after the
// program name counts, compared exactly. So "-U", "/u" and "-u " with a trailing blank are
// refused, and "-u" later in the list is ignored. Arguments after "-u" do not cancel it, and an
// empty list, with no program name at all, gives false.
TEST(RegistrationTool, UnregistersOnlyForAnExactDashUAsFirstArgument) {
  struct Case {
    std::vector<std::u16string> arguments;
    bool unregister;
  };
  const Case cases[] = {
      {{u"setupctl"}, false},
      {{u"setupctl", u"-u"}, true},
      {{u"setupctl", u"-U"}, false},
      {{u"setupctl", u"-x", u"-u"}, false},
      {{u"setupctl", u"-u", u"extra"}, true},
      {{u"setupctl", u"-u "}, false},
      {{u"setupctl", u"/u"}, false},
      {{}, false},
  };
  // The failure message names the first argument after the program name, or "(none)" when there is
  // none.
  for (const Case& c : cases)
    EXPECT_EQ(RegistrationTool::UnregisterRequested(c.arguments), c.unregister)
        << (c.arguments.size() > 1 ? win32::to_utf8(c.arguments[1]) : "(none)");
}

TEST(RegistrationTool, AsksForElevationEverywhereButWindowsXp) {
  struct Case {
    DWORD major, minor;
    std::u16string verb;
  };
  // Only 5.1 maps to "open"; its neighbours 5.0 and 5.2 show the check uses major and minor
  // together, not major 5 alone.
  for (const Case& c : {Case{5, 1, u"open"}, Case{5, 0, u"RunAs"}, Case{5, 2, u"RunAs"}, Case{6, 0, u"RunAs"},
                        Case{6, 1, u"RunAs"}, Case{10, 0, u"RunAs"}}) {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    version.dwMajorVersion = c.major;
    version.dwMinorVersion = c.minor;
    EXPECT_EQ(std::u16string(RegistrationTool::VerbFor(version)), c.verb) << c.major << "." << c.minor;
  }
  // The machine running the test is expected to report a version other than 5.1.
  EXPECT_EQ(std::u16string(RegistrationTool::CurrentVerb()), u"RunAs");
}

TEST(RegistrationTool, TakesItsFolderFromTheProgramPath) {
  struct Case {
    std::u16string program, folder;
  };
  // The folder ends before the last separator of either kind: "bin/sub\\setupctl" keeps "bin/sub"
  // because the backslash comes later, and "./setupctl" gives ".".
  for (const Case& c :
       {Case{u"/opt/tools/setupctl", u"/opt/tools"}, Case{u"C:\\Tools\\setupctl.exe", u"C:\\Tools"},
        Case{u"./setupctl", u"."}, Case{u"bin/sub\\setupctl", u"bin/sub"}})
    EXPECT_EQ(RegistrationTool::FolderOf(c.program), c.folder) << win32::to_utf8(c.program);
  // A bare name (found on the search path) stands for the executable's own folder.
  const std::u16string own = win32::to_utf16(fs::canonical("/proc/self/exe").parent_path().string());
  // The expected folder is that of the test executable itself, since FolderOf runs inside it.
  EXPECT_EQ(RegistrationTool::FolderOf(u"setupctl"), own);
}

TEST(RegistrationTool, QuotesPathsSoTheyArriveWhole) {
  struct Case {
    std::u16string path, quoted;
  };
  // The cases follow Win32 argument quoting. A quotation mark becomes \", and backslashes directly
  // before a quotation mark are doubled, so a\"b turns into a\\\"b. A trailing backslash is
  // doubled so that it cannot escape the closing quotation mark.
  for (const Case& c :
       {Case{u"C:\\Program Files\\x.ax", u"\"C:\\Program Files\\x.ax\""},
        Case{u"/tmp/a b.ax", u"\"/tmp/a b.ax\""}, Case{u"/tmp/say \"hi\".ax", u"\"/tmp/say \\\"hi\\\".ax\""},
        Case{u"/tmp/a\\\"b", u"\"/tmp/a\\\\\\\"b\""}, Case{u"/tmp/end\\", u"\"/tmp/end\\\\\""}})
    EXPECT_EQ(setupctl::QuoteArgument(c.path), c.quoted) << win32::to_utf8(c.path);
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/setupctl_log_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // mkdtemp rewrote the trailing XXXXXX of pattern in place, so it now names the folder it
    // created.
    dir_ = pattern;
  }
  // Removes the folder and whatever a test left in it, so each test starts from an empty one.
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps the bytes exactly, so CR LF and the byte-order mark reach the file
  // unchanged.
  void Write(const std::string& bytes) { std::ofstream(dir_ / "setupctl.log", std::ios::binary) << bytes; }
  std::string Read() {
    std::ifstream in(dir_ / "setupctl.log", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::u16string Path() const { return win32::to_utf16((dir_ / "setupctl.log").string()); }

  fs::path dir_;
};

TEST_F(LogFile, ReadsEarlierLinesWhateverTheirEndings) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::u16string> lines;
  };
  const Case cases[] = {
      {"bom and crlf", "\xEF\xBB\xBFStart\r\nFinish\r\n", {u"Start", u"Finish"}},
      {"no bom, lf", "Start\nFinish\n", {u"Start", u"Finish"}},
      {"last line unterminated",
       "\xEF\xBB\xBF"
       "a\r\nb",
       {u"a", u"b"}},
      {"empty line kept", "a\r\n\r\nb\r\n", {u"a", u"", u"b"}},
      {"non-ascii",
       "\xEF\xBB\xBF"
       "Register COM - /t\xC3\xA9st/\xE2\x82\xAC.ax\r\n",
       {u"Register COM - /t\u00E9st/\u20AC.ax"}},
      {"only the mark", "\xEF\xBB\xBF", {}},
      {"empty", "", {}},
  };
  // Each case overwrites the same file and uses a fresh tool, so lines from an earlier case cannot
  // carry over.
  for (const Case& c : cases) {
    Write(c.bytes);
    RegistrationTool tool(win32::to_utf16(dir_.string()), u"RunAs", false);
    tool.LoadLog(Path());
    EXPECT_EQ(tool.Lines(), c.lines) << c.name;
  }
  // A log that does not exist leaves the tool with no lines rather than failing.
  RegistrationTool none(win32::to_utf16(dir_.string()), u"RunAs", false);
  none.LoadLog(win32::to_utf16((dir_ / "absent.log").string()));
  EXPECT_TRUE(none.Lines().empty());
}

TEST_F(LogFile, WritesUtf8WithAMarkAndCrLfAndReadsItBackTheSame) {
  RegistrationTool tool(win32::to_utf16(dir_.string()), u"RunAs", false);
  tool.LogLine(u"Start");
  // The emoji is a surrogate pair in UTF-16 and must come out as the single four-byte UTF-8
  // sequence F0 9F 98 80, not as two encoded halves.
  tool.LogLine(u"Register COM - /d\u00E9j\u00E0/\U0001F600.ax");
  tool.LogLine(u"");
  tool.LogLine(u"Finish");
  ASSERT_TRUE(tool.WriteLog(Path()));
  EXPECT_EQ(Read(),
            "\xEF\xBB\xBFStart\r\nRegister COM - /d\xC3\xA9j\xC3\xA0/\xF0\x9F\x98\x80.ax\r\n\r\nFinish\r\n");

  // Loading the written file must give back the same lines, the empty one included.
  RegistrationTool again(win32::to_utf16(dir_.string()), u"RunAs", false);
  again.LoadLog(Path());
  EXPECT_EQ(again.Lines(), tool.Lines());

  // A folder standing at the target path makes the write fail, which WriteLog reports as false.
  fs::create_directory(dir_ / "setupctl.log.d");
  EXPECT_FALSE(tool.WriteLog(win32::to_utf16((dir_ / "setupctl.log.d").string())));
}

TEST_F(LogFile, ListsFilesButNotFoldersThatMatch) {
  // Only a.ax and b.AX should match *.ax: the match ignores case, d.axe has a longer extension,
  // and folder.ax is a folder.
  for (const char* name : {"a.ax", "b.AX", "c.ocx", "d.axe", "e.txt"}) std::ofstream(dir_ / name) << "x";
  fs::create_directory(dir_ / "folder.ax");
  auto listed = RegistrationTool::ListFiles(win32::to_utf16(dir_.string()), u"*.ax");
  // Sorted first, since ListFiles returns whatever order the search gives.
  std::sort(listed.begin(), listed.end());
  const std::u16string folder = win32::to_utf16(dir_.string());
  EXPECT_EQ(listed, (std::vector<std::u16string>{folder + u"/a.ax", folder + u"/b.AX"}));
  // A folder that does not exist gives an empty list.
  EXPECT_TRUE(RegistrationTool::ListFiles(folder + u"/missing", u"*.ax").empty());
  EXPECT_TRUE(RegistrationTool::FileExists(folder + u"/c.ocx"));
  EXPECT_FALSE(RegistrationTool::FileExists(folder + u"/gone.ax"));
}

// A library gone before registration logs "File not found" in place of "Done", whereas an absent
// assembly file still logs "Done".
TEST_F(LogFile, AVanishedLibraryIsLoggedAsNotFoundAndAMissingAssemblyAsDone) {
  const std::u16string folder = win32::to_utf16(dir_.string());
  RegistrationTool tool(folder, u"RunAs", false);
  tool.RegisterComFile(folder + u"/gone.ax");
  tool.RegisterNet40x64(folder + u"/gpuenc_NET40_x64.dll");
  EXPECT_EQ(tool.Lines(), (std::vector<std::u16string>{
                              u"Register COM - " + folder + u"/gone.ax",
                              u"File not found - " + folder + u"/gone.ax",
                              u"Register NET40 x64 - " + folder + u"/gpuenc_NET40_x64.dll",
                              u"Register NET40 x64 - " + folder + u"/gpuenc_NET40_x64.dll Done",
                          }));
}

}  // namespace
