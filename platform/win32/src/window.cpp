/*
 * Keeps a process-wide table of registered classes and windows, with each window tied to the
 * message queue of the thread that created it and to a window-system backend. PostMessageW and the
 * backend's Notify calls append messages to that queue, GetMessageW blocks on it, and
 * DispatchMessageW calls the window procedure. Window procedures and backend calls run with the
 * table's lock released, so a procedure may call back into these functions, and every step
 * afterwards looks the window up again by handle. Destruction sends WM_DESTROY, then removes the
 * entry and tells the backend.
 */
#include "win32/window.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "win32/errors.h"
#include "window_system.h"

namespace {

// Posted when the window system lost the window; its thread destroys it in DispatchMessageW.
// Beyond the 16 bits of every Win32 message, so that no window procedure takes it for its own.
constexpr UINT kWindowSystemLostWindow = 0x10002;

// One per thread: every window made on the thread posts here, and GetMessageW on that thread reads
// here. quit is kept apart from messages so that WM_QUIT comes after them.
struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<MSG> messages;
  bool quit = false;
  int quit_code = 0;
};

// The geometry is the cached state that GetClientRect reports and that SetWindowPos and
// NotifyResized update; width and height are never negative.
struct Window {
  WNDPROC proc = nullptr;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool shown = false;
  std::shared_ptr<Queue> queue;
  // The backend the window was made on; calls into it are made without the table's lock.
  std::shared_ptr<win32::detail::WindowSystem> system;
};

// Windows and classes of the process; the lock is never held while a window procedure runs.
struct Table {
  std::mutex mutex;
  std::map<std::u16string, WNDCLASSEXW> classes;
  std::map<HWND, Window> windows;
  uintptr_t next = 0x10000000;  // far from the dialog stand-in's handles
};

Table& table() {
  static Table* t = new Table;  // outlives every thread that might still post at exit
  return *t;
}

// Made lazily by each thread on first use. Windows hold a share of it, so posting to a window
// whose thread has ended still finds a queue.
std::shared_ptr<Queue>& thread_queue() {
  thread_local std::shared_ptr<Queue> queue = std::make_shared<Queue>();
  return queue;
}

// The caller must hold the table's mutex. The pointer is valid only until that entry is erased, so
// it is never kept past the lock.
Window* Find(Table& t, HWND window) {
  auto it = t.windows.find(window);
  return it == t.windows.end() ? nullptr : &it->second;
}

void Post(Queue& queue, const MSG& msg) {
  {
    std::lock_guard lock(queue.mutex);
    queue.messages.push_back(msg);
  }
  // Notified after unlocking, so the woken reader does not block on the mutex just released.
  queue.ready.notify_one();
}

// Runs WM_DESTROY with the lock released, then looks the window up again, since the procedure may
// have destroyed it already. Only the call that still finds the window erases it and tells the
// backend, also without the lock. Messages still queued for it are later dropped by
// DispatchMessageW.
void Destroy(HWND window) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(table().mutex);
    if (Window* w = Find(table(), window)) proc = w->proc;
  }
  if (!proc) return;
  proc(window, WM_DESTROY, 0, 0);
  std::shared_ptr<win32::detail::WindowSystem> system;
  {
    std::lock_guard lock(table().mutex);
    auto it = table().windows.find(window);
    if (it == table().windows.end()) return;  // destroyed while WM_DESTROY ran
    system = std::move(it->second.system);
    table().windows.erase(it);
  }
  if (system) system->Destroy(window);
}

// Posts to the window's thread; false when the window is gone.
bool PostToWindow(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<Queue> queue;
  {
    std::lock_guard lock(table().mutex);
    Window* w = Find(table(), window);
    if (!w) return false;
    queue = w->queue;
  }
  Post(*queue, MSG{window, message, wparam, lparam, 0, {}});
  return true;
}

// Returns a copy so the caller can use the backend after the lock is released.
std::shared_ptr<win32::detail::WindowSystem> SystemOf(HWND window) {
  std::lock_guard lock(table().mutex);
  Window* w = Find(table(), window);
  return w ? w->system : nullptr;
}

}  // namespace

// A duplicate name fails and keeps the first registration. The atom is derived from the class
// count after insertion; for example, the first class gets 0xC001.
ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(table().mutex);
  auto [it, inserted] = table().classes.emplace(std::u16string(wc->lpszClassName), *wc);
  if (!inserted) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  return static_cast<ATOM>(0xC000 + table().classes.size());
}

// Windows already made keep their own copy of the procedure, so unregistering their class leaves
// them working.
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
  std::lock_guard lock(table().mutex);
  if (!class_name || table().classes.erase(std::u16string(class_name)) == 0) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  return TRUE;
}

// The entry goes into the table before the backend's Create, so a notification the backend makes
// during creation finds it; a backend failure erases it again. Negative sizes are clamped to 0,
// while X and Y are stored as given. The window belongs to the calling thread's queue.
HWND CreateWindowExW(DWORD, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD, int X, int Y, int nWidth,
                     int nHeight, HWND, HMENU, HINSTANCE, LPVOID) {
  HWND window = nullptr;
  WNDPROC proc = nullptr;
  auto system = win32::detail::CurrentWindowSystem();
  const int width = nWidth > 0 ? nWidth : 0, height = nHeight > 0 ? nHeight : 0;
  {
    std::lock_guard lock(table().mutex);
    auto it = lpClassName ? table().classes.find(std::u16string(lpClassName)) : table().classes.end();
    if (it == table().classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    proc = it->second.lpfnWndProc;
    window = reinterpret_cast<HWND>(table().next);
    // Handles step by 0x10, so the first window is 0x10000000 and the next 0x10000010.
    table().next += 0x10;
    Window& w = table().windows[window];
    w.proc = proc;
    w.x = X;
    w.y = Y;
    w.width = width;
    w.height = height;
    w.queue = thread_queue();
    w.system = system;
  }
  if (!system->Create(window, lpWindowName ? std::u16string(lpWindowName) : std::u16string(),
                      std::u16string(lpClassName), X, Y, width, height)) {
    std::lock_guard lock(table().mutex);
    table().windows.erase(window);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // WM_CREATE is sent synchronously with no creation data. If the procedure returns -1, the window
  // is destroyed, WM_DESTROY included, and the call fails.
  if (proc(window, WM_CREATE, 0, 0) == -1) {
    Destroy(window);
    return nullptr;
  }
  return window;
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM, LPARAM) {
  // Only WM_CLOSE has an effect, and it destroys the window at once; every other message returns
  // 0.
  if (Msg == WM_CLOSE) Destroy(hWnd);
  return 0;
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // Needs a live window, so a null handle, which Win32 uses for thread messages, fails here.
  if (!PostToWindow(hWnd, Msg, wParam, lParam)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Affects only the calling thread's queue. A second call before GetMessageW replaces the code, and
// only one WM_QUIT results.
void PostQuitMessage(int nExitCode) {
  Queue& queue = *thread_queue();
  {
    std::lock_guard lock(queue.mutex);
    queue.quit = true;
    queue.quit_code = nExitCode;
  }
  queue.ready.notify_one();
}

// The window and range filters are ignored: it returns the next message for any window of this
// thread and blocks while there is none.
BOOL GetMessageW(MSG* lpMsg, HWND, UINT, UINT) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  Queue& queue = *thread_queue();
  std::unique_lock lock(queue.mutex);
  // As on Win32, WM_QUIT comes once the posted messages ahead of it are gone.
  queue.ready.wait(lock, [&] { return !queue.messages.empty() || queue.quit; });
  if (!queue.messages.empty()) {
    *lpMsg = queue.messages.front();
    queue.messages.pop_front();
    return TRUE;
  }
  // Clearing quit means a later GetMessageW waits again instead of repeating WM_QUIT.
  queue.quit = false;
  *lpMsg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quit_code), 0, 0, {}};
  return FALSE;
}

BOOL TranslateMessage(const MSG*) {
  return FALSE;  // no keyboard
}

LRESULT DispatchMessageW(const MSG* lpMsg) {
  if (!lpMsg) return 0;
  // Destruction requested by the backend happens here, on the window's own thread.
  if (lpMsg->message == kWindowSystemLostWindow) {
    Destroy(lpMsg->hwnd);
    return 0;
  }
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(table().mutex);
    if (Window* w = Find(table(), lpMsg->hwnd)) proc = w->proc;
  }
  // A handle no longer in the table, or the null handle of WM_QUIT, is dropped and returns 0.
  return proc ? proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam) : 0;
}

// The client area is the whole cached size with its origin at 0, 0. A missing window takes
// precedence over a missing rectangle in the error reported.
BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
  std::lock_guard lock(table().mutex);
  Window* w = Find(table(), hWnd);
  if (!w || !lpRect) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *lpRect = RECT{0, 0, w->width, w->height};
  return TRUE;
}

BOOL SetWindowPos(HWND hWnd, HWND, int X, int Y, int cx, int cy, UINT uFlags) {
  std::shared_ptr<win32::detail::WindowSystem> system;
  int x = 0, y = 0, width = 0, height = 0;
  {
    std::lock_guard lock(table().mutex);
    Window* w = Find(table(), hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (!(uFlags & SWP_NOMOVE)) {
      w->x = X;
      w->y = Y;
    }
    if (!(uFlags & SWP_NOSIZE)) {
      w->width = cx > 0 ? cx : 0;
      w->height = cy > 0 ? cy : 0;
    }
    x = w->x, y = w->y, width = w->width, height = w->height;
    system = w->system;
  }
  // The backend gets the full geometry, unchanged parts included, unless both move and size are
  // suppressed. Other flags and the insert-after window are ignored.
  if ((uFlags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE))
    system->Place(hWnd, x, y, width, height);
  // WM_SIZE is posted, not sent, whenever sizing is allowed, even if the size did not change; for
  // example, 640 by 480 gives lParam 0x01E00280. Because the cached size is already updated, a
  // matching NotifyResized from the backend posts nothing more.
  if (!(uFlags & SWP_NOSIZE)) PostToWindow(hWnd, WM_SIZE, 0, MAKELONG(width, height));
  return TRUE;
}

BOOL ShowWindowAsync(HWND hWnd, int nCmdShow) {
  std::shared_ptr<win32::detail::WindowSystem> system;
  {
    std::lock_guard lock(table().mutex);
    Window* w = Find(table(), hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Any command other than SW_HIDE counts as showing.
    w->shown = nCmdShow != SW_HIDE;
    system = w->system;
  }
  system->Show(hWnd, nCmdShow != SW_HIDE);
  return TRUE;
}

BOOL UpdateWindow(HWND hWnd) {
  // Only reports whether the window exists; nothing is painted.
  std::lock_guard lock(table().mutex);
  return Find(table(), hWnd) ? TRUE : FALSE;
}

// No resources are loaded: the name pointer itself serves as the handle.
HICON LoadIconW(HINSTANCE, LPCWSTR lpIconName) {
  return reinterpret_cast<HICON>(const_cast<char16_t*>(lpIconName));
}

// As in LoadIconW, the name pointer is the handle.
HCURSOR LoadCursorW(HINSTANCE, LPCWSTR lpCursorName) {
  return reinterpret_cast<HCURSOR>(const_cast<char16_t*>(lpCursorName));
}

namespace win32 {

bool IsTopLevelWindow(HWND window) {
  std::lock_guard lock(table().mutex);
  return Find(table(), window) != nullptr;
}

bool IsTopLevelWindowShown(HWND window) {
  std::lock_guard lock(table().mutex);
  Window* w = Find(table(), window);
  return w && w->shown;
}

// Destroy tolerates the window vanishing after this check.
bool DestroyTopLevelWindow(HWND window) {
  if (!IsTopLevelWindow(window)) return false;
  Destroy(window);
  return true;
}

// Fails when the window is unknown; otherwise the backend decides the result.
bool PresentPixels(HWND window, int width, int height, const uint32_t* pixels, size_t stride) {
  auto system = SystemOf(window);
  return system && system->Present(window, width, height, pixels, stride);
}

namespace detail {

void NotifyResized(HWND window, int width, int height) {
  {
    std::lock_guard lock(table().mutex);
    Window* w = Find(table(), window);
    // Posts WM_SIZE only when the size actually changed.
    if (!w || (w->width == width && w->height == height)) return;
    w->width = width;
    w->height = height;
  }
  PostToWindow(window, WM_SIZE, 0, MAKELONG(width, height));
}

void NotifyExposed(HWND window) {
  PostToWindow(window, WM_PAINT, 0, 0);
}

void NotifyCloseRequested(HWND window) {
  // Posted, not handled here, so the procedure decides what to do; passing it on to DefWindowProcW
  // destroys the window.
  PostToWindow(window, WM_CLOSE, 0, 0);
}

void NotifyDestroyed(HWND window) {
  PostToWindow(window, kWindowSystemLostWindow, 0, 0);
}

}  // namespace detail

}  // namespace win32
