/*
 * Reports a fixed NT version 6.2, build 9200, with no service pack text, and reports no console
 * window.
 */
#include "win32/version.h"

#include "win32/errors.h"

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only the exact OSVERSIONINFOW size passes.
  if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 2;
  info->dwBuildNumber = 9200;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->szCSDVersion[0] = 0;
  return TRUE;
}

HWND GetConsoleWindow() {
  return nullptr;
}
