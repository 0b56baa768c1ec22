// The Win32 surface this system is written against, in one include as on Windows.
#pragma once

#include "win32/bitmap.h"
#include "win32/clock.h"
#include "win32/debug.h"
#include "win32/errors.h"
#include "win32/file_mapping.h"
#include "win32/find_file.h"
#include "win32/geometry.h"
#include "win32/guid.h"
#include "win32/handle.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/shell.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/types.h"
#include "win32/unicode.h"
