// GetVersionExW reports a post-XP NT version only into a structure of the size it knows;
// GetConsoleWindow has no console to give.
#include <gtest/gtest.h>

#include <windows.h>

namespace {

// Checks GetVersionExW and GetConsoleWindow. A correctly sized OSVERSIONINFOW must come back as NT
// version 6.2 build 9200 with an empty service-pack string, while wrong sizes or no structure must
// fail and leave the structure as it was.
TEST(Version, ReportsANonXpNtVersion) {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  // A non-empty start shows that the service-pack string is actively cleared.
  info.szCSDVersion[0] = u'x';
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 2u);
  EXPECT_EQ(info.dwBuildNumber, 9200u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.szCSDVersion[0], 0);
}

TEST(Version, RefusesAWrongSizeOrNoStructureAndLeavesItUntouched) {
  struct Case {
    DWORD size;
    DWORD error;
  };
  for (const Case& c :
       {Case{0, ERROR_INSUFFICIENT_BUFFER}, Case{sizeof(OSVERSIONINFOW) - 1, ERROR_INSUFFICIENT_BUFFER},
        Case{sizeof(OSVERSIONINFOW) + 8, ERROR_INSUFFICIENT_BUFFER}}) {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = c.size;
    // 77 is a marker that must still be there after the refused call.
    info.dwMajorVersion = 77;
    EXPECT_FALSE(GetVersionExW(&info)) << c.size;
    EXPECT_EQ(GetLastError(), c.error) << c.size;
    EXPECT_EQ(info.dwMajorVersion, 77u) << c.size;
  }
  EXPECT_FALSE(GetVersionExW(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Version, ThereIsNoConsoleWindow) {
  EXPECT_EQ(GetConsoleWindow(), nullptr);
}

}  // namespace
