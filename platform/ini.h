// Private-profile text files: [Section] headers and key=value lines.
//
// Sections and keys match case-insensitively (ASCII letters) after trimming;
// the first matching section and the first matching key in it win. Values come
// back trimmed and whole. A write edits the line of its key in place and keeps
// everything else of the file as it was (comments, order, spelling of the key,
// line endings, encoding); a missing key is appended to its section, a missing
// section is appended at the end, a missing file is created. Files are UTF-8
// with or without a byte-order mark, or UTF-16LE with a mark; a write keeps the
// file's encoding. The new content is written to a temporary file in the same
// folder and renamed over the old one, so a crash leaves the old or the new
// file, never a part of one.
//
// Strings in and out are UTF-8.
#pragma once
#include <string>
#include <string_view>

namespace palvor::platform {

// The value of key in section of the file at path, or def when the file, the
// section or the key is missing.
std::string ProfileGetString(const std::string& path, std::string_view section,
                             std::string_view key, std::string_view def);

// Sets key in section to value; returns false when the file could not be
// written (the old file is then untouched).
bool ProfileWriteString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);

// UTF-8 <-> UTF-16 conversion used by the layer; malformed input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

}  // namespace palvor::platform
