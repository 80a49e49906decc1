// The program's folders: data (stored files, the panel's socket), config
// (setting.ini) and spool (received print files). Each comes from its PALVOR_*
// variable when that is set and not empty, else from the XDG base folders:
//   data    $PALVOR_DATA_DIR,   else $XDG_DATA_HOME/palvor   (else ~/.local/share/palvor)
//   config  $PALVOR_CONFIG_DIR, else $XDG_CONFIG_HOME/palvor (else ~/.config/palvor)
//   spool   $PALVOR_SPOOL_DIR,  else <data>/spool
// XDG variables that are not absolute paths are ignored, as the XDG rules say.
// A missing folder is created with mode 0700 (missing parents too); a symbolic
// link or a non-folder where the folder should be is refused, never followed.
// The data and spool folders hold the stored addresses and received jobs: an
// existing one of ours with another mode is set to 0700, one that belongs to
// another user is refused.
#pragma once
#include <functional>
#include <optional>
#include <string>

namespace palvor::platform {

// Reads one environment variable; nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> ProcessEnv(const std::string& name);

struct FolderPaths {
  std::string data;
  std::string config;
  std::string spool;
};

// Pure resolution of the three paths. Empty strings where no path can be formed
// (no PALVOR_* or XDG variable and no home folder).
FolderPaths ResolveFolders(const EnvLookup& env);

// A folder made ready for use: path set and error 0, or error an errno value
// (ELOOP for a symbolic link, ENOTDIR for something else in its place, ENOENT
// when no path could be formed, EPERM for a private folder that belongs to
// another user, or what mkdir or chmod reported).
struct Folder {
  std::string path;
  int error = 0;
  bool ok() const { return error == 0; }
  // path + "/" + name; only meaningful when ok().
  std::string file(const std::string& name) const { return path + "/" + name; }
  // Why the folder cannot be used, for the operator ("" when ok()).
  std::string why() const;
};

enum class FolderMode {
  kKeep,     // an existing folder keeps its mode
  kPrivate,  // an existing folder is made 0700; refused unless it is ours
};

// Creates path (and missing parents) with mode 0700 when it is missing, refuses a
// symbolic link or a non-folder in its place. An existing folder keeps its mode
// (kKeep) or is made 0700 when it belongs to this process's user (kPrivate).
Folder EnsureFolder(const std::string& path, FolderMode mode = FolderMode::kKeep);

// The three folders of this process's environment, created when missing; the
// data and spool folders private (kPrivate), the config folder as it is.
Folder DataFolder();
Folder ConfigFolder();
Folder SpoolFolder();

}  // namespace palvor::platform
