// Debug output and the process environment.
#pragma once

#include "win32/types.h"

// Written to stderr, as it stands, only when the environment variable PLATFORM_DEBUG_OUTPUT is set.
void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);

// With the size needed (terminator included) when the buffer is too small; 0 with
// ERROR_ENVVAR_NOT_FOUND when the variable is not set.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
// TMPDIR, or /tmp, with a trailing slash.
DWORD GetTempPathW(DWORD size, LPWSTR buffer);
