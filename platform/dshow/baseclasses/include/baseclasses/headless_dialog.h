// Dialogs without a display: what a property page needs of the Win32 window system. A dialog is
// made from a template the library registers in code (there is no resource compiler), holds its
// controls by id with their text and enabled flag, keeps timers, and delivers WM_INITDIALOG,
// WM_COMMAND, WM_TIMER and WM_DESTROY to its dialog procedure synchronously on the calling
// thread. A frame (or a test) plays the user through dshow::HeadlessDialog.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

#include "dshow/win_handles.h"

// The message and notification numbers are Win32's; macros, so that a window system defining
// the same values later does not clash.
#ifndef WM_INITDIALOG
#define WM_DESTROY 0x0002
#define WM_SETTEXT 0x000C
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define EN_CHANGE 0x0300
#define BN_CLICKED 0
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define GWLP_USERDATA (-21)
#endif
#ifndef HIWORD
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#endif
#ifndef MAKEWPARAM
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#endif
#ifndef MAKEINTRESOURCEW
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#endif

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

// Creates the dialog registered under (hInstance, id) — or under (null, id) — as a child of
// hWndParent, then sends it WM_INITDIALOG with dwInitParam. Null when no such template exists.
HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
// Sends WM_DESTROY, then removes the window, its controls and its timers.
BOOL DestroyWindow(HWND hWnd);
BOOL IsWindow(HWND hWnd);
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
int GetDlgCtrlID(HWND hWnd);
// Setting the text of an edit control notifies its dialog with EN_CHANGE, as Win32 does.
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
// Copies at most cchMax - 1 characters and a terminator; answers the characters copied.
UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax);
// Answers nonzero when the window was disabled before the call.
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
BOOL IsWindowEnabled(HWND hWnd);
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsWindowVisible(HWND hWnd);
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
// Only GWLP_USERDATA is kept.
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);
// Timers fire when the frame lets time pass (dshow::HeadlessDialog::ElapseTime), as one
// WM_TIMER per timer however many periods passed (Win32 coalesces them too). Answers nIDEvent.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);
// String resources registered with dshow::HeadlessDialog::RegisterString; 0 when there is none.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

namespace dshow {

class HeadlessDialog {
 public:
  enum class ControlKind { Static, GroupBox, Edit, Button, CheckBox, ComboBox };
  struct Control {
    int id;
    ControlKind kind;
    std::u16string text;
    bool enabled = true;
  };
  struct Template {
    SIZE size;  // dialog units, as the resource gives it
    std::vector<Control> controls;
  };

  // What a library registers in place of its resources; hInstance may be null for "any module".
  static void RegisterTemplate(HINSTANCE hInstance, int dialog_id, Template dialog);
  static void RegisterString(HINSTANCE hInstance, UINT id, std::u16string text);
  // A template's size in pixels (dialog units at the 8-point dialog font's base units).
  static SIZE PixelSize(const SIZE& dialog_units);
  static bool FindTemplate(HINSTANCE hInstance, int dialog_id, Template* dialog);

  // The user's side: typing into an edit control (EN_CHANGE follows), clicking a button, and
  // time passing for the timers of a dialog.
  static BOOL TypeText(HWND hDlg, int id, const std::u16string& text);
  static BOOL Click(HWND hDlg, int id);
  static void ElapseTime(HWND hDlg, DWORD milliseconds);
  // The timers a window holds, by id with their periods: for frames and tests.
  static std::vector<std::pair<UINT_PTR, UINT>> Timers(HWND hWnd);
  // How many windows exist (dialogs and their controls): nothing may be left behind.
  static size_t WindowCount();
};

}  // namespace dshow
