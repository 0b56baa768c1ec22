// Direct2D as this system draws with it: a factory, window render targets and bitmaps, drawn by a
// software rasteriser. See platform/d2d/README.md.
#pragma once

#include <objbase.h>
#include <windows.h>

#include "d2d/d2d_helpers.h"
#include "d2d/d2d_interfaces.h"
#include "d2d/d2d_types.h"
