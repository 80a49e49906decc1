// Named locks and port slots on flock(2) over files in the lock folder.
//
// A NamedLock is one lock file held with flock(LOCK_EX). flock conflicts between
// open file descriptions, so separate NamedLock objects exclude each other across
// processes and threads alike; a semaphore inside each object also keeps two
// threads that share one object apart. A port slot is a lock file held with
// LOCK_EX|LOCK_NB for the slot's life: the first slot file that nobody holds is
// ours. The kernel drops every flock of a process that dies, so nothing is left
// taken by a crash.
//
// Files are opened without following links and created 0666 in a folder with
// the sticky bit, so that every user's processes share them.
#include "platform/named_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace palvor::platform {
namespace {

constexpr const char* kDefaultLockDir = "/run/lock/palvor";
constexpr const char* kPortsMutexName = "DrummelPortsMutex";
constexpr const char* kPortSlotPrefix = "Global//DrummelPorts";
constexpr int kMaxPortSlot = 255;
constexpr mode_t kDirMode = 01777;
constexpr mode_t kFileMode = 0666;

// Creates dir and its missing parents; the folders made here get kDirMode.
bool make_dirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_dirs(dir.substr(0, slash))) return false;
  if (::mkdir(dir.c_str(), kDirMode) != 0) return errno == EEXIST;
  (void)::chmod(dir.c_str(), kDirMode);  // the umask took the sticky and write bits
  return true;
}

std::string file_name_for(const std::string& name) {
  std::string file = name;
  for (char& c : file)
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  return file + ".lock";
}

// Opens (creating when missing) the lock file of name. -1 on failure.
int open_lock_file(const std::string& name) {
  const std::string path = lock_file_path(name);
  for (int attempt = 0; attempt < 8; ++attempt) {
    // An existing file is opened without O_CREAT: in a sticky folder the kernel may
    // refuse O_CREAT on a file that another user created.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_CREAT | O_EXCL, kFileMode);
    if (fd >= 0) {
      (void)::fchmod(fd, kFileMode);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

int flock_retrying(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

std::string lock_dir() {
  const char* env = std::getenv("PALVOR_LOCK_DIR");
  std::string dir = (env != nullptr && env[0] != '\0') ? env : kDefaultLockDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  (void)make_dirs(dir);
  return dir;
}

std::string lock_file_path(const std::string& name) {
  return lock_dir() + "/" + file_name_for(name);
}

NamedLock::NamedLock(std::string name) : name_(std::move(name)) {}

NamedLock::~NamedLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool NamedLock::lock() {
  // Two threads sharing this object: the second waits here, as it would on the file.
  if (!local_.try_acquire_for(kNamedLockWait)) return false;
  if (fd_ < 0) fd_ = open_lock_file(name_);
  if (fd_ < 0) {
    local_.release();
    return false;
  }
  // Poll the file lock so that the wait has a limit: a holder that never lets go
  // (a hung process) turns into a failure instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + kNamedLockWait;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (flock_retrying(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_.store(true, std::memory_order_release);
      return true;
    }
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
  local_.release();
  return false;
}

void NamedLock::unlock() {
  if (!held_.exchange(false, std::memory_order_acq_rel)) return;
  (void)flock_retrying(fd_, LOCK_UN);
  local_.release();
}

PortSlot& PortSlot::operator=(PortSlot&& o) noexcept {
  if (this != &o) {
    release();
    slot_ = o.slot_;
    fd_ = o.fd_;
    o.slot_ = 0;
    o.fd_ = -1;
  }
  return *this;
}

PortSlot PortSlot::reserve() {
  PortSlot out;
  NamedLock ports(kPortsMutexName);
  NamedLockGuard guard(ports);
  if (!guard.ok()) return out;
  for (int n = 1; n <= kMaxPortSlot; ++n) {
    const int fd = open_lock_file(kPortSlotPrefix + std::to_string(n));
    if (fd < 0) continue;
    if (flock_retrying(fd, LOCK_EX | LOCK_NB) == 0) {
      out.slot_ = static_cast<std::uint8_t>(n);
      out.fd_ = fd;
      return out;
    }
    ::close(fd);
  }
  return out;  // every slot taken: slot 0
}

void PortSlot::release() {
  if (fd_ < 0) {
    slot_ = 0;
    return;
  }
  NamedLock ports(kPortsMutexName);
  NamedLockGuard guard(ports);  // closing frees the slot even when the mutex is not had
  ::close(fd_);
  fd_ = -1;
  slot_ = 0;
}

}  // namespace palvor::platform
