// CPU time per frame of a 1920x1080 desktop turned into a delivered bottom-up RGB24 frame: our
// capture pass (engine grab over MIT-SHM, crop, conversion, copy into a sample buffer) beside
// `ffmpeg -f x11grab` writing bgr24 frames of the same display to /dev/null.
//
// Starts its own Xvfb (1920x1080x24) with a patterned root window; needs Xvfb and ffmpeg on PATH.
// Each benchmark's time is CPU time per frame: ours is this process's CPU time per pass, ffmpeg's
// is the child's user + system time over a run divided by the frames it grabbed (start-up included).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <dxgi/display_backend.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "desktop_capture.h"
#include "desktop_duplicator.h"

extern char** environ;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kFfmpegFrames = 300;

pid_t xvfb_pid = -1;
std::string display_name;

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Starts Xvfb on a free display it picks itself (-displayfd) and waits for its number.
bool StartXvfb() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const std::string fd = std::to_string(fds[1]);
  const std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
  std::vector<std::string> args = {"Xvfb", "-displayfd", fd,    "-screen", "0",
                                   screen, "-nolisten",  "tcp", "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&xvfb_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return false;
  display_name = ":" + number;
  setenv("DISPLAY", display_name.c_str(), 1);
  setenv("PLATFORM_DISPLAY_BACKEND", "x11", 1);
  return true;
}

void StopXvfb() {
  if (xvfb_pid > 0) {
    kill(xvfb_pid, SIGTERM);
    waitpid(xvfb_pid, nullptr, 0);
  }
}

// A picture on the root window, so that both grabbers copy something other than black.
void PaintRoot() {
  Display* d = XOpenDisplay(display_name.c_str());
  if (!d) return;
  const int screen = DefaultScreen(d);
  XImage* image = XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)),
                               ZPixmap, 0, nullptr, kWidth, kHeight, 32, 0);
  image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * kHeight));
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      XPutPixel(image, x, y,
                (static_cast<unsigned long>(x & 0xFF) << 16) | ((y & 0xFF) << 8) | ((x ^ y) & 0xFF));
  const Window root = RootWindow(d, screen);
  const Pixmap pixmap =
      XCreatePixmap(d, root, kWidth, kHeight, static_cast<unsigned>(DefaultDepth(d, screen)));
  XPutImage(d, pixmap, DefaultGC(d, screen), image, 0, 0, 0, 0, kWidth, kHeight);
  XSetWindowBackgroundPixmap(d, root, pixmap);
  XClearWindow(d, root);
  XFreePixmap(d, pixmap);
  XDestroyImage(image);
  XSync(d, False);
  XCloseDisplay(d);
}

void BM_DeskgrabCapturePass(benchmark::State& state) {
  deskgrab::DesktopCapture capture;
  deskgrab::CaptureSettings settings;
  settings.display_index = 1;  // the primary display
  settings.draw_pointer = true;
  settings.rect = {0, 0, kWidth, kHeight};
  const deskgrab::FrameFormat format{kWidth, kHeight};
  std::vector<BYTE> frame, sample(format.Bytes());
  {
    auto lock = deskgrab::TheDesktopDuplicator().Lock();
    capture.Grab(settings, true);
  }
  if (capture.GrabbedWidth() != kWidth || capture.GrabbedHeight() != kHeight) {
    state.SkipWithError("the X11 desktop was not grabbed at 1920x1080");
    return;
  }
  for (auto _ : state) {
    const double start = ProcessCpuSeconds();
    {
      auto lock = deskgrab::TheDesktopDuplicator().Lock();
      capture.Grab(settings, false);
    }
    capture.Build(settings.rect, format, &frame);
    std::memcpy(sample.data(), frame.data(), sample.size());  // what the pin copies into a sample
    benchmark::DoNotOptimize(sample.data());
    state.SetIterationTime(ProcessCpuSeconds() - start);
  }
  deskgrab::TheDesktopDuplicator().ReleaseDuplication();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sample.size()));
}
BENCHMARK(BM_DeskgrabCapturePass)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FfmpegX11grab(benchmark::State& state) {
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const std::string frames = std::to_string(kFfmpegFrames);
  std::vector<std::string> args = {"ffmpeg",     "-hide_banner", "-loglevel", "error",       "-nostdin", "-f",
                                   "x11grab",    "-framerate",   "1000",      "-video_size", size,       "-i",
                                   display_name, "-frames:v",    frames,      "-pix_fmt",    "bgr24",    "-f",
                                   "rawvideo",   "-y",           "/dev/null"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = -1;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("ffmpeg could not be started");
      return;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    state.SetIterationTime(cpu / kFfmpegFrames);
  }
  state.counters["frames_per_run"] = kFfmpegFrames;
}
BENCHMARK(BM_FfmpegX11grab)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (!StartXvfb()) {
    std::fprintf(stderr, "Xvfb could not be started\n");
    return 1;
  }
  PaintRoot();
  dxgi::SelectDisplayBackend(dxgi::DisplayBackend::kX11);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The X11 backend's connection goes with it; only then may the server go.
  deskgrab::TheDesktopDuplicator().ReleaseDuplication();
  dxgi::SelectDisplayBackend(dxgi::DisplayBackend::kSimulated);
  StopXvfb();
  return 0;
}
