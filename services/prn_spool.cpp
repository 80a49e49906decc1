// Spool folder measures and listings over POSIX calls. Names are read from
// the opened folder and looked at with fstatat(AT_SYMLINK_NOFOLLOW) against
// that descriptor, so a link is seen as a link and never followed.
#include "services/prn_spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

namespace palvor::services {

namespace {

// The n of "tmp<n>.prt", or -1 for any other name.
long long SpoolNumber(const char* name) {
  // A name needs "tmp", at least one digit and ".prt", which is at least 8 characters; for example
  // "tmp12.prt" has length 9, its digits are at 3..4, and it gives 12.
  const std::size_t len = std::strlen(name);
  if (len < 8 || std::strncmp(name, "tmp", 3) != 0 || std::strcmp(name + len - 4, ".prt") != 0) return -1;
  // At most 18 digits, so n stays below 10^18 and cannot overflow a long long; leading zeros are
  // accepted, so "tmp007.prt" gives 7.
  if (len - 7 > 18) return -1;
  long long n = 0;
  for (std::size_t i = 3; i < len - 4; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// Calls f(name, stat) for every entry of dir but "." and ".."; the errno of
// the open, or 0.
template <class F>
int ForEachEntry(const std::string& dir, F f) {
  // O_NOFOLLOW makes the open fail when dir is itself a symlink, and that errno is returned.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  // On success the DIR owns fd and closedir releases it; only the failure path closes fd by hand.
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int e = errno;
    ::close(fd);
    return e;
  }
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    // An entry that disappears between readdir and fstatat is skipped without error.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    f(e->d_name, st);
  }
  ::closedir(d);
  return 0;
}

}  // namespace

std::uint64_t SpoolRoom(std::uint64_t used, std::uint64_t free, std::uint64_t limit) {
  // For example, with 10 GiB used, a 16 GiB limit and 8 GiB free, the limit leaves 6 GiB and half
  // the free space is 4 GiB, so the room is 4 GiB; when used is at or above the limit, the room is
  // 0 rather than a wrapped value.
  const std::uint64_t by_limit = used < limit ? limit - used : 0;
  return std::min(by_limit, free / kSpoolFreeShare);
}

SpoolSpace MeasureSpool(const std::string& dir) {
  SpoolSpace s;
  s.error = ForEachEntry(dir, [&](const char*, const struct stat& st) {
    if (S_ISREG(st.st_mode)) s.used += static_cast<std::uint64_t>(st.st_size);
  });
  if (s.error != 0) return s;
  struct statvfs v {};
  if (::statvfs(dir.c_str(), &v) != 0) {
    s.error = errno;
    return s;
  }
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize; when statvfs
  // fails, free stays 0 and used is kept.
  s.free = static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
  return s;
}

platform::Folder SpoolFolderAt(const std::string& dir) {
  return dir.empty() ? platform::SpoolFolder() : platform::EnsureFolder(dir, platform::FolderMode::kPrivate);
}

std::vector<std::string> SpoolLeftovers(const std::string& dir) {
  struct Entry {
    std::string name;
    struct timespec mtime;
    long long n;
  };
  std::vector<Entry> found;
  const uid_t me = ::geteuid();
  ForEachEntry(dir, [&](const char* name, const struct stat& st) {
    const long long n = SpoolNumber(name);
    // Files owned by another user, links and names that do not match are left out, so they are
    // never printed or deleted as leftovers.
    if (n < 0 || !S_ISREG(st.st_mode) || st.st_uid != me) return;
    found.push_back({dir + "/" + name, st.st_mtim, n});
  });
  // Files with the same timestamp are ordered by number, so tmp2 comes before tmp10, which a
  // comparison by name would reverse.
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.mtime.tv_sec, a.mtime.tv_nsec, a.n) < std::tie(b.mtime.tv_sec, b.mtime.tv_nsec, b.n);
  });
  std::vector<std::string> out;
  for (Entry& e : found) out.push_back(std::move(e.name));
  return out;
}

bool CheckSpoolFolder(const std::string& dir, std::string* why) {
  const platform::Folder f = SpoolFolderAt(dir);
  if (!f.ok()) {
    if (why != nullptr) *why = f.why();
    return false;
  }
  // The probe's leading dot and random suffix never match tmp<n>.prt, so SpoolLeftovers cannot
  // pick it up; it is unlinked as soon as it is made.
  std::string probe = f.file(".palvor-XXXXXX");
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) {
    if (why != nullptr) *why = "no file can be written in the folder " + f.path + ": " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace palvor::services
