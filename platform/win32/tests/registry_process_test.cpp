/*
 * Runs eight copies of win32_child_registry_writer at once against a fresh registry store, then
 * opens that store in this process and checks that every key and value the writers added is
 * present. SetUp points PLATFORM_REGISTRY_DIR at a new temporary folder before any child is
 * spawned, so the children inherit it through environ and all write into the same store. A child's
 * exit code of 0 also reports that its own checks passed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string child_path(const char* name) {
  const char* bin = std::getenv("PROJECT_BIN_DIR");
  // Without PROJECT_BIN_DIR the children are looked for in the working directory.
  return std::string(bin ? bin : ".") + "/" + name;
}

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so argv[0] must be a path; answers -1 if the spawn fails.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The exit code, or -1 when the child did not end in time (it is killed then).
int wait_bounded(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      // The killed child is reaped so no zombie remains; a child that died by a signal also gives
      // -1.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RegistryProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/registry_process_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("PLATFORM_REGISTRY_DIR", (dir_ / "store").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PLATFORM_REGISTRY_DIR");
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(RegistryProcesses, EightWritersAtOnceLoseNoKeyOrValue) {
  constexpr int kWriters = 8, kCount = 40;
  std::vector<pid_t> children;
  for (int id = 0; id < kWriters; ++id) {
    pid_t pid =
        spawn({child_path("win32_child_registry_writer"), std::to_string(id), std::to_string(kCount)});
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  // Exit 0 means the writer also found its own values again and never saw the shared key shrink.
  for (pid_t pid : children) EXPECT_EQ(wait_bounded(pid, std::chrono::seconds(60)), 0);

  HKEY shared;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Stress\\Shared", 0, KEY_READ, &shared), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(shared, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // Every writer adds distinct value names to the shared key: 8 × 40 = 320.
  EXPECT_EQ(values, static_cast<DWORD>(kWriters * kCount));
  for (int id = 0; id < kWriters; ++id) {
    for (int i = 0; i < kCount; ++i) {
      std::string path = "Stress\\Writer" + std::to_string(id) + "\\Key" + std::to_string(i);
      std::u16string wpath(path.begin(), path.end());
      HKEY key;
      ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, wpath.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS) << path;
      DWORD value = 0, size = sizeof value;
      EXPECT_EQ(RegQueryValueExW(key, u"Value", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                ERROR_SUCCESS)
          << path;
      // For example, writer 3's key 7 holds 3007.
      EXPECT_EQ(value, static_cast<DWORD>(id * 1000 + i)) << path;
      RegCloseKey(key);
    }
  }
  RegCloseKey(shared);
}

}  // namespace
