// GDI's and USER's view of the simulated displays.
#include <dxgi/gdi_display.h>
#include <dxgi/simulated_display.h>
#include <gtest/gtest.h>

namespace {

namespace sim = dxgi::sim;

// Three outputs: a 1600 x 900 primary at the origin, a 1280 x 1024 display to its left reaching
// from y = -124, and a detached, unnamed 400 x 300 output at x = 1600.
sim::DisplaySet Layout() {
  sim::Output primary, left, off;
  primary.name = u"\\\\.\\DISPLAY1";
  primary.desktop = {0, 0, 1600, 900};
  primary.primary = true;
  left.name = u"\\\\.\\DISPLAY2";
  left.desktop = {-1280, -124, 0, 900};
  off.desktop = {1600, 0, 2000, 300};
  off.attached = false;
  sim::DisplaySet set;
  // The left display is listed before the primary, so the primary is found by its flag, not by its
  // position in the list.
  set.adapters.push_back({u"a", {left, primary, off}, false});
  return set;
}

TEST(GdiDisplayTest, MetricsDescribeThePrimaryAndTheUnionOfAttachedDisplays) {
  sim::Use(Layout());
  // The virtual screen spans only the attached displays: x from -1280 to 1600 is 2880, and y from
  // -124 to 900 is 1024. The detached output would have pushed the right edge to 2000 and raised
  // the monitor count. The unknown index 12345 gives 0.
  const std::pair<int, int> metrics[] = {{SM_CXSCREEN, 1600},        {SM_CYSCREEN, 900},
                                         {SM_XVIRTUALSCREEN, -1280}, {SM_YVIRTUALSCREEN, -124},
                                         {SM_CXVIRTUALSCREEN, 2880}, {SM_CYVIRTUALSCREEN, 1024},
                                         {SM_CMONITORS, 2},          {12345, 0}};
  for (auto [index, value] : metrics) EXPECT_EQ(GetSystemMetrics(index), value) << "index " << index;

  // A DC on the display device reports the primary's size, not the virtual screen's.
  HDC dc = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 1600);
  EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 900);
  EXPECT_TRUE(DeleteDC(dc));
  // A device name other than DISPLAY gives no DC.
  EXPECT_EQ(CreateDCW(u"PRINTER", nullptr, nullptr, nullptr), nullptr);
}

TEST(GdiDisplayTest, MonitorInfoMarksThePrimaryAndRefusesBadSizesAndHandles) {
  sim::Use(Layout());
  // (-10, 10) lies inside the left display. (0, 0) is the primary's top-left corner; the left
  // display's right edge at 0 is exclusive.
  HMONITOR left = MonitorFromPoint({-10, 10}, MONITOR_DEFAULTTONULL);
  HMONITOR primary = MonitorFromPoint({0, 0}, MONITOR_DEFAULTTONULL);
  ASSERT_NE(left, nullptr);
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(MonitorFromPoint({5000, 5000}, MONITOR_DEFAULTTONULL), nullptr);
  // A point outside every display gives null, the primary or the nearest display, depending on the
  // flag.
  EXPECT_EQ(MonitorFromPoint({5000, 5000}, MONITOR_DEFAULTTOPRIMARY), primary);
  EXPECT_EQ(MonitorFromPoint({-5000, 0}, MONITOR_DEFAULTTONEAREST), left);

  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(primary, &info));
  EXPECT_EQ(info.dwFlags, static_cast<DWORD>(MONITORINFOF_PRIMARY));
  EXPECT_EQ(info.rcMonitor.right, 1600);
  // The larger MONITORINFOEXW size also fills in the device name.
  MONITORINFOEXW ex{};
  ex.cbSize = sizeof ex;
  ASSERT_TRUE(GetMonitorInfoW(left, &ex));
  EXPECT_EQ(ex.dwFlags, 0u);
  EXPECT_EQ(ex.rcMonitor.left, -1280);
  EXPECT_EQ(std::u16string(ex.szDevice), u"\\\\.\\DISPLAY2");

  // 39 bytes matches neither MONITORINFO's 40 nor the extended size, so the call is refused.
  info.cbSize = 39;
  EXPECT_FALSE(GetMonitorInfoW(primary, &info));
  info.cbSize = sizeof info;
  // This handle never came from MonitorFromPoint.
  EXPECT_FALSE(GetMonitorInfoW(reinterpret_cast<HMONITOR>(0x1234), &info));
  EXPECT_FALSE(GetMonitorInfoW(primary, nullptr));
}

}  // namespace
