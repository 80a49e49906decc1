// The file operations of the small stored files, in one thin OS-facing file.
// Reads take a whole small file (never blocking on something that is not a
// regular file); writes go to a temporary file in the same folder that is
// renamed over the target only when every write, sync and close succeeded, so
// a failed write leaves the old file as it was.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace palvor::services {

struct FileRead {
  bool opened = false;   // false: missing, not a regular file, or open failed
  std::size_t length = 0;  // bytes read into the buffer
  int error = 0;         // errno of the first failure
};

// Reads at most out.size() bytes from the start of a regular file. With
// follow_links false a symbolic link is refused (ELOOP).
FileRead ReadFilePrefix(const std::string& path, std::span<std::uint8_t> out, bool follow_links);

// Writes data as the whole new content of path with the given mode: 0 on
// success, else the errno of the first failure (the old file untouched).
int WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> data, mode_t mode);

}  // namespace palvor::services
