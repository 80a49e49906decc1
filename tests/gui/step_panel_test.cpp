// The step and alignment panel on the fake link with a scripted prompter:
// layout, texts and a screenshot per language, shape and paint, the level
// shown and chosen, every edit's store rule, "Calc." and the tune, the three
// Saves, the pattern buttons, the closing keys, and that nothing is sent while
// a print holds the printer.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <cstring>

#include "controls/ip_edit.h"
#include "controls/skin_button.h"
#include "fake_panel_link.h"
#include "gui_support.h"
#include "link/printer_para.h"
#include "panel/app.h"
#include "panel/idle_gate.h"
#include "panel/language.h"
#include "panel/panel_factory.h"
#include "panel/step_panel.h"
#include "panel/step_panel_template.h"
#include "panel/vantrel_dlg.h"
#include "platform/trace.h"
#include "services/para_copies.h"
#include "services/prn_receiver.h"
#include "services/test_job.h"

using namespace palvor;
using namespace palvor::panel;
namespace off = services::align_off;

namespace {

// While in scope it is installed as the idle-marker store, so Save and the pattern buttons reach
// the scripted idle-confirmation prompt. The destructor clears the registration so no later test
// holds a pointer to a destroyed object.
class FakeMarker final : public IdleMarkerStore {
public:
  FakeMarker() { SetIdleMarkerStore(this); }
  ~FakeMarker() override { SetIdleMarkerStore(nullptr); }
  int CheckMarker() override { return 0; }  // always ask
  // Stores nothing, so no confirmation carries over from one press or test to the next.
  int SetMarker() override { return 1; }
};

// Offset of the step table inside gPrinterPara; every table byte the tests name is relative to it.
constexpr std::size_t kPTable = link::para_off::kMulParas1;

// A word of the printer's table, the copy the panel fills from.
void SetPrinterWord(std::size_t table_byte, std::uint16_t v) {
  // Little-endian, low byte first: 1014 (0x03F6) is written as 0xF6 and then 0x03.
  link::gPrinterPara[kPTable + table_byte] = static_cast<std::uint8_t>(v);
  link::gPrinterPara[kPTable + table_byte + 1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint16_t Word(std::size_t at) {
  // Reads a little-endian word at an absolute offset of the PC copy; callers add off::kMulParas,
  // off::kStepOffset and the like themselves.
  return static_cast<std::uint16_t>(services::PcAlignPara[at] | (services::PcAlignPara[at + 1] << 8));
}
void SetWord(std::size_t at, std::uint16_t v) {
  services::PcAlignPara[at] = static_cast<std::uint8_t>(v);
  services::PcAlignPara[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The state right after Connect: every word of the table is 1000 + its table
// byte, the printer at soften code `code`, round mode as given; W and B filled.
void Connected(unsigned code, bool round) {
  // Stopping at b + 1 < size keeps the high byte inside the table. Each word is 1000 plus its
  // byte, so the word at byte 14 reads 1014, the value coefficientEdits expects when an entry is
  // refused.
  for (std::size_t b = 0; b + 1 < services::kMulParasSize; b += 2) SetPrinterWord(b, static_cast<std::uint16_t>(1000 + b));
  // The data rows map code 2 to Low, 3 to Close and 0 to High.
  link::gPrinterPara[link::para_off::kOutputMode] = static_cast<std::uint8_t>(code);
  link::gPrinterPara[0xE6] = round ? 0x40 : 0x00;
  // patternButtons expects gTestSpeedCode to be 6, so this speed byte is where the test print's
  // speed comes from.
  link::gPrinterPara[link::para_off::kPrintSpeed] = 6;
  // Both copies are filled before any panel is built, because the constructor shows their values
  // (see opensAtTheLevelOfOutputMode).
  services::FillPcAlignParaFromPrinter();
  services::SyncAllFromPrinter();
  // Without this flag the panel stays offline, as offlineLeavesTheEditsEmpty checks.
  gConnected = 1;
}

QString Text(CVantrelTwo& d, std::uint32_t id) {
  QWidget* w = d.Control(id);
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  return "<none>";
}
void Type(CVantrelTwo& d, std::uint32_t id, const QString& text) {
  auto* e = qobject_cast<QLineEdit*>(d.Control(id));
  QVERIFY(e);
  // setText emits textChanged, not editingFinished, yet the tests see the block change right after
  // Type, so each edit's store rule runs here. A failing QVERIFY only returns from this helper;
  // the test goes on and is marked failed.
  e->setText(text);
}
void Click(CVantrelTwo& d, std::uint32_t id) {
  auto* b = qobject_cast<QAbstractButton*>(d.Control(id));
  QVERIFY2(b, qPrintable(QString::number(id)));
  // click() does nothing on a disabled button, which is why sendStepValues first enables 1001.
  b->click();
}

// The language-file messages the prompter was shown, by index of LangMessageKeys.
QList<int> Messages(const guitest::ScriptedPrompter& p) {
  // Each prompt becomes the index of the first key whose text matches, or -1 for a text that is no
  // language message. Matching texts are therefore checked to differ in initTestCase.
  QList<int> out;
  for (const guitest::Prompt& a : p.asked) {
    int found = -1;
    for (int i = 0; i < kLangMessageCount; ++i)
      if (a.text == GetLangString(QString::fromLatin1(LangMessageKeys[i]))) found = i;
    out << found;
  }
  return out;
}

}  // namespace

class StepPanelTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() {
    // Set before any GetLangString call, so every lookup reads the English file.
    gLanguageFile = QStringLiteral(PALVOR_SOURCE_DIR "/resources/Language/LanguageEnglish.ini");
    // Every message the panel shows must be told apart.
    QSet<QString> texts;
    // If two of these four texts were equal the set would shrink, and Messages could not tell
    // those messages apart.
    for (int i : {0, 1, 2, 5}) texts.insert(GetLangString(QString::fromLatin1(LangMessageKeys[i])));
    QCOMPARE(texts.size(), 4);
  }
  void init() {
    // init runs before every test function, so each starts from cleared copies, no print in
    // progress, offline, English and menu 178, the values of the "en" row.
    services::ResetParaCopies();
    link::gPrinterPara.fill(0);
    services::ResetTestJob();
    services::gPrnFileState.store(0);
    gConnected = 0;
    gLanguage = 2;
    gMenuId = 178;
    gIdleConfirmedThisRun = 0;
  }

  void layoutFromTheTemplate() {
    guitest::FakePanelLink fake;
    Connected(3, false);
    CVantrelTwo d;
    int named = 0;
    for (const StepCtl& t : StepPanelTemplate()) {
      // Template rows without an id are not looked up.
      if (t.id == kNoId) continue;
      QWidget* w = d.Control(t.id);
      QVERIFY2(w, qPrintable(QString::number(t.id)));
      // Each named control must exist with the visibility and enabled state the template gives it.
      QCOMPARE(w->isVisibleTo(&d), !t.hidden);
      QCOMPARE(w->isEnabled(), !t.disabled);
      ++named;
    }
    // 74 named controls in all; a row added to or taken from the template changes this count.
    QCOMPARE(named, 4 + 5 * 4 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 3 + 2 + 2 + 32 + 4);
    // Six channels of each side show; the rows of Ch6-Ch15 are hidden.
    int shown = 0;
    for (QLineEdit* e : d.findChildren<QLineEdit*>())
      if (qobject_cast<controls::CMyIPEdit*>(e) && e->isVisibleTo(&d)) ++shown;
    // Twelve visible edits, six per side.
    QCOMPARE(shown, 12);
    QCOMPARE(d.Control(1148)->isVisibleTo(&d), false);
    QCOMPARE(d.Control(1001)->isEnabled(), false);
    QVERIFY(qobject_cast<controls::CSkinButton*>(d.Control(1002))->isTransparent());
    // The tune edit starts at "0", the same value tune() expects after a tune that succeeds.
    QCOMPARE(Text(d, 1031), QString("0"));
    QCOMPARE(d.Control(1147)->font().pointSize(), 9);
    QCOMPARE(d.Control(1072)->font().pointSize(), 13);
  }

  void textsAndShotInEachLanguage_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("menu");
    QTest::addColumn<QStringList>("texts");  // 1147, 1149, 1072, 1003, 1007, 1152, 1006
    QTest::newRow("zh-CN") << 0 << 166
                           << QStringList{"步进校准", "羽化", "保存", "左对齐", "步进微调",
                                          "1. 测量纵轴校准两十字图案间距离,填写到<测量距离>栏", "低"};
    QTest::newRow("zh-TW") << 1 << 189
                           << QStringList{"步進校準", "羽化", "保存", "左對齊", "步進微調",
                                          "1. 測量縱軸校準兩十字圖案間距離,填寫到<測量距離>欄", "低"};
    QTest::newRow("en") << 2 << 178
                        << QStringList{"Step Alignment", "Eclosion", "Save", "Left align", "Tune.",
                                       "1. Measure distance between two Cross and write into <Distance>", "Low"};
  }
  void textsAndShotInEachLanguage() {
    QFETCH(int, language);
    QFETCH(int, menu);
    QFETCH(QStringList, texts);
    guitest::FakePanelLink fake;
    Connected(2, false);
    // 0xC8 is 200, read as a signed byte 200 - 256 = -56, the text checked on 1048 below.
    services::PcAlignPara[off::kAlignGroupA + 3] = 0xC8;  // Ch3 left
    gLanguage = static_cast<std::uint8_t>(language);
    gMenuId = static_cast<std::uint32_t>(menu);
    CVantrelTwo d;
    const std::uint32_t ids[] = {1147, 1149, 1072, 1003, 1007, 1152, 1006};
    for (int k = 0; k < 7; ++k) QCOMPARE(Text(d, ids[k]), texts[k]);
    QCOMPARE(Text(d, 1073), QString("2PASS"));
    QCOMPARE(Text(d, 1070), QString("8Pass"));
    QCOMPARE(Text(d, 1048), QString("-56"));
    QCOMPARE(Text(d, 1082), QString("0"));
    QStringList labels;
    for (QLabel* l : d.findChildren<QLabel*>())
      if (l->text().startsWith("Ch") && l->isVisibleTo(&d)) labels << l->text();
    labels.sort();
    QCOMPARE(labels, QStringList({"Ch0", "Ch0", "Ch1", "Ch1", "Ch2", "Ch2", "Ch3", "Ch3", "Ch4", "Ch4", "Ch5", "Ch5"}));
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // The panel is shown and exposed first, so the saved screenshot has real pixels.
    guitest::Shot(&d, guitest::LanguageName(language), "step_panel");
  }

  void offlineLeavesTheEditsEmpty() {
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    // Connected is not called: gConnected stays 0 from init and the tables stay zero.
    CVantrelTwo d;
    QCOMPARE(Text(d, 1025), QString());
    QCOMPARE(Text(d, 1147), QString());
    // With no connection the level button opens no popup and shows no message.
    Click(d, 1006);  // the level popup needs a connection
    QVERIFY(prompter.popups.empty());
    QVERIFY(prompter.asked.empty());
  }

  void shapeAndPaint() {
    guitest::FakePanelLink fake;
    Connected(3, false);
    CVantrelTwo d;
    QCOMPARE(d.size(), QSize(706, 706));
    QVERIFY(d.windowFlags() & Qt::FramelessWindowHint);
    // The four outer corners and (3, 3) fall outside the mask, so each corner is cut by more than
    // a few pixels.
    for (QPoint corner : {QPoint(0, 0), QPoint(705, 0), QPoint(0, 705), QPoint(705, 705), QPoint(3, 3)})
      QVERIFY(!d.mask().contains(corner));
    QVERIFY(d.mask().contains(QPoint(353, 353)));
    // The grey line between the two markers, 5 px above their bottom.
    const QWidget* a = d.Control(1037);
    const QWidget* b = d.Control(1038);
    const int y = a->y() + a->height() - 5;
    const QImage img = d.grab().toImage();
    // The sample point is halfway between a's right edge and b's left edge; alpha is masked off
    // before comparing the grey.
    QCOMPARE(img.pixel((a->x() + a->width() + b->x()) / 2, y) & 0xFFFFFF, 0x808080u);
  }

  void opensAtTheLevelOfOutputMode_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("round");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("entry");  // table byte of the entry shown
    // Code 2 opens at byte 12 without round mode and at byte 62 with it; only these four pairs are
    // pinned.
    QTest::newRow("low") << 2 << false << "Low" << 12;
    QTest::newRow("low round") << 2 << true << "Low" << 62;
    QTest::newRow("close") << 3 << false << "Close" << 0;
    QTest::newRow("high round") << 0 << true << "High" << 86;
  }
  void opensAtTheLevelOfOutputMode() {
    QFETCH(int, code);
    QFETCH(bool, round);
    QFETCH(QString, name);
    QFETCH(int, entry);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Connected(static_cast<unsigned>(code), round);
    CVantrelTwo d;
    QCOMPARE(Text(d, 1006), name);
    // Edits 1025, 1027, 1029, 1033, 1023 show words 1-5 of the entry.
    const std::uint32_t edits[] = {1025, 1027, 1029, 1033, 1023};
    // Word w of the entry is at entry + 2w. For Low at 12, 1025 shows byte 14, which holds 1014.
    for (int w = 1; w <= 5; ++w) QCOMPARE(Text(d, edits[w - 1]), QString::number(1000 + entry + 2 * w));
    QVERIFY(prompter.asked.empty());  // showing stores the same values, silently
    // Building the panel writes back the values it shows. Since they are unchanged, the change
    // flag stays 0 and no prompt appears.
    QCOMPARE(services::IsMulParasChanged(), 0);
  }

  void levelChoiceShowsItsEntryAndLeavesTheBlock() {
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Connected(2, true);
    CVantrelTwo d;
    const auto before = services::PcAlignPara;
    // The queued choice is handed to the next popup. The first click below uses it and the second
    // finds nothing queued.
    prompter.Choose(32874);
    Click(d, 1006);
    QCOMPARE(prompter.popups.size(), std::size_t{1});
    // The popup is opened for menu 178, the gMenuId set in init, and is placed at the button's
    // bottom-left corner.
    QCOMPARE(prompter.popups[0], std::make_pair(std::uint32_t{178}, 11));
    QCOMPARE(prompter.popup_points[0], d.Control(1006)->mapToGlobal(QPoint(0, d.Control(1006)->height())));
    QCOMPARE(d.softStepId(), 32874u);
    QCOMPARE(Text(d, 1006), QString("High"));
    // Round High starts at byte 86: word 1 is 1088 and word 5 is 1096.
    QCOMPARE(Text(d, 1025), QString::number(1000 + 86 + 2));
    QCOMPARE(Text(d, 1023), QString::number(1000 + 86 + 10));
    // Choosing a level only changes which entry is shown; the PC copy is left as it was.
    QVERIFY(services::PcAlignPara == before);
    // Nothing chosen: nothing changes.
    Click(d, 1006);
    QCOMPARE(d.softStepId(), 32874u);
    // Neither click sends anything over the link.
    QVERIFY(fake.calls.isEmpty());
  }

  void coefficientEdits_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("word");     // expected 2-pass word
    QTest::addColumn<bool>("message");  // message 2 shown
    QTest::newRow("1200") << "1200" << 1200 << false;
    // The fraction is dropped and "1200.7" stores 1200.
    QTest::newRow("1200.7") << "1200.7" << 1200 << false;
    QTest::newRow("blanks around") << " 12 " << 12 << false;
    // A blanks-only text keeps 1014 and raises no message, yet an empty text keeps 1014 and raises
    // kMsgParaError.
    QTest::newRow("blank only") << "  " << 1014 << false;
    QTest::newRow("inner blank") << "1 2" << 1014 << true;
    QTest::newRow("negative") << "-1" << 1014 << true;
    // 70000 does not fit in 16 bits, so the word keeps 1014.
    QTest::newRow("above a word") << "70000" << 1014 << true;
    QTest::newRow("empty") << "" << 1014 << true;
  }
  void coefficientEdits() {
    QFETCH(QString, text);
    QFETCH(int, word);
    QFETCH(bool, message);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Connected(2, false);  // Low: the 2-pass word is table byte 14
    CVantrelTwo d;
    Type(d, 1025, text);
    // 1025 edits word 1 of the Low entry, byte 14 of the table inside the PC copy.
    QCOMPARE(int(Word(off::kMulParas + 14)), word);
    QCOMPARE(Messages(prompter), message ? QList<int>{kMsgParaError} : QList<int>{});
    QVERIFY(fake.calls.isEmpty());
  }

  void calcFromDistance_data() {
    QTest::addColumn<QString>("coef");
    QTest::addColumn<QString>("distance");
    QTest::addColumn<QString>("result");  // the coefficient edit afterwards
    QTest::addColumn<bool>("message");
    QTest::newRow("406") << "1000" << "406" << "999" << false;
    QTest::newRow("4064") << "1000" << "4064" << "1000" << false;
    // The fraction of the distance is dropped: 406.4 gives the same 999 as 406.
    QTest::newRow("406.4") << "1000" << "406.4" << "999" << false;
    // 1000 with 999 gives 2458; one coefficient can grow a lot, which is what the row with 60000
    // relies on.
    QTest::newRow("999") << "1000" << "999" << "2458" << false;
    QTest::newRow("4100") << "1200" << "4100" << "1210" << false;
    // Each refused row keeps both the coefficient and the typed distance and shows kMsgParaError
    // once.
    QTest::newRow("0") << "1000" << "0" << "1000" << true;
    QTest::newRow("empty") << "1000" << "" << "1000" << true;
    QTest::newRow("letters") << "1000" << "ab" << "1000" << true;
    QTest::newRow("negative") << "1000" << "-5" << "1000" << true;
    QTest::newRow("10000") << "1000" << "10000" << "1000" << true;
    QTest::newRow("70000") << "1000" << "70000" << "1000" << true;
    // 60000 with 9999 would give a result above 65535, so the calculation is refused.
    QTest::newRow("result above a word") << "60000" << "9999" << "60000" << true;
  }
  void calcFromDistance() {
    QFETCH(QString, coef);
    QFETCH(QString, distance);
    QFETCH(QString, result);
    QFETCH(bool, message);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Connected(3, false);  // Close: the 2-pass word is table byte 2
    CVantrelTwo d;
    Type(d, 1025, coef);
    Type(d, 1026, distance);
    Click(d, 1063);
    QCOMPARE(Text(d, 1025), result);
    // A successful Calc. updates both the edit and the Close entry's word 1 at byte 2.
    QCOMPARE(int(Word(off::kMulParas + 2)), result.toInt());
    // A successful calculation clears the distance edit; a refused one keeps what was typed.
    QCOMPARE(Text(d, 1026), message ? distance : QString());
    QCOMPARE(Messages(prompter), message ? QList<int>{kMsgParaError} : QList<int>{});
  }

  void calcWithABadCoefficientDoesNothing() {
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Connected(3, false);
    CVantrelTwo d;
    // 1023 holds word 5 of the Close entry, byte 10. The bad text is reported while typing, and
    // Calc. 1071 adds no second message.
    Type(d, 1023, "8x");  // reported once, as typed
    Type(d, 1024, "406");
    Click(d, 1071);
    QCOMPARE(Text(d, 1023), QString("8x"));
    QCOMPARE(Text(d, 1024), QString("406"));
    QCOMPARE(Messages(prompter), QList<int>{kMsgParaError});
    // The word keeps 1010 from Connected.
    QCOMPARE(int(Word(off::kMulParas + 10)), 1010);
  }

  void tune_data() {
    QTest::addColumn<QString>("tune");
    QTest::addColumn<QString>("three");   // the 3-pass edit's text
    QTest::addColumn<QString>("result");  // every valid coefficient afterwards
    QTest::addColumn<QString>("after");   // 1031 afterwards
    QTest::addColumn<QList<int>>("messages");
    // Rows pin the results: 9 gives 1100, -9 gives 900 and 0.5 gives 1005 on a coefficient of
    // 1000.
    QTest::newRow("9") << "9" << "1000" << "1100" << "0" << QList<int>{};
    QTest::newRow("-9") << "-9" << "1000" << "900" << "0" << QList<int>{};
    QTest::newRow("0") << "0" << "1000" << "1000" << "0" << QList<int>{};
    QTest::newRow("0.5") << "0.5" << "1000" << "1005" << "0" << QList<int>{};
    // One invalid edit refuses the whole tune: the valid edits stay at 1000 and the tune text is
    // kept.
    QTest::newRow("letters in 3-pass") << "9" << "ab" << "1000" << "9" << QList<int>{kMsgParaError};
    QTest::newRow("3-pass result above a word") << "9" << "65000" << "1000" << "9" << QList<int>{kMsgParaError};
    QTest::newRow("tune not a number") << "9x" << "1000" << "1000" << "9x" << QList<int>{kMsgParaError};
    QTest::newRow("tune empty") << "" << "1000" << "1000" << "" << QList<int>{kMsgParaError};
  }
  void tune() {
    QFETCH(QString, tune);
    QFETCH(QString, three);
    QFETCH(QString, result);
    QFETCH(QString, after);
    QFETCH(QList<int>, messages);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Connected(3, false);
    CVantrelTwo d;
    // 1027, the 3-pass edit, gets the row's text so each row can make it fail.
    for (std::uint32_t id : {1025u, 1029u, 1033u, 1023u}) Type(d, id, "1000");
    Type(d, 1027, three);
    Type(d, 1031, tune);
    Click(d, 1009);
    for (std::uint32_t id : {1025u, 1029u, 1033u, 1023u}) QCOMPARE(Text(d, id), result);
    const std::size_t words[] = {2, 6, 8, 10};  // Close entry: 2-, 4-, 6-, 8-pass
    for (std::size_t b : words) QCOMPARE(QString::number(Word(off::kMulParas + b)), result);
    // A tune that succeeds resets 1031 to "0"; a refused one keeps the typed tune.
    QCOMPARE(Text(d, 1031), after);
    QCOMPARE(Messages(prompter), messages);
    // A second press after a refusal scales nothing twice.
    if (after != "0") {
      prompter.asked.clear();
      Click(d, 1009);
      for (std::uint32_t id : {1025u, 1029u}) QCOMPARE(Text(d, id), result);
    }
  }

  void alignmentEdits_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("byte");
    QTest::addColumn<bool>("message");
    // The edit stores a signed byte: -56 becomes 0xC8.
    QTest::newRow("-56") << "-56" << 0xC8 << false;
    // Empty text and a lone minus sign store 0 without a message.
    QTest::newRow("empty") << "" << 0 << false;
    QTest::newRow("lone sign") << "-" << 0 << false;
    QTest::newRow("127") << "127" << 127 << false;
    // 127 and -128 are the accepted ends of the range.
    QTest::newRow("-128") << "-128" << 0x80 << false;
    // Out-of-range or non-numeric text keeps the byte at 7 and shows kMsgParaError.
    QTest::newRow("200") << "200" << 7 << true;
    QTest::newRow("128") << "128" << 7 << true;
    QTest::newRow("12ab") << "12ab" << 7 << true;
  }
  void alignmentEdits() {
    QFETCH(QString, text);
    QFETCH(int, byte);
    QFETCH(bool, message);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Connected(3, false);
    // Set before the panel is built, so 1083 opens showing 7.
    services::PcAlignPara[off::kAlignGroupB + 13] = 7;  // Ch13 right
    CVantrelTwo d;
    QCOMPARE(Text(d, 1083), QString("7"));
    Type(d, 1083, text);
    QCOMPARE(int(services::PcAlignPara[off::kAlignGroupB + 13]), byte);
    QCOMPARE(Messages(prompter), message ? QList<int>{kMsgParaError} : QList<int>{});
  }

  void saveStepTable_data() {
    QTest::addColumn<std::uint32_t>("level");  // level shown
    QTest::addColumn<QString>("coef");         // typed into 1025, empty: nothing typed
    QTest::addColumn<int>("gate");
    QTest::addColumn<int>("applyResult");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QList<int>>("messages");
    QTest::addColumn<bool>("stepoffsetLoaded");
    QTest::addColumn<bool>("pending");  // a change is left to send
    const QList<int> gate{kMsgConfirmPrintIdle};
    // The panel shows High while the printer is at Low: only the table is sent and the step
    // offsets are not loaded.
    QTest::newRow("other level") << 32874u << "1234" << kIdOk << 1 << QStringList{"ApplyStepTable kind 6"} << gate << false
                                 << false;
    // When the shown level is the printer's, the step parameters are sent after the table and the
    // offsets are loaded from that entry.
    QTest::newRow("printer's level") << 32872u << "1234" << kIdOk << 1
                                     << QStringList{"ApplyStepTable kind 6", "ApplyStepParas"} << gate << true << false;
    // Even with nothing changed, Save still asks the idle question, though nothing is sent.
    QTest::newRow("unchanged") << 32872u << "" << kIdOk << 1 << QStringList{} << gate << false << false;
    // Cancel at the idle question sends nothing and leaves the change pending.
    QTest::newRow("gate refused") << 32872u << "1234" << kIdCancel << 1 << QStringList{} << gate << false << true;
    // A failed table send shows kMsgConnectError and keeps the change pending.
    QTest::newRow("table send fails") << 32872u << "1234" << kIdOk << 0 << QStringList{"ApplyStepTable kind 6"}
                                      << QList<int>{kMsgConfirmPrintIdle, kMsgConnectError} << false << true;
  }
  void saveStepTable() {
    QFETCH(std::uint32_t, level);
    QFETCH(QString, coef);
    QFETCH(int, gate);
    QFETCH(int, applyResult);
    QFETCH(QStringList, calls);
    QFETCH(QList<int>, messages);
    QFETCH(bool, stepoffsetLoaded);
    QFETCH(bool, pending);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    FakeMarker marker;
    fake.apply_result = applyResult;
    Connected(2, false);  // the printer at Low
    CVantrelTwo d;
    prompter.Choose(level);
    Click(d, 1006);
    if (!coef.isEmpty()) Type(d, 1025, coef);
    // Snapshot of the first 12 bytes of the step offsets, used to prove that a Save which loads
    // nothing leaves them untouched.
    const auto stepoffset = [] {
      std::array<std::uint8_t, 12> s{};
      std::memcpy(s.data(), &services::PcAlignPara[off::kStepOffset], 12);
      return s;
    };
    const auto before = stepoffset();
    prompter.Answer(gate);
    Click(d, 1072);
    QCOMPARE(fake.calls, calls);
    QCOMPARE(Messages(prompter), messages);
    if (stepoffsetLoaded) {
      // Offset word 1 takes 1234, typed into 1025 (Low's word 1), and offset word 0 takes the
      // entry's word 0 at byte 12, which is 1012.
      QCOMPARE(int(Word(off::kStepOffset + 2)), 1234);  // word 1 of the Low entry
      QCOMPARE(int(Word(off::kStepOffset)), 1000 + 12);
      QCOMPARE(services::IsStepOffsetChanged(), 0);
    } else {
      QVERIFY(stepoffset() == before);
    }
    QCOMPARE(services::IsMulParasChanged(), pending ? 1 : 0);
    if (pending && applyResult == 0) {
      // The next Save sends the change again.
      fake.apply_result = 1;
      fake.calls.clear();
      prompter.Answer(kIdOk);
      Click(d, 1072);
      QCOMPARE(fake.calls, QStringList({"ApplyStepTable kind 6", "ApplyStepParas"}));
      QCOMPARE(services::IsMulParasChanged(), 0);
    }
  }

  void sendStepValues() {
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    FakeMarker marker;
    Connected(2, false);
    CVantrelTwo d;
    // 1001 stays hidden and disabled from the template, but its click handler still runs once it
    // is enabled.
    auto* hidden = qobject_cast<QAbstractButton*>(d.Control(1001));
    hidden->setEnabled(true);  // the template keeps it disabled; its handler stands
    hidden->click();
    // With nothing changed it reports kMsgParaNoChange and never reaches the idle question.
    QCOMPARE(Messages(prompter), QList<int>{kMsgParaNoChange});
    prompter.asked.clear();
    // Changing offset word 2 is enough to make the step parameters count as changed.
    SetWord(off::kStepOffset + 4, 777);
    prompter.Answer(kIdOk);
    hidden->click();
    QCOMPARE(fake.calls, QStringList{"ApplyStepParas"});
    QCOMPARE(services::IsStepOffsetChanged(), 0);
  }

  void saveAlignment_data() {
    QTest::addColumn<QString>("text");  // typed into Ch3 left, empty: nothing typed
    QTest::addColumn<int>("gate");
    QTest::addColumn<int>("applyResult");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QList<int>>("messages");
    QTest::addColumn<bool>("pending");
    // Gate 0 queues no answer: an unchanged block shows kMsgParaNoChange and never asks the idle
    // question.
    QTest::newRow("unchanged") << "" << 0 << 1 << QStringList{} << QList<int>{kMsgParaNoChange} << false;
    QTest::newRow("sent") << "-56" << kIdOk << 1 << QStringList{"ApplyAlignParas"}
                          << QList<int>{kMsgConfirmPrintIdle} << false;
    QTest::newRow("gate refused") << "-56" << kIdCancel << 1 << QStringList{} << QList<int>{kMsgConfirmPrintIdle}
                                  << true;
    QTest::newRow("send fails") << "-56" << kIdOk << 0 << QStringList{"ApplyAlignParas"}
                                << QList<int>{kMsgConfirmPrintIdle, kMsgConnectError} << true;
  }
  void saveAlignment() {
    QFETCH(QString, text);
    QFETCH(int, gate);
    QFETCH(int, applyResult);
    QFETCH(QStringList, calls);
    QFETCH(QList<int>, messages);
    QFETCH(bool, pending);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    FakeMarker marker;
    fake.apply_result = applyResult;
    Connected(3, false);
    CVantrelTwo d;
    // 1048 is Ch3 left.
    if (!text.isEmpty()) Type(d, 1048, text);
    if (gate != 0) prompter.Answer(gate);
    Click(d, 1005);
    QCOMPARE(fake.calls, calls);
    QCOMPARE(Messages(prompter), messages);
    QCOMPARE(services::IsAlignGroupsChanged(), pending ? 1 : 0);
  }

  void patternButtons_data() {
    QTest::addColumn<std::uint32_t>("button");
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("passes");    // gTestPassCount afterwards
    QTest::addColumn<int>("resIndex");  // gTestResIndex afterwards
    QTest::addColumn<int>("soft");      // gSoftTypeStep afterwards
    // Pass buttons set the pass count and soft type 0 and keep the resolution index 7. Code 0 is
    // the code High is read from in opensAtTheLevelOfOutputMode, and traces sees 2 with Low shown.
    QTest::newRow("2PASS") << 1073u << "Hori2Test 4" << 2 << 7 << 0;
    QTest::newRow("3PASS") << 1074u << "Hori2Test 4" << 3 << 7 << 0;
    QTest::newRow("4PASS") << 1075u << "Hori2Test 4" << 4 << 7 << 0;
    QTest::newRow("6PASS") << 1055u << "Hori2Test 4" << 6 << 7 << 0;
    QTest::newRow("8Pass") << 1070u << "Hori2Test 4" << 8 << 7 << 0;
    // Alignment and tune buttons set resolution index 1 and leave the pass count at 99 and the
    // soft type at 9.
    QTest::newRow("left align") << 1003u << "Hori2Test 18" << 99 << 1 << 9;
    QTest::newRow("right align") << 1004u << "Hori2Test 19" << 99 << 1 << 9;
    QTest::newRow("tune pattern") << 1007u << "Hori2Test 30" << 99 << 1 << 9;
  }
  void patternButtons() {
    QFETCH(std::uint32_t, button);
    QFETCH(QString, call);
    QFETCH(int, passes);
    QFETCH(int, resIndex);
    QFETCH(int, soft);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    FakeMarker marker;
    // The panel is switched to High below, so these checks use the shown level and not the
    // printer's.
    Connected(2, false);  // the printer at Low; the panel shows High
    CVantrelTwo d;
    prompter.Choose(32874);
    Click(d, 1006);
    // Known values set beforehand show which settings each button writes and which it leaves
    // alone.
    services::gTestResIndex = 7;
    services::gTestPassCount = 99;
    services::gSoftTypeStep = 9;
    // The settings as the test print finds them.
    int seen[4] = {-1, -1, -1, -1};
    // The settings are read when the job starts, not after the click returns.
    fake.on_job = [&seen] {
      seen[0] = services::gTestPassCount;
      seen[1] = services::gTestResIndex;
      seen[2] = services::gSoftTypeStep;
      seen[3] = services::gTestSpeedCode;
    };
    prompter.Answer(kIdOk);
    Click(d, button);
    QCOMPARE(fake.calls, QStringList{call});
    QCOMPARE(seen[0], passes);
    QCOMPARE(seen[1], resIndex);
    QCOMPARE(seen[2], soft);
    // 6 is the print speed written by Connected.
    QCOMPARE(seen[3], 6);
    // Refused at the gate: nothing is printed.
    fake.calls.clear();
    prompter.Answer(kIdCancel);
    Click(d, button);
    // Cancel at the idle question prints nothing.
    QVERIFY(fake.calls.isEmpty());
  }

  void nothingSentWhileAPrintHoldsThePrinter_data() {
    QTest::addColumn<bool>("printing");
    QTest::addColumn<bool>("held");
    // Either a print job in progress or a held link blocks every send.
    QTest::newRow("printing") << true << false;
    QTest::newRow("link held") << false << true;
  }
  void nothingSentWhileAPrintHoldsThePrinter() {
    QFETCH(bool, printing);
    QFETCH(bool, held);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    FakeMarker marker;
    Connected(2, false);
    CVantrelTwo d;
    Type(d, 1025, "1234");
    Type(d, 1048, "-56");
    services::gPrnFileState.store(printing ? 1 : 0);
    fake.link_held = held;
    // All three Saves and a pattern button of each kind are pressed.
    for (std::uint32_t id : {1072u, 1005u, 1073u, 1003u, 1004u, 1007u}) Click(d, id);
    QVERIFY(fake.calls.isEmpty());
    // A blocked press is dropped without even asking the idle question.
    QVERIFY(prompter.asked.empty());
    // The typed coefficient stays pending in the block, ready for a later Save.
    QCOMPARE(services::IsMulParasChanged(), 1);
  }

  void closingPaths() {
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Connected(3, false);
    const struct {
      std::uint32_t focus;  // 0: a key on the dialog itself
      int key;
      std::uint32_t button;
      int result;
    } rows[] = {{1025, Qt::Key_Return, 0, QDialog::Accepted}, {1048, Qt::Key_Enter, 0, QDialog::Accepted},
                {0, Qt::Key_Escape, 0, QDialog::Rejected},      {0, 0, 1002, QDialog::Accepted},
                {0, 0, 1056, QDialog::Accepted},                {0, 0, 1057, QDialog::Rejected}};
    for (const auto& r : rows) {
      // Each row gets a fresh panel, because closing hides the one before.
      CVantrelTwo d;
      d.show();
      QVERIFY(QTest::qWaitForWindowExposed(&d));
      Type(d, 1025, "1500");  // stays in the block, unsent
      if (r.button != 0) {
        Click(d, r.button);
      } else {
        QWidget* target = r.focus != 0 ? d.Control(r.focus) : &d;
        target->setFocus();
        QTest::keyClick(target, static_cast<Qt::Key>(r.key));
      }
      QCOMPARE(d.result(), r.result);
      QVERIFY(d.isHidden());
      QVERIFY(fake.calls.isEmpty());
      // Closing by any path sends nothing; the typed 1500 stays in word 1 of the Close entry at
      // byte 2.
      QCOMPARE(int(Word(off::kMulParas + 2)), 1500);
    }
  }

  void traces() {
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    FakeMarker marker;
    Connected(2, false);
    platform::TraceCapture capture;
    CVantrelTwo d;
    for (std::uint32_t id : {1025u, 1027u, 1029u, 1033u, 1023u}) Type(d, id, "1000");
    Type(d, 1031, "9");
    Click(d, 1009);
    prompter.Answer(kIdOk);
    Click(d, 1072);
    prompter.Answer(kIdOk);
    Click(d, 1070);
    // The tune of 9 on 1000 gives the "N1:1100" line. Each line is only searched for in the
    // capture, so their order is not checked.
    const std::vector<std::string> want{"OnInitDialog\n", "last_steppara:1000, N1:1100\n", "Kest_GetSoftenIntence:2\n",
                                        "JudgeStoreStepParas:1\n", "gSoftTypeStep:2\n"};
    for (const std::string& w : want) QVERIFY2(capture.contains(w), w.c_str());
  }

  void registeredAsTheStepPanel() {
    // Registration must add a factory for the step kind.
    RegisterPanels();
    QVERIFY(HasPanelFactory(PanelKind::Step));
  }
};

// Supplies main for this test class; the included moc file gives the Q_OBJECT class its
// meta-object code.
PALVOR_GUI_TEST_MAIN(StepPanelTest)
#include "step_panel_test.moc"
