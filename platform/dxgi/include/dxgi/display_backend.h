// Which displays DXGI and GDI show: a simulated set that tests describe (dxgi/simulated_display.h), or
// the X11 display named by DISPLAY (each RandR monitor an output, the primary at 0,0).
//
// The environment variable PLATFORM_DISPLAY_BACKEND=simulated|x11 chooses at first use; without it,
// x11 when DISPLAY is set, else simulated. Tests may switch at any time; objects made before keep
// the backend they came from.
#pragma once

namespace dxgi {

enum class DisplayBackend { kSimulated, kX11 };

void SelectDisplayBackend(DisplayBackend backend);
DisplayBackend CurrentDisplayBackend();

// The DXGI and Direct3D objects alive in this process (factories, adapters, outputs, devices,
// contexts, textures, duplications, imaging objects): 0 once everything has been released.
long LiveObjectCount();

}  // namespace dxgi
