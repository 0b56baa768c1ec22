// Registers or unregisters every filter library beside the tool, and the .NET assemblies with
// RegAsm, starting each registration program without waiting for it; keeps a log beside itself.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

namespace setupctl {

class RegistrationTool {
 public:
  // `folder` is where the libraries and the log live, without a trailing separator.
  RegistrationTool(std::u16string folder, LPCWSTR verb, bool unregister);

  // The first argument after the program name, "-u" exactly, asks to unregister.
  static bool UnregisterRequested(const std::vector<std::u16string>& arguments);
  // "open" on Windows XP (5.1), which has no elevation; "RunAs" everywhere else.
  static LPCWSTR VerbFor(const OSVERSIONINFOW& version);
  static LPCWSTR CurrentVerb();
  // The folder of `program` (argv[0]): up to its last separator.
  static std::u16string FolderOf(const std::u16string& program);

  static bool FileExists(const std::u16string& path);
  // Files (not folders) matching `mask`, in the order the search returns them.
  static std::vector<std::u16string> ListFiles(const std::u16string& folder, const std::u16string& mask);

  void LoadLog(const std::u16string& path);
  void LogLine(const std::u16string& text);
  // UTF-8 with a byte-order mark, every line ended by CR LF. False when it cannot be written.
  bool WriteLog(const std::u16string& path) const;
  const std::vector<std::u16string>& Lines() const { return lines_; }

  void RegisterComFile(const std::u16string& path);
  void RegisterNet20(const std::u16string& path);
  void RegisterNet20x64(const std::u16string& path);
  void RegisterNet40(const std::u16string& path);
  void RegisterNet40x64(const std::u16string& path);

  // The whole run: load the log, register everything, write the log back.
  void Run();

  std::u16string LogPath() const { return folder_ + u"/setupctl.log"; }

 private:
  void RegisterAssembly(const std::u16string& prefix, LPCWSTR regasm, const std::u16string& path);

  std::u16string folder_;
  LPCWSTR verb_;
  bool unregister_;
  std::vector<std::u16string> lines_;
};

// Quotes `text` as one argument of a Win32 command line, so that a name holding a quotation
// mark (possible on this file system) still reaches the program whole.
std::u16string QuoteArgument(const std::u16string& text);

}  // namespace setupctl
