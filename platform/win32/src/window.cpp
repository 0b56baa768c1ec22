#include "win32/window.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "win32/errors.h"

namespace {

struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<MSG> messages;
  bool quit = false;
  int quit_code = 0;
};

struct Window {
  WNDPROC proc = nullptr;
  int width = 0;
  int height = 0;
  bool shown = false;
  std::shared_ptr<Queue> queue;
};

// Windows and classes of the process; the lock is never held while a window procedure runs.
struct Table {
  std::mutex mutex;
  std::map<std::u16string, WNDCLASSEXW> classes;
  std::map<HWND, Window> windows;
  uintptr_t next = 0x10000;
};

Table& table() {
  static Table* t = new Table;  // outlives every thread that might still post at exit
  return *t;
}

std::shared_ptr<Queue>& thread_queue() {
  thread_local std::shared_ptr<Queue> queue = std::make_shared<Queue>();
  return queue;
}

Window* Find(Table& t, HWND window) {
  auto it = t.windows.find(window);
  return it == t.windows.end() ? nullptr : &it->second;
}

void Post(Queue& queue, const MSG& msg) {
  {
    std::lock_guard lock(queue.mutex);
    queue.messages.push_back(msg);
  }
  queue.ready.notify_one();
}

void Destroy(HWND window) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(table().mutex);
    if (Window* w = Find(table(), window)) proc = w->proc;
  }
  if (!proc) return;
  proc(window, WM_DESTROY, 0, 0);
  std::lock_guard lock(table().mutex);
  table().windows.erase(window);
}

}  // namespace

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

BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
  std::lock_guard lock(table().mutex);
  if (!class_name || table().classes.erase(std::u16string(class_name)) == 0) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  return TRUE;
}

HWND CreateWindowExW(DWORD, LPCWSTR lpClassName, LPCWSTR, DWORD, int, int, int nWidth, int nHeight, HWND,
                     HMENU, HINSTANCE, LPVOID) {
  HWND window = nullptr;
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(table().mutex);
    auto it = lpClassName ? table().classes.find(std::u16string(lpClassName)) : table().classes.end();
    if (it == table().classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    proc = it->second.lpfnWndProc;
    window = reinterpret_cast<HWND>(table().next);
    table().next += 0x10;
    Window& w = table().windows[window];
    w.proc = proc;
    w.width = nWidth > 0 ? nWidth : 0;
    w.height = nHeight > 0 ? nHeight : 0;
    w.queue = thread_queue();
  }
  if (proc(window, WM_CREATE, 0, 0) == -1) {
    Destroy(window);
    return nullptr;
  }
  return window;
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM, LPARAM) {
  if (Msg == WM_CLOSE) Destroy(hWnd);
  return 0;
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> queue;
  {
    std::lock_guard lock(table().mutex);
    Window* w = Find(table(), hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    queue = w->queue;
  }
  Post(*queue, MSG{hWnd, Msg, wParam, lParam, 0, {}});
  return TRUE;
}

void PostQuitMessage(int nExitCode) {
  Queue& queue = *thread_queue();
  {
    std::lock_guard lock(queue.mutex);
    queue.quit = true;
    queue.quit_code = nExitCode;
  }
  queue.ready.notify_one();
}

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
  queue.quit = false;
  *lpMsg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quit_code), 0, 0, {}};
  return FALSE;
}

BOOL TranslateMessage(const MSG*) {
  return FALSE;  // no keyboard
}

LRESULT DispatchMessageW(const MSG* lpMsg) {
  if (!lpMsg) return 0;
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(table().mutex);
    if (Window* w = Find(table(), lpMsg->hwnd)) proc = w->proc;
  }
  return proc ? proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam) : 0;
}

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

BOOL SetWindowPos(HWND hWnd, HWND, int, int, int cx, int cy, UINT uFlags) {
  std::shared_ptr<Queue> queue;
  int width = 0, height = 0;
  {
    std::lock_guard lock(table().mutex);
    Window* w = Find(table(), hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (uFlags & SWP_NOSIZE) return TRUE;
    w->width = width = cx > 0 ? cx : 0;
    w->height = height = cy > 0 ? cy : 0;
    queue = w->queue;
  }
  Post(*queue, MSG{hWnd, WM_SIZE, 0, MAKELONG(width, height), 0, {}});
  return TRUE;
}

BOOL ShowWindowAsync(HWND hWnd, int nCmdShow) {
  std::lock_guard lock(table().mutex);
  Window* w = Find(table(), hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->shown = nCmdShow != SW_HIDE;
  return TRUE;
}

BOOL UpdateWindow(HWND hWnd) {
  std::lock_guard lock(table().mutex);
  return Find(table(), hWnd) ? TRUE : FALSE;
}

HICON LoadIconW(HINSTANCE, LPCWSTR lpIconName) {
  return reinterpret_cast<HICON>(const_cast<char16_t*>(lpIconName));
}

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

}  // namespace win32
