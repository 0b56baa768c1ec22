// Where the windows of CreateWindowExW live: in memory only (a client rectangle and a visible flag,
// for tests and machines without a display), or as X11 windows on the display named by DISPLAY.
//
// PLATFORM_WINDOW_BACKEND=memory|x11 chooses at first use; without it, x11 when DISPLAY is set,
// else memory (also when the display cannot be opened). Tests may switch at any time; windows made
// before keep the backend they came from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/types.h"

namespace win32 {

enum class WindowBackend { kMemory, kX11 };

void SelectWindowBackend(WindowBackend backend);
WindowBackend CurrentWindowBackend();

// Shows a picture in the window's client area from its top-left corner: width x height pixels
// 0xXXRRGGBB, rows top-down and `stride` bytes apart. The picture stays until the next one (the
// window system repaints it when the window is uncovered). The memory backend shows nothing
// (platform/d2d keeps what it presented). False for a window that is not there.
bool PresentPixels(HWND window, int width, int height, const uint32_t* pixels, size_t stride);

}  // namespace win32
