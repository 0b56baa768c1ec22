// GDI+ as this system uses it, in one include as on Windows.
#pragma once

#include "gdiplus/bitmap.h"
#include "gdiplus/flat.h"
#include "gdiplus/graphics.h"
#include "gdiplus/pointer_blend.h"
#include "gdiplus/types.h"
