// Plain POSIX reads behind PrnFile; O_NONBLOCK only guards the open itself (a
// FIFO without a writer would block there) and is cleared once fstat has shown
// a regular file.
#include "services/prn_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace palvor::services {

// The self-move check keeps the descriptor from being closed. Otherwise this object's descriptor
// is closed before o's is taken, and o is left at -1 so its destructor closes nothing.
PrnFile& PrnFile::operator=(PrnFile&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

PrnFile PrnFile::Open(const std::string& path, int* error) {
  PrnFile f;
  int err = 0;
  // O_CLOEXEC keeps the descriptor out of programs this process executes; O_NOCTTY keeps a
  // terminal from becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    err = errno;
  } else {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      err = errno;
      ::close(fd);
    } else if (!S_ISREG(st.st_mode)) {
      err = EINVAL;
      ::close(fd);
    } else {
      // When F_GETFL fails, the flag stays set and the file is still kept.
      const int fl = ::fcntl(fd, F_GETFL);
      if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
      f.fd_ = fd;
    }
  }
  // 0 on success; on failure f is returned closed.
  if (error != nullptr) *error = err;
  return f;
}

PrnFile PrnFile::Adopt(int fd) {
  PrnFile f;
  f.fd_ = fd;
  return f;
}

bool PrnFile::Rewind() { return fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0; }

std::size_t PrnFile::Read(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (fd_ >= 0 && got < out.size()) {
    const ssize_t n = ::read(fd_, out.data() + got, out.size() - got);
    // An interrupted read is retried; end of file or another error stops with the bytes gathered
    // so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::size_t PrnFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (fd_ >= 0 && got < out.size()) {
    // The offset moves on by what was read, so a partial pread continues where it stopped; the
    // read position is untouched.
    const ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::uint64_t PrnFile::Size() const {
  struct stat st {};
  // A closed file or a failing fstat reports 0, the same as an empty file.
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

void PrnFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace palvor::services
