// Zero-filled read-write memory for the print engine's job buffers, taken
// straight from the kernel with mmap and given back with munmap when the owner
// goes. MappedBuffer is move-only; an empty one owns nothing.
//
// AvailableMemoryBytes() is the figure a job's buffer plan is checked against
// before anything is mapped (MemAvailable of /proc/meminfo). Tests lower it with
// SetAvailableMemoryForTests, and can make the n-th following mapping fail with
// ENOMEM to walk the failure paths.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

namespace palvor::platform {

class MappedBuffer {
public:
  MappedBuffer() = default;
  ~MappedBuffer();
  MappedBuffer(MappedBuffer&& other) noexcept;
  MappedBuffer& operator=(MappedBuffer&& other) noexcept;
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;

  // Maps `bytes` zero-filled bytes (at least one page). On failure returns an
  // empty buffer and stores errno in *error when error is not null.
  static MappedBuffer Map(std::size_t bytes, int* error = nullptr);

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }
  explicit operator bool() const { return data_ != nullptr; }
  void reset();

private:
  MappedBuffer(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Memory the system can still give without swapping, in bytes; the test
// figure when one is set; 0 when it cannot be read.
std::uint64_t AvailableMemoryBytes();
// nullopt restores the system figure.
void SetAvailableMemoryForTests(std::optional<std::uint64_t> bytes);
// After `okMaps` more successful mappings, every further Map() fails with
// ENOMEM; nullopt ends the injection.
void SetMapFailureForTests(std::optional<unsigned> okMaps);

}  // namespace palvor::platform
