/*
 * Registers, or unregisters, every .ax and .ocx file in a folder through regsvr32 and four fixed
 * .NET assemblies through RegAsm. Each program is started with ShellExecuteW and a verb chosen
 * from the OS version. Run drives the order: it loads the existing log into lines_, appends a line
 * per step between "Start" and "Finish", then rewrites the whole log from lines_. Started programs
 * are not waited on, so a "Done" line follows a launch, not a finished registration.
 */
#include "registration_tool.h"

#include <cstdio>
#include <iterator>
#include <memory>
#include <utility>

namespace setupctl {

namespace {

// Deleter for FindHandle, so the search handle closes on every way out of ListFiles.
struct FindCloser {
  void operator()(HANDLE find) const { FindClose(find); }
};
using FindHandle = std::unique_ptr<void, FindCloser>;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// UTF-8 byte order mark: written first in the log and stripped on reading, so it never enters the
// first stored line.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace

RegistrationTool::RegistrationTool(std::u16string folder, LPCWSTR verb, bool unregister)
    : folder_(std::move(folder)), verb_(verb), unregister_(unregister) {}

bool RegistrationTool::UnregisterRequested(const std::vector<std::u16string>& arguments) {
  // Only a second argument of exactly "-u" unregisters; anything else, or "-u" in a later
  // position, registers.
  return arguments.size() > 1 && arguments[1] == u"-u";
}

LPCWSTR RegistrationTool::VerbFor(const OSVERSIONINFOW& version) {
  // Version 5.1 gets "open"; every other version gets "RunAs", which asks for elevation. A failed
  // version query also falls back to "RunAs".
  return version.dwMajorVersion == 5 && version.dwMinorVersion == 1 ? u"open" : u"RunAs";
}

LPCWSTR RegistrationTool::CurrentVerb() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExW(&version)) return u"RunAs";
  return VerbFor(version);
}

std::u16string RegistrationTool::FolderOf(const std::u16string& program) {
  const auto last = program.find_last_of(u"/\\");
  // "C:\\tools\\setupctl.exe" gives "C:\\tools". A name with no separator falls through to the
  // module path.
  if (last != std::u16string::npos) return program.substr(0, last);
  // A bare name was found on the search path: the executable itself says where it lives.
  WCHAR path[4096];
  const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  // A zero length or a length that fills the buffer (possible truncation) returns the program name
  // unchanged.
  if (length == 0 || length >= std::size(path)) return program;
  const std::u16string own(path, length);
  const auto own_last = own.find_last_of(u"/\\");
  return own_last == std::u16string::npos ? program : own.substr(0, own_last);
}

// True for anything the search finds, folders included.
bool RegistrationTool::FileExists(const std::u16string& path) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

std::vector<std::u16string> RegistrationTool::ListFiles(const std::u16string& folder,
                                                        const std::u16string& mask) {
  std::vector<std::u16string> files;
  WIN32_FIND_DATAW data{};
  const std::u16string pattern = folder + u"/" + mask;
  HANDLE first = FindFirstFileW(pattern.c_str(), &data);
  if (first == INVALID_HANDLE_VALUE) return files;
  FindHandle find(first);
  // Returns full paths joined with "/" in the order the search yields them, or an empty list when
  // nothing matches. The continue jumps to the while condition, so FindNextFileW still advances
  // past a folder.
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    files.push_back(folder + u"/" + data.cFileName);
  } while (FindNextFileW(find.get(), &data));
  return files;
}

void RegistrationTool::LoadLog(const std::u16string& path) {
  if (!FileExists(path)) return;
  // Plain reads: a log that cannot be read (a folder of that name, say) adds nothing and must
  // not stop the registrations.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(win32::to_utf8(path).c_str(), "rb"));
  if (!file) return;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) text.append(buffer, n);
  // After a read error nothing is added, so the earlier log is dropped from this run's rewrite.
  if (std::ferror(file.get())) return;
  if (text.starts_with(kByteOrderMark)) text.erase(0, 3);
  // "a\r\nb\n" gives "a" and "b": the final newline adds no empty line, while "a\n\nb" keeps an
  // empty middle line.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines_.push_back(win32::to_utf16(line));
    start = end + 1;
  }
}

void RegistrationTool::LogLine(const std::u16string& text) {
  lines_.push_back(text);
}

// Truncates the file and writes every line in lines_, earlier runs' lines included, so the log
// grows with each run.
bool RegistrationTool::WriteLog(const std::u16string& path) const {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(win32::to_utf8(path).c_str(), "wb"));
  if (!file) return false;
  bool written = std::fputs(kByteOrderMark, file.get()) >= 0;
  for (const auto& line : lines_) {
    const std::string bytes = win32::to_utf8(line) + "\r\n";
    written = written && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  }
  // The pointer is released so a failure to close counts. The result is true only if the byte
  // order mark, every line and the close all succeeded.
  return std::fclose(file.release()) == 0 && written;
}

// The text `a\"b` becomes `"a\\\"b"`, and `C:\dir\` becomes `"C:\dir\\"`, because trailing
// backslashes double before the closing quote.
std::u16string QuoteArgument(const std::u16string& text) {
  // Backslashes double only where a quotation mark follows them, as the command-line rules read.
  std::u16string quoted = u"\"";
  std::size_t backslashes = 0;
  for (char16_t c : text) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      quoted.append(backslashes * 2 + 1, u'\\');
    } else {
      quoted.append(backslashes, u'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, u'\\');
  quoted.push_back(u'"');
  return quoted;
}

void RegistrationTool::RegisterComFile(const std::u16string& path) {
  LogLine(u"Register COM - " + path);
  const std::u16string parameters = (unregister_ ? u"/s /u " : u"/s ") + QuoteArgument(path);
  if (FileExists(path)) {
    ShellExecuteW(nullptr, verb_, u"regsvr32.exe", parameters.c_str(), nullptr, SW_SHOW);
    LogLine(u"Register COM - " + path + u" Done");
  } else {
    LogLine(u"File not found - " + path);
  }
}

void RegistrationTool::RegisterAssembly(const std::u16string& prefix, LPCWSTR regasm,
                                        const std::u16string& path) {
  LogLine(prefix + path);
  const std::u16string parameters =
      QuoteArgument(path) + (unregister_ ? u" /nologo /u" : u" /nologo /codebase");
  // A missing assembly starts nothing, yet the same "Done" line is logged.
  if (FileExists(path)) ShellExecuteW(nullptr, verb_, regasm, parameters.c_str(), nullptr, SW_SHOW);
  LogLine(prefix + path + u" Done");
}

void RegistrationTool::RegisterNet20(const std::u16string& path) {
  RegisterAssembly(u"Register NET20 - ", u"C:\\Windows\\Microsoft.NET\\Framework\\v2.0.50727\\RegAsm.exe",
                   path);
}

void RegistrationTool::RegisterNet20x64(const std::u16string& path) {
  RegisterAssembly(u"Register NET20 x64 - ",
                   u"C:\\Windows\\Microsoft.NET\\Framework64\\v2.0.50727\\RegAsm.exe", path);
}

void RegistrationTool::RegisterNet40(const std::u16string& path) {
  RegisterAssembly(u"Register NET40 - ", u"C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\RegAsm.exe",
                   path);
}

void RegistrationTool::RegisterNet40x64(const std::u16string& path) {
  RegisterAssembly(u"Register NET40 x64 - ",
                   u"C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\RegAsm.exe", path);
}

void RegistrationTool::Run() {
  const std::u16string log_path = LogPath();
  LoadLog(log_path);
  // Registration runs unattended: the console has nothing to show.
  if (HWND console = GetConsoleWindow()) ShowWindowAsync(console, SW_HIDE);
  LogLine(u"Start");
  // All .ax files are handled before any .ocx file.
  for (const char16_t* mask : {u"*.ax", u"*.ocx"}) {
    for (const auto& file : ListFiles(folder_, mask)) {
      try {
        RegisterComFile(file);
      } catch (...) {
        // One library that cannot be handled does not stop the others.
      }
    }
  }
  // Each assembly is paired with the RegAsm of its own framework and bitness.
  RegisterNet20(folder_ + u"/gpuenc_NET20.dll");
  RegisterNet20x64(folder_ + u"/gpuenc_NET20_x64.dll");
  RegisterNet40(folder_ + u"/gpuenc_NET40.dll");
  RegisterNet40x64(folder_ + u"/gpuenc_NET40_x64.dll");
  LogLine(u"Finish");
  WriteLog(log_path);
}

}  // namespace setupctl
