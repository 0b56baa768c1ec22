// Runs a harness over saved inputs without libFuzzer, so that the ordinary (g++) builds replay the
// corpora and the kept findings: every file named, and every file in every folder named, once.
//   fuzz_<name> [-timeout=SECONDS] [-rss_limit_mb=MB] <file or folder>...
// Each input runs in a process of its own, so that its time and its peak memory are its own. An
// input fails when it ends in a fault (a sanitizer report, a leak, an abort), uses more than
// SECONDS of processor time, runs ten times that on the clock (a wait that never ends), or
// reaches MB of resident memory. The options are libFuzzer's own, with the same meaning, so that
// both drivers take one command line. Exits non-zero when an input failed or nothing was found.
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

struct Limits {
  long seconds = 25;      // processor time of one input
  long megabytes = 2048;  // peak resident memory of one input's process
};

// The peak resident memory of a live process, in kilobytes (0 when it cannot be read).
long PeakKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

[[noreturn]] void RunInChild(const std::vector<std::uint8_t>& input, const Limits& limits, int argc,
                             char** argv) {
  // The processor-time bound is the kernel's: SIGXCPU when it passes.
  const rlimit cpu{static_cast<rlim_t>(limits.seconds), static_cast<rlim_t>(limits.seconds + 1)};
  setrlimit(RLIMIT_CPU, &cpu);
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
  // exit, not _exit: the leak checker runs at exit and fails the input with its report.
  std::exit(0);
}

// Runs one input in a child process and judges it; the reason it failed goes to stderr.
bool Replay(const std::filesystem::path& file, const Limits& limits, int argc, char** argv) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return false;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A copy of exactly the input's size, so that a read past its end is seen by the sanitizers.
  std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
  std::fprintf(stderr, "%s\n", file.c_str());
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "cannot start a process for %s\n", file.c_str());
    return false;
  }
  if (child == 0) RunInChild(input, limits, argc, argv);

  const auto start = std::chrono::steady_clock::now();
  const auto wall_limit = std::chrono::seconds(10 * limits.seconds);
  const long memory_limit_kb = limits.megabytes * 1024;
  std::string killed_for;
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = wait4(child, &status, WNOHANG, &usage);
    if (done == child) break;
    if (done < 0) {
      std::fprintf(stderr, "lost the process of %s\n", file.c_str());
      return false;
    }
    if (killed_for.empty()) {
      if (PeakKilobytes(child) > memory_limit_kb) {
        killed_for = "resident memory over " + std::to_string(limits.megabytes) + " MB";
      } else if (std::chrono::steady_clock::now() - start > wall_limit) {
        killed_for = "still running after " + std::to_string(10 * limits.seconds) + " s";
      }
      if (!killed_for.empty()) kill(child, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (killed_for.empty() && usage.ru_maxrss > memory_limit_kb)
    killed_for = "resident memory over " + std::to_string(limits.megabytes) + " MB";
  if (killed_for.empty() && WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
    killed_for = "over " + std::to_string(limits.seconds) + " s of processor time";
  if (!killed_for.empty()) {
    std::fprintf(stderr, "FAILED %s: %s (%.2f s of processor time, %ld MB resident at most)\n", file.c_str(),
                 killed_for.c_str(), seconds, usage.ru_maxrss / 1024);
    return false;
  }
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "FAILED %s: ended by signal %d (%s)\n", file.c_str(), WTERMSIG(status),
                 strsignal(WTERMSIG(status)));
    return false;
  }
  if (WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "FAILED %s: exit status %d\n", file.c_str(), WEXITSTATUS(status));
    return false;
  }
  return true;
}

// "-name=value" with a positive number: stored in `out`.
bool ReadOption(const std::string& arg, const char* name, long* out) {
  const std::string prefix = std::string("-") + name + "=";
  if (arg.rfind(prefix, 0) != 0) return false;
  const long value = std::atol(arg.c_str() + prefix.size());
  if (value > 0) *out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Limits limits;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (ReadOption(arg, "timeout", &limits.seconds) || ReadOption(arg, "rss_limit_mb", &limits.megabytes))
      continue;
    if (arg.rfind('-', 0) == 0) continue;  // other libFuzzer options are not ours
    std::error_code error;
    if (std::filesystem::is_directory(arg, error)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else if (std::filesystem::exists(arg, error)) {
      files.push_back(arg);
    }
  }
  std::sort(files.begin(), files.end());
  int failed = 0;
  for (const auto& file : files) {
    if (!Replay(file, limits, argc, argv)) ++failed;
  }
  std::printf("replayed %zu inputs, %d failed\n", files.size(), failed);
  return files.empty() || failed ? 1 : 0;
}
