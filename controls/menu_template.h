// Menu templates in the standard binary layout, and the pure rules of the
// owner-drawn menu that need no widgets: the version code, the theme test,
// the colour-lightening rule and the choice of look.
//
// Layout: a header of two little-endian words (version 0, offset of the
// items past the header), then per item a flag word, a command id word
// unless the item is a popup (MF_POPUP), and a zero-terminated UTF-16 text.
// MF_END marks the last item of a level; a popup's items follow it directly.
// The walk checks every read against the size and refuses a template whose
// text runs past the end, whose levels are left open, or that nests deeper
// than kMaxMenuDepth: a refused template loads nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace palvor::controls {

inline constexpr std::uint32_t MF_STRING = 0x0000;
inline constexpr std::uint32_t MF_GRAYED = 0x0001;
inline constexpr std::uint32_t MF_DISABLED = 0x0002;
inline constexpr std::uint32_t MF_CHECKED = 0x0008;
inline constexpr std::uint32_t MF_POPUP = 0x0010;
inline constexpr std::uint32_t MF_END = 0x0080;
inline constexpr std::uint32_t MF_OWNERDRAW = 0x0100;
inline constexpr std::uint32_t MF_BYPOSITION = 0x0400;
inline constexpr std::uint32_t MF_SEPARATOR = 0x0800;
inline constexpr int kMaxMenuDepth = 16;

// Fixed settings of the look.
inline constexpr int XPStyleOnThemedXP = 1;
inline constexpr int XPStyleElsewhere = 0;
inline constexpr int XPImageEffects = 1;
inline constexpr int HighlightDisabledClassic = 1;
inline constexpr int HighlightDisabledXP = 0;

// One item of a menu tree as a template holds it. A popup has children.
struct MenuTemplateItem {
  std::uint16_t flags = 0;  // state bits; MF_POPUP and MF_END are set by the encoder
  std::uint16_t id = 0;     // 0 with an empty text: a separator
  std::u16string text;
  std::vector<MenuTemplateItem> children;
  bool popup = false;
};

// The template of a menu bar; MF_END on the last item of every level.
std::vector<std::uint8_t> EncodeMenuTemplate(const std::vector<MenuTemplateItem>& bar);

// One item in walk order, as LoadMenu appends it.
struct MenuTemplateEntry {
  std::uint16_t flags = 0;
  std::uint16_t id = 0;  // 0 for popups
  std::u16string text;
};

// The items of a template in walk order, or nothing when the template is
// short, unterminated, left open or nested deeper than kMaxMenuDepth.
std::optional<std::vector<MenuTemplateEntry>> WalkMenuTemplate(std::span<const std::uint8_t> bytes);

// The reading of the text form of resources/menus/: one item a line,
// nesting by two spaces of indentation:
//   popup <text>        item <id> <text>        separator
// Blank lines and lines starting with '#' are skipped; "\t" in a text is a
// tab; a trailing " [grayed]" / " [checked]" sets the state. Error: nothing,
// with the line number in *bad_line.
std::optional<std::vector<MenuTemplateItem>> ParseMenuText(const std::string& text, int* bad_line);

// Version code from the packed version (top bit: the 95 family; low byte
// major, next byte minor) and the full version record (nothing when it could
// not be had: 2 for the 95 family, 1 for the NT family). Only the 95 family
// reads the record's major and minor.
struct VersionRecord {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
};
int GetWinVersionCode(std::uint32_t packed, std::optional<VersionRecord> record);

// Whether a theme value (as read, at most 260 bytes) names the classic theme.
bool IsClassicThemeValue(std::optional<std::u16string> value);

using COLORREF = std::uint32_t;
COLORREF LightenColor(COLORREF colour, double factor);

// The XP look: chosen on XP with a non-classic theme by XPStyleOnThemedXP,
// elsewhere by XPStyleElsewhere; palette devices (depth 8 or less) take the
// classic look when palette_device is asked for.
bool ChooseXPLook(int version_code, bool classic_theme, int device_depth, bool palette_test);

}  // namespace palvor::controls
