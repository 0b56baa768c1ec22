// The process-wide store behind d2d/memory_surface.h.
#pragma once

#include <d2d/memory_surface.h>

namespace d2d {

void Present(HWND window, int width, int height, const std::vector<uint32_t>& pixels);
// Takes one from the counter when it is positive.
bool TakeFault(int Faults::*counter);
bool Occluded();

}  // namespace d2d
