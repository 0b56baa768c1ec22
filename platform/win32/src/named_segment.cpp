/*
 * Backs named objects with POSIX shared-memory files whose lifetime is tracked by flock: each
 * holder keeps a shared lock on its descriptor, and a nonblocking exclusive attempt tells whether
 * anyone else still holds one. GuardLock wraps every create, open and destructor so that these
 * checks and the unlink they may lead to happen one at a time across threads and processes.
 * shared_object_name builds the shm name that create and open receive, and attach sizes and
 * optionally maps the file once a segment exists.
 */
#include "named_segment.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "win32/errors.h"
#include "win32/unicode.h"

namespace win32::detail {
namespace {

// Serialises create, open and close of named objects: a mutex between this process's threads
// (flock locks belong to the open file, which they share), then a flock between processes.
class GuardLock {
 public:
  // The in-process mutex is taken first. The guard descriptor is opened once per process, on first
  // use, and shared by every GuardLock; when it cannot be opened, only the threads of this process
  // are serialised.
  GuardLock() : lock_(mutex()) {
    static const int fd = open_guard();
    fd_ = fd;
    if (fd_ >= 0)
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~GuardLock() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
  }
  GuardLock(const GuardLock&) = delete;
  GuardLock& operator=(const GuardLock&) = delete;

 private:
  static std::mutex& mutex() {
    // Allocated and never deleted, so it is never destroyed before a late GuardLock uses it.
    static auto* m = new std::mutex;
    return *m;
  }
  static int open_guard() {
    char name[64];
    std::snprintf(name, sizeof name, "/w32.guard.%u", static_cast<unsigned>(getuid()));
    return shm_open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  }
  std::lock_guard<std::mutex> lock_;
  int fd_ = -1;
};

// Never waits: true only when no other open file description holds a lock on the file, since a
// lock this descriptor already holds is converted rather than counted.
bool lock_exclusive_now(int fd) {
  int r;
  while ((r = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return r == 0;
}

bool lock_shared(int fd) {
  int r;
  while ((r = flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
  }
  return r == 0;
}

DWORD error_from_errno(int e) {
  switch (e) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case ENOSPC:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
      return ERROR_BAD_PATHNAME;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

std::size_t file_size(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

}  // namespace

// For kind "mtx" and the name "Global\a b" with no prefix set, the namespace is dropped and the
// space becomes %20, giving "/w32.mtx.a%20b". Only the first matching namespace is removed.
std::string shared_object_name(const char* kind, const char16_t* name) {
  std::u16string_view n(name);
  for (std::u16string_view ns : {u"Global\\", u"Local\\"}) {
    if (n.substr(0, ns.size()) == ns) {
      n.remove_prefix(ns.size());
      break;
    }
  }
  const char* prefix = std::getenv("PLATFORM_OBJECT_PREFIX");
  const std::string text = std::string(prefix ? prefix : "") + to_utf8(n);
  std::string encoded;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-') {
      encoded.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
  }
  // File names stop at 255 bytes: a long name keeps its start and a hash of the whole.
  if (encoded.size() > 200) {
    // A 64-bit hash over every encoded byte. The 180 bytes kept, plus "~" and 16 hex digits, make
    // 197, which stays under the 200 that triggers this.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : encoded) h = (h ^ c) * 1099511628211ull;
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
    encoded = encoded.substr(0, 180) + tail;
  }
  return std::string("/w32.") + kind + "." + encoded;
}

// size_ comes from the file, not from the size asked for, so an object that already existed is
// mapped at its own length. A zero or unreadable size leaves memory_ null and still returns true.
bool NamedSegment::attach(bool map_whole) {
  size_ = file_size(fd_);
  if (!map_whole || size_ == 0) return true;
  void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (memory == MAP_FAILED) return false;
  memory_ = memory;
  return true;
}

std::shared_ptr<NamedSegment> NamedSegment::create(const std::string& name, std::size_t size, bool map_whole,
                                                   const Initialise& init, bool& existed, DWORD& error) {
  GuardLock guard;
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = error_from_errno(errno);
    return nullptr;
  }
  // Nobody holds it: new, or left by holders that died. Either way it starts afresh.
  existed = !lock_exclusive_now(fd);
  // Truncating to zero first drops whatever a stale file held, so the regrown object reads as
  // zeros when init runs.
  if (!existed && (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    shm_unlink(name.c_str());
    close(fd);
    return nullptr;
  }
  // Turns the exclusive lock of a new object into a shared one, or joins the holders of an
  // existing one; this shared lock is what marks the process as a holder.
  lock_shared(fd);
  std::shared_ptr<NamedSegment> segment(new NamedSegment(name, fd));
  if (!segment->attach(map_whole)) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  if (!existed && init) init(segment->memory_);
  return segment;
}

std::shared_ptr<NamedSegment> NamedSegment::open(const std::string& name, bool map_whole, DWORD& error) {
  GuardLock guard;
  const int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = error_from_errno(errno);
    return nullptr;
  }
  if (lock_exclusive_now(fd)) {
    // Its holders died without closing: the object is gone, only its file was left.
    shm_unlink(name.c_str());
    close(fd);
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  lock_shared(fd);
  std::shared_ptr<NamedSegment> segment(new NamedSegment(name, fd));
  if (!segment->attach(map_whole)) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  return segment;
}

NamedSegment::~NamedSegment() {
  if (memory_ && !keep_mapped_) munmap(memory_, size_);
  GuardLock guard;
  // Taking the lock exclusively succeeds only for the last holder in any process.
  if (lock_exclusive_now(fd_)) {
    struct stat ours {
    }, named{};
    // Unlinks only when the name still leads to this very file, so that an object unlinked and
    // made anew under the same name by another process is left alone.
    const std::string path = "/dev/shm" + name_;
    if (fstat(fd_, &ours) == 0 && stat(path.c_str(), &named) == 0 && ours.st_ino == named.st_ino)
      shm_unlink(name_.c_str());
  }
  close(fd_);
}

}  // namespace win32::detail
