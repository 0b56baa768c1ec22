// The GDI and USER view of the same displays that DXGI enumerates: monitors, screen metrics and the
// display device context's resolution.
#pragma once

#include "dxgi/dxgi_types.h"

using HDC = struct HDC__*;

#ifndef MONITORINFOF_PRIMARY
#define MONITORINFOF_PRIMARY 0x00000001
#endif
#ifndef CCHDEVICENAME
#define CCHDEVICENAME 32
#endif

struct MONITORINFO {
  DWORD cbSize;  // 40, or 104 for MONITORINFOEXW
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
static_assert(sizeof(MONITORINFO) == 40);
using LPMONITORINFO = MONITORINFO*;

struct MONITORINFOEXW : MONITORINFO {
  WCHAR szDevice[CCHDEVICENAME];
};
static_assert(sizeof(MONITORINFOEXW) == 104);

// FALSE for a handle that names no attached display or a cbSize other than 40 or 104.
BOOL GetMonitorInfoW(HMONITOR hMonitor, LPMONITORINFO lpmi);

#ifndef MONITOR_DEFAULTTONULL
#define MONITOR_DEFAULTTONULL 0x00000000
#define MONITOR_DEFAULTTOPRIMARY 0x00000001
#define MONITOR_DEFAULTTONEAREST 0x00000002
#endif
HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags);

#ifndef SM_CXSCREEN
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_XVIRTUALSCREEN 76
#define SM_YVIRTUALSCREEN 77
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79
#define SM_CMONITORS 80
#endif
// The primary display's size, the union of all displays, the number of displays; 0 for anything else.
int GetSystemMetrics(int nIndex);

#ifndef HORZRES
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#endif
// Only the display device: CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr). GetDeviceCaps answers the
// primary display's HORZRES and VERTRES, 32 bits a pixel and one plane.
HDC CreateDCW(LPCWSTR pwszDriver, LPCWSTR pwszDevice, LPCWSTR pszPort, const void* pdm);
int GetDeviceCaps(HDC hdc, int index);
BOOL DeleteDC(HDC hdc);
