// Temporary files are made with mkstemp in the target's folder under a short
// name of their own (same file system, so rename is atomic), get their mode with fchmod, are synced and closed with
// every result checked, and are removed again on any failure.
#include "services/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace palvor::services {

FileRead ReadFilePrefix(const std::string& path, std::span<std::uint8_t> out, bool follow_links) {
  FileRead r;
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (!follow_links) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    r.error = errno;
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) r.error = errno;
  else if (!S_ISREG(st.st_mode)) r.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (r.error != 0) {
    ::close(fd);
    return r;
  }
  r.opened = true;
  while (r.length < out.size()) {
    const ssize_t n = ::read(fd, out.data() + r.length, out.size() - r.length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.error = errno;
      break;
    }
    if (n == 0) break;
    r.length += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return r;
}

int WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> data, mode_t mode) {
  // A short name of its own in the target's folder: path + a suffix would pass
  // the 255-byte limit of a name for targets whose own name is near it.
  const std::size_t slash = path.rfind('/');
  std::string tmpl = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".palvor-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  if (::fchmod(fd, mode) != 0) err = errno;
  std::size_t done = 0;
  while (err == 0 && done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    else if (n == 0) err = EIO;
    else done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(name.data(), path.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(name.data());
  return err;
}

}  // namespace palvor::services
