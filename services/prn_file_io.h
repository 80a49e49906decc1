// The OS side of print files: one read-only file descriptor, opened without
// blocking and refused unless it is a regular file (a FIFO or a device would
// stall or never end), read whole lines at a time (partial reads and EINTR
// handled) at 64-bit offsets. Move-only; closes in its destructor.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace palvor::services {

class PrnFile {
public:
  PrnFile() = default;
  ~PrnFile() { Close(); }
  PrnFile(PrnFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  PrnFile& operator=(PrnFile&& o) noexcept;
  PrnFile(const PrnFile&) = delete;
  PrnFile& operator=(const PrnFile&) = delete;

  // Opens path for reading. error() is 0 on success, else the errno value
  // (ENOENT missing, EINVAL when it is not a regular file).
  static PrnFile Open(const std::string& path, int* error);

  // Takes over an open descriptor (closed by this object from now on).
  static PrnFile Adopt(int fd);

  bool is_open() const { return fd_ >= 0; }
  // The descriptor (-1 when closed); stays owned by this object.
  int fd() const { return fd_; }
  // Moves the read position back to the first byte; false when it cannot.
  bool Rewind();
  // Reads until out is full or the file ends; the bytes read.
  std::size_t Read(std::span<std::uint8_t> out);
  // Reads out.size() bytes at offset (not moving the read position); the bytes read.
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out);
  // The file's current length in bytes (0 when it cannot be read).
  std::uint64_t Size() const;
  void Close();

private:
  int fd_ = -1;
};

}  // namespace palvor::services
