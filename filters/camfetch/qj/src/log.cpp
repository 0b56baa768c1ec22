/*
 * Writes timestamped, length-capped log lines to a file beside the executable and to an optional
 * UTF-16 callback. Each Write formats its line before taking the critical section, which guards
 * the lazily opened file stream and the settings it reads. The factory allocates with nothrow new,
 * so Create yields null when allocation fails.
 */
#include "qj/log.h"

#include <cstdio>
#include <new>
#include <string>

namespace QJ {
namespace {

// Holds the critical section for exactly the lifetime of the object; copying is disabled so no
// second destructor can leave it twice.
class Guard {
 public:
  explicit Guard(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
  ~Guard() { LeaveCriticalSection(&cs_); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  CRITICAL_SECTION& cs_;
};

}  // namespace

Log::Log() {
  InitializeCriticalSection(&lock_);
  settings_.filePath = DefaultPath();
}

Log::~Log() {
  file_.close();
  DeleteCriticalSection(&lock_);
}

std::u16string Log::DefaultPath() {
  WCHAR buffer[256] = {};
  // n counts the characters written, excluding the terminating null, so the string below holds
  // just the path.
  const DWORD n = GetModuleFileNameW(nullptr, buffer, 255);
  std::u16string path(buffer, n);
  // The executable's extension becomes ".txt"; a name without one gains it.
  const size_t slash = path.find_last_of(u"/\\");
  const size_t dot = path.rfind(u'.');
  // A dot counts only after the last separator: "C:\app\cam.exe" gives "C:\app\cam.txt", while
  // "C:\a.b\cam" gives "C:\a.b\cam.txt".
  if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)) path.resize(dot);
  return path + u".txt";
}

std::string Log::FormatLine(const SYSTEMTIME& time, const std::string& message) {
  char head[64];
  std::snprintf(head, sizeof head, "[%02d-%02d %02d:%02d:%02d] ", time.wMonth, time.wDay, time.wHour,
                time.wMinute, time.wSecond);
  std::string line = head + message;
  // The prefix is counted in the limit, so a long message loses its tail and the timestamp always
  // survives.
  if (line.size() > kMaxLine) line.resize(kMaxLine);
  return line;
}

void Log::Write(const std::string& message) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  // Formatted into a buffer of this call's own, so concurrent writers cannot mix their lines.
  const std::string line = FormatLine(now, message);
  Guard guard(lock_);
  if (settings_.toFile) {
    // file_tried_ makes the open a one-time attempt: after a failed open, file output stays off
    // instead of retrying on every line.
    if (!file_.is_open() && !file_tried_) {
      file_tried_ = true;
      file_.open(win32::to_utf8(settings_.filePath), std::ios::out | std::ios::trunc | std::ios::binary);
    }
    if (file_.is_open()) {
      file_ << line << '\n';
      file_.flush();
    }
  }
  if (settings_.callback) {
    // With length -1 the count includes the terminating null, and the second call writes that null
    // too.
    const int n = MultiByteToWideChar(CP_ACP, 0, line.c_str(), -1, nullptr, 0);
    if (n > 0) {
      std::u16string wide(static_cast<size_t>(n), u'\0');
      MultiByteToWideChar(CP_ACP, 0, line.c_str(), -1, wide.data(), n);
      settings_.callback(wide.c_str());
    }
  }
}

InterfaceLog* LogFactory::Create() {
  return new (std::nothrow) Log;
}

void LogFactory::Destroy(InterfaceLog*& log) {
  // The caller's pointer is nulled so it cannot be deleted or used again.
  delete log;
  log = nullptr;
}

}  // namespace QJ
