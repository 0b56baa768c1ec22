/*
 * Carries out, without real windows, the Win32 dialog and window calls that property pages make.
 * Windows are entries in one process-wide table keyed by made-up handles, built from dialog
 * templates and strings registered earlier through HeadlessDialog. Calls that name a top-level
 * window of platform/win32 go there; the rest read and change table entries under the table's
 * mutex. Messages reach a dialog procedure through deliver, which releases the lock first.
 * TypeText, Click and ElapseTime let callers drive a dialog by raising the WM_COMMAND and WM_TIMER
 * messages a user or clock would cause.
 */
#include "baseclasses/headless_dialog.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace {

using dshow::HeadlessDialog;

// Win32's codes for what can go wrong here.
constexpr DWORD kInvalidWindowHandle = 1400;
constexpr DWORD kControlIdNotFound = 1421;
constexpr DWORD kResourceNameNotFound = 1814;

// SetTimer keeps the period at 10 ms or more. waited holds what is left over after each firing.
struct Timer {
  UINT period;
  DWORD waited;  // since the timer last fired
};

// One entry for each dialog or control. children holds handles into the same table, and a
// control's parent is its dialog.
struct Window {
  HWND parent = nullptr;
  int id = 0;
  HeadlessDialog::ControlKind kind = HeadlessDialog::ControlKind::Static;
  bool is_dialog = false;
  std::u16string text;
  bool enabled = true;
  bool visible = false;
  RECT rect{};
  DLGPROC proc = nullptr;
  LONG_PTR user_data = 0;
  std::map<UINT_PTR, Timer> timers;
  std::vector<HWND> children;
};

// Every window of the process, and the registered resources. Function-local so that libraries
// may register resources from their static initialisers.
struct WindowTable {
  // Guards every map and last_handle below. It must not be held while a dialog procedure runs.
  std::mutex lock;
  std::map<HWND, Window> windows;
  ULONG_PTR last_handle = 0;
  // Templates and strings are keyed by instance and id. An entry under a null instance answers for
  // any instance that has none of its own.
  std::map<std::pair<HINSTANCE, int>, HeadlessDialog::Template> templates;
  std::map<std::pair<HINSTANCE, UINT>, std::u16string> strings;
};

WindowTable& table() {
  static WindowTable* instance = new WindowTable;  // never destroyed: pages may outlive statics
  return *instance;
}

HWND new_handle(WindowTable& t) {
  // Handles go up by 0x10 and are not reused within a process. The first is 0x10, so no handle is
  // null.
  t.last_handle += 0x10;
  return reinterpret_cast<HWND>(t.last_handle);
}

Window* find(WindowTable& t, HWND hwnd) {
  auto it = t.windows.find(hwnd);
  return it == t.windows.end() ? nullptr : &it->second;
}

// Searches only the direct children, and the first control with a matching id wins.
HWND child_by_id(WindowTable& t, HWND dialog, int id) {
  Window* w = find(t, dialog);
  if (!w) return nullptr;
  for (HWND child : w->children) {
    Window* c = find(t, child);
    if (c && c->id == id) return child;
  }
  return nullptr;
}

// Calls the dialog procedure of hwnd without holding the table lock: the procedure calls back.
INT_PTR deliver(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  DLGPROC proc = nullptr;
  {
    WindowTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    Window* w = find(t, hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  // The procedure runs after the lock is released, so it can call the functions here without
  // deadlock.
  return proc ? proc(hwnd, msg, wparam, lparam) : 0;
}

// Sets a control's text; an edit control then tells its dialog.
BOOL set_text(HWND hwnd, LPCWSTR text) {
  HWND notify = nullptr;
  int id = 0;
  {
    WindowTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    Window* w = find(t, hwnd);
    if (!w) {
      SetLastError(kInvalidWindowHandle);
      return FALSE;
    }
    w->text = text ? text : u"";
    // Only an edit control (never a dialog) reports EN_CHANGE. It does so after the lock is
    // released, even when the text did not change.
    if (w->kind == HeadlessDialog::ControlKind::Edit && !w->is_dialog) {
      notify = w->parent;
      id = w->id;
    }
  }
  if (notify) deliver(notify, WM_COMMAND, MAKEWPARAM(id, EN_CHANGE), reinterpret_cast<LPARAM>(hwnd));
  return TRUE;
}

int copy_text(const std::u16string& text, LPWSTR out, int cch) {
  if (!out || cch <= 0) return 0;
  // Cuts the text to cch - 1 characters and always ends it with a terminator. "abcdef" into a
  // buffer of 4 gives "abc" and returns 3.
  const int n = std::min<int>(static_cast<int>(text.size()), cch - 1);
  std::copy_n(text.data(), n, out);
  out[n] = u'\0';
  return n;
}

void erase_tree(WindowTable& t, HWND hwnd) {
  Window* w = find(t, hwnd);
  if (!w) return;
  // Works on a copy, because each child's removal edits this window's children list.
  const std::vector<HWND> children = w->children;
  for (HWND child : children) erase_tree(t, child);
  // Removing the handle from its parent keeps the parent's list free of dead handles.
  if (Window* parent = find(t, w->parent)) {
    auto& siblings = parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
  }
  t.windows.erase(hwnd);
}

}  // namespace

HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
  // Only the low 16 bits of the name are used as the dialog id.
  const int dialog_id = static_cast<int>(reinterpret_cast<ULONG_PTR>(lpTemplateName) & 0xFFFF);
  HeadlessDialog::Template dialog;
  if (!HeadlessDialog::FindTemplate(hInstance, dialog_id, &dialog)) {
    SetLastError(kResourceNameNotFound);
    return nullptr;
  }
  HWND hwnd = nullptr;
  HWND first_control = nullptr;
  {
    WindowTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    hwnd = new_handle(t);
    // The dialog starts hidden. Its controls become visible children in template order, taking the
    // template's text and enabled state.
    Window& w = t.windows[hwnd];
    w.parent = hWndParent;
    w.id = dialog_id;
    w.is_dialog = true;
    w.proc = lpDialogFunc;
    const SIZE pixels = HeadlessDialog::PixelSize(dialog.size);
    w.rect = RECT{0, 0, pixels.cx, pixels.cy};
    for (const HeadlessDialog::Control& control : dialog.controls) {
      HWND child = new_handle(t);
      Window& c = t.windows[child];
      c.parent = hwnd;
      c.id = control.id;
      c.kind = control.kind;
      c.text = control.text;
      c.enabled = control.enabled;
      c.visible = true;
      t.windows[hwnd].children.push_back(child);
      if (!first_control) first_control = child;
    }
  }
  // WM_INITDIALOG is sent after the lock is released. It carries the first control as wParam (null
  // when the template has no controls) and the caller's init parameter.
  deliver(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(first_control), dwInitParam);
  return hwnd;
}

BOOL DestroyWindow(HWND hWnd) {
  if (win32::DestroyTopLevelWindow(hWnd)) return TRUE;  // a top-level window of platform/win32
  if (!IsWindow(hWnd)) {
    SetLastError(kInvalidWindowHandle);
    return FALSE;
  }
  // The procedure gets WM_DESTROY while the window still exists; then the window and all its
  // descendants leave the table.
  deliver(hWnd, WM_DESTROY, 0, 0);
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  erase_tree(t, hWnd);
  return TRUE;
}

BOOL IsWindow(HWND hWnd) {
  if (win32::IsTopLevelWindow(hWnd)) return TRUE;
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  return find(t, hWnd) ? TRUE : FALSE;
}

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // WM_SETTEXT is handled by the table itself; every other message goes to the procedure, or gives
  // 0 when there is none.
  if (Msg == WM_SETTEXT) return set_text(hWnd, reinterpret_cast<LPCWSTR>(lParam));
  return deliver(hWnd, Msg, wParam, lParam);
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  HWND child = child_by_id(t, hDlg, nIDDlgItem);
  if (!child) SetLastError(kControlIdNotFound);
  return child;
}

int GetDlgCtrlID(HWND hWnd) {
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Window* w = find(t, hWnd);
  // A dialog, or an unknown handle, gives 0.
  return w && !w->is_dialog ? w->id : 0;
}

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  return set_text(hWnd, lpString);
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Window* w = find(t, hWnd);
  if (!w) {
    if (lpString && nMaxCount > 0) lpString[0] = u'\0';
    return 0;
  }
  return copy_text(w->text, lpString, nMaxCount);
}

BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
  HWND control = GetDlgItem(hDlg, nIDDlgItem);
  return control ? set_text(control, lpString) : FALSE;
}

UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
  HWND control = GetDlgItem(hDlg, nIDDlgItem);
  if (!control) {
    if (lpString && cchMax > 0) lpString[0] = u'\0';
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(control, lpString, cchMax));
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Window* w = find(t, hWnd);
  if (!w) return FALSE;
  // Returns nonzero when the window was disabled before the call, as Win32 does.
  const BOOL was_disabled = w->enabled ? FALSE : TRUE;
  w->enabled = bEnable != FALSE;
  return was_disabled;
}

BOOL IsWindowEnabled(HWND hWnd) {
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Window* w = find(t, hWnd);
  return w && w->enabled ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  if (win32::IsTopLevelWindow(hWnd)) {
    const BOOL was_visible = win32::IsTopLevelWindowShown(hWnd) ? TRUE : FALSE;
    // Showing a top-level window is asynchronous; the return reports visibility from before the
    // call.
    ShowWindowAsync(hWnd, nCmdShow);
    return was_visible;
  }
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Window* w = find(t, hWnd);
  if (!w) return FALSE;
  const BOOL was_visible = w->visible ? TRUE : FALSE;
  // Any command other than SW_HIDE counts as showing the window.
  w->visible = nCmdShow != SW_HIDE;
  return was_visible;
}

BOOL IsWindowVisible(HWND hWnd) {
  if (win32::IsTopLevelWindow(hWnd)) return win32::IsTopLevelWindowShown(hWnd) ? TRUE : FALSE;
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Window* w = find(t, hWnd);
  return w && w->visible ? TRUE : FALSE;
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL /*bRepaint*/) {
  if (win32::IsTopLevelWindow(hWnd)) return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER);
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Window* w = find(t, hWnd);
  if (!w) return FALSE;
  // Stores the rectangle as given, without checking the width or height.
  w->rect = RECT{X, Y, X + nWidth, Y + nHeight};
  return TRUE;
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
  if (!lpRect) return FALSE;
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Window* w = find(t, hWnd);
  if (!w) return FALSE;
  *lpRect = w->rect;
  return TRUE;
}

LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Window* w = find(t, hWnd);
  // Only GWLP_USERDATA is kept. Any other index neither reads nor writes and returns 0.
  if (!w || nIndex != GWLP_USERDATA) return 0;
  return std::exchange(w->user_data, dwNewLong);
}

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Window* w = find(t, hWnd);
  return w && nIndex == GWLP_USERDATA ? w->user_data : 0;
}

// The timer procedure is ignored. A timer fires only when ElapseTime sends WM_TIMER to the window.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC /*lpTimerFunc*/) {
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Window* w = find(t, hWnd);
  if (!w) return 0;
  // Win32 raises periods below 10 ms to 10 ms; a second SetTimer with the same id restarts it.
  w->timers[nIDEvent] = Timer{std::max<UINT>(uElapse, 10), 0};
  return nIDEvent;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Window* w = find(t, hWnd);
  return w && w->timers.erase(uIDEvent) ? TRUE : FALSE;
}

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.strings.find({hInstance, uID});
  // Falls back to a string registered under a null instance.
  if (it == t.strings.end()) it = t.strings.find({nullptr, uID});
  if (it == t.strings.end()) {
    if (lpBuffer && cchBufferMax > 0) lpBuffer[0] = u'\0';
    return 0;
  }
  return copy_text(it->second, lpBuffer, cchBufferMax);
}

namespace dshow {

void HeadlessDialog::RegisterTemplate(HINSTANCE hInstance, int dialog_id, Template dialog) {
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.templates[{hInstance, dialog_id}] = std::move(dialog);
}

void HeadlessDialog::RegisterString(HINSTANCE hInstance, UINT id, std::u16string text) {
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.strings[{hInstance, id}] = std::move(text);
}

// Integer division truncates: a dialog of 200 x 100 units is 300 x 162 pixels.
SIZE HeadlessDialog::PixelSize(const SIZE& dialog_units) {
  // Base units of the 8-point dialog font: 6 x 13 pixels per 4 x 8 dialog units.
  return SIZE{dialog_units.cx * 6 / 4, dialog_units.cy * 13 / 8};
}

bool HeadlessDialog::FindTemplate(HINSTANCE hInstance, int dialog_id, Template* dialog) {
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.templates.find({hInstance, dialog_id});
  if (it == t.templates.end()) it = t.templates.find({nullptr, dialog_id});
  if (it == t.templates.end()) return false;
  // dialog may be null, for a plain check that the template exists.
  if (dialog) *dialog = it->second;
  return true;
}

BOOL HeadlessDialog::TypeText(HWND hDlg, int id, const std::u16string& text) {
  return SetDlgItemTextW(hDlg, id, text.c_str());
}

BOOL HeadlessDialog::Click(HWND hDlg, int id) {
  HWND control = GetDlgItem(hDlg, id);
  // A missing or disabled control sends no message and returns FALSE.
  if (!control || !IsWindowEnabled(control)) return FALSE;
  deliver(hDlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
  return TRUE;
}

void HeadlessDialog::ElapseTime(HWND hDlg, DWORD milliseconds) {
  std::vector<UINT_PTR> due;
  {
    WindowTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    Window* w = find(t, hDlg);
    if (!w) return;
    // Each timer fires at most once per call, however long the time. With period 100 and waited
    // 30, elapsing 250 gives a total of 280, one WM_TIMER, and waited becomes 80.
    for (auto& [id, timer] : w->timers) {
      const DWORD total = timer.waited + milliseconds;
      if (total >= timer.period) {
        due.push_back(id);
        timer.waited = total % timer.period;
      } else {
        timer.waited = total;
      }
    }
  }
  // Sent after the lock is released, in ascending timer id order because the map is ordered.
  for (UINT_PTR id : due) deliver(hDlg, WM_TIMER, id, 0);
}

// Returns pairs of timer id and period in id order. An unknown handle gives an empty list.
std::vector<std::pair<UINT_PTR, UINT>> HeadlessDialog::Timers(HWND hWnd) {
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  std::vector<std::pair<UINT_PTR, UINT>> timers;
  if (Window* w = find(t, hWnd)) {
    for (const auto& [id, timer] : w->timers) timers.emplace_back(id, timer.period);
  }
  return timers;
}

size_t HeadlessDialog::WindowCount() {
  WindowTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  // Dialogs and controls both count.
  return t.windows.size();
}

}  // namespace dshow
