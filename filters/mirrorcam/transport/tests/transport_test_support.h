// Helpers of the transport tests: names that no other test meets, and child processes with a pipe
// on their standard output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace mirrorcam::testing {

// Sets PLATFORM_OBJECT_PREFIX to a value unique to this process and `tag`, so that named objects
// of one test never meet another's (children inherit it). Returns the prefix.
std::string use_private_object_names(const std::string& tag);

// The path of a program built beside the test.
std::string program_path(const std::string& name);

class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of output, or nothing at end of output or when `timeout` passes.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Waits until it ends (killing it after `timeout`); its exit status, or -1 when killed or signalled.
  int Wait(std::chrono::milliseconds timeout);
  bool Running();
  void Kill();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

}  // namespace mirrorcam::testing
