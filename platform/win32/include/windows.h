// The Win32 surface this system is written against, in one include as on Windows.
#pragma once

#include "win32/bitmap.h"
#include "win32/errors.h"
#include "win32/geometry.h"
#include "win32/guid.h"
#include "win32/types.h"
