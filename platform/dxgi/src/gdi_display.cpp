// GDI's and USER's view of the displays, read from the same backend as DXGI.
#include "dxgi/gdi_display.h"

#include <algorithm>
#include <cstring>

#include "backend.h"

using dxgi::detail::CurrentBackend;
using dxgi::detail::MonitorRecord;

namespace {

// The primary display: the one marked so, else the first.
const MonitorRecord* Primary(const std::vector<MonitorRecord>& monitors) {
  // A marked primary wins even when it is not first; with no monitors the result is null.
  for (const auto& m : monitors)
    if (m.primary) return &m;
  return monitors.empty() ? nullptr : &monitors.front();
}

// The one display device context there is; handed out for "DISPLAY" only.
HDC DisplayDC() {
  // Compared by value in GetDeviceCaps and DeleteDC; no object stands behind it, so there is
  // nothing to free.
  return reinterpret_cast<HDC>(static_cast<uintptr_t>(0xD15C0001));
}

bool IsDisplay(LPCWSTR name) {
  static constexpr char16_t kDisplay[] = u"DISPLAY";
  if (!name) return false;
  size_t i = 0;
  for (; kDisplay[i]; ++i) {
    char16_t c = name[i];
    // Only ASCII a to z are folded, so "display" and "Display" match; the name must end right
    // after the seventh character, so "DISPLAY1" does not.
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c != kDisplay[i]) return false;
  }
  return name[i] == 0;
}

}  // namespace

BOOL GetMonitorInfoW(HMONITOR hMonitor, LPMONITORINFO lpmi) {
  // Only the two documented sizes are accepted; only the extended size also gets the device name.
  if (!lpmi || (lpmi->cbSize != sizeof(MONITORINFO) && lpmi->cbSize != sizeof(MONITORINFOEXW))) return FALSE;
  for (const auto& m : CurrentBackend()->Monitors()) {
    if (m.handle != hMonitor) continue;
    lpmi->rcMonitor = m.rect;
    // The work area is reported as the whole monitor rectangle.
    lpmi->rcWork = m.rect;
    lpmi->dwFlags = m.primary ? MONITORINFOF_PRIMARY : 0;
    if (lpmi->cbSize == sizeof(MONITORINFOEXW)) {
      auto* ex = static_cast<MONITORINFOEXW*>(lpmi);
      // The name is cut to CCHDEVICENAME - 1 characters and the rest of szDevice is zeroed, so it
      // is always terminated.
      const size_t n = std::min<size_t>(m.name.size(), CCHDEVICENAME - 1);
      std::copy_n(m.name.data(), n, ex->szDevice);
      std::fill(ex->szDevice + n, ex->szDevice + CCHDEVICENAME, u'\0');
    }
    return TRUE;
  }
  return FALSE;
}

HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags) {
  const auto monitors = CurrentBackend()->Monitors();
  const MonitorRecord* nearest = nullptr;
  long long best = -1;
  for (const auto& m : monitors) {
    // Distance on each axis to the nearest pixel inside the rectangle, with right and bottom
    // exclusive: for {0,0,1920,1080} and x = 1925, dx = 1925 - 1920 + 1 = 6.
    const long long dx = pt.x < m.rect.left     ? m.rect.left - pt.x
                         : pt.x >= m.rect.right ? pt.x - m.rect.right + 1
                                                : 0;
    const long long dy = pt.y < m.rect.top       ? m.rect.top - pt.y
                         : pt.y >= m.rect.bottom ? pt.y - m.rect.bottom + 1
                                                 : 0;
    // The first monitor containing the point is returned whatever dwFlags says.
    if (dx == 0 && dy == 0) return m.handle;
    // Strict less-than keeps the earlier monitor when two are at the same squared distance.
    if (best < 0 || dx * dx + dy * dy < best) best = dx * dx + dy * dy, nearest = &m;
  }
  if (dwFlags == MONITOR_DEFAULTTONEAREST && nearest) return nearest->handle;
  if (dwFlags == MONITOR_DEFAULTTOPRIMARY) {
    const MonitorRecord* p = Primary(monitors);
    return p ? p->handle : nullptr;
  }
  // Any other flag, or an empty monitor list, gives null.
  return nullptr;
}

int GetSystemMetrics(int nIndex) {
  const auto monitors = CurrentBackend()->Monitors();
  const MonitorRecord* primary = Primary(monitors);
  RECT all{};
  // With no monitors the virtual-screen values stay 0. With a 1920 x 1080 primary at the origin
  // and a second monitor at {-1280,0,0,1024}, SM_XVIRTUALSCREEN is -1280 and SM_CXVIRTUALSCREEN is
  // 3200.
  for (const auto& m : monitors) UnionRect(&all, &all, &m.rect);
  switch (nIndex) {
    case SM_CXSCREEN:
      return primary ? primary->rect.right - primary->rect.left : 0;
    case SM_CYSCREEN:
      return primary ? primary->rect.bottom - primary->rect.top : 0;
    case SM_XVIRTUALSCREEN:
      return all.left;
    case SM_YVIRTUALSCREEN:
      return all.top;
    case SM_CXVIRTUALSCREEN:
      return all.right - all.left;
    case SM_CYVIRTUALSCREEN:
      return all.bottom - all.top;
    case SM_CMONITORS:
      return static_cast<int>(monitors.size());
    default:
      return 0;
  }
}

HDC CreateDCW(LPCWSTR pwszDriver, LPCWSTR pwszDevice, LPCWSTR, const void*) {
  // Only the display driver with no device name yields a DC; every other request gets null.
  if (IsDisplay(pwszDriver) && !pwszDevice) return DisplayDC();
  return nullptr;
}

int GetDeviceCaps(HDC hdc, int index) {
  if (hdc != DisplayDC()) return 0;
  switch (index) {
    case HORZRES:
      return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES:
      return GetSystemMetrics(SM_CYSCREEN);
    case BITSPIXEL:
      return 32;
    case PLANES:
      return 1;
    default:
      return 0;
  }
}

BOOL DeleteDC(HDC hdc) {
  return hdc == DisplayDC() ? TRUE : FALSE;
}
