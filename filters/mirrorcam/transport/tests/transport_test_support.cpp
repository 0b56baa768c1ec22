/*
 * Supports the transport process tests with per-test names for shared objects, paths to helper
 * programs beside the test binary, and a ChildProcess that spawns a helper with its standard
 * output on a pipe. Tests read the child's output line by line with a timeout, wait for its exit
 * code, and use SIGKILL to stand in for a crash. Destroying or move-assigning over a ChildProcess
 * kills and reaps any child it still owns.
 */
#include "transport_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace mirrorcam::testing {

// The prefix carries the pid and the tag, so test programs running at once and successive tags get
// distinct names; children spawned afterwards inherit it through environ.
std::string use_private_object_names(const std::string& tag) {
  const std::string prefix = "mctest" + std::to_string(getpid()) + "_" + tag + "_";
  setenv("PLATFORM_OBJECT_PREFIX", prefix.c_str(), 1);
  return prefix;
}

std::string program_path(const std::string& name) {
  char self[PATH_MAX];
  // readlink does not terminate the string, hence the explicit length. On failure dir is empty,
  // find_last_of gives npos, npos + 1 is 0, and the bare name comes back.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
  dir = dir.substr(0, dir.find_last_of('/') + 1);
  return dir + name;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the dup2 onto stdout creates a descriptor
  // without that flag, so only stdout survives the exec.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write end lets ReadLine see end of file once the child's output is gone.
  close(fds[1]);
  out_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    Kill();
    Wait(std::chrono::milliseconds(5000));
  }
  if (out_ >= 0) close(out_);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
  *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // Any child this object already owns is killed and reaped before it takes over the other's.
    if (pid_ > 0) {
      Kill();
      Wait(std::chrono::milliseconds(5000));
    }
    if (out_ >= 0) close(out_);
    pid_ = other.pid_;
    out_ = other.out_;
    buffer_ = std::move(other.buffer_);
    eof_ = other.eof_;
    // Clearing the source's pid and descriptor stops its destructor from killing the moved child
    // or closing the moved pipe.
    other.pid_ = -1;
    other.out_ = -1;
  }
  return *this;
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Lines already buffered are returned even after end of file.
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (eof_ || out_ < 0) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // A timed-out or interrupted poll loops back to the deadline check.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      eof_ = true;
    } else {
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    // Polls every 2 ms. Once the deadline passes, the child is killed and reaped with a blocking
    // wait so that none is left behind.
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (r < 0 && errno != EINTR) {
      pid_ = -1;
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Clearing pid_ stops later Kill calls from signalling a reused process id; death by a signal
  // also yields -1.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // A child that has already exited is reaped here, so a later Wait finds no child and returns -1.
  return waitpid(pid_, &status, WNOHANG) == 0;
}

void ChildProcess::Kill() {
  if (pid_ > 0) kill(pid_, SIGKILL);
}

}  // namespace mirrorcam::testing
