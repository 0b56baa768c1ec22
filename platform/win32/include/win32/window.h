// Top-level windows and per-thread message queues: a window is a client rectangle, a window
// procedure and a visible flag, with a twin on the window system when there is one (X11, see
// win32/window_backend.h). Messages are queued to the thread that created the window and
// delivered by GetMessageW / DispatchMessageW as on Win32; what the window system reports comes
// the same way (WM_SIZE on a resize, WM_PAINT when uncovered, WM_CLOSE when the user closes it).
// Drawing libraries present into a window through its handle (win32::PresentPixels, platform/d2d).
//
// DestroyWindow, IsWindow, ShowWindow, MoveWindow and the dialog calls belong to the dialog
// stand-in of the DirectShow base classes, which hands top-level windows to the calls here; a
// window made here is also closed with WM_CLOSE (DefWindowProcW destroys it).
#pragma once

#include "win32/geometry.h"
#include "win32/types.h"

// The DirectShow headers' fallbacks for these types step aside.
#define WIN32_WINDOW_HANDLES_DEFINED 1

// 0x00BBGGRR.
using COLORREF = DWORD;
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using HICON = struct HICON__*;
using HCURSOR = struct HCURSOR__*;
using HBRUSH = struct HBRUSH__*;
using HMENU = struct HMENU__*;
using HDC = struct HDC__*;
using LCID = DWORD;

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

// Values are Win32's; identical redefinitions elsewhere are harmless.
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_SIZE 0x0005
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_USER 0x0400
#define SW_HIDE 0
#define SW_SHOW 5
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define WS_OVERLAPPEDWINDOW 0x00CF0000L
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define IDI_APPLICATION (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(32512)))
#define IDC_ARROW (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(32512)))

inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;

// ERROR_CLASS_ALREADY_EXISTS (1410) when the name is taken.
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance);

// The window belongs to the calling thread, whose queue receives its posted messages. WM_CREATE
// is sent before it returns; -1 from the procedure fails the creation. The client area is the
// whole nWidth x nHeight (a negative or zero size is an empty client area); on a display the
// window manager may draw its frame around it.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                     LPVOID lpParam);
// WM_CLOSE destroys the window (WM_DESTROY is sent to it); everything else answers 0.
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// FALSE with ERROR_INVALID_WINDOW_HANDLE for a window that is not (or no longer) there.
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int nExitCode);
// Waits for a message of the calling thread's queue: 0 for WM_QUIT, else non-zero. Filters by
// window and range are not supported (pass null, 0, 0).
BOOL GetMessageW(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL TranslateMessage(const MSG* lpMsg);
LRESULT DispatchMessageW(const MSG* lpMsg);

BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
// Moves (unless SWP_NOMOVE) and resizes (unless SWP_NOSIZE); resizing posts WM_SIZE with the new
// client size to the window's thread.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
BOOL ShowWindowAsync(HWND hWnd, int nCmdShow);
BOOL UpdateWindow(HWND hWnd);

// GetSystemMetrics belongs to the display layer (platform/dxgi, dxgi/gdi_display.h).
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName);

namespace win32 {
// What a screen would show of a window made by CreateWindowExW: whether it is there, and shown.
bool IsTopLevelWindow(HWND window);
bool IsTopLevelWindowShown(HWND window);
// DestroyWindow for a window made by CreateWindowExW (WM_DESTROY is sent first); false when it is
// not there.
bool DestroyTopLevelWindow(HWND window);
}  // namespace win32
