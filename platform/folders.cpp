// Folder resolution is a pure function of the environment (tested by a table);
// EnsureFolder is the only part that touches the file system. It creates missing
// components one at a time with mkdir(0700) and then checks the last component
// with lstat, so a link planted in the folder's place is seen and refused.
#include "platform/folders.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

Folder EnsureFolder(const std::string& path) {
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
    if (!last) continue;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      f.error = errno;
      return f;
    }
    if (S_ISLNK(st.st_mode)) f.error = ELOOP;
    else if (!S_ISDIR(st.st_mode)) f.error = ENOTDIR;
  }
  return f;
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

Folder DataFolder() { return EnsureFolder(ProcessFolders().data); }
Folder ConfigFolder() { return EnsureFolder(ProcessFolders().config); }
// The default spool folder lies inside the data folder, so the data folder is
// checked first: a link in its place must not carry the spool elsewhere.
Folder SpoolFolder() {
  const FolderPaths p = ProcessFolders();
  const auto own = ProcessEnv("PALVOR_SPOOL_DIR");
  if (!own || own->empty()) {
    const Folder data = EnsureFolder(p.data);
    if (!data.ok()) return Folder{p.spool, data.error};
  }
  return EnsureFolder(p.spool);
}

}  // namespace palvor::platform
