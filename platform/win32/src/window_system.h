// What a window backend does for the window table of window.cpp: it makes, shows, places and
// destroys the window's twin on a window system, and shows pictures in it. Events of the window
// system come back through the Notify* calls, which queue messages as Win32 would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "win32/window.h"
#include "win32/window_backend.h"

namespace win32::detail {

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual WindowBackend Kind() const = 0;
  // False when the window system cannot make it.
  virtual bool Create(HWND window, const std::u16string& title, const std::u16string& class_name, int x,
                      int y, int width, int height) = 0;
  virtual void Destroy(HWND window) = 0;
  virtual void Show(HWND window, bool shown) = 0;
  virtual void Place(HWND window, int x, int y, int width, int height) = 0;
  virtual bool Present(HWND window, int width, int height, const uint32_t* pixels, size_t stride) = 0;
};

// The backend new windows get (see win32/window_backend.h).
std::shared_ptr<WindowSystem> CurrentWindowSystem();

std::shared_ptr<WindowSystem> MakeMemoryWindowSystem();
std::shared_ptr<WindowSystem> MakeX11WindowSystem();  // null when no display can be opened

// From the window system: the client area now has this size (WM_SIZE when it changed), part of
// it must be painted (WM_PAINT), the user asks to close the window (WM_CLOSE). Each is posted to
// the queue of the window's thread; a window that is gone is ignored.
void NotifyResized(HWND window, int width, int height);
void NotifyExposed(HWND window);
void NotifyCloseRequested(HWND window);
// The window is gone from the window system (destroyed by someone else, or the connection to it
// was lost): the window is destroyed on its own thread, which sees WM_DESTROY as from
// DestroyWindow.
void NotifyDestroyed(HWND window);

}  // namespace win32::detail
