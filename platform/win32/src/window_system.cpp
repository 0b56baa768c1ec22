#include "window_system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace win32::detail {
namespace {

std::mutex g_mutex;
// Never destroyed: window threads may still use it while the process exits.
std::shared_ptr<WindowSystem>* g_system = new std::shared_ptr<WindowSystem>;

std::shared_ptr<WindowSystem> FromEnvironment() {
  const char* choice = std::getenv("PLATFORM_WINDOW_BACKEND");
  if (choice && std::strcmp(choice, "x11") != 0 && std::strcmp(choice, "memory") != 0) {
    std::fprintf(
        stderr,
        "platform: PLATFORM_WINDOW_BACKEND=%s is not a window backend (memory or x11); using the default\n",
        choice);
    choice = nullptr;
  }
  const char* display = std::getenv("DISPLAY");
  const bool x11 = choice ? std::strcmp(choice, "x11") == 0 : (display && *display);
  if (x11) {
    if (auto system = MakeX11WindowSystem()) return system;
  }
  return MakeMemoryWindowSystem();
}

}  // namespace

std::shared_ptr<WindowSystem> CurrentWindowSystem() {
  std::lock_guard lock(g_mutex);
  if (!*g_system) *g_system = FromEnvironment();
  return *g_system;
}

}  // namespace win32::detail

namespace win32 {

void SelectWindowBackend(WindowBackend backend) {
  std::shared_ptr<detail::WindowSystem> next;
  if (backend == WindowBackend::kX11) next = detail::MakeX11WindowSystem();
  if (!next) next = detail::MakeMemoryWindowSystem();
  std::shared_ptr<detail::WindowSystem> previous;
  {
    std::lock_guard lock(detail::g_mutex);
    previous = std::move(*detail::g_system);
    *detail::g_system = std::move(next);
  }
  // The previous backend goes (closing its display) once its last window is gone, outside the lock.
}

WindowBackend CurrentWindowBackend() {
  return detail::CurrentWindowSystem()->Kind();
}

}  // namespace win32
