// bin/setupctl run from a folder of its own: the log it keeps, and the regsvr32 processes it
// starts registering a real filter library into the test's registry store.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The audio channel mapper's class.
constexpr char16_t kServerKey[] = u"CLSID\\{D6FBF5D0-876A-4FAF-8913-FD2E8E8E43B2}\\InprocServer32";

fs::path BinDir() {
  const char* bin = std::getenv("PROJECT_BIN_DIR");
  return fs::absolute(bin ? bin : ".");
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The log's lines, after checking the mark and that every line ends CR LF.
std::vector<std::string> LogLines(const fs::path& path) {
  std::string text = Read(path);
  EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF")) << "no byte-order mark";
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  EXPECT_TRUE(text.empty() || text.ends_with("\r\n")) << "last line not ended by CR LF";
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    EXPECT_TRUE(end > start && text[end - 1] == '\r') << "line " << lines.size() << " not ended by CR LF";
    lines.push_back(text.substr(start, end > start && text[end - 1] == '\r' ? end - start - 1 : end - start));
    EXPECT_EQ(lines.back().find('\r'), std::string::npos);
    start = end + 1;
  }
  return lines;
}

class Setupctl : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/setupctl_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    folder_ = root_ / "tool";
    store_ = root_ / "store";
    fs::create_directories(folder_);
    fs::create_directories(store_);
    fs::copy_file(BinDir() / "setupctl", folder_ / "setupctl");
    setenv("PLATFORM_REGISTRY_DIR", store_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PLATFORM_REGISTRY_DIR");
    // A detached regsvr32 may still be finishing in the folder or the store: retry, bounded.
    std::error_code error;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         fs::remove_all(root_, error) == static_cast<std::uintmax_t>(-1) &&
         std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(20ms);
  }

  void AddFilterLibrary(const std::string& name) {
    ASSERT_TRUE(fs::exists(BinDir() / "chanroute.ax")) << "chanroute.ax is not built";
    fs::copy_file(BinDir() / "chanroute.ax", folder_ / name);
  }
  void AddFile(const std::string& name) { std::ofstream(folder_ / name) << "not a library\n"; }

  // Runs the copied tool (bounded) and answers its exit code. The libraries it and the filter
  // library need, and regsvr32, come from the build's bin folder.
  int Run(const std::vector<std::string>& arguments, std::string program = {}, std::string path_front = {}) {
    if (program.empty()) program = (folder_ / "setupctl").string();
    std::vector<std::string> env{"PLATFORM_REGISTRY_DIR=" + store_.string(),
                                 "LD_LIBRARY_PATH=" + BinDir().string(),
                                 "PATH=" + path_front + BinDir().string() + ":/usr/bin:/bin"};
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!entry.starts_with("PLATFORM_REGISTRY_DIR=") && !entry.starts_with("LD_LIBRARY_PATH=") &&
          !entry.starts_with("PATH="))
        env.push_back(entry);
    }
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const std::string file = (folder_ / "setupctl").string();
    if (posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 30s;;) {
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -2;
      }
      std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
  }

  // The registered server path of the channel mapper, or "" when it has none.
  static std::string RegisteredServer() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kServerKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    WCHAR data[1024] = {};
    DWORD size = sizeof(data) - sizeof(WCHAR);
    DWORD type = 0;
    const LSTATUS status =
        RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? win32::to_utf8(data) : std::string();
  }

  // Waits (bounded) for the detached regsvr32 to leave the store as wanted.
  static bool StoreReaches(const std::string& server) {
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline;) {
      if (RegisteredServer() == server) return true;
      std::this_thread::sleep_for(20ms);
    }
    return RegisteredServer() == server;
  }

  // The two lines of one started (or vanished) COM library, and of one assembly.
  static std::vector<std::string> ComLines(const std::string& path) {
    return {"Register COM - " + path, "Register COM - " + path + " Done"};
  }
  std::vector<std::string> AssemblyLines() const {
    std::vector<std::string> lines;
    const std::string f = folder_.string();
    for (auto [prefix, name] : {std::pair{"Register NET20 - ", "/gpuenc_NET20.dll"},
                                {"Register NET20 x64 - ", "/gpuenc_NET20_x64.dll"},
                                {"Register NET40 - ", "/gpuenc_NET40.dll"},
                                {"Register NET40 x64 - ", "/gpuenc_NET40_x64.dll"}}) {
      lines.push_back(prefix + f + name);
      lines.push_back(prefix + f + name + " Done");
    }
    return lines;
  }
  std::string In(const std::string& name) const { return (folder_ / name).string(); }
  fs::path Log() const { return folder_ / "setupctl.log"; }

  fs::path root_, folder_, store_;
};

TEST_F(Setupctl, RegistersLibrariesAxFirstThenOcxThenAssembliesAndLogsEachStep) {
  AddFilterLibrary("chanroute.ax");
  AddFile("broken.ax");  // regsvr32 fails on it and nobody hears of it
  AddFile("plugin.ocx");
  AddFile("readme.txt");
  AddFile("gpuenc_NET20.dll");  // present, but there is no RegAsm to start
  fs::create_directory(folder_ / "folder.ax");
  ASSERT_EQ(Run({}), 0);

  const auto lines = LogLines(Log());
  ASSERT_EQ(lines.size(), 1u + 3 * 2 + 4 * 2 + 1);
  EXPECT_EQ(lines.front(), "Start");
  EXPECT_EQ(lines.back(), "Finish");
  // The folder lists .ax files in its own order; both come before the .ocx.
  const std::set<std::string> ax{lines[1], lines[3]};
  EXPECT_EQ(ax, (std::set<std::string>{"Register COM - " + In("chanroute.ax"),
                                       "Register COM - " + In("broken.ax")}));
  for (std::size_t i : {1u, 3u, 5u}) EXPECT_EQ(lines[i + 1], lines[i] + " Done");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.begin() + 7), ComLines(In("plugin.ocx")));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 7, lines.end() - 1), AssemblyLines());

  EXPECT_TRUE(StoreReaches(In("chanroute.ax"))) << "registered: '" << RegisteredServer() << "'";
}

TEST_F(Setupctl, RegistersUnlessTheFirstArgumentIsExactlyDashU) {
  AddFilterLibrary("chanroute.ax");
  int stores = 0;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"-U"}, {"-x", "-u"}, {"/u"}}) {
    // A fresh store for each case: the last case's regsvr32 may still be holding the old one.
    store_ = root_ / ("store" + std::to_string(++stores));
    fs::create_directories(store_);
    setenv("PLATFORM_REGISTRY_DIR", store_.c_str(), 1);
    ASSERT_EQ(Run(arguments), 0);
    EXPECT_TRUE(StoreReaches(In("chanroute.ax"))) << (arguments.empty() ? "(none)" : arguments[0]);
  }
  // Registered now; "-u" (even with more after it) takes the filter's keys out of the store.
  ASSERT_EQ(Run({"-u", "more"}), 0);
  EXPECT_TRUE(StoreReaches("")) << "still registered: " << RegisteredServer();
  const auto lines = LogLines(Log());
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 12, lines.end() - 9),
            (std::vector<std::string>{"Start", "Register COM - " + In("chanroute.ax"),
                                      "Register COM - " + In("chanroute.ax") + " Done"}));
}

TEST_F(Setupctl, KeepsEarlierRunsLinesFirstEachOnALineOfItsOwn) {
  std::ofstream(Log(), std::ios::binary) << "\xEF\xBB\xBF"
                                            "earlier \xC3\xA9t\xC3\xA9\r\nlast one unterminated";
  ASSERT_EQ(Run({}), 0);
  ASSERT_EQ(Run({"-u"}), 0);

  std::vector<std::string> run{"Start"};
  const auto assemblies = AssemblyLines();
  run.insert(run.end(), assemblies.begin(), assemblies.end());
  run.push_back("Finish");
  std::vector<std::string> expected{"earlier \xC3\xA9t\xC3\xA9", "last one unterminated"};
  expected.insert(expected.end(), run.begin(), run.end());
  expected.insert(expected.end(), run.begin(), run.end());
  EXPECT_EQ(LogLines(Log()), expected);
}

TEST_F(Setupctl, ALogThatCannotBeWrittenStillRegistersAndExitsZero) {
  AddFilterLibrary("chanroute.ax");
  fs::create_directory(Log());
  ASSERT_EQ(Run({}), 0);
  EXPECT_TRUE(fs::is_directory(Log()));
  EXPECT_TRUE(StoreReaches(In("chanroute.ax")));
}

TEST_F(Setupctl, FoundOnThePathByBareNameItWorksInItsOwnFolder) {
  AddFilterLibrary("chanroute.ax");
  ASSERT_EQ(Run({}, "setupctl", folder_.string() + ":"), 0);
  ASSERT_TRUE(fs::exists(Log()));
  const auto lines = LogLines(Log());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Register COM - " + In("chanroute.ax"));
  EXPECT_TRUE(StoreReaches(In("chanroute.ax")));
}

TEST_F(Setupctl, ALibraryWhoseNameHoldsQuotesAndBlanksIsRegisteredWhole) {
  AddFilterLibrary("odd \"name\" -u.ax");
  ASSERT_EQ(Run({}), 0);
  EXPECT_TRUE(StoreReaches(In("odd \"name\" -u.ax"))) << "registered: '" << RegisteredServer() << "'";
}

}  // namespace
