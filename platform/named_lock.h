// Machine-wide named locks and port slots on flock(2).
// Lock files live in the lock folder: $PALVOR_LOCK_DIR, else /run/lock/palvor.
// A lock or slot is held while its file descriptor holds the flock, so a process
// that dies frees everything it held.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <semaphore>
#include <string>

namespace palvor::platform {

std::string lock_dir();  // created (mode 0777 | sticky) when missing
// The lock file of a name: '/' and '\\' become '_', ".lock" is appended.
std::string lock_file_path(const std::string& name);

// How long lock() waits for a holder before it gives up. Holders keep these locks
// for milliseconds; only a hung process holds one this long.
inline constexpr std::chrono::milliseconds kNamedLockWait{10000};

// A named mutex shared by all processes (and threads) of the machine.
// Not recursive: a thread that holds it and locks it again waits for itself.
class NamedLock {
public:
  explicit NamedLock(std::string name);
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  // Waits for the lock, at most kNamedLockWait. False when the lock file cannot be
  // opened or the holder did not let go within the limit.
  bool lock();
  void unlock();  // a no-op when not held

private:
  std::string name_;
  int fd_ = -1;
  std::binary_semaphore local_{1};
  std::atomic<bool> held_{false};
};

class NamedLockGuard {
public:
  explicit NamedLockGuard(NamedLock& l) : l_(l) { ok_ = l_.lock(); }
  ~NamedLockGuard() { if (ok_) l_.unlock(); }
  NamedLockGuard(const NamedLockGuard&) = delete;
  NamedLockGuard& operator=(const NamedLockGuard&) = delete;
  bool ok() const { return ok_; }

private:
  NamedLock& l_;
  bool ok_ = false;
};

// Holds one port slot (1..255) for its lifetime. Move-only.
class PortSlot {
public:
  PortSlot() = default;
  ~PortSlot() { release(); }
  PortSlot(PortSlot&& o) noexcept : slot_(o.slot_), fd_(o.fd_) { o.slot_ = 0; o.fd_ = -1; }
  PortSlot& operator=(PortSlot&& o) noexcept;
  PortSlot(const PortSlot&) = delete;
  PortSlot& operator=(const PortSlot&) = delete;

  // Takes the lowest free slot under the ports mutex. Slot 0 when all are taken.
  static PortSlot reserve();
  void release();
  std::uint8_t slot() const { return slot_; }

private:
  std::uint8_t slot_ = 0;
  int fd_ = -1;
};

}  // namespace palvor::platform
