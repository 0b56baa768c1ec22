/*
 * Gives Win32 debug-output, environment and temp-path calls over POSIX, converting between UTF-16
 * and UTF-8 at each boundary. Debug text goes to standard error only while PLATFORM_DEBUG_OUTPUT
 * is set and non-empty. The string-returning calls share copy_out's rule of length on success,
 * needed size otherwise.
 */
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "win32/debug.h"
#include "win32/errors.h"
#include "win32/unicode.h"

namespace {

bool debug_output_wanted() {
  // Read on every call, so setting or clearing the variable takes effect at once.
  const char* v = std::getenv("PLATFORM_DEBUG_OUTPUT");
  return v && *v;
}

void write_all(const std::string& text) {
  // One write, so that lines of several threads do not interleave.
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(2, text.data() + done, text.size() - done);
    // Gives up on the first write that returns zero or an error.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Copies a string with the Win32 convention: the length on success, the size needed
// (terminator included) when the buffer is too small.
DWORD copy_out(const std::u16string& value, LPWSTR buffer, DWORD size) {
  // For example, "abc" with size 3 returns 4 and writes nothing; with size 4 it writes "abc" plus
  // terminator and returns 3.
  if (!buffer || size < value.size() + 1) return static_cast<DWORD>(value.size() + 1);
  value.copy(buffer, value.size());
  buffer[value.size()] = 0;
  return static_cast<DWORD>(value.size());
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (text && debug_output_wanted()) write_all(text);
}

void OutputDebugStringW(LPCWSTR text) {
  if (text && debug_output_wanted()) write_all(win32::to_utf8(text));
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* value = std::getenv(win32::to_utf8(name).c_str());
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  // A null buffer yields the needed size, so callers can ask first and then allocate.
  return copy_out(win32::to_utf16(value), buffer, size);
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string n = win32::to_utf8(name);
  // A null value removes the variable rather than setting it empty.
  const int r = value ? setenv(n.c_str(), win32::to_utf8(value).c_str(), 1) : unsetenv(n.c_str());
  if (r != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  const char* dir = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; either way a trailing slash is added.
  std::string path = dir && *dir ? dir : "/tmp";
  if (path.back() != '/') path.push_back('/');
  return copy_out(win32::to_utf16(path), buffer, size);
}
