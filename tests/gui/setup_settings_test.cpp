// The setup panel's settings without widgets: each popup choice's byte with
// the neighbour bits kept, the sequence texts both ways, the voltage-type
// records and choice, and the popup menus of the three languages.
#include <QTest>

#include <cstring>

#include "controls/skin_menu.h"
#include "gui_support.h"
#include "link/printer_para.h"
#include "panel/setup_settings.h"
#include "services/engine_para.h"
#include "services/para_copies.h"

using namespace palvor;
using namespace palvor::panel;
namespace off = palvor::services::align_off;

namespace {

using ByteRule = std::uint8_t (*)(std::uint8_t, std::uint32_t);

// Writes the version word at kVersion little-endian; voltTypeCount shows that FillVoltTypeRecords
// depends on it.
void SetVersion(std::uint16_t v) { link::bytes_le::put16(link::gPrinterPara.data(), link::para_off::kVersion, v); }

// Wave information with count entries, shown as "<letter> <i>030201".
void StoreWaves(int count, char letter) {
  std::array<std::uint8_t, link::kWaveInfoSize> info{};
  const int n = count;
  // The word at 2 holds the byte length, 6 header bytes plus 12 per entry, and the word at 4 the
  // entry count.
  link::bytes_le::put16(info.data(), 2, static_cast<std::uint16_t>(n * 12 + 6));
  link::bytes_le::put16(info.data(), 4, static_cast<std::uint16_t>(n));
  for (int i = 0; i < n; ++i) {
    // Entry i starts at 6 + 12 * i; byte 0 is the letter and bytes 2-5 are 01 02 03 i, which the
    // record text shows last byte first, so entry 5 reads "E 05030201".
    std::uint8_t* e = info.data() + 6 + i * 12;
    e[0] = static_cast<std::uint8_t>(letter);
    e[2] = 0x01;
    e[3] = 0x02;
    e[4] = 0x03;
    e[5] = static_cast<std::uint8_t>(i);
  }
  // Only the used bytes are passed, not the whole array.
  link::Hr_StoreWaveInfo(info.data(), 6 + n * 12);
}

}  // namespace

class SetupSettingsTest : public QObject {
  Q_OBJECT
private slots:
  // Clears the voltage letter and record count as well as the copies, since the voltage tests both
  // read and set them.
  void init() {
    services::ResetParaCopies();
    link::ResetPrinterPara();
    services::gVoltLetter = 0;
    gVoltTypeCount = 0;
  }

  // Each rule takes the current byte and a menu item id and returns the byte with only its own
  // field replaced; the before and after values show which bits each field owns.
  void popupBytes_data() {
    QTest::addColumn<int>("rule");
    QTest::addColumn<unsigned>("id");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    // 0 channel, 1 white repeat, 2 white percent, 3 cut dots, 4 varnish percent, 5 round
    QTest::newRow("6 color") << 0 << 32843u << 0xF1 << 0xF8;
    // Channel rows: the low nibble becomes 8, 4, 12 or 6 for the four items, so 0x5A turns into
    // 0x54.
    QTest::newRow("6 color+W+V") << 0 << 32844u << 0x5A << 0x54;
    QTest::newRow("4 color+W+V") << 0 << 32845u << 0x00 << 0x0C;
    QTest::newRow("Double C keeps 4-7") << 0 << 32869u << 0xB3 << 0xB6;
    // Repeat rows: the low nibble becomes the item's index, id minus 32846, so 8Pass gives 7.
    QTest::newRow("1Pass") << 1 << 32846u << 0x37 << 0x30;
    QTest::newRow("8Pass gives nibble 7") << 1 << 32853u << 0xA0 << 0xA7;
    // White rows: the low nibble is id minus 32854, with 100% at index 0 and 90% at index 9.
    QTest::newRow("white 100%") << 2 << 32854u << 0x39 << 0x30;
    QTest::newRow("white 90%") << 2 << 32863u << 0x20 << 0x29;
    // Cut rows own bits 4-5: Not Cut 0, Keep 1/2 1, Keep 1/4 2, Keep 1/3 3, so 0xF7 becomes 0xC7
    // and 0x05 becomes 0x35.
    QTest::newRow("Not Cut keeps percent") << 3 << 32885u << 0xF7 << 0xC7;
    QTest::newRow("Keep 1/2") << 3 << 32886u << 0x00 << 0x10;
    QTest::newRow("Keep 1/4") << 3 << 32887u << 0x35 << 0x25;
    QTest::newRow("Keep 1/3 on 0x05") << 3 << 32934u << 0x05 << 0x35;
    // Varnish rows follow the white pattern from id 32906: 50% is index 5, turning 0x90 into 0x95.
    QTest::newRow("V 100%") << 4 << 32906u << 0x65 << 0x60;
    QTest::newRow("V 50%") << 4 << 32911u << 0x90 << 0x95;
    // Round rows own bits 6-7: No writes 0 and Yes writes 1, so 0x86 becomes 0x46.
    QTest::newRow("round No") << 5 << 32926u << 0xFF << 0x3F;
    QTest::newRow("round Yes keeps 0-5") << 5 << 32927u << 0x86 << 0x46;
  }
  void popupBytes() {
    QFETCH(int, rule);
    QFETCH(unsigned, id);
    QFETCH(int, before);
    QFETCH(int, after);
    // Ordered to match the numbers of the rule column.
    const ByteRule rules[] = {ChannelSetupByte, WhiteRepeatByte, WhitePercentByte,
                              CutDotsByte, VarnishPercentByte, RoundBottleByte};
    QCOMPARE(int{rules[rule](static_cast<std::uint8_t>(before), id)}, after);
  }

  void itemPositions() {
    // ChannelSetupPosition maps the channel nibble back to the menu row: 8, 4, 12 and 6 give rows
    // 0 to 3, and unlisted values such as 0 or 15 give row 1.
    const struct { int head, pos; } heads[] = {{8, 0}, {12, 2}, {6, 3}, {4, 1}, {0, 1}, {15, 1}};
    for (const auto& h : heads) QCOMPARE(ChannelSetupPosition(static_cast<std::uint8_t>(h.head)), h.pos);
    QCOMPARE(NibblePosition(0xA7), 7);
    // Bits 6-7 hold 1 in 0x46, the Yes row; 0x86 holds 2 there and falls to row 0.
    QCOMPARE(RoundBottlePosition(0x46), 1);
    QCOMPARE(RoundBottlePosition(0x86), 0);
  }

  // ParseColorSeq accepts exactly six letters from K C M Y c m, case significant, coded 1 to 6 and
  // packed two per byte with the first letter in the low nibble; repeated letters are allowed.
  void colorSequence_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("result");  // SeqResult
    QTest::addColumn<int>("b0");
    QTest::addColumn<int>("b1");
    QTest::addColumn<int>("b2");
    QTest::newRow("KCMYcm") << "KCMYcm" << int(SeqResult::Ok) << 0x21 << 0x43 << 0x65;
    QTest::newRow("duplicates") << "mmKKYY" << int(SeqResult::Ok) << 0x66 << 0x11 << 0x44;
    QTest::newRow("lower k") << "kCMYcm" << int(SeqResult::BadLetter) << 0xEE << 0xEE << 0xEE;
    // One bad letter anywhere, even the last, rejects the whole text.
    QTest::newRow("last wrong") << "KCMYcX" << int(SeqResult::BadLetter) << 0xEE << 0xEE << 0xEE;
    QTest::newRow("five") << "KCMYc" << int(SeqResult::Ignored) << 0xEE << 0xEE << 0xEE;
    // Any length other than six is Ignored, including the eight-character text the program itself
    // shows with blanks.
    QTest::newRow("shown with blanks") << "KCMYcm  " << int(SeqResult::Ignored) << 0xEE << 0xEE << 0xEE;
    QTest::newRow("wide letter") << QString::fromUtf8("KCMYc\u041C") << int(SeqResult::BadLetter) << 0xEE << 0xEE
                                 << 0xEE;
  }
  void colorSequence() {
    QFETCH(QString, text);
    QFETCH(int, result);
    // The 0xEE fill shows that a text that fails or is ignored leaves all three bytes alone.
    std::array<std::uint8_t, 3> codes{0xEE, 0xEE, 0xEE};
    QCOMPARE(int(ParseColorSeq(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                   static_cast<std::size_t>(text.size())),
                               codes)),
             result);
    QFETCH(int, b0);
    QFETCH(int, b1);
    QFETCH(int, b2);
    QCOMPARE(int{codes[0]}, b0);
    QCOMPARE(int{codes[1]}, b1);
    QCOMPARE(int{codes[2]}, b2);
  }

  // ParseInkBits sets bit i of the result where the letter at position i is N and clears it for
  // the ink letter, in either case, so "WNWNWN" has bits 1, 3 and 5 set: 0x2A.
  void inkSequences_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("ink");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("bits");  // 0x1FF: untouched
    QTest::newRow("WNWNWN") << "WNWNWN" << QChar('W') << int(SeqResult::Ok) << 0x2A;
    QTest::newRow("mixed case") << "nwNWwn" << QChar('W') << int(SeqResult::Ok) << 0x25;
    QTest::newRow("varnish") << "vvvNNN" << QChar('V') << int(SeqResult::Ok) << 0x38;
    // The other ink's letter counts as a bad letter.
    QTest::newRow("W in varnish") << "VVVVVW" << QChar('V') << int(SeqResult::BadLetter) << 0x1FF;
    QTest::newRow("WNWNWX") << "WNWNWX" << QChar('W') << int(SeqResult::BadLetter) << 0x1FF;
    QTest::newRow("seven") << "WWWWWWW" << QChar('W') << int(SeqResult::Ignored) << 0x1FF;
  }
  void inkSequences() {
    QFETCH(QString, text);
    QFETCH(QChar, ink);
    QFETCH(int, result);
    QFETCH(int, bits);
    // Starting from 0xC0 shows that success writes the whole byte, clearing bits 6-7, while
    // failure leaves it as it was.
    std::uint8_t out = 0xC0;
    const auto r = ParseInkBits(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                    static_cast<std::size_t>(text.size())),
                                ink.unicode(), out);
    QCOMPARE(int(r), result);
    QCOMPARE(int{out}, bits == 0x1FF ? 0xC0 : bits);
  }

  // An operator's change from before to after, cut as typing would have it.
  void typedSequenceCut_data() {
    // A kept text means CutTypedSeq returns true with the cut text and the cursor to place; an
    // empty one means the change is left as typed.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("kept");  // empty: the change stands
    QTest::addColumn<int>("cursor");
    QTest::newRow("fits") << "KC" << "KCMYcm" << "" << 0;
    QTest::newRow("paste into empty") << "" << "KCMYcmKC" << "KCMYcm" << 6;
    // The parts common to both ends stay and only as many inserted letters as fit in six are
    // taken: "MYKC" is inserted after "KC", two fit, giving "KCMYcm" with the cursor after "MY" at
    // 4.
    QTest::newRow("paste in the middle") << "KCcm" << "KCMYKCcm" << "KCMYcm" << 4;
    // The selection "MY" was replaced by seven K's; with "KC" and "cm" kept only two fit, giving
    // "KCKKcm".
    QTest::newRow("paste over a selection") << "KCMYcm" << "KCKKKKKKKcm" << "KCKKcm" << 4;
    QTest::newRow("full: refused") << "KCMYcm" << "KCMYcmK" << "KCMYcm" << 6;
    // The extra K is taken as inserted after the first K, so the cursor goes back to 1.
    QTest::newRow("full, repeated letter") << "KCMYcm" << "KKCMYcm" << "KCMYcm" << 1;
    // The program's eight-character text may shrink or be replaced but not grow.
    QTest::newRow("program text: paste refused") << "KCMY    " << "KCMYcm    " << "KCMY    " << 4;
    QTest::newRow("program text: delete") << "KCMY    " << "KCMY   " << "" << 0;
    QTest::newRow("program text: replace") << "KCMY    " << "KCcm" << "" << 0;
  }
  void typedSequenceCut() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, kept);
    QFETCH(int, cursor);
    const auto view = [](const QString& s) {
      return std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size()));
    };
    SeqEditCut cut;
    // CutTypedSeq reports true only when it cut something.
    QCOMPARE(CutTypedSeq(view(before), view(after), cut), !kept.isEmpty());
    if (kept.isEmpty()) return;
    QCOMPARE(QString::fromStdU16String(cut.text), kept);
    QCOMPARE(cut.cursor, static_cast<std::size_t>(cursor));
  }

  void sequenceTexts() {
    QCOMPARE(ColorSeqText({0x21, 0x43, 0x65}), std::string("KCMYcm  "));
    QCOMPARE(ColorSeqText({0x21, 0x43, 0x00}), std::string("KCMY    "));
    QCOMPARE(ColorSeqText({0x7F, 0x0F, 0xF0}), std::string("???  ?  "));
    QCOMPARE(InkBitsText(0x2A, 'W'), std::string("WNWNWN"));
    // Bits 6-7 are ignored, and bit 0 set puts N first.
    QCOMPARE(InkBitsText(0xC1, 'V'), std::string("NVVVVV"));
  }

  void voltTypeCount_data() {
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("paraPrint");
    QTest::addColumn<int>("count");
    // Only version 339 with gParaPrint 1 gives four built-in records; the other rows give two.
    QTest::newRow("338 0") << 338 << 0 << 2;
    QTest::newRow("338 1") << 338 << 1 << 2;
    QTest::newRow("339 0") << 339 << 0 << 2;
    QTest::newRow("339 1") << 339 << 1 << 4;
  }
  void voltTypeCount() {
    QFETCH(int, version);
    QFETCH(int, paraPrint);
    QFETCH(int, count);
    SetVersion(static_cast<std::uint16_t>(version));
    link::gParaPrint.store(static_cast<std::uint8_t>(paraPrint));
    QCOMPARE(FillVoltTypeRecords(), count);
    QCOMPARE(gVoltTypeCount, count);
    // Record 3 reads "B" even in rows where the count is two.
    QCOMPARE(QString(VoltTypeRecords[3].data()), QString("B"));
  }

  void voltChoiceBuiltIn() {
    SetVersion(339);
    link::gParaPrint.store(1);
    FillVoltTypeRecords();
    // These bytes around the voltage fields show what a choice writes and what it leaves.
    services::PcAlignPara[off::kVoltageSetup] = 0x34;
    services::PcAlignPara[off::kVoltLetter] = 'E' | 0x80;  // an odd old letter
    services::PcAlignPara[off::kOrderFlags] = 0xFD;
    // The second built-in record, id 32838 + 1, is "U": the type becomes 85, the character code of
    // 'U', the letter becomes 'G' in place of the old one, and kVoltageSetup stays 0x34.
    QVERIFY(ApplyVoltTypeChoice(32839));  // "U"
    QCOMPARE(int{link::gVoltType.load()}, 85);
    QCOMPARE(int{services::gVoltLetter}, int{'G'});
    QCOMPARE(int{services::PcAlignPara[off::kVoltFlags]}, 85);
    QCOMPARE(int{services::PcAlignPara[off::kVoltType]}, 85);
    QCOMPARE(int{services::PcAlignPara[off::kVoltLetter]}, int{'G'});
    QCOMPARE(int{services::PcAlignPara[off::kVoltageSetup]}, 0x34);
    // 0xFD keeps its low two bits as 01 while the number in bits 2-7 becomes 0.
    QCOMPARE(int{services::PcAlignPara[off::kOrderFlags]}, 0x01);  // number 0
    // An id past the valid records changes nothing.
    QVERIFY(!ApplyVoltTypeChoice(32838 + 4));
    QVERIFY(!ApplyVoltTypeChoice(32837));
  }

  void voltChoiceFromWaves() {
    // Sixty stored entries give only 48 records.
    StoreWaves(60, 'E');
    QCOMPARE(FillVoltTypeRecords(), 48);
    QCOMPARE(QString(VoltTypeRecords[5].data()), QString("E 05030201"));
    services::gVoltTypeSync.store(77);
    services::gVoltLetter = 'E';
    link::gVoltType.store(3);
    // A record taken from wave information sets the type from gVoltTypeSync, 77 here, not from the
    // value held before.
    QVERIFY(ApplyVoltTypeChoice(32838 + 5));
    QCOMPARE(int{link::gVoltType.load()}, 77);
    QCOMPARE(int{services::gVoltLetter}, int{'E'});
    QCOMPARE(int{services::PcAlignPara[off::kVoltLetter]}, int{'E'});
    QCOMPARE(int{services::PcAlignPara[off::kOrderFlags]} >> 2, 0);
    // The last of the 48 records is choosable too.
    QVERIFY(ApplyVoltTypeChoice(32838 + 47));
    QVERIFY(!ApplyVoltTypeChoice(32838 + 48));
  }

  void voltChoiceRefusedChangesNothing() {
    gVoltTypeCount = 1;
    VoltTypeRecords[0] = {};
    std::strcpy(VoltTypeRecords[0].data(), "A $1234");  // a fourth digit
    // The whole align copy is snapshotted, so any byte a refused choice touched would show.
    const auto before = services::PcAlignPara;
    link::gVoltType.store(9);
    QVERIFY(!ApplyVoltTypeChoice(32838));
    QVERIFY(before == services::PcAlignPara);
    QCOMPARE(int{link::gVoltType.load()}, 9);
  }

  void voltCaptionLookup() {
    // Only letter G with type 85 turns into U; other types, or other letters, keep the letter.
    QCOMPARE(VoltCaptionLetter('G', 85), 'U');
    QCOMPARE(VoltCaptionLetter('G', 0), 'G');
    QCOMPARE(VoltCaptionLetter('G', 123), 'G');
    QCOMPARE(VoltCaptionLetter('E', 85), 'E');
    gVoltTypeCount = 3;
    VoltTypeRecords = {};
    std::strcpy(VoltTypeRecords[0].data(), "S");
    std::strcpy(VoltTypeRecords[1].data(), "A $12");
    std::strcpy(VoltTypeRecords[2].data(), "A $7");
    // The number after "$" must match as well as the letter, so "A $7" is index 2 and "A $12"
    // index 1; a record with no number matches 0, and no match gives -1.
    QCOMPARE(FindVoltTypeRecord('A', 7), 2);
    QCOMPARE(FindVoltTypeRecord('A', 12), 1);
    QCOMPARE(FindVoltTypeRecord('S', 0), 0);
    QCOMPARE(FindVoltTypeRecord('B', 0), -1);
  }

  void stepLevels() {
    // Soften codes 0 to 3 give levels 3 down to 0.
    const int levels[] = {3, 2, 1, 0};
    for (int code = 0; code < 4; ++code) QCOMPARE(StepLevelOfSoftenCode(static_cast<std::uint8_t>(code)), levels[code]);
  }

  // Every language menu keeps the same submenu positions and item ids; only the texts differ.
  void popupMenus_data() {
    QTest::addColumn<unsigned>("menu");
    QTest::addColumn<int>("pos");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<unsigned>>("ids");
    const QList<unsigned> chan = {32843, 32844, 32845, 32869};
    const QList<unsigned> cut = {32885, 32886, 32887, 32934};
    QList<unsigned> pass, wp, vp;
    QStringList passes, percents = {"100%"};
    for (unsigned i = 0; i < 8; ++i) { pass << 32846 + i; passes << QString("%1Pass").arg(i + 1); }
    for (unsigned i = 0; i < 10; ++i) { wp << 32854 + i; vp << 32906 + i; }
    // The percent lists start with 100% at index 0, then 10% to 90%, which is why white 100% is id
    // 32854.
    for (int i = 1; i < 10; ++i) percents << QString("%1%").arg(i * 10);
    const QStringList cutZh = {"不截取", "保留1/2", "保留1/4", "保留1/3"};
    // Each language gets a voltage submenu with the single item "S", id 32838.
    QTest::newRow("178 volt") << 178u << 6 << QStringList{"S"} << QList<unsigned>{32838};
    QTest::newRow("178 chan") << 178u << 7 << QStringList{"6 color", "6 color+W+V", "4 color+W+V", "Double C"} << chan;
    QTest::newRow("166 chan") << 166u << 7 << QStringList{"全6彩", "6彩+白+光油", "4彩+白+光油", "双彩"} << chan;
    QTest::newRow("189 chan") << 189u << 7 << QStringList{"6彩", "6彩+白+光油", "4彩+白+光油", "雙彩"} << chan;
    for (unsigned m : {166u, 189u, 178u}) {
      const QByteArray t = QByteArray::number(m);
      QTest::newRow(t + " volt") << m << 6 << QStringList{"S"} << QList<unsigned>{32838};
      QTest::newRow(t + " repeat") << m << 8 << passes << pass;
      QTest::newRow(t + " white") << m << 9 << percents << wp;
      QTest::newRow(t + " varnish") << m << 16 << percents << vp;
    }
    QTest::newRow("178 cut") << 178u << 14 << QStringList{"Not Cut", "Keep 1/2", "Keep 1/4", "Keep 1/3"} << cut;
    QTest::newRow("166 cut") << 166u << 14 << cutZh << cut;
    QTest::newRow("189 cut") << 189u << 14 << cutZh << cut;
    QTest::newRow("178 round") << 178u << 17 << QStringList{"No", "Yes"} << QList<unsigned>{32926, 32927};
    QTest::newRow("166 round") << 166u << 17 << QStringList{"否", "是"} << QList<unsigned>{32926, 32927};
    QTest::newRow("189 round") << 189u << 17 << QStringList{"否", "是"} << QList<unsigned>{32926, 32927};
  }
  void popupMenus() {
    QFETCH(unsigned, menu);
    QFETCH(int, pos);
    QFETCH(QStringList, texts);
    QFETCH(QList<unsigned>, ids);
    controls::CSkinMenu m;
    QVERIFY(m.LoadMenu(menu));
    // Submenus are held by handle in m_subMenus at their position; FromHandle gives back the menu
    // object to inspect.
    controls::CSkinMenu* sub = controls::CSkinMenu::FromHandle(m.m_subMenus[static_cast<std::size_t>(pos)]);
    QVERIFY(sub != nullptr);
    QCOMPARE(static_cast<int>(sub->items().size()), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
      QCOMPARE(sub->items()[static_cast<std::size_t>(i)]->text, texts[i]);
      QCOMPARE(sub->items()[static_cast<std::size_t>(i)]->commandId, std::uintptr_t{ids[i]});
    }
  }
};

PALVOR_GUI_TEST_MAIN(SetupSettingsTest)
#include "setup_settings_test.moc"
