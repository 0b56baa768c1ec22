// Process-wide state of the GDI+ stand-in.
#pragma once

namespace gdiplus_impl {

// True between a GdiplusStartup and its GdiplusShutdown.
bool Started();

}  // namespace gdiplus_impl
