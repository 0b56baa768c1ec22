#include "camera_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace camfetch_test {

CameraProcess::CameraProcess(const std::string& ffmpeg_args) {
  const std::string script = "while :; do ffmpeg -hide_banner -nostdin -loglevel error " + ffmpeg_args +
                             " </dev/null >/dev/null 2>&1; sleep 0.05; done";
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ > 0) setpgid(pid_, pid_);
}

CameraProcess::~CameraProcess() {
  Stop();
}

void CameraProcess::Stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Whatever ffmpeg run was still there goes with the group.
  kill(-pid_, SIGKILL);
  pid_ = -1;
}

bool Listening(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  char wanted[16];
  std::snprintf(wanted, sizeof(wanted), ":%04X", port);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) return true;
  }
  return false;
}

bool WaitListening(int port, bool state, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (Listening(port) != state) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool HaveFfmpeg() {
  return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

std::string LoopingJpegCamera(const std::string& jpeg_path, int port, int rate, int seconds) {
  std::string args = "-re -framerate " + std::to_string(rate) + " -loop 1 -i '" + jpeg_path + "'";
  if (seconds > 0) args += " -t " + std::to_string(seconds);
  args +=
      " -c:v copy -f mpjpeg -content_type 'multipart/x-mixed-replace;boundary=ffmpeg' -listen 1 "
      "http://127.0.0.1:" +
      std::to_string(port) + "/cam.mjpg";
  return args;
}

}  // namespace camfetch_test
