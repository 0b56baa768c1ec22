/*
 * Gives each test program a private temporary tree: a static Folders object makes a unique folder
 * under the system temp directory, points PLATFORM_REGISTRY_DIR at its registry subfolder, and
 * deletes the whole tree when the program exits. kReady builds that object during static
 * initialisation, so registry_folder, scratch_folder and run_program all hand out paths inside the
 * same root. run_program starts a child with stdout and stderr sent to a file in that root, polls
 * it until it exits or the limit passes, then returns its exit code and the captured text.
 */
#include "test_support.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace dshow::runtime::testing {
namespace {

namespace fs = std::filesystem;

struct Folders {
  fs::path root;
  fs::path registry;
  Folders() {
    std::string pattern = (fs::temp_directory_path() / "dshow-runtime-test.XXXXXX").string();
    root = mkdtemp(pattern.data());
    registry = root / "registry";
    fs::create_directories(registry);
    // Set while the object is built, so registry reads in this process use this folder, and so do
    // programs from run_program, which passes environ on.
    setenv("PLATFORM_REGISTRY_DIR", registry.c_str(), 1);
  }
  ~Folders() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing while the program exits.
    fs::remove_all(root, ec);
  }
};

Folders& folders() {
  static Folders f;
  return f;
}

// Before main: nothing may read the registry before the store is our own.
const bool kReady = (folders(), true);

}  // namespace

const fs::path& registry_folder() {
  return folders().registry;
}

fs::path scratch_folder(const std::string& name) {
  fs::path p = folders().root / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

std::string bin_path(const std::string& name) {
  const char* bin = std::getenv("PROJECT_BIN_DIR");
  std::string path = std::string(bin ? bin : ".") + "/" + name;
  char resolved[PATH_MAX];
  // Falls back to the unresolved path when realpath fails, for instance when the file does not
  // exist.
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

Outcome run_program(const std::vector<std::string>& args, int limit_seconds) {
  (void)kReady;
  const fs::path output_file = folders().root / ("output." + std::to_string(getpid()) + ".txt");
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Fd 1 is opened on the output file and fd 2 is duplicated from it, so both streams land in one
  // file in write order.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  Outcome outcome;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return outcome;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  int status = 0;
  bool killed = false;
  // Polls every 2 ms; past the deadline the child is killed and reaped with a blocking wait, and
  // exit_code stays -1, as it also does for a child ended by a signal.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      killed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!killed && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  std::ifstream in(output_file);
  std::stringstream text;
  text << in.rdbuf();
  outcome.output = text.str();
  fs::remove(output_file);
  return outcome;
}

}  // namespace dshow::runtime::testing
