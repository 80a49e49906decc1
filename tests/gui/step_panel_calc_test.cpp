// The step panel's pure rules: levels, word and byte places, the distance
// rule, the coefficient arithmetic and the text readers, each as a table.
#include <QTest>

#include <cmath>
#include <limits>
#include <set>

#include "panel/step_panel_calc.h"
#include "services/para_copies.h"

using namespace palvor::panel::step;
namespace off = palvor::services::align_off;

// Table tests for the step panel's pure functions, with no widgets or board involved. One part
// checks the lookups that map menu ids, edit ids and button ids to levels, rows, align bytes and
// patterns, including which lookups share the same row. Another checks where each step word and
// align byte sits in the parameter block. The rest check the text readers for distances,
// coefficients, tune and align values, and the arithmetic that turns a coefficient and a distance
// or fine value into a new coefficient. In every reader, empty, out-of-range or unreadable input
// gives no value.
class StepPanelCalcTest : public QObject {
  Q_OBJECT
private slots:
  // Each level is found by menu id and again by code, and the code counts down as the index counts
  // up. Language 2 and an unlisted value such as 7 give the en name, while 0 and 1 give the zh and
  // tw names.
  void levelsInTheirThreeNumberings() {
    struct Row {
      std::uint32_t menu;
      int index;
      unsigned code;
      const char* en;
      const char* zh;
      const char* tw;
    };
    const Row rows[] = {{32871, 0, 3, "Close", "关", "關"},
                        {32872, 1, 2, "Low", "低", "低"},
                        {32873, 2, 1, "Mid", "中", "中"},
                        {32874, 3, 0, "High", "高", "高"}};
    for (const Row& r : rows) {
      const SoftLevel* l = LevelByMenuId(r.menu);
      QVERIFY(l);
      QCOMPARE(l->index, r.index);
      QCOMPARE(unsigned{l->code}, r.code);
      QCOMPARE(&LevelByCode(r.code), l);
      QCOMPARE(&LevelByCode(r.code | 0xFCu), l);  // only bits 0-1 count
      QCOMPARE(LevelName(*l, 2), QString::fromUtf8(r.en));
      QCOMPARE(LevelName(*l, 7), QString::fromUtf8(r.en));
      QCOMPARE(LevelName(*l, 0), QString::fromUtf8(r.zh));
      QCOMPARE(LevelName(*l, 1), QString::fromUtf8(r.tw));
    }
    // Menu ids just outside 32871 to 32874 find no level.
    QVERIFY(!LevelByMenuId(32870));
    QVERIFY(!LevelByMenuId(32875));
  }

  // Every word sits at 0x92 plus a table byte. The five pass words of a level step by 2, each
  // level adds 12, and set 1 starts 50 bytes after set 0: level 1 set 1 for 3 passes is 0x92 + 66.
  void wordOffsetsOfEveryLevelAndEditInBothSets() {
    // Table bytes of the 2-, 3-, 4-, 6- and 8-pass words, set 0 then set 1.
    struct Row {
      std::uint32_t menu;
      int set0[5];
      int set1[5];
    };
    const Row rows[] = {{32871, {2, 4, 6, 8, 10}, {52, 54, 56, 58, 60}},
                        {32872, {14, 16, 18, 20, 22}, {64, 66, 68, 70, 72}},
                        {32873, {26, 28, 30, 32, 34}, {76, 78, 80, 82, 84}},
                        {32874, {38, 40, 42, 44, 46}, {88, 90, 92, 94, 96}}};
    const std::uint32_t edits[5] = {1025, 1027, 1029, 1033, 1023};
    for (const Row& r : rows) {
      const int index = LevelByMenuId(r.menu)->index;
      for (int k = 0; k < 5; ++k) {
        const StepRow* row = RowByCoefEdit(edits[k]);
        QVERIFY(row);
        // The expected byte uses whatever set StepSetOf picks for each flag value. These four
        // values therefore test StepWordOffset in both sets, not which set a flag byte selects.
        for (std::uint8_t flags : {std::uint8_t{0x00}, std::uint8_t{0xBF}, std::uint8_t{0x40}, std::uint8_t{0xFF}}) {
          const int set = StepSetOf(flags);
          const int want = 0x92 + (set == 0 ? r.set0[k] : r.set1[k]);
          QCOMPARE(int(StepWordOffset(set, index, row->word)), want);
        }
      }
    }
    // The rows tie each coefficient edit to its distance edit, buttons and passes.
    const struct {
      std::uint32_t coef, dist, calc, pattern;
      int passes;
      const char* caption;
    } wires[] = {{1025, 1026, 1063, 1073, 2, "2PASS"}, {1027, 1028, 1064, 1074, 3, "3PASS"},
                 {1029, 1030, 1065, 1075, 4, "4PASS"}, {1033, 1034, 1067, 1055, 6, "6PASS"},
                 {1023, 1024, 1071, 1070, 8, "8Pass"}};
    // Lookups by calc button and by pattern button must return the same row object as the
    // coefficient edit. The 8-pass caption is compared exactly, case included.
    for (const auto& w : wires) {
      const StepRow* r = RowByCoefEdit(w.coef);
      QVERIFY(r);
      QCOMPARE(r->distEdit, w.dist);
      QCOMPARE(RowByCalcButton(w.calc), r);
      QCOMPARE(RowByPatternButton(w.pattern), r);
      QCOMPARE(int(r->passes), w.passes);
      QCOMPARE(QString(r->caption), QString(w.caption));
    }
  }

  // 32 distinct ids map to 32 distinct bytes. Channels 0-7 fall in group A and 8-15 in group B,
  // and a byte is right-hand exactly when it lies in the upper half of the group's first 16. The
  // spots put channel 3 at 0x3B on the left and 0x43 on the right.
  void alignEditsCoverBothGroupsOnce() {
    std::set<std::uint32_t> ids;
    std::set<std::size_t> bytes;
    for (const AlignEdit& a : AlignEdits()) {
      ids.insert(a.id);
      bytes.insert(a.offset);
      const std::size_t group = a.channel < 8 ? off::kAlignGroupA : off::kAlignGroupB;
      QVERIFY(a.offset >= group && a.offset < group + 16);  // bytes 16-31 are not the panel's
      QCOMPARE(a.offset - group >= 8, a.right);
    }
    QCOMPARE(ids.size(), std::size_t{32});
    QCOMPARE(bytes.size(), std::size_t{32});
    const struct {
      std::uint32_t id;
      int channel;
      bool right;
      std::size_t offset;
    } spots[] = {{1082, 0, false, 0x38}, {1094, 0, true, 0x40},  {1048, 3, false, 0x3B},
                 {1087, 3, true, 0x43},  {1179, 7, false, 0x3F}, {1079, 8, false, 0x58},
                 {1083, 13, true, 0x65}, {1182, 15, true, 0x67}, {1181, 15, false, 0x5F}};
    for (const auto& s : spots) {
      const AlignEdit* a = AlignEditById(s.id);
      QVERIFY(a);
      QCOMPARE(a->channel, s.channel);
      QCOMPARE(a->right, s.right);
      QCOMPARE(a->offset, s.offset);
    }
    // 1023 is a coefficient edit, so it is not found among the align edits.
    QVERIFY(!AlignEditById(1023));
  }

  // The five pass buttons share pattern 4 and differ only in passes. The other three give patterns
  // 18, 19 and 30 with 0 passes.
  void patternButtons() {
    const struct {
      std::uint32_t id;
      int pattern, passes;
    } rows[] = {{1073, 4, 2}, {1074, 4, 3}, {1075, 4, 4}, {1055, 4, 6},
                {1070, 4, 8}, {1003, 18, 0}, {1004, 19, 0}, {1007, 30, 0}};
    for (const auto& r : rows) {
      const PatternButton* p = PatternByButton(r.id);
      QVERIFY(p);
      QCOMPARE(int(p->pattern), r.pattern);
      QCOMPARE(int(p->passes), r.passes);
    }
    QVERIFY(!PatternByButton(1072));
  }

  // Text is trimmed and any fraction dropped. Values 1 to 999 are multiplied by ten, while 1000 to
  // 9999 are taken as tenths already, so "406.9" gives 4060 and "1000" gives 1000. A plus sign is
  // accepted. Zero, minus signs, inner spaces, trailing junk, a leading point and 10000 or more
  // give nothing.
  void distanceRule() {
    const struct {
      const char* text;
      std::optional<std::uint32_t> tenths;
    } rows[] = {
        {"406", 4060},   {"4064", 4064}, {"406.4", 4060}, {" 406.9 ", 4060}, {"999", 9990},
        {"1000", 1000},  {"9999", 9999}, {"1", 10},       {"+500", 5000},    {"0", {}},
        {"", {}},        {"  ", {}},     {"ab", {}},      {"-5", {}},        {"10000", {}},
        {"70000", {}},   {"-60000", {}}, {"406abc", {}},  {"4 06", {}},      {".5", {}},
        {"99999999999999999999", {}},
    };
    for (const auto& r : rows) QVERIFY2(DistanceTenths(QString::fromUtf8(r.text)) == r.tenths, r.text);
  }

  // The rows fit coef times tenths divided by 4064, rounded down. For example, 1200 with "4100"
  // gives 1210.6, so 1210. A result above 65535, as with 65535 and "4065", gives nothing.
  void calcTable() {
    const struct {
      std::uint32_t coef;
      const char* distance;
      std::optional<std::uint32_t> result;
    } rows[] = {{1000, "406", 999},   {1000, "4064", 1000}, {1000, "406.4", 999}, {1000, "999", 2458},
                {1200, "4100", 1210}, {0, "4064", 0},       {65535, "4064", 65535},
                {65535, "4065", {}},  {60000, "9999", {}}};
    for (const auto& r : rows) {
      const auto d = DistanceTenths(r.distance);
      QVERIFY(d);
      QVERIFY2(CalcStepCoef(r.coef, *d) == r.result, r.distance);
    }
  }

  // The rows fit coef times (90 + x) divided by 90, rounded down: 1000 with 0.5 gives 1005.5, so
  // 1005. Negative or above-65535 results, infinity and NaN give nothing. Coefficient 0 stays 0
  // even for x of 1e300.
  void fineAdjustTable() {
    const struct {
      std::uint32_t coef;
      double x;
      std::optional<std::uint32_t> result;
    } rows[] = {{1000, 9, 1100},    {1000, -9, 900},    {1000, 0, 1000},     {1000, 0.5, 1005},
                {1000, -90, 0},     {1000, -91, {}},    {65535, 0, 65535},   {65535, 0.5, {}},
                {60000, 9, {}},     {1000, std::numeric_limits<double>::infinity(), {}},
                {1000, std::nan(""), {}}, {0, 1e300, 0}};
    for (const auto& r : rows) QVERIFY2(FineAdjustCoef(r.coef, r.x) == r.result, qPrintable(QString::number(r.x)));
  }

  // Surrounding spaces are trimmed and a fraction dropped, within 0 to 65535. Two spaces read as
  // Blank, while empty text and five spaces are Refused.
  void coefTexts() {
    const struct {
      const char* text;
      CoefKind kind;
      std::uint32_t value;
    } rows[] = {{"1200", CoefKind::Value, 1200},  {"1200.7", CoefKind::Value, 1200}, {" 12 ", CoefKind::Value, 12},
                {"0", CoefKind::Value, 0},        {"65535", CoefKind::Value, 65535}, {"1 2", CoefKind::Refused, 0},
                {"-1", CoefKind::Refused, 0},     {"70000", CoefKind::Refused, 0},   {"", CoefKind::Refused, 0},
                {"12a", CoefKind::Refused, 0},    {"  ", CoefKind::Blank, 0},        {"     ", CoefKind::Refused, 0}};
    for (const auto& r : rows) {
      const CoefText c = ReadCoefText(QString::fromUtf8(r.text));
      QVERIFY2(c.kind == r.kind, r.text);
      if (r.kind == CoefKind::Value) QCOMPARE(c.value, r.value);
    }
  }

  // Any finite decimal is read, including a leading point and an exponent. A lone sign, trailing
  // junk, overflow and the words nan and inf give nothing.
  void tuneTexts() {
    const struct {
      const char* text;
      std::optional<double> x;
    } rows[] = {{"9", 9},     {"-9", -9},  {" 0.5 ", 0.5}, {"0", 0}, {".5", 0.5}, {"1e1", 10},
                {"", {}},     {"ab", {}},  {"9x", {}},     {"-", {}}, {"1e999", {}}, {"nan", {}}, {"inf", {}}};
    for (const auto& r : rows) QVERIFY2(ReadTuneText(QString::fromUtf8(r.text)) == r.x, r.text);
  }

  // Empty text or a lone sign reads as 0. Otherwise a signed integer from -128 to 127, with
  // surrounding spaces allowed, is accepted, and anything else gives nothing.
  void alignTexts() {
    const struct {
      const char* text;
      std::optional<int> value;
    } rows[] = {{"-56", -56}, {"", 0},      {"-", 0},       {"+", 0},   {"127", 127}, {"-128", -128},
                {" 5 ", 5},   {"+7", 7},    {"200", {}},    {"128", {}}, {"-129", {}}, {"12ab", {}},
                {"ab", {}},   {"1 2", {}},  {"99999999999999999999", {}}};
    for (const auto& r : rows) {
      const auto v = ReadAlignText(QString::fromUtf8(r.text));
      QVERIFY2(v.has_value() == r.value.has_value(), r.text);
      if (v) QCOMPARE(int(*v), *r.value);
    }
  }
};

// No application object is created, because the tests call only the pure functions.
QTEST_APPLESS_MAIN(StepPanelCalcTest)
#include "step_panel_calc_test.moc"
