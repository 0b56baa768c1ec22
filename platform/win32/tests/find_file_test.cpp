// FindFirstFileW / FindNextFileW over a folder of known files.
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

class FindFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid in the folder name keeps concurrent runs apart; each file holds the 5 bytes "12345".
    dir_ = fs::temp_directory_path() / ("w32find." + std::to_string(getpid()));
    fs::create_directories(dir_ / "sub");
    for (const char* name : {"a.ax", "B.AX", "ab.ax", "c.txt", "noext"})
      std::ofstream(dir_ / name) << "12345";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::u16string path(const std::string& tail) const { return win32::to_utf16((dir_ / tail).string()); }

  // Every name the search answers, or the error of FindFirstFileW.
  std::set<std::u16string> names(const std::u16string& pattern, DWORD* error = nullptr) {
    std::set<std::u16string> found;
    WIN32_FIND_DATAW data;
    // FindFirstFileW already fills data with the first match, hence the do-while below; the set
    // makes order irrelevant and would fold a name answered twice into one.
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
      if (error) *error = GetLastError();
      return found;
    }
    do found.insert(data.cFileName);
    while (FindNextFileW(h, &data));
    // A search that ran to its end leaves ERROR_NO_MORE_FILES.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    return found;
  }

  fs::path dir_;
};

TEST_F(FindFile, MatchesWildcardsWithoutRegardToCase) {
  using S = std::set<std::u16string>;
  // "." and ".." are answered like the entries on disk.
  const S everything{u".", u"..", u"a.ax", u"B.AX", u"ab.ax", u"c.txt", u"noext", u"sub"};
  // Matching ignores case, so "*b*" takes B.AX and sub, and "*.*" takes every entry, names without
  // a dot included, just as "*" does.
  struct {
    const char* pattern;
    S expected;
  } cases[] = {
      {"*.ax", {u"a.ax", u"B.AX", u"ab.ax"}},
      {"?.AX", {u"a.ax", u"B.AX"}},
      {"a*", {u"a.ax", u"ab.ax"}},
      {"*b*", {u"B.AX", u"ab.ax", u"sub"}},
      {"c.txt", {u"c.txt"}},
      {"C.TXT", {u"c.txt"}},
      {"*", everything},
      {"*.*", everything},
      {"sub", {u"sub"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(path(c.pattern)), c.expected) << c.pattern;
}

TEST_F(FindFile, TakesBackslashesAsSeparators) {
  std::u16string pattern = path("sub");
  // path("sub") ends in "/sub"; dropping those 4 characters leaves the folder, and the backslash
  // pattern after it must still match the three .ax files.
  pattern = pattern.substr(0, pattern.size() - 4) + u"\\*.ax";
  EXPECT_EQ(names(pattern).size(), 3u);
}

TEST_F(FindFile, FillsAttributesAndSize) {
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(path("c.txt").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  // Any write time later than about 429 seconds past 1601 has a nonzero high half.
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  FindClose(h);
  h = FindFirstFileW(path("sub").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  FindClose(h);
}

TEST_F(FindFile, ReportsWhatIsNotThere) {
  // A missing file in an existing folder gives ERROR_FILE_NOT_FOUND; a missing folder, or a file
  // used as one, gives ERROR_PATH_NOT_FOUND.
  struct {
    const char* pattern;
    DWORD error;
  } cases[] = {
      {"*.dll", ERROR_FILE_NOT_FOUND},
      {"missing.ax", ERROR_FILE_NOT_FOUND},
      {"nofolder/*", ERROR_PATH_NOT_FOUND},
      {"c.txt/*", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    DWORD error = 0;
    EXPECT_TRUE(names(path(c.pattern), &error).empty()) << c.pattern;
    EXPECT_EQ(error, c.error) << c.pattern;
  }
  WIN32_FIND_DATAW data;
  EXPECT_EQ(FindFirstFileW(nullptr, &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // An event is not a search handle, so both calls fail with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(FindNextFileW(event, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FindClose(event));
  CloseHandle(event);
}

}  // namespace
