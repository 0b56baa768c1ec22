// The camera reader's time-stamped log: lines to a file and to the host's callback.
#pragma once

#include <fstream>
#include <string>

#include <windows.h>

namespace QJ {

using LogCallback = void (*)(const WCHAR* line);

struct LogSettings {
  LogCallback callback = nullptr;
  bool toFile = false;
  std::u16string filePath;  // default: the executable's path with the extension ".txt"
};

class InterfaceLog {
 public:
  virtual LogSettings& GetSettings() = 0;
  // "[MM-DD hh:mm:ss] message", to the file when enabled and to the callback when set.
  virtual void Write(const std::string& message) = 0;
  virtual ~InterfaceLog() = default;
};

class Log : public InterfaceLog {
 public:
  Log();
  ~Log() override;
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  LogSettings& GetSettings() override { return settings_; }
  void Write(const std::string& message) override;

  // Lines are cut to this many characters, as the line buffer of the format holds no more.
  static constexpr size_t kMaxLine = 1023;
  static std::string FormatLine(const SYSTEMTIME& time, const std::string& message);
  static std::u16string DefaultPath();

 private:
  LogSettings settings_;
  CRITICAL_SECTION lock_;
  std::ofstream file_;
  bool file_tried_ = false;
};

class InterfaceLogFactory {
 public:
  virtual InterfaceLog* Create() = 0;
  virtual void Destroy(InterfaceLog*& log) = 0;
  virtual ~InterfaceLogFactory() = default;
};

class LogFactory : public InterfaceLogFactory {
 public:
  InterfaceLog* Create() override;
  void Destroy(InterfaceLog*& log) override;
};

}  // namespace QJ
