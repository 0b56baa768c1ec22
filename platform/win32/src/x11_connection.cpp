#include "win32/x11_connection.h"

#include <X11/Xlib.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

namespace win32 {
namespace {

struct Owner {
  X11ConnectionLost lost = nullptr;
  void* context = nullptr;
  bool broken = false;
};

// Xlib's I/O error handler is one per process; connections that are not ours go to whoever
// handled them before. Never destroyed: a connection may break while the process exits.
std::mutex g_mutex;
std::map<Display*, Owner>* g_owners = new std::map<Display*, Owner>;
XIOErrorHandler g_previous = nullptr;
std::atomic<bool> g_any_lost{false};
std::atomic<bool> g_reported{false};

// First of the two steps of a broken connection: say so. Returning lets Xlib go on to the
// connection's exit handler below instead of ending the process.
int OnIOError(Display* display) {
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_owners->find(display);
    if (it == g_owners->end()) {
      previous = g_previous;
    } else {
      // One line however many of the process's connections went with the server.
      if (it->second.broken || g_reported.exchange(true)) return 0;
      std::fprintf(stderr, "platform: the connection to X display %s was lost\n", DisplayString(display));
      return 0;
    }
  }
  return previous ? previous(display) : 0;
}

void OnIOErrorExit(Display* display, void*) {
  Owner owner;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_owners->find(display);
    if (it == g_owners->end() || it->second.broken) return;
    it->second.broken = true;
    owner = it->second;
  }
  g_any_lost = true;
  if (owner.lost) owner.lost(owner.context);
}

}  // namespace

_XDisplay* OpenX11Connection(X11ConnectionLost lost, void* context) {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    // A broken connection is an error to report, not a reason to die of a signal.
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        !(current.sa_flags & SA_SIGINFO))
      signal(SIGPIPE, SIG_IGN);
    std::lock_guard lock(g_mutex);
    g_previous = XSetIOErrorHandler(OnIOError);
  });
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  {
    std::lock_guard lock(g_mutex);
    (*g_owners)[display] = Owner{lost, context, false};
  }
  XSetIOErrorExitHandler(display, OnIOErrorExit, nullptr);
  return display;
}

void CloseX11Connection(_XDisplay* display) {
  if (!display) return;
  bool broken = false;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_owners->find(display);
    if (it != g_owners->end()) {
      broken = it->second.broken;
      g_owners->erase(it);
    }
  }
  if (!broken) XCloseDisplay(display);
}

bool AnyX11ConnectionLost() {
  return g_any_lost;
}

}  // namespace win32
