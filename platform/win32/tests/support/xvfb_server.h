// An Xvfb of the test's own: started on a free display number (-displayfd), DISPLAY pointed at it,
// stopped with the object. Tests that look at real windows start one per test program.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Runs a private virtual X server for tests that need a display. The constructor gives Xvfb the
// write end of a pipe as descriptor 3 with -displayfd, reads the display number it writes there up
// to a newline, and on success exports it as DISPLAY; a failure leaves a reason in error_ and
// display_ empty. The destructor terminates and reaps the server and removes DISPLAY. WaitUntil is
// a separate polling helper for conditions that settle after a delay.
extern char** environ;

namespace test_support {

class XvfbServer {
 public:
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // "" when it runs, else why not.
  explicit XvfbServer(int width = 1280, int height = 1024) {
    int fds[2];
    if (pipe(fds) != 0) {
      error_ = "no pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    // Xvfb's stderr goes to /dev/null so its messages stay out of the test output.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // With the defaults the screen argument is 1280x1024x24; -nolisten tcp keeps the server to
    // local connections.
    pid_ =
        Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-noreset", "-nolisten", "tcp"}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end so that read returns 0 if Xvfb exits before
    // writing a number.
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      error_ = "Xvfb is not installed";
      return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reads until the first newline, polling in 100 ms steps for at most 20 seconds.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 100) > 0) {
        char c[16];
        const ssize_t n = read(fds[0], c, sizeof c);
        if (n <= 0) break;
        number.append(c, static_cast<size_t>(n));
      }
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      error_ = "Xvfb did not start";
      return;
    }
    // If Xvfb writes 99 and a newline, display_ becomes :99.
    display_ = ":" + number.substr(0, number.find('\n'));
    setenv("DISPLAY", display_.c_str(), 1);
  }

  ~XvfbServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    unsetenv("DISPLAY");
  }

  const std::string& error() const { return error_; }
  const std::string& display() const { return display_; }

  static pid_t Spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0]; any spawn failure answers -1.
    return posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) == 0 ? pid : -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

// Polls `done` until it holds or `seconds` pass; the answer of the last poll.
template <class F>
bool WaitUntil(F&& done, double seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    // Past the deadline one last poll decides, so a condition that turns true right at the end
    // still counts.
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace test_support
