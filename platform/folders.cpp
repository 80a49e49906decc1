// Folder resolution is a pure function of the environment (tested by a table);
// EnsureFolder is the only part that touches the file system. It creates missing
// components one at a time with mkdir(0700) and then opens the last component
// with O_NOFOLLOW, so a link planted in the folder's place is seen and refused,
// and the owner check and the mode change apply to the folder that was opened.
#include "platform/folders.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace palvor::platform {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr const char* kAppName = "palvor";

std::optional<std::string> NonEmpty(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (v && !v->empty()) return v;
  return std::nullopt;
}

std::optional<std::string> Absolute(const EnvLookup& env, const char* name) {
  auto v = NonEmpty(env, name);
  if (v && v->front() == '/') return v;
  return std::nullopt;
}

std::string HomeFolder(const EnvLookup& env) {
  if (auto home = NonEmpty(env, "HOME")) return *home;
  return {};
}

std::string StripTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string Under(const std::string& base, const char* name) {
  return base.empty() ? std::string{} : StripTrailingSlashes(base) + "/" + name;
}

}  // namespace

std::optional<std::string> ProcessEnv(const std::string& name) {
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  return std::nullopt;
}

FolderPaths ResolveFolders(const EnvLookup& env) {
  FolderPaths p;
  const std::string home = HomeFolder(env);

  if (auto d = NonEmpty(env, "PALVOR_DATA_DIR")) p.data = StripTrailingSlashes(*d);
  else if (auto x = Absolute(env, "XDG_DATA_HOME")) p.data = Under(*x, kAppName);
  else p.data = Under(Under(Under(home, ".local"), "share"), kAppName);

  if (auto c = NonEmpty(env, "PALVOR_CONFIG_DIR")) p.config = StripTrailingSlashes(*c);
  else if (auto x = Absolute(env, "XDG_CONFIG_HOME")) p.config = Under(*x, kAppName);
  else p.config = Under(Under(home, ".config"), kAppName);

  if (auto s = NonEmpty(env, "PALVOR_SPOOL_DIR")) p.spool = StripTrailingSlashes(*s);
  else p.spool = Under(p.data, "spool");
  return p;
}

// The last component, opened without following a link: refused when it is a
// link or no folder; a private folder must be ours and is given mode 0700.
int CheckFolder(const std::string& p, FolderMode mode) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return e;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // A folder of ours that we may not even open (mode 0000): set its mode by name.
    if (mode == FolderMode::kPrivate && e == EACCES && st.st_uid == ::geteuid())
      return ::chmod(p.c_str(), kFolderMode) == 0 ? 0 : errno;
    return e;
  }
  int err = 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0) err = errno;
  else if (!S_ISDIR(st.st_mode)) err = ENOTDIR;
  else if (mode == FolderMode::kPrivate) {
    if (st.st_uid != ::geteuid()) err = EPERM;
    else if ((st.st_mode & 07777) != kFolderMode && ::fchmod(fd, kFolderMode) != 0) err = errno;
  }
  ::close(fd);
  return err;
}

Folder EnsureFolder(const std::string& path, FolderMode mode) {
  Folder f{path, 0};
  if (path.empty()) {
    f.error = ENOENT;
    return f;
  }
  // Every prefix that ends before a '/', then the path itself.
  std::vector<std::string> prefixes;
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    prefixes.push_back(path.substr(0, at));
  prefixes.push_back(path);

  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    const std::string& p = prefixes[i];
    const bool last = i + 1 == prefixes.size();
    if (::mkdir(p.c_str(), kFolderMode) == 0) {
      (void)::chmod(p.c_str(), kFolderMode);  // the umask may have taken owner bits
    } else if (errno != EEXIST) {
      f.error = errno;
      return f;
    }
    if (last) f.error = CheckFolder(p, mode);
  }
  return f;
}

std::string Folder::why() const {
  if (error == 0) return {};
  switch (error) {
    case ELOOP: return "the folder " + path + " is a symbolic link";
    case ENOTDIR: return path + " is not a folder";
    case ENOENT: return path.empty() ? "no folder can be formed (no home folder)" : path + " cannot be created";
    case EPERM: return "the folder " + path + " belongs to another user";
    default: return "the folder " + path + " cannot be used: " + std::strerror(error);
  }
}

namespace {

std::string HomeFromPasswd() {
  struct passwd pw {};
  struct passwd* out = nullptr;
  std::vector<char> buf(4096);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir)
    return out->pw_dir;
  return {};
}

FolderPaths ProcessFolders() {
  return ResolveFolders([](const std::string& name) -> std::optional<std::string> {
    auto v = ProcessEnv(name);
    if (name == "HOME" && (!v || v->empty())) {
      std::string home = HomeFromPasswd();
      if (!home.empty()) return home;
    }
    return v;
  });
}

}  // namespace

Folder DataFolder() { return EnsureFolder(ProcessFolders().data, FolderMode::kPrivate); }
Folder ConfigFolder() { return EnsureFolder(ProcessFolders().config); }
// The default spool folder lies inside the data folder, so the data folder is
// checked first: a link in its place must not carry the spool elsewhere.
Folder SpoolFolder() {
  const FolderPaths p = ProcessFolders();
  const auto own = ProcessEnv("PALVOR_SPOOL_DIR");
  if (!own || own->empty()) {
    const Folder data = EnsureFolder(p.data, FolderMode::kPrivate);
    if (!data.ok()) return data;
  }
  return EnsureFolder(p.spool, FolderMode::kPrivate);
}

}  // namespace palvor::platform
