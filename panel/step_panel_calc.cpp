// Tables and readers of the step and alignment panel. The readers work on
// the whole text: a value is taken only when nothing is left over.
#include "panel/step_panel_calc.h"

#include <QRegularExpression>

#include <array>
#include <cmath>

#include "panel/parse_number.h"
#include "services/para_copies.h"

namespace palvor::panel::step {
namespace {

// Index and code run in opposite directions (index = 3 - code), and LevelByCode depends on this
// order: the entry at position 3 - code is the one whose code equals code.
constexpr std::array<SoftLevel, 4> kLevels{{
    {32871, 0, 3, {"关", "關", "Close"}},
    {32872, 1, 2, {"低", "低", "Low"}},
    {32873, 2, 1, {"中", "中", "Mid"}},
    {32874, 3, 0, {"高", "高", "High"}},
}};

// Rows are in word order 1..5, matching the header's StepRows. Each row joins a pass count to its
// four controls: coefficient edit, distance edit, calc button and pattern button.
constexpr std::array<StepRow, 5> kRows{{
    {1, 2, 1025, 1026, 1063, 1073, "2PASS"},
    {2, 3, 1027, 1028, 1064, 1074, "3PASS"},
    {3, 4, 1029, 1030, 1065, 1075, "4PASS"},
    {4, 6, 1033, 1034, 1067, 1055, "6PASS"},
    {5, 8, 1023, 1024, 1071, 1070, "8Pass"},
}};

using services::align_off::kAlignGroupA;
using services::align_off::kAlignGroupB;

// Channel n: left edit, right edit; channels 0-7 in group A, 8-15 in group B,
// the left byte at n mod 8 and the right byte 8 further on.
constexpr std::array<std::array<std::uint32_t, 2>, 16> kAlignIds{{
    {1082, 1094}, {1049, 1088}, {1081, 1093}, {1048, 1087}, {1080, 1092}, {1047, 1086}, {1180, 1185}, {1179, 1184},
    {1079, 1091}, {1046, 1085}, {1078, 1090}, {1045, 1084}, {1077, 1089}, {1044, 1083}, {1178, 1183}, {1181, 1182},
}};

// Each channel fills two adjacent slots, left at 2·ch and right at 2·ch+1. For example, channel 10
// takes ids 1078 and 1090, with bytes at kAlignGroupB + 2 and kAlignGroupB + 10.
std::array<AlignEdit, 32> BuildAlign() {
  std::array<AlignEdit, 32> a{};
  for (int ch = 0; ch < 16; ++ch) {
    const std::size_t base = ch < 8 ? kAlignGroupA : kAlignGroupB;
    const std::size_t k = static_cast<std::size_t>(ch % 8);
    a[2 * ch] = {kAlignIds[ch][0], ch, false, base + k};
    a[2 * ch + 1] = {kAlignIds[ch][1], ch, true, base + 8 + k};
  }
  return a;
}
const std::array<AlignEdit, 32> kAlign = BuildAlign();

// The first five entries are the step rows' pattern buttons, in the same order, with their pass
// counts. The last three carry a pass count of 0.
constexpr std::array<PatternButton, 8> kPatterns{{
    {1073, 4, 2}, {1074, 4, 3}, {1075, 4, 4}, {1055, 4, 6}, {1070, 4, 8},
    {1003, 18, 0}, {1004, 19, 0}, {1007, 30, 0},
}};

// A bounded count of digits keeps every value inside 64 bits.
constexpr int kMaxDigits = 12;

}  // namespace

std::span<const SoftLevel> SoftLevels() { return kLevels; }

const SoftLevel* LevelByMenuId(std::uint32_t id) {
  for (const SoftLevel& l : kLevels)
    if (l.menuId == id) return &l;
  return nullptr;
}

// Masking with 3 maps any code to a level. For example, code 5 gives 5 & 3 = 1, which reads
// kLevels[2], Mid, whose code is 1.
const SoftLevel& LevelByCode(unsigned code) { return kLevels[3 - (code & 3u)]; }

QString LevelName(const SoftLevel& level, std::uint8_t language) {
  // Any language value of 2 or more picks the English name.
  return QString::fromUtf8(level.names[language < 2 ? language : 2]);
}

int StepSetOf(std::uint8_t layoutFlags) { return (layoutFlags & services::kRoundModeBit) != 0 ? 1 : 0; }

std::span<const StepRow> StepRows() { return kRows; }

const StepRow* RowByCoefEdit(std::uint32_t id) {
  for (const StepRow& r : kRows)
    if (r.coefEdit == id) return &r;
  return nullptr;
}

const StepRow* RowByCalcButton(std::uint32_t id) {
  for (const StepRow& r : kRows)
    if (r.calcButton == id) return &r;
  return nullptr;
}

const StepRow* RowByPatternButton(std::uint32_t id) {
  for (const StepRow& r : kRows)
    if (r.patternButton == id) return &r;
  return nullptr;
}

std::span<const AlignEdit> AlignEdits() { return kAlign; }

const AlignEdit* AlignEditById(std::uint32_t id) {
  for (const AlignEdit& a : kAlign)
    if (a.id == id) return &a;
  return nullptr;
}

std::span<const PatternButton> PatternButtons() { return kPatterns; }

const PatternButton* PatternByButton(std::uint32_t id) {
  for (const PatternButton& p : kPatterns)
    if (p.id == id) return &p;
  return nullptr;
}

// Traces: "406.4" keeps 406, which is under 1000, so it reads 4060 tenths. "4064" reads 4064
// tenths. "+12" reads 120. "0" and "-5" read nothing.
std::optional<std::uint32_t> DistanceTenths(const QString& text) {
  static const QRegularExpression re(QStringLiteral("^([+-]?)([0-9]+)(\\.[0-9]*)?$"));
  const QRegularExpressionMatch m = re.match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  const QString digits = m.captured(2);
  // The digit cap runs before toULongLong, so the conversion never overflows.
  if (m.captured(1) == QLatin1String("-") || digits.size() > kMaxDigits) return std::nullopt;
  const unsigned long long d = digits.toULongLong();
  if (d == 0 || d > 9999) return std::nullopt;
  return static_cast<std::uint32_t>(d < 1000 ? d * 10 : d);
}

std::optional<std::uint32_t> CalcStepCoef(std::uint32_t coef, std::uint32_t distanceTenths) {
  // Even the largest inputs, 65535 × 9999, fit in 64 bits. For example, coef 1000 with distance
  // 4100 gives 4100000 / 4064 = 1008.
  const std::uint64_t wide = static_cast<std::uint64_t>(coef) * distanceTenths / kNominalDistance;
  if (wide > kMaxCoef) return std::nullopt;
  return static_cast<std::uint32_t>(wide);
}

std::optional<std::uint32_t> FineAdjustCoef(std::uint32_t coef, double x) {
  if (!std::isfinite(x)) return std::nullopt;
  // For example, x = 9 with coef 1000 gives 99 × 1000 / 90 = 1100. x = -90 gives 0, and anything
  // below -90 goes negative and is refused.
  const double v = std::trunc((x + 90.0) * coef / 90.0);
  if (!std::isfinite(v) || v < 0.0 || v > kMaxCoef) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

CoefText ReadCoefText(const QString& text) {
  std::uint32_t v = 0;
  // A text the parser rejects stores nothing.
  if (!ParseUIntText(text, text.size(), &v)) return {CoefKind::Refused, 0};
  // Accepted without digits: a short run of blanks.
  if (text.trimmed().isEmpty()) return {CoefKind::Blank, 0};
  // A value over 65535 is refused, not clipped to the maximum.
  if (v > kMaxCoef) return {CoefKind::Refused, 0};
  return {CoefKind::Value, v};
}

std::optional<double> ReadTuneText(const QString& text) {
  // Takes forms such as "1.", ".5" and "1e3", but not "." or "e3". A text like "1e999" passes the
  // pattern but converts to infinity and is refused below.
  static const QRegularExpression re(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
  const QString t = text.trimmed();
  if (!re.match(t).hasMatch()) return std::nullopt;
  bool ok = false;
  const double x = t.toDouble(&ok);
  if (!ok || !std::isfinite(x)) return std::nullopt;
  return x;
}

std::optional<std::int8_t> ReadAlignText(const QString& text) {
  static const QRegularExpression re(QStringLiteral("^([+-]?)([0-9]*)$"));
  const QRegularExpressionMatch m = re.match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  const QString digits = m.captured(2);
  // An empty text or a lone sign has no digits and reads 0.
  if (digits.isEmpty()) return std::int8_t{0};
  if (digits.size() > kMaxDigits) return std::nullopt;
  long long v = digits.toLongLong();
  if (m.captured(1) == QLatin1String("-")) v = -v;
  // "-128" is kept while "128" is refused.
  if (v < -128 || v > 127) return std::nullopt;
  return static_cast<std::int8_t>(v);
}

}  // namespace palvor::panel::step
