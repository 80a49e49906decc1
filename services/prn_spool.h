// The job receiver's spool folder: the room it has for one more job, the jobs
// an earlier run of the receiver left in it, and the check a program makes
// before it takes jobs. The folder's use is bounded twice: by a limit of its
// own (a setting) and by a share of the free space of its file system, so
// that neither a sender nor a run of waiting jobs can fill the disk. The room
// is a pure function of what was measured; the measuring and the listing are
// thin over opendir, fstatat and statvfs and never follow a link.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/folders.h"

namespace palvor::services {

// The spool folder's limit when no setting gives one: 16 GiB.
inline constexpr std::uint64_t kDefaultSpoolLimit = std::uint64_t{16} << 30;
// A job never takes more than 1/kSpoolFreeShare of the free space left.
inline constexpr std::uint64_t kSpoolFreeShare = 2;

// Bytes one more job may take: what the limit leaves beside what the folder
// holds, and no more than a share of the free space.
std::uint64_t SpoolRoom(std::uint64_t used, std::uint64_t free, std::uint64_t limit);

struct SpoolSpace {
  std::uint64_t used = 0;  // bytes of the regular files in the folder
  std::uint64_t free = 0;  // bytes this user may still write on its file system
  int error = 0;           // 0, or the errno of the step that failed
};
SpoolSpace MeasureSpool(const std::string& dir);

// The spool folder: dir when given, else the process's; created when
// missing, private and ours (see platform::EnsureFolder).
platform::Folder SpoolFolderAt(const std::string& dir);

// The spool files in dir (tmp<n>.prt, regular files of this user; links and
// anything else are left out), oldest first: by modification time, then n.
std::vector<std::string> SpoolLeftovers(const std::string& dir);

// Whether received jobs can be spooled in the folder of SpoolFolderAt(dir):
// it can be made ready and a file can be written in it. False with the reason.
bool CheckSpoolFolder(const std::string& dir, std::string* why);

}  // namespace palvor::services
