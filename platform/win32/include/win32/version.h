// The system a program runs on: its version, and the console it was started from.
#pragma once

#include <cstddef>

#include "win32/types.h"

inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOW) == 276);
static_assert(offsetof(OSVERSIONINFOW, szCSDVersion) == 20);
using LPOSVERSIONINFOW = OSVERSIONINFOW*;
using POSVERSIONINFOW = OSVERSIONINFOW*;

// Reports what Windows reports to a program that declares no later version: 6.2, build 9200, NT
// platform, no service pack. dwOSVersionInfoSize must be sizeof(OSVERSIONINFOW), else FALSE with
// ERROR_INSUFFICIENT_BUFFER; a null pointer gives FALSE with ERROR_INVALID_PARAMETER.
BOOL GetVersionExW(LPOSVERSIONINFOW version_information);

// There are no console windows here: always NULL, as for a process without a console.
HWND GetConsoleWindow();
