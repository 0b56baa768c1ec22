// ffmpeg as an IP camera for tests and benchmarks: a shell loop serves one client per ffmpeg run
// and starts the next run when a client leaves or a run ends, as a camera that takes many
// connections would. Lives in a process group of its own, ended as a whole.
#pragma once

#include <string>

namespace camfetch_test {

class CameraProcess {
 public:
  // `ffmpeg_args`: the ffmpeg command line after "ffmpeg", up to and including the output URL;
  // words separated by spaces, quoted with single quotes where needed.
  explicit CameraProcess(const std::string& ffmpeg_args);
  ~CameraProcess();
  CameraProcess(const CameraProcess&) = delete;
  CameraProcess& operator=(const CameraProcess&) = delete;

  // SIGTERM to the group, SIGKILL after a grace period; reaps the shell.
  void Stop();

 private:
  int pid_ = -1;
};

// Whether something listens on 127.0.0.1:port (read from /proc/net/tcp, without connecting, so
// a one-client camera is not used up).
bool Listening(int port);
// Waits up to `ms` for Listening(port) to become `state`.
bool WaitListening(int port, bool state, int ms);

bool HaveFfmpeg();

// A multipart JPEG camera repeating one JPEG file at `rate` pictures per second; each run lasts
// `seconds` (0: until the client leaves).
std::string LoopingJpegCamera(const std::string& jpeg_path, int port, int rate, int seconds = 0);

}  // namespace camfetch_test
