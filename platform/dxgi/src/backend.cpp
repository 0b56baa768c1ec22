/*
 * Chooses and holds the display backend of the process. CurrentBackend picks one on first use,
 * under a mutex, from PLATFORM_DISPLAY_BACKEND and DISPLAY. SetBackend and SelectDisplayBackend
 * replace the current backend. Monitors flattens the attached outputs of every adapter into one
 * list.
 */
#include "backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace dxgi::detail {

std::vector<MonitorRecord> Backend::Monitors() {
  std::vector<MonitorRecord> out;
  for (const auto& adapter : Adapters())
    for (const auto& output : adapter.outputs)
      if (output.attached) out.push_back({output.monitor, output.desktop, output.primary, output.name});
  return out;
}

namespace {

std::mutex g_mutex;
std::shared_ptr<Backend> g_backend;

std::shared_ptr<Backend> FromEnvironment() {
  const char* choice = std::getenv("PLATFORM_DISPLAY_BACKEND");
  if (choice && std::strcmp(choice, "x11") != 0 && std::strcmp(choice, "simulated") != 0) {
    std::fprintf(stderr,
                 "platform: PLATFORM_DISPLAY_BACKEND=%s is not a display backend (x11 or simulated); using "
                 "the default\n",
                 choice);
    choice = nullptr;
  }
  const char* display = std::getenv("DISPLAY");
  // An explicit choice wins; otherwise any non-empty DISPLAY means X11. For example, an unset
  // choice with DISPLAY=":0" picks X11, while an empty DISPLAY or the choice "simulated" picks the
  // simulated backend.
  const bool x11 = choice ? std::strcmp(choice, "x11") == 0 : (display && *display);
  if (x11) {
    // When no X11 display can be opened, the null result falls through to the simulated backend.
    if (auto backend = MakeX11Backend()) return backend;
  }
  return MakeSimulatedBackend();
}

}  // namespace

std::shared_ptr<Backend> CurrentBackend() {
  std::lock_guard lock(g_mutex);
  if (!g_backend) g_backend = FromEnvironment();
  // Returns a shared copy, so a caller keeps the old backend alive even after SetBackend replaces
  // it.
  return g_backend;
}

void SetBackend(std::shared_ptr<Backend> backend) {
  std::lock_guard lock(g_mutex);
  g_backend = std::move(backend);
}

}  // namespace dxgi::detail

namespace dxgi {

void SelectDisplayBackend(DisplayBackend backend) {
  if (backend == DisplayBackend::kX11) {
    auto x11 = detail::MakeX11Backend();
    detail::SetBackend(x11 ? x11 : detail::MakeSimulatedBackend());
  } else {
    detail::SetBackend(detail::MakeSimulatedBackend());
  }
}

DisplayBackend CurrentDisplayBackend() {
  return detail::CurrentBackend()->Kind();
}

}  // namespace dxgi
