// The main window's print settings as pure rules: which popup each setting
// button opens, which menu handler owns a command id, the bits a choice
// writes into the PC-side parameter block, the presets, the language choices
// and the parsing of the alignment edits. No widgets, no I/O: the window's
// handlers (vantrel_actions.cpp) apply these, the tests walk them as tables.
#pragma once
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace palvor::panel {

// The menu handlers, each over its range of command ids.
enum class SettingMenu { None, Direction, Eclosion, Speed, Head, WhiteOrder, WhiteMode, SkipBlank, PrintMode, Language };

// The handler that owns command id (None for ids of no handler here).
SettingMenu MenuOfCommand(std::uint32_t id);

struct PopupButton {
  std::uint32_t button;
  int position;            // sub-menu of the language menu
  bool needsNotPrinting;   // 1005 needs a connection only
};
inline constexpr std::array<PopupButton, 9> kPopupButtons{{
    {1009, 0, true},
    {1010, 1, true},
    {1011, 15, true},
    {1012, 3, true},
    {1013, 4, true},
    {1014, 5, true},
    {1021, 13, true},
    {1005, 12, false},
    {1004, 10, true},
}};
std::optional<PopupButton> PopupOfButton(std::uint32_t button);

// The button whose caption shows the setting of a handler (0 for None).
std::uint32_t ButtonOfMenu(SettingMenu menu);

// Writes the choice id of a setting handler (Direction .. SkipBlank) into
// the block, keeping every other bit; false when id is not the handler's.
bool WriteSettingChoice(std::uint32_t id, std::span<std::uint8_t> pc_align);

// The soften level index of an Eclosion choice: Close 0, Low 1, Mid 2, High 3.
int SoftenLevelOfChoice(std::uint32_t id);

// The presets: the print-mode name, gVarnishMode and the three choices made
// as if chosen (direction, soften, white mode).
struct PrintPreset {
  const char* name;
  std::uint32_t varnishMode;
  std::array<std::uint32_t, 3> choices;
};
inline constexpr std::uint32_t kMenuPhoto = 32875;
inline constexpr std::uint32_t kMenuVarnish = 32876;
PrintPreset PresetOfChoice(std::uint32_t id);  // 32876 Varnish, any other Photo

struct LanguageChoice {
  std::uint8_t language;
  std::uint32_t menuId;
  const char* name;
};
// 32866 Chinese, 32867 English, any other Traditional Chinese.
LanguageChoice LanguageOfChoice(std::uint32_t id);

// ---- The alignment edits ----
enum class EditVerdict { Store, Ignore, Refuse };
struct EditValue {
  EditVerdict verdict;
  std::int32_t value = 0;
};
// 1044 (limit 255), 1045 and 1046 (limit 65535): the unsigned parser; a text
// of more than 8 characters or a value above limit is refused, blanks only
// store nothing.
EditValue ParseAlignUIntEdit(const QString& text, std::uint32_t limit);
// 1047 and 1048: a whole decimal integer in -500..500 (blanks around it
// allowed); an empty text or a lone sign stores nothing, anything else is
// refused.
inline constexpr std::int32_t kDistanceLimit = 500;
EditValue ParseDistanceEdit(const QString& text);

// The calibration pattern of a pattern button; nothing for other ids. Every
// pattern except 1003's prints at resolution 1 with the printer's speed.
struct PatternButton {
  std::uint32_t button;
  std::uint8_t pattern;
  bool setsSpeed;
};
inline constexpr std::array<PatternButton, 6> kPatternButtons{{
    {1015, 2, true}, {1003, 7, false}, {1016, 22, true}, {1017, 24, true}, {1018, 25, true}, {1007, 26, true},
}};

// Texts of the distance range message by language.
QString DistanceRangeText(std::uint8_t language);

}  // namespace palvor::panel
