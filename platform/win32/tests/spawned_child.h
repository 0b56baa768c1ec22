// A program of this folder run as another process, talked to through its stdin and stdout.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Starts a program from the test binaries' folder as a child process with its stdin and stdout
// joined to pipes, so a test can send it lines and read the lines it prints. bin_dir finds that
// folder; the constructor spawns the child, read_line and write_line talk to it, close_stdin lets
// a child waiting on input end, and kill_now and wait end and reap it. reaped_ and status_ are
// shared by wait, kill_now and the destructor, so a reaped child is not signalled or waited for
// again.
extern char** environ;

namespace test_support {

// Where the test programs are: PROJECT_BIN_DIR, or beside the running test.
inline std::string bin_dir() {
  if (const char* dir = std::getenv("PROJECT_BIN_DIR")) return dir;
  char path[4096];
  // readlink does not terminate its result, so the length n is used; on failure n is -1, exe is
  // empty, and rfind's npos keeps the result empty.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string exe(path, n > 0 ? static_cast<std::size_t>(n) : 0);
  return exe.substr(0, exe.rfind('/'));
}

class SpawnedChild {
 public:
  SpawnedChild(const std::string& program, const std::vector<std::string>& args) {
    int to_child[2], from_child[2];
    // Both pipes are close-on-exec so the parent's ends stay out of the child; the dup2 copies
    // onto 0 and 1 do not carry that flag, so those survive exec.
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    const std::string path = bin_dir() + "/" + program;
    // The full path becomes argv[0], followed by the given arguments and a null terminator.
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends; without closing the write end of from_child here, read
    // would never see end of file after the child exits.
    close(to_child[0]);
    close(from_child[1]);
    stdin_ = to_child[1];
    stdout_ = from_child[0];
  }
  ~SpawnedChild() {
    // Closing stdin first lets a child that waits on input end; one still running is then killed
    // and reaped so no zombie remains.
    close_stdin();
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) close(stdout_);
  }
  SpawnedChild(const SpawnedChild&) = delete;
  SpawnedChild& operator=(const SpawnedChild&) = delete;

  bool started() const { return pid_ > 0; }

  // The next line the child printed, or nullopt when none comes within the time.
  std::optional<std::string> read_line(int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      // Whole lines already buffered are served before any read: a chunk holding "a\nb\n" answers
      // two calls, the second without touching the pipe.
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      // A timeout or interrupted poll loops back to the deadline check instead of reading.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[256];
      const ssize_t n = read(stdout_, chunk, sizeof chunk);
      // End of file or a read error ends the wait; a trailing partial line stays in buffer_.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  bool write_line(const std::string& line) {
    const std::string text = line + "\n";
    // True only when the whole line went out in one write; false once stdin is closed.
    return stdin_ >= 0 && ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // Lets a holding child finish normally.
  void close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }

  void kill_now() {
    // Sends the signal without reaping; a later wait reports it as -SIGKILL, that is -9.
    if (pid_ > 0 && !reaped_) kill(pid_, SIGKILL);
  }

  // The exit status, -SIGNAL when killed, nullopt when it has not ended within the time.
  std::optional<int> wait(int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!reaped_) {
      int status = 0;
      // WNOHANG keeps each check from blocking, so the deadline is looked at about every
      // millisecond.
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Once reaped, later calls answer the cached status without calling waitpid again.
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string buffer_;
};

}  // namespace test_support
