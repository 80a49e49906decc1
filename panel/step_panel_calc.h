// The step and alignment panel's pure rules, free of widgets and I/O: the
// soften levels in their three numberings, where each coefficient word and
// each alignment byte lives in PcAlignPara, the pattern buttons, the distance
// rule, the coefficient arithmetic and the readers of the panel's texts.
// Every reader refuses what it cannot take whole, so a handler either stores
// a value in range or stores nothing.
#pragma once
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace palvor::panel::step {

// ---- Soften levels ----
struct SoftLevel {
  std::uint32_t menuId;  // 32871..32874, the popup's command ids
  int index;             // entry of the step table (0 Close .. 3 High)
  std::uint8_t code;     // the printer's soften code (High 0 .. Close 3)
  const char* names[3];  // UTF-8: Simplified Chinese, Traditional Chinese, English
};
inline constexpr std::uint32_t kMenuClose = 32871;
inline constexpr std::uint32_t kMenuHigh = 32874;
inline constexpr int kSoftStepSubMenu = 11;

// Close, Low, Mid, High.
std::span<const SoftLevel> SoftLevels();
// The level of a menu id; nothing outside 32871..32874.
const SoftLevel* LevelByMenuId(std::uint32_t id);
// The level of a soften code (bits 0-1 are used).
const SoftLevel& LevelByCode(unsigned code);
// The name in a language (0, 1, any other English).
QString LevelName(const SoftLevel& level, std::uint8_t language);

// ---- Step table words ----
// Byte offset in PcAlignPara of word (0..5) of the entry of level index in set.
constexpr std::size_t StepWordOffset(int set, int index, int word) {
  return 0x92 + 50 * static_cast<std::size_t>(set) + 12 * static_cast<std::size_t>(index) +
         2 * static_cast<std::size_t>(word);
}
static_assert(StepWordOffset(0, 0, 0) == 0x92 && StepWordOffset(1, 3, 5) == 0x92 + 50 + 36 + 10);
// The set in use: bit 6 of layoutFlags.
int StepSetOf(std::uint8_t layoutFlags);

struct StepRow {
  int word;                    // 1..5
  std::uint8_t passes;         // 2, 3, 4, 6, 8
  std::uint32_t coefEdit;
  std::uint32_t distEdit;
  std::uint32_t calcButton;
  std::uint32_t patternButton;
  const char* caption;         // the pattern button's caption
};
// The five rows in word order (2, 3, 4, 6, 8 passes).
std::span<const StepRow> StepRows();
const StepRow* RowByCoefEdit(std::uint32_t id);
const StepRow* RowByCalcButton(std::uint32_t id);
const StepRow* RowByPatternButton(std::uint32_t id);
// The order in which the coefficients are shown, and the order of the tune.
inline constexpr std::uint32_t kShowOrder[5] = {1023, 1025, 1027, 1029, 1033};
inline constexpr std::uint32_t kTuneOrder[5] = {1025, 1027, 1029, 1033, 1023};
inline constexpr std::uint32_t kTuneEdit = 1031;

// ---- Alignment bytes ----
struct AlignEdit {
  std::uint32_t id;
  int channel;          // 0..15
  bool right;           // the right-alignment column
  std::size_t offset;   // byte in PcAlignPara
};
// The 32 edits, by channel, left before right.
std::span<const AlignEdit> AlignEdits();
const AlignEdit* AlignEditById(std::uint32_t id);

// ---- Pattern buttons ----
struct PatternButton {
  std::uint32_t id;
  std::uint8_t pattern;  // 4, 18, 19, 30
  std::uint8_t passes;   // pattern 4 only
};
std::span<const PatternButton> PatternButtons();
const PatternButton* PatternByButton(std::uint32_t id);

// ---- Numbers ----
inline constexpr std::uint32_t kMaxCoef = 0xFFFF;
inline constexpr std::uint32_t kNominalDistance = 4064;  // 406.4 mm, in tenths

// The measured distance in tenths of a millimetre: the whole text must be
// digits (an optional sign, a decimal part that is ignored, blanks around);
// 1..9999, a value under 1000 counting as whole millimetres. Nothing otherwise.
std::optional<std::uint32_t> DistanceTenths(const QString& text);
// coef x distance / 4064 rounded down, computed in 64 bits; nothing when the
// result does not fit a coefficient word.
std::optional<std::uint32_t> CalcStepCoef(std::uint32_t coef, std::uint32_t distanceTenths);
// (x + 90) x coef / 90 in double precision, truncated toward zero; nothing
// when x is not finite or the result lies outside 0..65535.
std::optional<std::uint32_t> FineAdjustCoef(std::uint32_t coef, double x);

// A coefficient edit's text through ParseUIntText: a value in 0..65535, a
// blank text that stores nothing, or a refusal (also above 65535).
enum class CoefKind { Value, Blank, Refused };
struct CoefText {
  CoefKind kind;
  std::uint32_t value;
};
CoefText ReadCoefText(const QString& text);
// The tune text: the whole text a finite decimal number, blanks around.
std::optional<double> ReadTuneText(const QString& text);
// An alignment text: an optional sign and digits in -128..127, blanks around;
// an empty text or a lone sign reads 0.
std::optional<std::int8_t> ReadAlignText(const QString& text);

}  // namespace palvor::panel::step
