/*
 * Lists directory entries in the Win32 FindFirstFile/FindNextFile style. FindFirstFileW splits the
 * pattern into folder and wildcard mask, opens the folder and wraps the stream in a FindObject
 * stored in the handle table. Each next call reads entries until one fits the mask, then fills the
 * find data from fstatat. FindClose checks the handle's type and releases it through CloseHandle,
 * whose last reference closes the directory.
 */
#include "win32/find_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "kernel_object.h"
#include "win32/unicode.h"

namespace win32::detail {
namespace {

// The FILETIME value, in 100-nanosecond steps, at the Unix epoch.
constexpr LONGLONG kFileTimeAtUnixEpoch = 116444736000000000LL;

char16_t fold(char16_t c) {
  // Only ASCII letters fold; other characters must match exactly.
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// * matches any run, ? one character, letters without regard to case.
bool matches(std::u16string_view mask, std::u16string_view name) {
  // star remembers the last '*' and resume the name position it has consumed up to, for
  // backtracking.
  std::size_t m = 0, n = 0, star = std::u16string_view::npos, resume = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == u'?' || fold(mask[m]) == fold(name[n]))) {
      ++m;
      ++n;
    } else if (m < mask.size() && mask[m] == u'*') {
      star = m++;
      resume = n;
    } else if (star != std::u16string_view::npos) {
      // On a mismatch after a '*', that star absorbs one more character and matching restarts;
      // e.g. "*.txt" against "a.b.TXT" retries after each dot.
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  return m == mask.size();
}

FILETIME file_time(const timespec& ts) {
  const ULONGLONG v = static_cast<ULONGLONG>(
      kFileTimeAtUnixEpoch + static_cast<LONGLONG>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100);
  return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

class FindObject : public KernelObject {
 public:
  // "*.*" means every name, with or without a dot, as on Win32.
  FindObject(DIR* dir, std::u16string mask)
      : dir_(dir), mask_(std::move(mask)), every_name_(mask_ == u"*.*") {}
  ~FindObject() override { closedir(dir_); }

  bool next(WIN32_FIND_DATAW* data) {
    while (dirent* entry = readdir(dir_)) {
      const std::u16string name = to_utf16(entry->d_name);
      // Names that cannot fit cFileName with its terminator are skipped rather than cut.
      if (name.size() >= MAX_PATH || (!every_name_ && !matches(mask_, name))) continue;
      fill(entry->d_name, name, data);
      return true;
    }
    return false;
  }

 private:
  void fill(const char* raw_name, const std::u16string& name, WIN32_FIND_DATAW* data) {
    *data = {};
    struct stat st {};
    // If following a link fails, as for a dangling one, the link itself is described instead.
    if (fstatat(dirfd(dir_), raw_name, &st, 0) != 0) fstatat(dirfd(dir_), raw_name, &st, AT_SYMLINK_NOFOLLOW);
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    // Dot-names count as hidden, except the "." and ".." entries.
    if (raw_name[0] == '.' && name != u"." && name != u"..") attributes |= FILE_ATTRIBUTE_HIDDEN;
    // Win32 reports NORMAL only when no other attribute applies.
    data->dwFileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    data->ftCreationTime = file_time(st.st_ctim);
    data->ftLastAccessTime = file_time(st.st_atim);
    data->ftLastWriteTime = file_time(st.st_mtim);
    // Directories report size zero whatever the file system says.
    const auto size = S_ISDIR(st.st_mode) ? 0ull : static_cast<unsigned long long>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    name.copy(data->cFileName, name.size());
  }

  DIR* dir_;
  std::u16string mask_;
  bool every_name_;
};

}  // namespace
}  // namespace win32::detail

using namespace win32::detail;

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string p(pattern);
  // Backslashes become slashes so Win32-style paths split the same way.
  for (char16_t& c : p)
    if (c == u'\\') c = u'/';
  std::string folder = ".";
  std::u16string mask = p;
  if (const std::size_t slash = p.rfind(u'/'); slash != std::u16string::npos) {
    // A pattern like "/x" keeps the root as its folder; a pattern without a slash searches the
    // current directory.
    folder = slash == 0 ? "/" : win32::to_utf8(std::u16string_view(p).substr(0, slash));
    mask.erase(0, slash + 1);
  }
  if (mask.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // If no entry matches, find is dropped here, which closes the directory and leaves no handle.
  auto find = std::make_shared<FindObject>(dir, mask);
  if (!find->next(data)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return insert_handle(std::move(find));
}

BOOL FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW data) {
  auto find = lookup_as<FindObject>(handle);
  if (!find) return FALSE;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!find->next(data)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  // The type check keeps FindClose from closing handles of other kinds.
  if (!lookup_as<FindObject>(handle)) return FALSE;
  return CloseHandle(handle);
}
