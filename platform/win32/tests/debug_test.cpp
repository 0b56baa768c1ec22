// Debug output, environment variables and the temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

// What the calls write to stderr.
template <class F>
std::string stderr_of(F&& f) {
  // O_NONBLOCK applies to both ends: nothing reads while f runs, so output beyond the pipe's
  // capacity makes the write fail with EAGAIN rather than hang the test.
  int pipe_fds[2];
  EXPECT_EQ(pipe2(pipe_fds, O_NONBLOCK), 0);
  const int saved = dup(2);
  dup2(pipe_fds[1], 2);
  f();
  // Restoring fd 2 before closing the write end leaves no writer on the pipe, so the read loop
  // below ends at end of file.
  dup2(saved, 2);
  close(saved);
  close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  return text;
}

TEST(DebugOutput, GoesToStderrOnlyWhenAsked) {
  unsetenv("PLATFORM_DEBUG_OUTPUT");
  EXPECT_EQ(stderr_of([] {
              OutputDebugStringW(u"hidden\n");
              OutputDebugStringA("hidden\n");
            }),
            "");
  setenv("PLATFORM_DEBUG_OUTPUT", "1", 1);
  EXPECT_EQ(stderr_of([] {
              // The UTF-16 text reaches stderr as UTF-8, é becoming the two bytes C3 A9, and a
              // null string adds nothing.
              OutputDebugStringW(u"caf\u00e9\n");
              OutputDebugStringA("narrow\n");
              OutputDebugStringW(nullptr);
            }),
            "caf\xC3\xA9\nnarrow\n");
  unsetenv("PLATFORM_DEBUG_OUTPUT");
}

TEST(Environment, VariablesFollowTheWin32SizeConvention) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"W32_TEST_VALUE", u"caf\u00e9"));
  // With too small a buffer the call answers the size needed, terminator included (4 units of
  // "café" plus 1 = 5); when the value fits, it answers the length without the terminator (4).
  EXPECT_EQ(GetEnvironmentVariableW(u"W32_TEST_VALUE", nullptr, 0), 5u);
  WCHAR small[4];
  EXPECT_EQ(GetEnvironmentVariableW(u"W32_TEST_VALUE", small, 4), 5u);
  WCHAR buffer[5];
  EXPECT_EQ(GetEnvironmentVariableW(u"W32_TEST_VALUE", buffer, 5), 4u);
  EXPECT_EQ(std::u16string(buffer), u"caf\u00e9");
  // A null value deletes the variable, so the next read answers 0 with ERROR_ENVVAR_NOT_FOUND.
  ASSERT_TRUE(SetEnvironmentVariableW(u"W32_TEST_VALUE", nullptr));
  EXPECT_EQ(GetEnvironmentVariableW(u"W32_TEST_VALUE", buffer, 5), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

TEST(Environment, TempPathEndsWithASeparator) {
  setenv("TMPDIR", "/var/tmp", 1);
  WCHAR buffer[64];
  // "/var/tmp" gains a trailing slash: 9 characters.
  EXPECT_EQ(GetTempPathW(64, buffer), 9u);
  EXPECT_EQ(std::u16string(buffer), u"/var/tmp/");
  EXPECT_EQ(GetTempPathW(5, buffer), 10u) << "size needed, with the terminator";
  unsetenv("TMPDIR");
  // Without TMPDIR the path falls back to /tmp/.
  EXPECT_EQ(GetTempPathW(64, buffer), 5u);
  EXPECT_EQ(std::u16string(buffer), u"/tmp/");
}

}  // namespace
