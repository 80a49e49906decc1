// Anonymous private mappings: the kernel hands them out zero-filled, and
// munmap gives them back whole. The available-memory figure is MemAvailable
// of /proc/meminfo; tests replace it and can inject mapping failures.
#include "platform/mapped_buffer.h"

#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace palvor::platform {

namespace {

// gTestMutex guards both test settings below, so tests may change them while other threads map or
// read the memory figure.
std::mutex gTestMutex;
std::optional<std::uint64_t> gAvailableOverride;
// Mappings still allowed before injected failures start; nullopt means no injection.
std::optional<unsigned> gMapsBeforeFailure;

// The countdown stops at zero and stays there. With SetMapFailureForTests(2), two calls pass (2→1,
// 1→0), then every call fails until nullopt is set again.
bool InjectedFailure() {
  std::lock_guard lock(gTestMutex);
  if (!gMapsBeforeFailure) return false;
  if (*gMapsBeforeFailure == 0) return true;
  --*gMapsBeforeFailure;
  return false;
}

}  // namespace

MappedBuffer::~MappedBuffer() { reset(); }

MappedBuffer::MappedBuffer(MappedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

// The self-check matters: without it, reset() would unmap this buffer and the exchanges would then
// leave it empty.
MappedBuffer& MappedBuffer::operator=(MappedBuffer&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedBuffer MappedBuffer::Map(std::size_t bytes, int* error) {
  if (error) *error = 0;
  // mmap rejects a zero length, so a zero request still gets a minimal mapping.
  if (bytes == 0) bytes = 1;
  // An injected failure is checked before mmap, so it maps nothing and reports ENOMEM like a real
  // shortage.
  if (InjectedFailure()) {
    if (error) *error = ENOMEM;
    return {};
  }
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    if (error) *error = errno;
    return {};
  }
  return MappedBuffer(static_cast<std::uint8_t*>(p), bytes);
}

// munmap with the stored size returns the whole mapping. Clearing the fields makes a second reset,
// or the destructor after it, do nothing.
void MappedBuffer::reset() {
  if (data_) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

std::uint64_t AvailableMemoryBytes() {
  {
    std::lock_guard lock(gTestMutex);
    if (gAvailableOverride) return *gAvailableOverride;
  }
  std::FILE* f = std::fopen("/proc/meminfo", "re");
  if (!f) return 0;
  char line[256];
  std::uint64_t kib = 0;
  bool found = false;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long v = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &v) == 1) {
      kib = v;
      found = true;
      break;
    }
  }
  std::fclose(f);
  // MemAvailable is given in kB, so 2048 kB becomes 2097152 bytes. A file without that line yields
  // 0, the same as an unreadable file.
  return found ? kib * 1024 : 0;
}

void SetAvailableMemoryForTests(std::optional<std::uint64_t> bytes) {
  std::lock_guard lock(gTestMutex);
  gAvailableOverride = bytes;
}

void SetMapFailureForTests(std::optional<unsigned> okMaps) {
  std::lock_guard lock(gTestMutex);
  gMapsBeforeFailure = okMaps;
}

}  // namespace palvor::platform
