/*
 * Runs the regsvr32 tool and a child program that creates the test object as separate processes,
 * checking that a registration made by one process is seen by another, that unregistering removes
 * it, and that each kind of failure gives its own exit code and message. run spawns a program with
 * stdout and stderr merged into one file, polls for its end and reads the file back. The fixture
 * points PLATFORM_REGISTRY_DIR at a fresh temporary directory before each test and removes that
 * directory after it, so every child, inheriting the environment, shares one store that no other
 * test sees.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Falls back to the working directory when PROJECT_BIN_DIR is unset, and to the unresolved path
// when realpath fails.
std::string bin_path(const char* name) {
  const char* bin = std::getenv("PROJECT_BIN_DIR");
  std::string path = std::string(bin ? bin : ".") + "/" + name;
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

struct Outcome {
  // Stays -1 when the spawn fails, when the child is killed at the deadline, or when it ends by a
  // signal.
  int exit_code = -1;
  std::string output;  // stdout and stderr together
};

// Runs a program to its end (killed after a bound), with its output gathered in a file.
Outcome run(const std::vector<std::string>& args, const fs::path& output_file) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is opened on the file and then copied onto 2, so both streams land in the same
  // file in the order written.
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  Outcome outcome;
  // argv[0] is taken as a path; posix_spawn does no PATH search, so callers pass full paths.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return outcome;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  // Polls every 2 ms instead of blocking so that the 30-second bound can be enforced; a killed
  // child is reaped before returning, and its output is left unread.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  std::ifstream in(output_file);
  std::stringstream text;
  text << in.rdbuf();
  outcome.output = text.str();
  return outcome;
}

class Regsvr32 : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/regsvr32_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The children that run spawns inherit this through environ.
    setenv("PLATFORM_REGISTRY_DIR", (dir_ / "store").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PLATFORM_REGISTRY_DIR");
    fs::remove_all(dir_);
  }
  Outcome regsvr32(std::vector<std::string> args) {
    args.insert(args.begin(), bin_path("regsvr32"));
    return run(args, dir_ / "output.txt");
  }
  Outcome create_in_child() { return run({bin_path("com_child_create")}, dir_ / "child.txt"); }
  fs::path dir_;
};

TEST_F(Regsvr32, RegistersSoThatAnotherProcessCreatesThenUnregisters) {
  const std::string server = bin_path("testing/com_test_server.ax");
  Outcome before = create_in_child();
  // Exit code 10 is the child's answer for an unregistered class, so the fresh store starts empty.
  EXPECT_EQ(before.exit_code, 10) << before.output;

  Outcome registered = regsvr32({server});
  EXPECT_EQ(registered.exit_code, 0);
  EXPECT_EQ(registered.output, "DllRegisterServer in " + server + " succeeded.\n");

  Outcome created = create_in_child();
  EXPECT_EQ(created.exit_code, 0) << created.output;
  EXPECT_EQ(created.output, "0x00000000 5\n");

  Outcome unregistered = regsvr32({"/u", server});
  EXPECT_EQ(unregistered.exit_code, 0);
  EXPECT_EQ(unregistered.output, "DllUnregisterServer in " + server + " succeeded.\n");

  Outcome after = create_in_child();
  EXPECT_EQ(after.exit_code, 10) << after.output;
  EXPECT_EQ(after.output, "0x80040154 0\n");  // REGDB_E_CLASSNOTREG
}

TEST_F(Regsvr32, SilentModePrintsNothing) {
  const std::string server = bin_path("testing/com_test_server.ax");
  // The cases register silently, unregister with dash flags in another case, then name a library
  // that does not exist, and every one of them must print nothing.
  for (const auto& args :
       {std::vector<std::string>{"/s", server}, {"-S", "-u", server}, {"/s", "/nowhere.ax"}}) {
    Outcome o = regsvr32(args);
    EXPECT_EQ(o.output, "") << args.back();
  }
  EXPECT_EQ(create_in_child().exit_code, 10);  // registered, then unregistered
}

TEST_F(Regsvr32, ExitCodesSayWhatWentWrong) {
  const std::string server = bin_path("testing/com_test_server.ax");
  const std::string plain = bin_path("testing/com_test_plain.ax");
  const fs::path text_file = dir_ / "notes.ax";
  std::ofstream(text_file) << "not a library\n";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string output_has;
  };
  // Exit codes: 1 for bad usage, 3 when the file will not load, 4 when the entry point is missing,
  // 5 when the entry point itself fails.
  const std::vector<Case> cases = {
      {{}, 1, "usage"},
      {{"/s"}, 1, "usage"},
      {{"/x", server}, 1, "usage"},
      {{"--u", server}, 1, "usage"},
      {{server, server}, 1, "usage"},
      {{(dir_ / "missing.ax").string()}, 3, "failed to load with 0x8007007E"},
      {{text_file.string()}, 3, "failed to load"},
      {{plain}, 4, "DllRegisterServer was not found"},
      {{"/u", plain}, 4, "DllUnregisterServer was not found"},
  };
  for (const Case& c : cases) {
    Outcome o = regsvr32(c.args);
    std::string shown = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(o.exit_code, c.exit_code) << shown;
    EXPECT_NE(o.output.find(c.output_has), std::string::npos) << shown << ": " << o.output;
  }

  // A store that cannot be written makes the server's own call fail.
  setenv("PLATFORM_REGISTRY_DIR", "/dev/null/store", 1);
  Outcome failed = regsvr32({server});
  EXPECT_EQ(failed.exit_code, 5);
  // rfind from position 0 tests only for a prefix, so the exact failure code after "0x8" is left
  // open.
  EXPECT_EQ(failed.output.rfind("DllRegisterServer in " + server + " failed with 0x8", 0), 0u)
      << failed.output;
}

}  // namespace
