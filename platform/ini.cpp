// The INI layer: the file is decoded whole into UTF-8 lines that remember their
// own line ending, looked up or edited as lines, and encoded back in the
// encoding it came in. Lookups and edits share one line classifier so that a
// write always lands on the line a read would have found.
#include "platform/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

namespace palvor::platform {
namespace {

// How the file came in: decode() sets it from the byte order mark, and encode() writes the same
// mark back.
enum class Encoding { Utf8, Utf8Bom, Utf16LeBom };

struct Line {
  std::string text;
  std::string eol;  // "\r\n", "\n", or "" for a last line without an ending
};

struct IniText {
  Encoding encoding = Encoding::Utf8;
  std::vector<Line> lines;
};

constexpr char32_t kReplacement = 0xFFFD;

// ASCII white space only: no byte of a multi-byte UTF-8 sequence matches, so trim() never cuts
// into a character.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII letters only, so names differ in case only in A to Z; other bytes must match exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// What a line is: a section header with its name, a key line with its key and
// the offset of the value, or neither (blank, comment, text without '=').
struct LineKind {
  enum { Other, Section, Key } kind = Other;
  // A view into the line given to classify(): it is valid only while that text lives and is
  // unchanged.
  std::string_view name;
  // Index just past the '=' in the untrimmed line, so it can index Line::text directly.
  size_t value_at = 0;
};

LineKind classify(std::string_view line) {
  LineKind k;
  const std::string_view t = trim(line);
  if (t.empty() || t.front() == ';' || t.front() == '#') return k;
  if (t.front() == '[') {
    std::string_view inner = t.substr(1);
    const size_t close = inner.find(']');
    // Without a closing ']' the rest of the line is the name, so "[net" names section net.
    if (close != std::string_view::npos) inner = inner.substr(0, close);
    k.kind = LineKind::Section;
    k.name = trim(inner);
    return k;
  }
  // Searched in the untrimmed line so value_at indexes it; only the first '=' splits, so a value
  // may hold '='.
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return k;
  k.kind = LineKind::Key;
  k.name = trim(line.substr(0, eq));
  k.value_at = eq + 1;
  return k;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // For 0x1F600, c becomes 0xF600, giving high unit 0xD83D and low unit 0xDE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

// Decodes one UTF-8 sequence at s[i]; advances i. Malformed, overlong and
// surrogate sequences give U+FFFD and consume one byte.
char32_t next_utf8(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int n = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 1, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 2, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 3, c = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // The last continuation byte would lie at i + n, so a sequence cut by the end of the text is
  // refused.
  if (i + static_cast<size_t>(n) >= s.size()) {
    ++i;
    return kReplacement;
  }
  // Each continuation byte adds six bits: for E2 82 AC, c goes 0x2, 0x82, 0x20AC.
  for (int k = 1; k <= n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // The minimum per length refuses overlong forms: C0 80 gives 0, below 0x80, and so U+FFFD.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += static_cast<size_t>(n) + 1;
  return c;
}

std::optional<std::string> read_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string data;
  char buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) return std::nullopt;
  return data;
}

IniText decode(const std::string& raw) {
  IniText t;
  std::string text;
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF &&
      static_cast<unsigned char>(raw[1]) == 0xFE) {
    t.encoding = Encoding::Utf16LeBom;
    std::u16string wide;
    // Pairs of bytes, low byte first; an odd last byte is dropped.
    for (size_t i = 2; i + 1 < raw.size(); i += 2)
      wide += static_cast<char16_t>(static_cast<unsigned char>(raw[i]) |
                                    (static_cast<unsigned char>(raw[i + 1]) << 8));
    text = Utf16ToUtf8(wide);
  } else if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    t.encoding = Encoding::Utf8Bom;
    text = raw.substr(3);
  } else {
    text = raw;
  }
  // An empty text gives no lines, and a final "\n" adds no empty line after it.
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      t.lines.push_back({text.substr(start), ""});
      break;
    }
    size_t end = nl;
    std::string eol = "\n";
    // "a\r\nb" gives "a" ending "\r\n" and "b" with no ending; a '\r' not before '\n' stays in the
    // text.
    if (end > start && text[end - 1] == '\r') {
      --end;
      eol = "\r\n";
    }
    t.lines.push_back({text.substr(start, end - start), eol});
    start = nl + 1;
  }
  return t;
}

std::string encode(const IniText& t) {
  std::string text;
  // Each line's own ending is written back, so unedited lines of a UTF-8 file keep their bytes.
  for (const Line& l : t.lines) text += l.text + l.eol;
  switch (t.encoding) {
    case Encoding::Utf8:
      return text;
    case Encoding::Utf8Bom:
      return "\xEF\xBB\xBF" + text;
    case Encoding::Utf16LeBom: {
      std::string out = "\xFF\xFE";
      for (char16_t c : Utf8ToUtf16(text)) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
      }
      return out;
    }
  }
  return text;
}

// Writes data to a temporary file beside path and renames it over path.
bool replace_file(const std::string& path, const std::string& data) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary file lies in the same folder, so rename() swaps in the new file in one step.
  std::string tmp = dir + "/." + base + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  struct stat st {};
  // mkstemp creates the file as 0600; it takes the replaced file's permission bits, or 0644 for a
  // new file.
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  bool ok = ::fchmod(fd, mode) == 0;
  size_t done = 0;
  while (ok && done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The data reaches the disk before the rename makes it the file at path.
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) append_utf16(out, next_utf8(s, i));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    append_utf8(out, c);
  }
  return out;
}

// Reads the file afresh on each call; def is returned when the file cannot be read or the key is
// absent.
std::string ProfileGetString(const std::string& path, std::string_view section,
                             std::string_view key, std::string_view def) {
  const auto raw = read_file(path);
  if (!raw) return std::string(def);
  const IniText t = decode(*raw);
  bool in_section = false;
  bool seen_section = false;
  for (const Line& l : t.lines) {
    const LineKind k = classify(l.text);
    if (k.kind == LineKind::Section) {
      // Any later header ends the search, even one of the same name; keys before any header never
      // match.
      if (seen_section && in_section) break;  // the first matching section only
      in_section = same_name(k.name, trim(section));
      seen_section = seen_section || in_section;
    } else if (k.kind == LineKind::Key && in_section && same_name(k.name, trim(key))) {
      // The value is trimmed: "Name = Box " gives "Box".
      return std::string(trim(std::string_view(l.text).substr(k.value_at)));
    }
  }
  return std::string(def);
}

bool ProfileWriteString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
  IniText t;
  if (auto raw = read_file(path)) {
    t = decode(*raw);
  } else if (errno != ENOENT) {
    return false;
  }
  // New lines take the first line's ending, or "\n" when the file is empty or its first line has
  // none.
  const std::string eol = t.lines.empty() || t.lines.front().eol.empty() ? "\n" : t.lines.front().eol;
  const std::string sec(trim(section));
  const std::string name(trim(key));

  // The first matching section: its header line and the last non-blank line in it.
  std::optional<size_t> header, last_in_section;
  for (size_t i = 0; i < t.lines.size(); ++i) {
    const LineKind k = classify(t.lines[i].text);
    if (k.kind == LineKind::Section) {
      if (header) break;
      // last_in_section starts at the header so an entry for an empty section lands right after
      // it.
      if (same_name(k.name, sec)) header = last_in_section = i;
      continue;
    }
    if (!header) continue;
    // Comments count, blank lines do not: the new key goes before the blank lines that separate
    // sections.
    if (!trim(t.lines[i].text).empty()) last_in_section = i;
    if (k.kind == LineKind::Key && same_name(k.name, name)) {
      Line& l = t.lines[i];
      // The text up to and including '=' is kept and value appended as given: "Name = old" becomes
      // "Name =new".
      l.text = l.text.substr(0, k.value_at) + std::string(value);
      return replace_file(path, encode(t));
    }
  }

  // A last line without an ending gets one, so the appended or inserted line does not join it.
  if (!t.lines.empty() && t.lines.back().eol.empty()) t.lines.back().eol = eol;
  Line entry{name + "=" + std::string(value), eol};
  if (header) {
    t.lines.insert(t.lines.begin() + static_cast<std::ptrdiff_t>(*last_in_section + 1), entry);
  } else {
    t.lines.push_back({"[" + sec + "]", eol});
    t.lines.push_back(entry);
  }
  return replace_file(path, encode(t));
}

}  // namespace palvor::platform
