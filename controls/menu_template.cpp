// Template encoder and bounded walk, and the menu's pure rules.
#include "controls/menu_template.h"

#include <cctype>
#include <cmath>
#include <sstream>

namespace palvor::controls {
namespace {

// Little-endian: low byte first, as WalkMenuTemplate reads it back.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Depth-first: a popup's children are written straight after its own zero-terminated text, so the
// walk meets them before the popup's next sibling.
void EncodeLevel(std::vector<std::uint8_t>& out, const std::vector<MenuTemplateItem>& level) {
  for (std::size_t i = 0; i < level.size(); ++i) {
    const MenuTemplateItem& it = level[i];
    // An item with children is written as a popup even if its popup field is false.
    const bool popup = it.popup || !it.children.empty();
    // Caller-set POPUP and END bits are dropped and recomputed from the tree, so END marks only
    // the last item of each level.
    std::uint16_t flags = static_cast<std::uint16_t>(it.flags & ~(MF_POPUP | MF_END));
    if (popup) flags |= MF_POPUP;
    if (i + 1 == level.size()) flags |= MF_END;
    Put16(out, flags);
    if (!popup) Put16(out, it.id);
    for (char16_t c : it.text) Put16(out, c);
    Put16(out, 0);
    if (popup) EncodeLevel(out, it.children);
  }
}

}  // namespace

// The header is a zero version and a zero offset, so items follow the four header bytes directly.
std::vector<std::uint8_t> EncodeMenuTemplate(const std::vector<MenuTemplateItem>& bar) {
  std::vector<std::uint8_t> out;
  Put16(out, 0);  // version
  Put16(out, 0);  // offset of the items past the header
  EncodeLevel(out, bar);
  return out;
}

std::optional<std::vector<MenuTemplateEntry>> WalkMenuTemplate(std::span<const std::uint8_t> b) {
  std::size_t pos = 0;
  auto read16 = [&](std::uint16_t& v) {
    // Checking the size first keeps b.size() - 2 from wrapping when fewer than two bytes exist.
    if (b.size() < 2 || pos > b.size() - 2) return false;
    v = static_cast<std::uint16_t>(b[pos] | (b[pos + 1] << 8));
    pos += 2;
    return true;
  };
  std::uint16_t version = 0, offset = 0;
  if (!read16(version) || !read16(offset)) return std::nullopt;
  // The header's offset bytes are skipped, and must lie within the buffer.
  if (offset > b.size() - pos) return std::nullopt;
  pos += offset;
  std::vector<MenuTemplateEntry> items;
  // Example: [File popup+END][Open][Exit END] gives {false}, then {true,false} after File,
  // unchanged after Open, then {true,true} after Exit; both levels pop and the loop ends.
  std::vector<bool> ended{false};  // one level-ended flag per open level
  while (!ended.empty()) {
    MenuTemplateEntry e;
    if (!read16(e.flags)) return std::nullopt;
    const bool popup = (e.flags & MF_POPUP) != 0;
    if (!popup && !read16(e.id)) return std::nullopt;
    for (;;) {
      std::uint16_t c = 0;
      if (!read16(c)) return std::nullopt;
      if (c == 0) break;
      e.text.push_back(static_cast<char16_t>(c));
    }
    const bool end = (e.flags & MF_END) != 0;
    items.push_back(std::move(e));
    // An END on a popup marks its parent level, which pops only after the popup's own children
    // end.
    if (end) ended.back() = true;
    if (popup) {
      // The bar counts as one level, so at most kMaxMenuDepth levels are open at once.
      if (static_cast<int>(ended.size()) >= kMaxMenuDepth) return std::nullopt;
      ended.push_back(false);
      continue;
    }
    while (!ended.empty() && ended.back()) ended.pop_back();
  }
  return items;
}

// Each line is two spaces of indent per level, then "separator", "popup text" or "item id text".
// Optional " [grayed]" or " [checked]" suffixes set flags. On failure *bad_line is the 1-based
// line number.
std::optional<std::vector<MenuTemplateItem>> ParseMenuText(const std::string& text, int* bad_line) {
  std::vector<MenuTemplateItem> bar;
  std::vector<std::vector<MenuTemplateItem>*> levels{&bar};
  std::istringstream in(text);
  std::string line;
  int n = 0;
  auto fail = [&] {
    if (bad_line != nullptr) *bad_line = n;
    return std::nullopt;
  };
  // "\t" becomes a tab; the lead byte sets how many continuation bytes add their low six bits.
  // Example: U+1F600 minus 0x10000 is 0xF600, giving surrogates 0xD83D and 0xDE00.
  auto to16 = [](const std::string& s) {
    std::u16string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
      unsigned c = static_cast<unsigned char>(s[i]);
      if (c == '\\' && i + 1 < s.size() && s[i + 1] == 't') {
        r.push_back(u'\t');
        ++i;
        continue;
      }
      // UTF-8 to UTF-16 (the files are UTF-8).
      char32_t cp = c;
      int more = 0;
      if (c >= 0xF0) { cp = c & 0x07; more = 3; }
      else if (c >= 0xE0) { cp = c & 0x0F; more = 2; }
      else if (c >= 0xC0) { cp = c & 0x1F; more = 1; }
      for (; more > 0 && i + 1 < s.size(); --more) cp = (cp << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F);
      if (cp >= 0x10000) {
        cp -= 0x10000;
        r.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        r.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
      } else {
        r.push_back(static_cast<char16_t>(cp));
      }
    }
    return r;
  };
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos || line[indent] == '#') continue;
    // A line may sit at most one level below the last open popup. Example: after "popup File" at
    // indent 0 there are two levels, so indent 2 is allowed and indent 4 fails. The resize closes
    // deeper levels.
    if (indent % 2 != 0 || indent / 2 + 1 > levels.size()) return fail();
    levels.resize(indent / 2 + 1);
    std::string rest = line.substr(indent);
    MenuTemplateItem item;
    // Grayed is stripped before checked, so "x [checked] [grayed]" sets both flags, while in "x
    // [grayed] [checked]" the grayed tag stays in the text.
    for (auto [tag, bit] : {std::pair{" [grayed]", MF_GRAYED}, std::pair{" [checked]", MF_CHECKED}}) {
      const std::string t(tag);
      if (rest.size() >= t.size() && rest.compare(rest.size() - t.size(), t.size(), t) == 0) {
        rest.resize(rest.size() - t.size());
        item.flags |= static_cast<std::uint16_t>(bit);
      }
    }
    // A separator keeps id 0 and empty text.
    if (rest == "separator") {
    } else if (rest.rfind("popup ", 0) == 0) {
      item.popup = true;
      item.text = to16(rest.substr(6));
    } else if (rest.rfind("item ", 0) == 0) {
      // The id runs up to the next space; everything after it, spaces included, is the text.
      std::size_t sp = rest.find(' ', 5);
      if (sp == std::string::npos) return fail();
      unsigned long id = 0;
      try {
        std::size_t used = 0;
        id = std::stoul(rest.substr(5, sp - 5), &used);
        // The used count rejects trailing non-digits; 0 is refused, being what a separator
        // carries.
        if (used != sp - 5 || id == 0 || id > 0xFFFF) return fail();
      } catch (...) {
        return fail();
      }
      item.id = static_cast<std::uint16_t>(id);
      item.text = to16(rest.substr(sp + 1));
    } else {
      return fail();
    }
    levels.back()->push_back(std::move(item));
    if (levels.back()->back().popup) levels.push_back(&levels.back()->back().children);
  }
  // A popup without items cannot be written in the template layout.
  std::vector<const std::vector<MenuTemplateItem>*> todo{&bar};
  while (!todo.empty()) {
    const auto* lv = todo.back();
    todo.pop_back();
    for (const auto& it : *lv) {
      if (it.popup && it.children.empty()) {
        // An empty popup is only known once every line is read, so bad_line is reported as 0.
        n = 0;
        return fail();
      }
      todo.push_back(&it.children);
    }
  }
  // With no items, bad_line is the number of lines read.
  if (bar.empty()) return fail();
  return bar;
}

// The low byte is the major version and the next the minor; the high bit picks the family. In that
// family the record's major and minor decide 3 or 4, and the packed major only the 0 case.
int GetWinVersionCode(std::uint32_t packed, std::optional<VersionRecord> record) {
  const std::uint32_t major = packed & 0xFF;
  const std::uint32_t minor = (packed >> 8) & 0xFF;
  const bool family95 = (packed & 0x80000000u) != 0;
  // Without a version record nothing finer than the family is known.
  if (!record) return family95 ? 2 : 1;
  if (family95) {
    if (major < 4) return 0;
    if (record->major == 4 && record->minor == 10) return 3;
    if (record->major == 4 && record->minor == 90) return 4;
    return 2;
  }
  if (major == 4) return 5;
  if (major == 5 && minor == 0) return 6;
  if (major == 5 && minor == 1) return 7;
  return 1;
}

bool IsClassicThemeValue(std::optional<std::u16string> value) {
  static const std::u16string kClassic = u"Windows Classic.theme";
  if (!value) return false;
  std::u16string v = *value;
  // The value is read into 260 bytes: a longer one is a failed read.
  if ((v.size() + 1) * 2 > 260) return false;
  if (v.size() < kClassic.size()) return false;
  const std::size_t off = v.size() - kClassic.size();
  for (std::size_t i = 0; i < kClassic.size(); ++i) {
    char16_t a = v[off + i], c = kClassic[i];
    // Only ASCII units are folded to lower case, so other units must match exactly.
    if (a < 128) a = static_cast<char16_t>(std::tolower(a));
    if (c < 128) c = static_cast<char16_t>(std::tolower(c));
    if (a != c) return false;
  }
  return true;
}

// A factor outside (0, 1], NaN included, leaves the colour unchanged. Each channel moves toward
// 255 by the factor and is truncated: 100 at 0.5 gives 177. Bits above the low 24 are dropped.
COLORREF LightenColor(COLORREF colour, double factor) {
  if (!(factor > 0.0 && factor <= 1.0)) return colour;
  auto ch = [&](int shift) {
    const int c = static_cast<int>((colour >> shift) & 0xFF);
    return static_cast<COLORREF>(static_cast<int>((255 - c) * factor + c)) << shift;
  };
  return ch(0) | ch(8) | ch(16);
}

bool ChooseXPLook(int version_code, bool classic_theme, int device_depth, bool palette_test) {
  // A palette test at 8 bits or fewer turns the look off, whatever the version; code 7 without the
  // classic theme reads one setting, every other case the other.
  if (palette_test && device_depth <= 8) return false;
  if (version_code == 7 && !classic_theme) return XPStyleOnThemedXP == 1;
  return XPStyleElsewhere == 1;
}

}  // namespace palvor::controls
