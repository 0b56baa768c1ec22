/*
 * Implements the Reg* key and value functions over hive files kept in a per-user folder, one file
 * for each of the three predefined roots. Every call goes through Store::with_key, which resolves
 * the handle to its OpenKey, takes the store's lock file shared or exclusive, reloads the hive if
 * its file changed, finds the key by path and runs the call's lambda on it. A lambda that sets
 * modified during a write makes with_hive save the hive through a temporary file and rename, with
 * a higher generation number that other caches then fail to match. Handles hold only a folder,
 * hive, path and rights, so a key removed elsewhere shows up as ERROR_KEY_DELETED. The public
 * functions run inside guarded, so exceptions come back as error codes.
 */
#include "win32/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "registry_text.h"

namespace win32 {

// Takes the first usable of: PLATFORM_REGISTRY_DIR as given, XDG_DATA_HOME with a fixed subpath,
// the home directory from HOME or else from the password database, and finally a per-uid folder
// under /tmp. Empty variables count as unset.
std::string registry_store_folder() {
  if (const char* dir = std::getenv("PLATFORM_REGISTRY_DIR"); dir && *dir) return dir;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
    return std::string(data) + "/tarrowmede/registry";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (const passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
  }
  if (home && *home) return std::string(home) + "/.local/share/tarrowmede/registry";
  return "/tmp/tarrowmede-registry-" + std::to_string(getuid());
}

}  // namespace win32

namespace {

using win32::registry::fold_name;
using win32::registry::Key;
using win32::registry::Value;

constexpr DWORD kErrorDiskFull = 112;
// Limits in characters: a key name longer than kMaxKeyNameLength makes split_path fail, and a
// value name longer than kMaxValueNameLength is rejected by RegSetValueExW.
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;

// Indexed by hive number, which predefined() derives from the three predefined handles in this
// same order.
constexpr const char* kHiveNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};
constexpr int kHiveCount = 3;

// Which version of a hive file the cache holds: the generation number is what tells, the rest
// guards against a file replaced by hand.
struct FileVersion {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t generation = 0;
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

struct Hive {
  // When false, the next refresh rereads the file even if its version matches; with_hive clears it
  // after a failed save or an exception.
  bool loaded = false;
  FileVersion version;
  Key root;
};

struct Folder {
  Hive hives[kHiveCount];
};

// An open key: where it lives and what it may do. Keys are found again by path on every call,
// because another process may have rewritten the store in between.
struct OpenKey {
  // Fixed when the handle is opened, so an opened handle keeps using that folder even if the
  // environment later points elsewhere; predefined handles look the folder up on each call.
  std::string folder;
  int hive = 0;
  std::vector<std::u16string> path;
  // Already widened by normalise_access; each call checks the one right it needs, such as
  // KEY_SET_VALUE, KEY_QUERY_VALUE or KEY_ENUMERATE_SUB_KEYS.
  REGSAM access = KEY_ALL_ACCESS;
};

// GENERIC_ALL or MAXIMUM_ALLOWED grant KEY_ALL_ACCESS, GENERIC_READ adds KEY_READ and
// GENERIC_WRITE adds KEY_WRITE; the generic bits themselves stay set.
REGSAM normalise_access(REGSAM sam) {
  constexpr REGSAM kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u, kGenericAll = 0x10000000u,
                   kMaximumAllowed = 0x02000000u;
  if (sam & (kGenericAll | kMaximumAllowed)) sam |= KEY_ALL_ACCESS;
  if (sam & kGenericRead) sam |= KEY_READ;
  if (sam & kGenericWrite) sam |= KEY_WRITE;
  return sam;
}

// Holds the store's lock file: shared for readers, exclusive for writers, across processes.
class StoreLock {
 public:
  // Creates the lock file when it can; in a store that cannot be written, the file is opened
  // read-only, which flock still accepts. When both opens fail, held() is false, and with_hive
  // then fails only writes.
  StoreLock(const std::string& folder, bool exclusive) {
    std::string path = folder + "/.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // a read-only store
    if (fd_ < 0) return;
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Any other errno becomes ERROR_INVALID_FUNCTION.
DWORD error_from_errno(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

// Makes each missing parent first, recursing on the text before the last slash. An existing
// non-directory fails with ENOTDIR, and a folder made meanwhile by someone else (EEXIST) counts as
// success. New folders get mode 0700.
bool make_folders(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_folders(path.substr(0, slash))) return false;
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// The folder "/s" and hive 1 give "/s/HKEY_CURRENT_USER.reg".
std::string hive_path(const std::string& folder, int hive) {
  return folder + "/" + kHiveNames[hive] + ".reg";
}

class Store {
 public:
  static Store& instance() {
    static Store* store = new Store;  // lives to the very end: handles may be closed from atexit
    return *store;
  }

  // Runs fn(open, key, root, modified) on the key that `handle` names, under the store's locks, with the
  // hive as it stands on disk now; writes the hive back when fn reports a change.
  template <class Fn>
  LSTATUS with_key(HKEY handle, bool write, Fn&& fn) {
    // One mutex covers the handle table and the cached hives for the whole call, disk I/O
    // included, so threads of one process never interleave; StoreLock then orders the call against
    // other processes.
    std::lock_guard guard(mutex_);
    OpenKey open;
    if (!resolve(handle, open)) return ERROR_INVALID_HANDLE;
    return with_hive(open, write, [&](Key& root, bool& modified) -> LSTATUS {
      Key* key = find(root, open.path);
      // The key was removed, by this or another process, after the handle was opened.
      if (!key) return ERROR_KEY_DELETED;
      return fn(open, *key, root, modified);
    });
  }

  HKEY add_handle(OpenKey key) {
    std::lock_guard guard(mutex_);
    // Handles start at 0x1004 and step by 4, and are not reused, which keeps them apart from the
    // predefined values near 0x80000000.
    next_handle_ += 4;
    handles_.emplace(next_handle_, std::move(key));
    return reinterpret_cast<HKEY>(next_handle_);
  }

  // Closing a predefined handle succeeds and does nothing; an unknown or already closed handle
  // gives false.
  bool close(HKEY handle) {
    std::lock_guard guard(mutex_);
    if (predefined(handle) >= 0) return true;
    return handles_.erase(reinterpret_cast<std::uintptr_t>(handle)) == 1;
  }

 private:
  // The three predefined root handles map to hives 0, 1 and 2, the order of kHiveNames; anything
  // else gives -1.
  static int predefined(HKEY handle) {
    auto v = reinterpret_cast<std::uintptr_t>(handle);
    if (v == 0x80000000u) return 0;
    if (v == 0x80000001u) return 1;
    if (v == 0x80000002u) return 2;
    return -1;
  }

  // A predefined handle always resolves, to the root of its hive in the current store folder with
  // full rights; an opened handle yields a copy of its OpenKey.
  bool resolve(HKEY handle, OpenKey& out) const {
    if (int hive = predefined(handle); hive >= 0) {
      out = OpenKey{win32::registry_store_folder(), hive, {}, KEY_ALL_ACCESS};
      return true;
    }
    auto it = handles_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == handles_.end()) return false;
    out = it->second;
    return true;
  }

  // An empty path returns root itself; a missing step anywhere returns null.
  static Key* find(Key& root, const std::vector<std::u16string>& path) {
    Key* key = &root;
    for (const auto& name : path) {
      key = key->find_subkey(name);
      if (!key) return nullptr;
    }
    return key;
  }

  // Fills identity, size and modification time from fstat, then reads up to 160 bytes from offset
  // 0 for the generation. A failed fstat returns exists false with every field zero, and a failed
  // read leaves the generation at zero.
  static FileVersion version_of(int fd) {
    FileVersion v;
    struct stat st;
    if (::fstat(fd, &st) != 0) return v;
    v.exists = true;
    v.dev = st.st_dev;
    v.ino = st.st_ino;
    v.size = st.st_size;
    v.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    char head[160];
    ssize_t n = ::pread(fd, head, sizeof head, 0);
    if (n > 0)
      v.generation = win32::registry::read_generation(std::string_view(head, static_cast<std::size_t>(n)));
    return v;
  }

  // Brings the cached hive up to what the file holds now.
  static DWORD refresh(const std::string& folder, int index, Hive& hive) {
    int fd = ::open(hive_path(folder, index).c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file means an empty hive. The cache is reset only if it was never loaded or came
    // from a file, so an empty hive already cached for a missing file is kept. Any other open
    // error returns with the cache untouched.
    if (fd < 0) {
      if (errno != ENOENT) return error_from_errno(errno);
      if (!hive.loaded || hive.version.exists) hive = Hive{};
      hive.loaded = true;
      return ERROR_SUCCESS;
    }
    FileVersion now = version_of(fd);
    // An unchanged version, generation included, keeps the parsed tree and skips reading.
    if (hive.loaded && hive.version == now) {
      ::close(fd);
      return ERROR_SUCCESS;
    }
    // Reads the size fstat reported, retrying on EINTR; a file cut short meanwhile is parsed as
    // far as it was read.
    std::string text;
    text.resize(static_cast<std::size_t>(now.size));
    std::size_t got = 0;
    while (got < text.size()) {
      ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    hive.root = Key{};
    win32::registry::read_hive(text, hive.root);
    hive.version = now;
    hive.loaded = true;
    return ERROR_SUCCESS;
  }

  // Replaces the hive file whole: a reader sees the old file or the new one, never half of each.
  static DWORD save(const std::string& folder, int index, Hive& hive) {
    // The new generation is one past the cached one: a hive read at generation 7 is written as 8,
    // so every other cache's version stops matching and is reloaded.
    std::uint64_t generation = hive.version.generation + 1;
    std::string text = win32::registry::write_hive(hive.root, kHiveNames[index], generation);
    std::string final_path = hive_path(folder, index);
    // The temporary file sits in the same folder as the hive, so that rename can replace the hive
    // in one step.
    std::string temp_path = final_path + ".tmp." + std::to_string(::getpid());
    int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return error_from_errno(errno);
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A write that makes no progress is treated as a full disk, and the partial temporary file
      // is removed.
      if (n <= 0) {
        int e = n < 0 ? errno : ENOSPC;
        ::close(fd);
        ::unlink(temp_path.c_str());
        return error_from_errno(e);
      }
      done += static_cast<std::size_t>(n);
    }
    // Taken before close from the file that rename puts in place; rename keeps its inode, size and
    // time, so this process's next refresh matches and does not reread its own write.
    FileVersion written = version_of(fd);
    written.generation = generation;  // the file was opened for writing only
    if (::close(fd) != 0 || ::rename(temp_path.c_str(), final_path.c_str()) != 0) {
      int e = errno;
      ::unlink(temp_path.c_str());
      return error_from_errno(e);
    }
    hive.version = written;
    return ERROR_SUCCESS;
  }

  template <class Fn>
  LSTATUS with_hive(const OpenKey& open, bool write, Fn&& fn) {
    // Creates the folder's cache entry on first use; std::map keeps this reference valid as other
    // folders are added.
    Hive& hive = folders_[open.folder].hives[open.hive];
    struct stat st;
    bool folder_exists = ::stat(open.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // Only a write makes the store folder, with all its parents.
    if (!folder_exists && write && !make_folders(open.folder)) return error_from_errno(errno);
    if (!folder_exists && !write) {
      // Nothing stored yet: an empty hive, and no folder made just for looking.
      hive = Hive{};
      hive.loaded = true;
      bool modified = false;
      return fn(hive.root, modified);
    }
    // Held until the hive has been read, changed and written back, so a writer's read-modify-write
    // is atomic against other processes. A reader that cannot open the lock file goes on without
    // it.
    StoreLock lock(open.folder, write);
    if (!lock.held() && write) return error_from_errno(errno);
    if (DWORD e = refresh(open.folder, open.hive, hive); e != ERROR_SUCCESS) return static_cast<LSTATUS>(e);
    bool modified = false;
    try {
      LSTATUS status = fn(hive.root, modified);
      if (modified && write) {
        if (DWORD e = save(open.folder, open.hive, hive); e != ERROR_SUCCESS) {
          hive.loaded = false;  // what memory holds was not stored: read the file again next time
          return static_cast<LSTATUS>(e);
        }
      }
      return status;
    } catch (...) {
      hive.loaded = false;  // a change may have been half made in memory only
      throw;
    }
  }

  std::mutex mutex_;
  std::map<std::string, Folder> folders_;
  std::unordered_map<std::uintptr_t, OpenKey> handles_;
  std::uintptr_t next_handle_ = 0x1000;
};

// Splits "a\b\c" into its names; false for an empty or over-long name.
bool split_path(LPCWSTR sub_key, std::vector<std::u16string>& out) {
  out.clear();
  // A null or empty sub key yields no names, which means the key of the handle itself.
  if (!sub_key || !*sub_key) return true;
  std::u16string_view rest(sub_key);
  while (true) {
    std::size_t sep = rest.find(u'\\');
    std::u16string_view name = rest.substr(0, sep);
    if (name.empty()) {
      // A single trailing backslash is tolerated, as Windows does.
      return sep == std::u16string_view::npos && !out.empty();
    }
    if (name.size() > kMaxKeyNameLength) return false;
    out.emplace_back(name);
    if (sep == std::u16string_view::npos) return true;
    // For "a\b\" the names are a and b: once the last separator is dropped nothing is left, and
    // the loop ends with success. An empty name between separators, as in "a\\b", fails.
    rest.remove_prefix(sep + 1);
    if (rest.empty()) return true;
  }
}

// Copies a name into a caller's buffer of *cch characters, reporting the length without the
// terminator, as the enumeration functions do.
LSTATUS copy_name(const std::u16string& name, LPWSTR buffer, LPDWORD cch) {
  // *cch counts the terminator on input: a 5-character name needs *cch of at least 6, and on
  // success *cch becomes 5. When the buffer is too small, *cch is left unchanged.
  if (name.size() + 1 > *cch) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size() * sizeof(WCHAR));
  buffer[name.size()] = u'\0';
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Copies value data following RegQueryValueExW's rules for null buffers and sizes.
LSTATUS copy_data(const Value& v, LPDWORD type, LPBYTE data, LPDWORD cb) {
  if (data && !cb) return ERROR_INVALID_PARAMETER;
  if (type) *type = v.type;
  // With no cb, only the type is reported. With cb but no data, *cb gets the size needed and the
  // call succeeds. With a buffer too small, *cb gets the size, nothing is copied and
  // ERROR_MORE_DATA is returned.
  if (!cb) return ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(v.data.size());
  if (data && *cb < needed) {
    *cb = needed;
    return ERROR_MORE_DATA;
  }
  if (data && needed) std::memcpy(data, v.data.data(), needed);
  *cb = needed;
  return ERROR_SUCCESS;
}

// A null name is the same as an empty one.
std::u16string value_name(LPCWSTR name) {
  return name ? std::u16string(name) : std::u16string();
}

// No exception leaves a Win32 function: running out of memory is an error code like any other.
template <class Fn>
LSTATUS guarded(Fn&& fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return ERROR_INVALID_FUNCTION;
  }
}

LSTATUS open_or_create_key(HKEY parent, LPCWSTR sub_key, REGSAM sam, bool create, PHKEY result,
                           LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<std::u16string> names;
  // A bad path fails before the store is touched: creating reports it as an invalid parameter,
  // opening as not found.
  if (!split_path(sub_key, names)) return create ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND;
  OpenKey opened;
  bool created = false;
  Store& store = Store::instance();
  LSTATUS status =
      store.with_key(parent, create, [&](const OpenKey& at, Key& key, Key&, bool& modified) -> LSTATUS {
        // The new handle takes the parent's folder, hive and path with the normalised rights asked
        // for, not the parent's rights.
        opened = OpenKey{at.folder, at.hive, at.path, normalise_access(sam)};
        // No key lies deeper than this; creating one fails as on Windows, before any level is made.
        if (at.path.size() + names.size() > win32::registry::kMaxKeyDepth)
          return create ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND;
        Key* k = &key;
        for (const auto& name : names) {
          Key* next = k->find_subkey(name);
          if (!next) {
            if (!create) return ERROR_FILE_NOT_FOUND;
            // A missing level is made and linked in at once, and later levels go under it;
            // modified makes with_hive save all of them together.
            auto node = std::make_unique<Key>();
            node->name = name;
            next = node.get();
            k->subkeys.emplace(fold_name(name), std::move(node));
            created = modified = true;
          }
          // The stored spelling is pushed, not the one asked for, so the handle's path names the
          // key as it is kept.
          opened.path.push_back(next->name);
          k = next;
        }
        return ERROR_SUCCESS;
      });
  // The handle is made only on success; add_handle takes the mutex that with_key has already
  // released.
  if (status != ERROR_SUCCESS) return status;
  *result = store.add_handle(std::move(opened));
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS open_or_create(HKEY parent, LPCWSTR sub_key, REGSAM sam, bool create, PHKEY result,
                       LPDWORD disposition) {
  return guarded([&] { return open_or_create_key(parent, sub_key, sam, create, result, disposition); });
}

}  // namespace

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                        const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  return open_or_create(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

LSTATUS RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  return open_or_create(hKey, lpSubKey, KEY_ALL_ACCESS, true, phkResult, nullptr);
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return open_or_create(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

LSTATUS RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  return open_or_create(hKey, lpSubKey, KEY_ALL_ACCESS, false, phkResult, nullptr);
}

LSTATUS RegCloseKey(HKEY hKey) {
  return Store::instance().close(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
  // A null buffer is allowed only with zero bytes, which stores an empty value.
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  return guarded([&]() -> LSTATUS {
    std::u16string name = value_name(lpValueName);
    if (name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
    auto set = [&](const OpenKey& at, Key& key, Key&, bool& modified) -> LSTATUS {
      // The rights come from the handle's OpenKey; predefined handles always have KEY_ALL_ACCESS.
      if (!(at.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
      std::vector<BYTE> data(lpData, lpData + cbData);
      if (Value* v = key.find_value(name)) {
        if (v->type == dwType && v->data == data) return ERROR_SUCCESS;  // nothing to write
        v->type = dwType;
        v->data = std::move(data);
      } else {
        key.values.push_back(Value{std::move(name), dwType, std::move(data)});
      }
      key.values_changed();
      modified = true;
      return ERROR_SUCCESS;
    };
    return Store::instance().with_key(hKey, true, set);
  });
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  return guarded([&]() -> LSTATUS {
    std::u16string name = value_name(lpValueName);
    auto query = [&](const OpenKey& at, Key& key, Key&, bool&) -> LSTATUS {
      if (!(at.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
      Value* v = key.find_value(name);
      if (!v) return ERROR_FILE_NOT_FOUND;
      return copy_data(*v, lpType, lpData, lpcbData);
    };
    // A read: with_key takes the store lock shared, and with_hive saves only for writes.
    return Store::instance().with_key(hKey, false, query);
  });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return guarded([&]() -> LSTATUS {
    std::u16string name = value_name(lpValueName);
    auto remove = [&](const OpenKey& at, Key& key, Key&, bool& modified) -> LSTATUS {
      if (!(at.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
      Value* v = key.find_value(name);
      if (!v) return ERROR_FILE_NOT_FOUND;
      // v points into the values vector, so its offset from data() gives the position to erase.
      key.values.erase(key.values.begin() + (v - key.values.data()));
      key.values_changed();
      modified = true;
      return ERROR_SUCCESS;
    };
    return Store::instance().with_key(hKey, true, remove);
  });
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                      LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  return guarded([&]() -> LSTATUS {
    auto enumerate = [&](const OpenKey& at, Key& key, Key&, bool&) -> LSTATUS {
      if (!(at.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
      // dwIndex counts in the container's own order; an index at or past the count ends the
      // enumeration.
      if (dwIndex >= key.subkeys.size()) return ERROR_NO_MORE_ITEMS;
      auto it = std::next(key.subkeys.begin(), dwIndex);
      if (LSTATUS s = copy_name(it->second->name, lpName, lpcchName); s != ERROR_SUCCESS) return s;
      // No class is kept: a class buffer with room is emptied and its length set to 0, and the
      // last-write time is reported as zero.
      if (lpClass && lpcchClass && *lpcchClass) {
        lpClass[0] = u'\0';
        *lpcchClass = 0;
      }
      if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
      return ERROR_SUCCESS;
    };
    return Store::instance().with_key(hKey, false, enumerate);
  });
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName) return ERROR_INVALID_PARAMETER;
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  return guarded([&]() -> LSTATUS {
    auto enumerate = [&](const OpenKey& at, Key& key, Key&, bool&) -> LSTATUS {
      if (!(at.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
      if (dwIndex >= key.values.size()) return ERROR_NO_MORE_ITEMS;
      const Value& v = key.values[dwIndex];
      if (LSTATUS s = copy_name(v.name, lpValueName, lpcchValueName); s != ERROR_SUCCESS) return s;
      return copy_data(v, lpType, lpData, lpcbData);
    };
    return Store::instance().with_key(hKey, false, enumerate);
  });
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         FILETIME* lpftLastWriteTime) {
  return guarded([&]() -> LSTATUS {
    auto describe = [&](const OpenKey& at, Key& key, Key&, bool&) -> LSTATUS {
      if (!(at.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
      if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = u'\0';
      if (lpcchClass) *lpcchClass = 0;
      if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
      if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
      if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
      // The "cb" maxima of names count characters without the terminator, as Windows does.
      DWORD max_subkey = 0, max_name = 0, max_data = 0;
      // Subkeys named "ab" and "Run" give a maximum of 3; data sizes are counted in bytes.
      for (const auto& [folded, sub] : key.subkeys)
        max_subkey = std::max(max_subkey, static_cast<DWORD>(sub->name.size()));
      for (const Value& v : key.values) {
        max_name = std::max(max_name, static_cast<DWORD>(v.name.size()));
        max_data = std::max(max_data, static_cast<DWORD>(v.data.size()));
      }
      if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(key.subkeys.size());
      if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = max_subkey;
      if (lpcValues) *lpcValues = static_cast<DWORD>(key.values.size());
      if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = max_name;
      if (lpcbMaxValueLen) *lpcbMaxValueLen = max_data;
      return ERROR_SUCCESS;
    };
    return Store::instance().with_key(hKey, false, describe);
  });
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  // A null sub key is refused here, while an empty string names the handle's own key.
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return guarded([&]() -> LSTATUS {
    std::vector<std::u16string> names;
    if (!split_path(lpSubKey, names)) return ERROR_FILE_NOT_FOUND;
    auto remove = [&](const OpenKey& at, Key&, Key& root, bool& modified) -> LSTATUS {
      // Found from the root, so that an empty name deletes the key the handle itself names.
      std::vector<std::u16string> full = at.path;
      full.insert(full.end(), names.begin(), names.end());
      if (full.empty()) return ERROR_ACCESS_DENIED;  // a root stays
      Key* parent = &root;
      for (std::size_t i = 0; i + 1 < full.size(); ++i) {
        parent = parent->find_subkey(full[i]);
        if (!parent) return ERROR_FILE_NOT_FOUND;
      }
      auto it = parent->subkeys.find(fold_name(full.back()));
      if (it == parent->subkeys.end()) return ERROR_FILE_NOT_FOUND;
      // Only a key with no subkeys is deleted, and its values go with it. Handles still open on it
      // get ERROR_KEY_DELETED from then on, since their paths no longer resolve.
      if (!it->second->subkeys.empty()) return ERROR_ACCESS_DENIED;
      parent->subkeys.erase(it);
      modified = true;
      return ERROR_SUCCESS;
    };
    return Store::instance().with_key(hKey, true, remove);
  });
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  return guarded([&]() -> LSTATUS {
    std::vector<std::u16string> names;
    if (!split_path(lpSubKey, names)) return ERROR_FILE_NOT_FOUND;
    auto remove = [&](const OpenKey&, Key& key, Key&, bool& modified) -> LSTATUS {
      if (names.empty()) {
        // Empties the key itself and keeps it.
        if (key.subkeys.empty() && key.values.empty()) return ERROR_SUCCESS;
        key.subkeys.clear();
        key.values.clear();
        key.values_changed();
        modified = true;
        return ERROR_SUCCESS;
      }
      Key* parent = &key;
      for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        parent = parent->find_subkey(names[i]);
        if (!parent) return ERROR_FILE_NOT_FOUND;
      }
      // The named subkey goes with everything beneath it; the levels above it are looked up from
      // the handle's key, not from the root.
      if (parent->subkeys.erase(fold_name(names.back())) == 0) return ERROR_FILE_NOT_FOUND;
      modified = true;
      return ERROR_SUCCESS;
    };
    return Store::instance().with_key(hKey, true, remove);
  });
}
