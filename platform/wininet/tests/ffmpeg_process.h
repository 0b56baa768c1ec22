// Runs ffmpeg as a camera for tests and ends it, within bounded waits.
#pragma once

#include <string>
#include <vector>

namespace test_http {

class ChildProcess {
 public:
  // Starts argv[0] from PATH with stdout and stderr discarded; running() tells whether it started.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running();
  // SIGTERM, then SIGKILL after `grace_ms`; always reaps the child.
  void Stop(int grace_ms = 2000);

 private:
  int pid_ = -1;
};

bool HaveProgram(const std::string& name);

// ffmpeg serving a test pattern as a multipart JPEG stream at http://127.0.0.1:<port>/<path>,
// one client, then exiting.
std::vector<std::string> FfmpegMjpegCamera(int port, const std::string& path, int width, int height, int rate,
                                           const std::string& boundary = "ffmpeg");

}  // namespace test_http
