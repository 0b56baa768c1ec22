/*
 * Starts and ends child processes for the tests. ChildProcess spawns a program found on PATH with
 * its standard streams tied to /dev/null and keeps its pid, where -1 means there is no child to
 * wait for. running() polls without blocking and forgets the pid once the child has been reaped.
 * Stop asks the child to end, then kills it after a grace period. HaveProgram looks for an
 * executable in a few fixed directories, and FfmpegMjpegCamera builds the argument list that
 * ChildProcess takes.
 */
#include "ffmpeg_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

// The child inherits this process's environment, which posix_spawnp uses to search PATH.
extern char** environ;

namespace test_http {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // posix_spawnp takes non-const char pointers. They point into argv's strings, which live until
  // the call returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The argument array must end with a null pointer.
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input also comes from /dev/null, so the child can never wait on a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // pid_ is set only when the spawn succeeded. Otherwise it stays -1 and running() reports false.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  Stop();
}

bool ChildProcess::running() {
  if (pid_ < 0) return false;
  int status = 0;
  // A return of the pid means the child has exited and is now reaped, so pid_ is cleared and no
  // later signal goes to that pid.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void ChildProcess::Stop(int grace_ms) {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  int status = 0;
  // The loop goes on while waitpid reports the child as still alive, checking every 10 ms.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      // After SIGKILL a blocking wait reaps the child, so no zombie is left behind.
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

bool HaveProgram(const std::string& name) {
  // Only these three directories are checked, not PATH.
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    if (access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::vector<std::string> FfmpegMjpegCamera(int port, const std::string& path, int width, int height, int rate,
                                           const std::string& boundary) {
  // With width 160, height 120 and rate 10, the input becomes "testsrc=size=160x120:rate=10". -re
  // paces the frames at that rate, and "-listen 1" makes ffmpeg serve the URL itself.
  return {"ffmpeg",
          "-hide_banner",
          "-nostdin",
          "-loglevel",
          "error",
          "-re",
          "-f",
          "lavfi",
          "-i",
          "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) +
              ":rate=" + std::to_string(rate),
          "-c:v",
          "mjpeg",
          "-f",
          "mpjpeg",
          "-boundary_tag",
          boundary,
          "-content_type",
          "multipart/x-mixed-replace;boundary=" + boundary,
          "-listen",
          "1",
          "http://127.0.0.1:" + std::to_string(port) + path};
}

}  // namespace test_http
