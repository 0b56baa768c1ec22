// Every window render target presents into memory (and, on a display, into the window as well):
// tests read what a window shows from here, and inject the faults a real device can have.
#pragma once

#include <cstdint>
#include <vector>

#include "win32/types.h"

namespace d2d {

struct PresentedFrame {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, rows top-down, alpha 0xFF
  uint64_t presentations = 0;    // EndDraw calls that reached the window

  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// What the window showed at its last presentation; an empty frame when nothing was presented.
__attribute__((visibility("default"))) PresentedFrame ReadPresentedFrame(HWND window);

// Each counter makes that many of the next calls fail, process-wide; Reset clears them all.
struct Faults {
  int create_target = 0;  // CreateHwndRenderTarget answers E_OUTOFMEMORY
  int create_bitmap = 0;  // CreateBitmap answers E_OUTOFMEMORY
  int copy = 0;           // CopyFromMemory answers E_FAIL
  int lose_device = 0;    // EndDraw answers D2DERR_RECREATE_TARGET and presents nothing
  bool occluded = false;  // CheckWindowState answers D2D1_WINDOW_STATE_OCCLUDED
};
__attribute__((visibility("default"))) void InjectFaults(const Faults& faults);
__attribute__((visibility("default"))) void ResetFaults();

}  // namespace d2d
