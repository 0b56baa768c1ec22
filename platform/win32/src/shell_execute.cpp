/*
 * Carries out ShellExecuteW on a POSIX system for the open and runas verbs. The file is resolved
 * to an executable beside this program or on PATH, and the parameters are split by Win32
 * command-line rules. The program is then started through a short-lived /bin/sh in a new session.
 * Failures set the last error and return an SE_ERR code; success returns 42, and Win32 callers
 * take any result above 32 as success.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "win32/errors.h"
#include "win32/shell.h"
#include "win32/unicode.h"

extern char** environ;

namespace {

HINSTANCE shell_result(int code) {
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(code));
}

// The copies give lstrcmpiW null-terminated strings, and sizes are compared first.
bool equals_ignoring_case(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && lstrcmpiW(std::u16string(a).c_str(), std::u16string(b).c_str()) == 0;
}

// Turns Windows separators into slashes, so a\b\c.exe becomes a/b/c.exe.
std::string native_path(LPCWSTR path) {
  std::string p = win32::to_utf8(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// readlink does not null-terminate its result, so the returned length is used; "." stands in when
// the link cannot be read.
std::string executable_dir() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string exe(path, static_cast<std::size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

enum class Found { kProgram, kNotProgram, kMissing };

// Only an existing regular file this process may execute counts as a program; anything else that
// exists, such as a directory, is kNotProgram.
Found probe(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Found::kMissing;
  if (S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0) return Found::kProgram;
  return Found::kNotProgram;
}

// Finds the program as Win32 would look for it: a path as given, a bare name beside this
// executable and then on PATH. Names written for Windows ("regsvr32.exe") are also tried bare.
Found resolve(const std::string& file, std::string& program) {
  // regsvr32.exe is tried as given and then as regsvr32; names of 4 characters or fewer are never
  // stripped.
  std::vector<std::string> names{file};
  if (file.size() > 4) {
    std::u16string tail = win32::to_utf16(file.substr(file.size() - 4));
    if (equals_ignoring_case(tail, u".exe")) names.push_back(file.substr(0, file.size() - 4));
  }
  Found best = Found::kMissing;
  for (const auto& name : names) {
    std::vector<std::string> candidates;
    if (name.find('/') != std::string::npos) {
      candidates.push_back(name);
    } else {
      candidates.push_back(executable_dir() + "/" + name);
      const char* path = std::getenv("PATH");
      std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
      // Splits PATH on colons and skips empty entries; the loop runs while start <= size so that
      // the final entry is read.
      for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        if (end > start) candidates.push_back(dirs.substr(start, end - start) + "/" + name);
        start = end + 1;
      }
    }
    for (const auto& c : candidates) {
      const Found f = probe(c);
      if (f == Found::kProgram) {
        program = c;
        return f;
      }
      // The first program found wins; otherwise kNotProgram is returned if any candidate existed,
      // so the caller reports no association rather than a missing file.
      if (f == Found::kNotProgram) best = f;
    }
  }
  return best;
}

// Splits parameters as a Win32 command line: blanks separate arguments, quotes group them,
// 2n backslashes before a quote give n backslashes, 2n+1 give n and a literal quote.
std::vector<std::string> split_command_line(const std::string& text) {
  // For example, a "b c" d\"e gives a, b c and d"e, and a lone pair of quotes gives an empty
  // argument because a quote sets has_arg.
  std::vector<std::string> args;
  std::string current;
  bool in_quotes = false, has_arg = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\\') {
      std::size_t n = 0;
      while (i < text.size() && text[i] == '\\') ++n, ++i;
      if (i < text.size() && text[i] == '"') {
        current.append(n / 2, '\\');
        if (n % 2) {
          current.push_back('"');
          ++i;
        }
      } else {
        current.append(n, '\\');
      }
      has_arg = true;
    } else if (c == '"') {
      // A doubled quote inside quotes is a literal quote.
      if (in_quotes && i + 1 < text.size() && text[i + 1] == '"') {
        current.push_back('"');
        i += 2;
      } else {
        in_quotes = !in_quotes;
        ++i;
      }
      has_arg = true;
    } else if ((c == ' ' || c == '\t') && !in_quotes) {
      if (has_arg) args.push_back(std::move(current));
      current.clear();
      has_arg = false;
      ++i;
    } else {
      current.push_back(c);
      has_arg = true;
      ++i;
    }
  }
  if (has_arg) args.push_back(std::move(current));
  return args;
}

}  // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, int) {
  // A null or empty verb means open, and runas runs the program the same way.
  if (operation && *operation && !equals_ignoring_case(operation, u"open") &&
      !equals_ignoring_case(operation, u"runas")) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return shell_result(SE_ERR_NOASSOC);
  }
  if (!file || !*file) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return shell_result(SE_ERR_FNF);
  }
  std::string program;
  switch (resolve(native_path(file), program)) {
    case Found::kMissing:
      SetLastError(ERROR_FILE_NOT_FOUND);
      return shell_result(SE_ERR_FNF);
    case Found::kNotProgram:
      // Documents would open in their associated program; there are no associations here.
      SetLastError(ERROR_NOT_SUPPORTED);
      return shell_result(SE_ERR_NOASSOC);
    case Found::kProgram:
      break;
  }
  std::string folder;
  if (directory && *directory) {
    folder = native_path(directory);
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return shell_result(SE_ERR_PNF);
    }
  }
  // A short-lived shell starts the program in the background and ends at once, so the program is
  // nobody's child here: it runs on after this process, and leaves no zombie behind.
  std::vector<std::string> args{"sh", "-c", "\"$0\" \"$@\" &", program};
  if (parameters) {
    auto rest = split_command_line(win32::to_utf8(parameters));
    args.insert(args.end(), rest.begin(), rest.end());
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors from 3 up are closed, leaving the program only standard input, output and error.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // No signal is blocked and every signal keeps its default action in a new session, so the
  // program inherits neither this process's mask nor its ignored signals.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t shell = -1;
  const int r = posix_spawn(&shell, "/bin/sh", &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) {
    // Only ENOMEM is told apart; every other spawn failure is reported as file not found.
    SetLastError(r == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_FILE_NOT_FOUND);
    return shell_result(r == ENOMEM ? SE_ERR_OOM : SE_ERR_FNF);
  }
  int status = 0;
  // Reaps the shell, which exits once it has backgrounded the program, and retries when a signal
  // interrupts the wait.
  while (waitpid(shell, &status, 0) < 0 && errno == EINTR) {
  }
  return shell_result(42);
}
