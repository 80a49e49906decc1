// Each setting choice is a row: its command id, the field's offset, the mask
// of the bits it owns and the value of those bits. A choice writes only its
// mask, so the other bits of a shared byte (outputMode, orderFlags) stay.
#include "panel/vantrel_settings.h"

#include "panel/parse_number.h"
#include "services/para_copies.h"

namespace palvor::panel {
namespace {

namespace off = services::align_off;

// One choice per row: id is the menu command and field is the byte offset into the PC-side block.
// mask and bits are the part of that byte the choice owns and the value it puts there, and every
// row below keeps bits inside mask.
struct ChoiceRow {
  std::uint32_t id;
  SettingMenu menu;
  std::size_t field;
  std::uint8_t mask;
  std::uint8_t bits;
};

// Rows that share a byte use disjoint masks: Eclosion 0x03, WhiteMode 0x38 and SkipBlank 0xC0 all
// live in outputMode without disturbing each other.
constexpr ChoiceRow kChoices[] = {
    {32823, SettingMenu::Direction, off::kDirection, 0xFF, 10},
    {32824, SettingMenu::Direction, off::kDirection, 0xFF, 20},
    {32825, SettingMenu::Direction, off::kDirection, 0xFF, 11},
    {32826, SettingMenu::Eclosion, off::kOutputMode, 0x03, 3},
    {32827, SettingMenu::Eclosion, off::kOutputMode, 0x03, 2},
    {32828, SettingMenu::Eclosion, off::kOutputMode, 0x03, 1},
    {32829, SettingMenu::Eclosion, off::kOutputMode, 0x03, 0},
    {32830, SettingMenu::Speed, off::kSpeed, 0xFF, 5},
    {32905, SettingMenu::Speed, off::kSpeed, 0xFF, 6},
    {32831, SettingMenu::Speed, off::kSpeed, 0xFF, 7},
    {32877, SettingMenu::Head, off::kHeadSelect, 0xFF, 2},
    {32878, SettingMenu::Head, off::kHeadSelect, 0xFF, 1},
    {32879, SettingMenu::Head, off::kHeadSelect, 0xFF, 0},
    {32833, SettingMenu::WhiteOrder, off::kOrderFlags, 0x03, 0},
    {32834, SettingMenu::WhiteOrder, off::kOrderFlags, 0x03, 1},
    {32902, SettingMenu::WhiteMode, off::kOutputMode, 0x38, 0 << 3},
    {32836, SettingMenu::WhiteMode, off::kOutputMode, 0x38, 1 << 3},
    {32837, SettingMenu::WhiteMode, off::kOutputMode, 0x38, 2 << 3},
    {32835, SettingMenu::WhiteMode, off::kOutputMode, 0x38, 3 << 3},
    {32865, SettingMenu::WhiteMode, off::kOutputMode, 0x38, 4 << 3},
    {32929, SettingMenu::WhiteMode, off::kOutputMode, 0x38, 5 << 3},
    {32930, SettingMenu::WhiteMode, off::kOutputMode, 0x38, 0 << 3},  // in the range, no item
    {32931, SettingMenu::WhiteMode, off::kOutputMode, 0x38, 6 << 3},
    {32880, SettingMenu::SkipBlank, off::kOutputMode, 0xC0, 0x00},
    {32881, SettingMenu::SkipBlank, off::kOutputMode, 0xC0, 0x40},
};

// Linear search over the 25 rows; the ids in the table are distinct, so the first match is the
// only one.
const ChoiceRow* FindChoice(std::uint32_t id) {
  for (const ChoiceRow& r : kChoices)
    if (r.id == id) return &r;
  return nullptr;
}

}  // namespace

SettingMenu MenuOfCommand(std::uint32_t id) {
  // Table ids are tried first; the print-mode and language ids are not rows, so they are matched
  // explicitly afterwards.
  if (const ChoiceRow* r = FindChoice(id)) return r->menu;
  if (id == kMenuPhoto || id == kMenuVarnish) return SettingMenu::PrintMode;
  if (id == 32866 || id == 32867 || id == 32883) return SettingMenu::Language;
  return SettingMenu::None;
}

std::optional<PopupButton> PopupOfButton(std::uint32_t button) {
  // Returns a copy of the matching kPopupButtons row; any button not listed there gives nullopt.
  for (const PopupButton& p : kPopupButtons)
    if (p.button == button) return p;
  return std::nullopt;
}

std::uint32_t ButtonOfMenu(SettingMenu menu) {
  switch (menu) {
    case SettingMenu::Direction: return 1009;
    case SettingMenu::Eclosion: return 1010;
    case SettingMenu::Speed: return 1011;
    case SettingMenu::Head: return 1012;
    case SettingMenu::WhiteOrder: return 1013;
    case SettingMenu::WhiteMode: return 1014;
    case SettingMenu::SkipBlank: return 1021;
    case SettingMenu::PrintMode: return 1005;
    case SettingMenu::Language: return 1004;
    // None, and any value outside the enumerators, reaches the 0 below. Listing every enumerator
    // without a default lets the compiler warn when a menu is added.
    case SettingMenu::None: break;
  }
  return 0;
}

bool WriteSettingChoice(std::uint32_t id, std::span<std::uint8_t> pc_align) {
  const ChoiceRow* r = FindChoice(id);
  // Rejects ids that are not rows, such as the print-mode and language ids. It also rejects a
  // block too short to hold the row's field, so the write below never indexes past the span.
  if (r == nullptr || r->field >= pc_align.size()) return false;
  std::uint8_t& b = pc_align[r->field];
  // Clears only the mask bits, then ors in the row's bits. Example: outputMode 0xC7 with choice
  // 32827 (mask 0x03, bits 2) gives 0xC7 & ~0x03 = 0xC4, then | 2 = 0xC6, and the WhiteMode and
  // SkipBlank bits stay as they were.
  b = static_cast<std::uint8_t>((b & ~r->mask) | r->bits);
  return true;
}

int SoftenLevelOfChoice(std::uint32_t id) {
  // Only the four Eclosion ids have a level, taken as the distance from 32826: 32826 gives 0 and
  // 32829 gives 3. Every other id also yields 0.
  if (id < 32826 || id > 32829) return 0;
  return static_cast<int>(id - 32826);
}

PrintPreset PresetOfChoice(std::uint32_t id) {
  // Any id other than kMenuVarnish, not only kMenuPhoto, yields Photo. The three ids of each
  // preset are kChoices rows (Direction, Eclosion, WhiteMode), so FindChoice resolves them like
  // menu picks.
  if (id == kMenuVarnish) return {"Varnish", 1, {32825, 32827, 32865}};
  return {"Photo", 0, {32823, 32829, 32835}};
}

LanguageChoice LanguageOfChoice(std::uint32_t id) {
  // Any id other than 32866 or 32867 falls through to Traditional Chinese, language 1.
  if (id == 32866) return {0, 166, "Chinese"};
  if (id == 32867) return {2, 178, "English"};
  return {1, 189, "TraChinese"};
}

EditValue ParseAlignUIntEdit(const QString& text, std::uint32_t limit) {
  constexpr qsizetype kMaxText = 8;
  // Texts longer than eight characters are refused before the parser sees them.
  if (text.size() > kMaxText) return {EditVerdict::Refuse};
  // The parser writes the value only when it read digits (at most 8 of them).
  constexpr std::uint32_t kUnset = 0xFFFFFFFFu;
  std::uint32_t v = kUnset;
  if (!ParseUIntText(text, text.size(), &v)) return {EditVerdict::Refuse};
  // The sentinel still in v means no digits were read, so the verdict is Ignore rather than
  // Refuse.
  if (v == kUnset) return {EditVerdict::Ignore};
  // The limit is inclusive: with limit 255, "255" is stored and "256" refused.
  if (v > limit) return {EditVerdict::Refuse};
  return {EditVerdict::Store, static_cast<std::int32_t>(v)};
}

EditValue ParseDistanceEdit(const QString& text) {
  const QString t = text.trimmed();
  // Blanks are trimmed first, so "  -  " also counts as a lone sign and is ignored.
  if (t.isEmpty() || t == u"-" || t == u"+") return {EditVerdict::Ignore};
  qsizetype i = (t.front() == u'-' || t.front() == u'+') ? 1 : 0;
  // At most nine digits are allowed, so v stays below 10^9 and the loop cannot overflow int32. For
  // example, "+1234567890" (ten digits) is refused here.
  if (i == t.size() || t.size() - i > 9) return {EditVerdict::Refuse};
  std::int32_t v = 0;
  for (; i < t.size(); ++i) {
    const QChar c = t.at(i);
    // Any non-digit, including an inner blank or a second sign, refuses the whole text.
    if (c < u'0' || c > u'9') return {EditVerdict::Refuse};
    v = v * 10 + (c.unicode() - u'0');
  }
  // The sign is applied after accumulation: "-500" builds 500 then becomes -500 and passes the
  // range check, while "-501" is refused.
  if (t.front() == u'-') v = -v;
  if (v < -kDistanceLimit || v > kDistanceLimit) return {EditVerdict::Refuse};
  return {EditVerdict::Store, v};
}

QString DistanceRangeText(std::uint8_t language) {
  // Language 0 and 1 get the same message in Simplified and Traditional Chinese; every other value
  // falls to English.
  if (language == 0) return QString::fromUtf8("数值不能大于500或小于-500");
  if (language == 1) return QString::fromUtf8("數值不能大於500或小於-500");
  return QStringLiteral("Value cannot be greater than 500 or less than -500");
}

}  // namespace palvor::panel
