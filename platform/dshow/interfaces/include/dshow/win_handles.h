// Window-system handle types that a few DirectShow methods name (property pages, notify windows).
// The Win32 layer may define them later; it then defines WIN32_WINDOW_HANDLES_DEFINED and these
// fallbacks step aside.
#pragma once

#include "win32/types.h"

#if !defined(WIN32_WINDOW_HANDLES_DEFINED) && !defined(DSHOW_WINDOW_HANDLES_FALLBACK)
#define DSHOW_WINDOW_HANDLES_FALLBACK 1

#include "win32/geometry.h"

// HWND, HINSTANCE and HMODULE come from win32/types.h.
struct HDC__;
using HDC = HDC__*;
struct HMENU__;
using HMENU = HMENU__*;

using LCID = DWORD;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

#endif
