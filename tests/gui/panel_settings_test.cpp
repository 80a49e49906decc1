// The main window's print settings and calibration on the fake link with a
// scripted prompter: popup buttons and their menu handlers in every language
// (ids and texts read from the shipped menu files), the gates, the alignment
// edits, presets, language, the two Save buttons, the pattern buttons, the
// panels and MechDlg. Screenshots go to gui-shots/<language>/.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <cstring>
#include <map>

#include "fake_panel_link.h"
#include "gui_support.h"
#include "link/printer_para.h"
#include "panel/app.h"
#include "panel/idle_gate.h"
#include "panel/language.h"
#include "panel/mech_dlg.h"
#include "panel/panel_factory.h"
#include "panel/vantrel_dlg.h"
#include "panel/vantrel_settings.h"
#include "services/para_copies.h"
#include "services/prn_receiver.h"
#include "services/test_job.h"

using namespace palvor;
using namespace palvor::panel;
namespace off = services::align_off;

namespace {

// Registers itself as the idle marker store on construction and clears the registration on
// destruction. CheckMarker returns the state given at construction, and SetMarker always reports
// 1.
class Marker final : public IdleMarkerStore {
public:
  explicit Marker(int state) : state_(state) { SetIdleMarkerStore(this); }
  ~Marker() override { SetIdleMarkerStore(nullptr); }
  int CheckMarker() override { return state_; }
  int SetMarker() override { return 1; }

private:
  int state_;
};

struct Item {
  std::uint32_t id;
  QString text;
};

// Items of popup `position` of resources/menus/<menu>.menu.
std::vector<Item> ShippedItems(std::uint32_t menu, int position) {
  QFile f(QStringLiteral(PALVOR_SOURCE_DIR "/resources/menus/%1.menu").arg(menu));
  if (!f.open(QIODevice::ReadOnly)) return {};
  std::vector<Item> items;
  int pos = -1;
  for (const QString& raw : QString::fromUtf8(f.readAll()).split('\n')) {
    if (raw.startsWith("popup ")) {
      ++pos;
      continue;
    }
    if (pos != position || !raw.startsWith("  item ")) continue;
    const QString line = raw.mid(7);
    const int space = line.indexOf(' ');
    items.push_back({line.left(space).toUInt(), line.mid(space + 1)});
  }
  return items;
}

// An id missing from the popup gives "<missing>" rather than an empty string, so a caption
// comparison against it fails visibly.
QString ShippedText(std::uint32_t menu, int position, std::uint32_t id) {
  for (const Item& i : ShippedItems(menu, position))
    if (i.id == id) return i.text;
  return "<missing>";
}

// What each choice writes: field, the bits it owns and their value.
struct Bits {
  std::size_t field;
  std::uint8_t mask;
  std::uint8_t value;
};
// kOutputMode is shared by three choice groups with disjoint masks 0x03, 0x38 and 0xC0, so each
// group must leave the others' bits alone. A mask of 0xFF means the choice owns the whole byte.
const std::map<std::uint32_t, Bits> kExpected = {
    {32823, {off::kDirection, 0xFF, 10}},  {32824, {off::kDirection, 0xFF, 20}},
    {32825, {off::kDirection, 0xFF, 11}},  {32826, {off::kOutputMode, 0x03, 3}},
    {32827, {off::kOutputMode, 0x03, 2}},  {32828, {off::kOutputMode, 0x03, 1}},
    {32829, {off::kOutputMode, 0x03, 0}},  {32830, {off::kSpeed, 0xFF, 5}},
    {32905, {off::kSpeed, 0xFF, 6}},       {32831, {off::kSpeed, 0xFF, 7}},
    {32877, {off::kHeadSelect, 0xFF, 2}},  {32878, {off::kHeadSelect, 0xFF, 1}},
    {32879, {off::kHeadSelect, 0xFF, 0}},  {32833, {off::kOrderFlags, 0x03, 0}},
    {32834, {off::kOrderFlags, 0x03, 1}},  {32902, {off::kOutputMode, 0x38, 0}},
    {32836, {off::kOutputMode, 0x38, 8}},  {32837, {off::kOutputMode, 0x38, 16}},
    {32835, {off::kOutputMode, 0x38, 24}}, {32865, {off::kOutputMode, 0x38, 32}},
    {32929, {off::kOutputMode, 0x38, 40}}, {32931, {off::kOutputMode, 0x38, 48}},
    {32880, {off::kOutputMode, 0xC0, 0}},  {32881, {off::kOutputMode, 0xC0, 0x40}},
};

// Indexed by gLanguage: 0 gives 166, 1 gives 189, and 2 gives 178. Language() keeps gMenuId in
// step through this table.
constexpr std::uint32_t kMenus[3] = {166, 189, 178};  // by gLanguage

// Only language 2 has English captions; both Chinese languages share one text. The "?" marks an
// unsaved change.
QString SaveText(bool changed) {
  if (gLanguage == 2) return changed ? "Save?" : "Save";
  return changed ? QString::fromUtf8("保存?") : QString::fromUtf8("保存");
}

// The language file's text of message index.
QString MessageText(int index) { return GetLangString(LangMessageKeys[static_cast<std::size_t>(index)]); }

QString Text(CVantrelDlg& d, std::uint32_t id) {
  QWidget* w = d.Control(id);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  return "<none>";
}

// Little-endian read of two bytes. For example, 0xFC then 0xFF gives 0xFFFC, which the tests cast
// to int16 to get -4.
std::uint16_t Get16(std::size_t o) {
  return static_cast<std::uint16_t>(services::PcAlignPara[o] | (services::PcAlignPara[o + 1] << 8));
}

// On a missing button, QVERIFY2 records the id as the failure message and returns from this helper
// only.
void Click(CVantrelDlg& d, std::uint32_t id) {
  auto* b = qobject_cast<QAbstractButton*>(d.Control(id));
  QVERIFY2(b, qPrintable(QString::number(id)));
  b->click();
}

// The tests rely on setText alone making the dialog check and store the value; no editing-finished
// step is sent.
void SetEdit(CVantrelDlg& d, std::uint32_t id, const QString& text) {
  auto* e = qobject_cast<QLineEdit*>(d.Control(id));
  QVERIFY(e);
  e->setText(text);
}

}  // namespace

// Every helper object is rebuilt in init and dropped in cleanup, so no scripted answer, link call
// or marker state leaks between test functions.
class PanelSettingsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<guitest::PrivateFolders> folders_;
  std::unique_ptr<guitest::ScriptedPrompter> prompter_;
  std::unique_ptr<guitest::ModalGuard> guard_;
  std::unique_ptr<guitest::FakePanelLink> fake_;
  std::unique_ptr<Marker> marker_;

  // gLanguage and gMenuId must change together, since the popups read their menu from gMenuId.
  void Language(std::uint8_t language) {
    gLanguage = language;
    gMenuId = kMenus[language];
  }

private slots:
  // The settings file goes to a fresh private folder, so saving presets or a language never
  // touches a real configuration. The marker starts at 1 and the link as connected, so no gate
  // holds unless a test sets one. English (2) is the default language.
  void init() {
    folders_ = std::make_unique<guitest::PrivateFolders>();
    gSettingFile = folders_->config() + "/setting.ini";
    gExeFolder = QStringLiteral(PALVOR_SOURCE_DIR "/resources/");
    SelectLanguageFile();  // English: the messages have their own texts
    prompter_ = std::make_unique<guitest::ScriptedPrompter>();
    guard_ = std::make_unique<guitest::ModalGuard>();
    fake_ = std::make_unique<guitest::FakePanelLink>();
    marker_ = std::make_unique<Marker>(1);
    gConnected = 1;
    gSkinBitmapId = 133;
    Language(2);
    gVarnishMode = 0;
    gIdleConfirmedThisRun = 0;
    services::PcAlignPara.fill(0);
    link::gPrinterPara.fill(0);
    services::gPrinterParaSync.fill(0);
    link::gVoltType.store(0);
    services::gVoltTypeSync.store(0);
    services::ResetTestJob();
  }
  // Every scripted answer must have been used, and no prompt may arrive unscripted. The panel
  // factories are cleared because tests register lambdas that capture their locals by reference.
  void cleanup() {
    QCOMPARE(prompter_->unscripted, 0);
    QCOMPARE(prompter_->pending(), 0);
    QCOMPARE(guard_->closed, 0);
    marker_.reset();
    fake_.reset();
    guard_.reset();
    prompter_.reset();
    RegisterPanelFactory(PanelKind::Setup, {});
    RegisterPanelFactory(PanelKind::Step, {});
  }

  // Every item of every setting popup, in every language: the popup asked
  // for, the bits written (other bits kept), the caption and Save 1000.
  void choiceWritesBitsAndCaption_data() {
    // 3 languages times 7 popup buttons gives 21 rows.
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("button");
    for (int language : {0, 1, 2})
      for (int button : {1009, 1010, 1011, 1012, 1013, 1014, 1021})
        QTest::newRow(qPrintable(QString("%1 %2").arg(guitest::LanguageName(language)).arg(button)))
            << language << button;
  }
  void choiceWritesBitsAndCaption() {
    QFETCH(int, language);
    QFETCH(int, button);
    Language(static_cast<std::uint8_t>(language));
    const int position = PopupOfButton(static_cast<std::uint32_t>(button))->position;
    const auto items = ShippedItems(gMenuId, position);
    QVERIFY(items.size() >= 2);
    CVantrelDlg d;
    for (const Item& item : items) {
      QVERIFY2(kExpected.count(item.id), qPrintable(QString::number(item.id)));
      const Bits bits = kExpected.at(item.id);
      // The 0xA5 pattern makes both kept and cleared bits visible. The printer and sync copies are
      // zeroed for each item.
      services::PcAlignPara.fill(0xA5);
      link::gPrinterPara.fill(0);
      services::gPrinterParaSync.fill(0);
      // P and B as W after the choice would be: only the chosen field can mark Save.
      prompter_->popups.clear();
      prompter_->Choose(item.id);
      Click(d, static_cast<std::uint32_t>(button));
      QCOMPARE(prompter_->popups.size(), std::size_t{1});
      QCOMPARE(prompter_->popups[0], (std::pair<std::uint32_t, int>{gMenuId, position}));
      const QWidget* b = d.Control(static_cast<std::uint32_t>(button));
      // The popup must open at the button's lower-left corner, in global coordinates.
      QCOMPARE(prompter_->popup_points[0], b->mapToGlobal(QPoint(0, b->height())));
      QCOMPARE(int(services::PcAlignPara[bits.field]), int((0xA5 & ~bits.mask) | bits.value));
      QCOMPARE(d.menuChoice(static_cast<std::uint32_t>(button)), item.id);
      QCOMPARE(Text(d, static_cast<std::uint32_t>(button)), item.text);
      // The Save caption must agree with IsPrintModeChanged after each choice.
      QCOMPARE(Text(d, 1000), SaveText(services::IsPrintModeChanged() != 0));
    }
    // Choosing only edits the local copy; nothing reaches the link until Save.
    QVERIFY(fake_->calls.isEmpty());
  }

  // With W, P and B equal, a choice of the value in force leaves "Save", any
  // other marks it, and choosing the printer's value again clears it.
  void saveCaptionFollowsTheDifference() {
    CVantrelDlg d;  // all three copies zero: soften High, white mode W_C_V
    // Trace of the steps: 32829 writes soften 0, equal to the zero copies, so the caption is
    // "Save". 32827 writes 2, giving "Save?". 32829 restores 0, giving "Save". 32836 writes 8 into
    // bits 0x38, giving "Save?". Id 32836 belongs to button 1014, and the others to 1010.
    const std::pair<std::uint32_t, bool> steps[] = {{32829, false}, {32827, true}, {32829, false}, {32836, true}};
    for (const auto& [id, changed] : steps) {
      prompter_->Choose(id);
      Click(d, id == 32836 ? 1014 : 1010);
      QCOMPARE(Text(d, 1000), SaveText(changed));
    }
  }

  // Gates: no popup, no job, no panel.
  void gatesHoldEverything_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("button");
    // Popup buttons come first, then buttons that act directly. Each state runs against all of
    // them.
    const int popups[] = {1009, 1010, 1011, 1012, 1013, 1014, 1021, 1005, 1004};
    const int actions[] = {1000, 1020, 1015, 1003, 1016, 1017, 1018, 1007, 1001, 1019};
    for (const char* state : {"offline", "printing", "link held"}) {
      for (int b : popups) {
        // Per state: 19 offline rows, 18 printing and 18 link-held rows (1005 skipped), plus 8
        // idle-refused rows, for 63 in all.
        if (b == 1005 && QString(state) != "offline") continue;  // 1005 needs a connection only
        QTest::newRow(qPrintable(QString("%1 %2").arg(state).arg(b))) << QString(state) << b;
      }
      for (int b : actions) QTest::newRow(qPrintable(QString("%1 %2").arg(state).arg(b))) << QString(state) << b;
    }
    for (int b : {1000, 1020, 1015, 1003, 1016, 1017, 1018, 1007})
      QTest::newRow(qPrintable(QString("idle refused %1").arg(b))) << QString("idle refused") << b;
  }
  void gatesHoldEverything() {
    QFETCH(QString, state);
    QFETCH(int, button);
    int opened = 0;
    // opened counts factory calls, so any panel opened despite a gate shows up as a nonzero count.
    RegisterPanelFactory(PanelKind::Setup, [&](QWidget*) { return ++opened; });
    RegisterPanelFactory(PanelKind::Step, [&](QWidget*) { return ++opened; });
    // Something to save in both groups.
    services::PcAlignPara[off::kDirection] = 11;
    services::PcAlignPara[off::kCvHDistance] = 7;
    CVantrelDlg d;
    if (state == "offline") gConnected = 0;
    // The dialog records printing when OnPrintStatus runs with state 1. Storing 0 afterwards
    // without another call shows the dialog keeps its own recorded state.
    if (state == "printing") {
      services::gPrnFileState.store(1);
      d.OnPrintStatus();
      services::gPrnFileState.store(0);
    }
    if (state == "link held") fake_->link_held = true;
    // The idle check is refused by answering Cancel to the one question the dialog asks.
    if (state == "idle refused") {
      marker_ = std::make_unique<Marker>(0);
      prompter_->Answer(kIdCancel);
    }
    // A popup would be answered: the test sees whether it was asked.
    Click(d, static_cast<std::uint32_t>(button));
    QVERIFY(prompter_->popups.empty());
    QCOMPARE(fake_->calls, QStringList());
    QCOMPARE(opened, 0);
    // gTestResIndex is still the 1 it holds after ResetTestJob, so no test job was prepared.
    QCOMPARE(int(services::gTestResIndex), 1);
    QCOMPARE(prompter_->asked.size(), std::size_t{state == "idle refused" ? 1u : 0u});
  }

  void printModeWorksWhilePrinting() {
    CVantrelDlg d;
    services::gPrnFileState.store(1);
    d.OnPrintStatus();
    services::gPrnFileState.store(0);
    // The print-mode popup 1005 still opens while printing; choosing kMenuVarnish sets
    // gVarnishMode to 1.
    prompter_->Choose(kMenuVarnish);
    Click(d, 1005);
    QCOMPARE(prompter_->popups.size(), std::size_t{1});
    QCOMPARE(gVarnishMode, 1u);
  }

  void alignmentEdits_data() {
    QTest::addColumn<int>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("field");    // -1: nothing stored
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("message");  // "para", "range" or empty
    // Rows for 1044 take a byte (256 is refused). Rows for 1045 take 0 to 65535, with "12.9"
    // truncated to 12 and nine digits refused even when the value is 12. Rows for 1047 and 1048
    // take -500 to 500 with the range message, and " +7 " is accepted. Blanks, empty text and a
    // lone "-" store nothing and ask nothing, but five blanks give the para message.
    QTest::newRow("1044 200") << 1044 << "200" << int(off::kBidiSet1) << 200 << "";
    QTest::newRow("1044 256 refused") << 1044 << "256" << -1 << 0 << "para";
    QTest::newRow("1044 letters") << 1044 << "1x" << -1 << 0 << "para";
    QTest::newRow("1044 blanks") << 1044 << "   " << -1 << 0 << "";
    QTest::newRow("1044 five blanks") << 1044 << "     " << -1 << 0 << "para";
    QTest::newRow("1045 12") << 1045 << "12" << int(off::kCvHDistance) << 12 << "";
    QTest::newRow("1045 12.9") << 1045 << "12.9" << int(off::kCvHDistance) << 12 << "";
    QTest::newRow("1045 65535") << 1045 << "65535" << int(off::kMulHeadPara + 2) << 65535 << "";
    QTest::newRow("1045 65536 refused") << 1045 << "65536" << -1 << 0 << "para";
    QTest::newRow("1045 nine digits") << 1045 << "000000012" << -1 << 0 << "para";
    QTest::newRow("1046 300") << 1046 << "300" << int(off::kMulHeadPara) << 300 << "";
    QTest::newRow("1047 500") << 1047 << "500" << int(off::kMulHeadPara + 32) << 500 << "";
    QTest::newRow("1047 -500") << 1047 << "-500" << int(off::kMulHeadPara + 32) << -500 << "";
    QTest::newRow("1047 -501") << 1047 << "-501" << -1 << 0 << "range";
    QTest::newRow("1047 abc") << 1047 << "abc" << -1 << 0 << "range";
    QTest::newRow("1047 1.5") << 1047 << "1.5" << -1 << 0 << "range";
    QTest::newRow("1047 empty") << 1047 << "" << -1 << 0 << "";
    QTest::newRow("1047 lone sign") << 1047 << "-" << -1 << 0 << "";
    QTest::newRow("1048 +7") << 1048 << " +7 " << int(off::kMulHeadPara + 34) << 7 << "";
    QTest::newRow("1048 99999999999") << 1048 << "99999999999" << -1 << 0 << "range";
  }
  void alignmentEdits() {
    QFETCH(int, edit);
    QFETCH(QString, text);
    QFETCH(int, field);
    QFETCH(int, value);
    QFETCH(QString, message);
    // W's values are the printer's (P = B) and the edits start from a value of their own.
    services::PcAlignPara[off::kBidiSet1] = 3;
    link::gPrinterPara[link::para_off::kPrintSpeed] = 0;  // untouched; no fields differ yet
    CVantrelDlg d;
    SetEdit(d, static_cast<std::uint32_t>(edit), "3");
    const auto before = services::PcAlignPara;
    prompter_->asked.clear();
    // The OK answer is scripted only when a message is expected; cleanup fails on both unused
    // answers and unscripted prompts.
    if (!message.isEmpty()) prompter_->Answer(kIdOk);
    SetEdit(d, static_cast<std::uint32_t>(edit), text);
    if (field < 0) {
      QVERIFY(services::PcAlignPara == before);
    } else if (edit == 1044) {
      QCOMPARE(int(services::PcAlignPara[field]), value);
    } else {
      // Both sides are read as int16, so -500 (stored 0xFE0C) compares as -500 and 65535 compares
      // as -1 on each side.
      QCOMPARE(int(static_cast<std::int16_t>(Get16(static_cast<std::size_t>(field)))),
               int(static_cast<std::int16_t>(value)));
      // 1045 and 1046 write their value to two places, and both must hold the same 16 bits.
      if (edit == 1045) QCOMPARE(Get16(off::kMulHeadPara + 2), Get16(off::kCvHDistance));
      if (edit == 1046) QCOMPARE(Get16(off::kMulHeadPara), Get16(off::kCwHDistance));
      QCOMPARE(Text(d, 1020), SaveText(true));
    }
    QCOMPARE(prompter_->asked.size(), std::size_t{message.isEmpty() ? 0u : 1u});
    if (message == "range") QCOMPARE(prompter_->asked[0].text, DistanceRangeText(gLanguage));
    if (message == "para") QCOMPARE(prompter_->asked[0].text, MessageText(kMsgParaError));
    QVERIFY(fake_->calls.isEmpty());
  }

  // The range message follows each language, and the edit is built fresh per language. 501 is just
  // outside 500, so each language asks once.
  void distanceRangeTextInEachLanguage() {
    for (std::uint8_t language : {0, 1, 2}) {
      Language(language);
      CVantrelDlg d;
      prompter_->asked.clear();
      prompter_->Answer(kIdOk);
      SetEdit(d, 1048, "501");
      QCOMPARE(prompter_->asked.size(), std::size_t{1});
      QCOMPARE(prompter_->asked[0].text, QString::fromUtf8(language == 0   ? "数值不能大于500或小于-500"
                                                           : language == 1 ? "數值不能大於500或小於-500"
                                                                           : "Value cannot be greater than 500 or less than -500"));
    }
  }

  void negativeDistanceFilledInStays() {
    const std::int16_t v = -5;
    // -5 is stored as the bytes 0xFB 0xFF. Filling the edit on creation must neither rewrite them
    // nor raise the range message.
    std::memcpy(&services::PcAlignPara[off::kMulHeadPara + 32], &v, 2);
    CVantrelDlg d;
    QCOMPARE(Text(d, 1047), QString("-5"));
    QCOMPARE(int(static_cast<std::int16_t>(Get16(off::kMulHeadPara + 32))), -5);
    QVERIFY(prompter_->asked.empty());
  }

  // Mid loads the level-2 entry of the set the round bit chooses.
  void midLoadsTheStepEntryOfItsSet_data() {
    QTest::addColumn<bool>("round");
    QTest::newRow("set 0") << false;
    QTest::newRow("set 1") << true;
  }
  void midLoadsTheStepEntryOfItsSet() {
    QFETCH(bool, round);
    auto& w = services::PcAlignPara;
    // Bytes 1, 2, 3 and so on make every step entry distinct, so the memcmp proves which entry was
    // copied.
    for (std::size_t k = 0; k < services::kMulParasSize; ++k) w[off::kMulParas + k] = static_cast<std::uint8_t>(k + 1);
    if (round) w[off::kLayoutFlags] |= services::kRoundModeBit;
    CVantrelDlg d;
    prompter_->Choose(32828);
    Click(d, 1010);
    QCOMPARE(int(w[off::kOutputMode] & 3), 1);
    // The expected source is the set base (the stride when the round bit is set) plus two entries.
    const std::size_t entry = off::kMulParas + (round ? services::kStepSetStride : 0) + 2 * services::kStepEntrySize;
    QVERIFY(std::memcmp(&w[off::kStepOffset], &w[entry], services::kStepEntrySize) == 0);
  }

  void presets_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("soften");
    QTest::addColumn<int>("output");
    QTest::addColumn<QString>("name");
    for (int language : {0, 1, 2}) {
      const QString l = guitest::LanguageName(language);
      // Photo sets direction 10, soften 0 and output 3; Varnish sets 11, 2 and 4. Both set bits
      // 0xC0.
      QTest::newRow(qPrintable(l + " photo")) << language << 32875 << 10 << 0 << 3 << "Photo";
      QTest::newRow(qPrintable(l + " varnish")) << language << 32876 << 11 << 2 << 4 << "Varnish";
    }
  }
  void presets() {
    QFETCH(int, language);
    QFETCH(int, id);
    QFETCH(int, direction);
    QFETCH(int, soften);
    QFETCH(int, output);
    QFETCH(QString, name);
    Language(static_cast<std::uint8_t>(language));
    // Starting from 0xFF shows that a preset clears the soften and output bits it does not want.
    services::PcAlignPara[off::kOutputMode] = 0xFF;
    CVantrelDlg d;
    prompter_->Choose(static_cast<std::uint32_t>(id));
    Click(d, 1005);
    const auto& w = services::PcAlignPara;
    QCOMPARE(int(w[off::kDirection]), direction);
    QCOMPARE(int(w[off::kOutputMode] & 3), soften);
    QCOMPARE(int((w[off::kOutputMode] >> 3) & 7), output);
    QCOMPARE(int(w[off::kOutputMode] & 0xC0), 0xC0);
    // The 1005 caption comes from popup 12. The affected buttons then show the captions of the
    // choices the preset made.
    QCOMPARE(Text(d, 1005), ShippedText(gMenuId, 12, static_cast<std::uint32_t>(id)));
    QCOMPARE(Text(d, 1009), ShippedText(gMenuId, 0, d.menuChoice(1009)));
    QCOMPARE(Text(d, 1010), ShippedText(gMenuId, 1, d.menuChoice(1010)));
    QCOMPARE(Text(d, 1014), ShippedText(gMenuId, 5, d.menuChoice(1014)));
    QCOMPARE(Text(d, 1000), SaveText(true));
    QFile f(gSettingFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(f.readAll()).contains("PrintMode=" + name));
    // The caption of 1005 survives re-creation.
    const QString caption = Text(d, 1005);
    // RecreateWindow rebuilds the controls, and 1005 must keep the caption its preset gave it.
    d.RecreateWindow();
    QCOMPARE(Text(d, 1005), caption);
  }

  void languageRecreatesTheWindow_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("menu");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("connect");
    QTest::newRow("traditional") << 32883 << 1 << 189 << "TraChinese" << QString::fromUtf8("聯機");
    QTest::newRow("simplified") << 32866 << 0 << 166 << "Chinese" << QString::fromUtf8("联机");
    QTest::newRow("english") << 32867 << 2 << 178 << "English" << "Connect";
  }
  void languageRecreatesTheWindow() {
    QFETCH(int, id);
    QFETCH(int, language);
    QFETCH(int, menu);
    QFETCH(QString, name);
    QFETCH(QString, connect);
    // Starts from another language (English, or simplified Chinese when the target is English) so
    // the switch is observable.
    Language(language == 2 ? 0 : 2);
    CVantrelDlg d;
    const int recreated = d.recreateCount();
    prompter_->Choose(static_cast<std::uint32_t>(id));
    Click(d, 1004);
    QCOMPARE(int(gLanguage), language);
    QCOMPARE(int(gMenuId), menu);
    // A language choice rebuilds the window exactly once. The rebuilt connect button 1077 carries
    // the new language's text, and the language file and setting file both name it.
    QCOMPARE(d.recreateCount(), recreated + 1);
    QCOMPARE(Text(d, 1077), connect);
    QVERIFY(gLanguageFile.endsWith("Language" + name + ".ini"));
    QFile f(gSettingFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(f.readAll()).contains("Language=" + name));
  }

  void saveStepValuesOnlyThenNoChange() {
    // Only the step offset differs, so Save 1000 sends ApplyStepParas alone and clears that
    // change. It still reports "no change", because the print settings themselves were equal.
    services::PcAlignPara[off::kStepOffset] = 9;  // only the step values differ
    CVantrelDlg d;
    prompter_->Answer(kIdOk);
    Click(d, 1000);
    QCOMPARE(fake_->calls, QStringList{"ApplyStepParas"});
    QCOMPARE(services::IsStepOffsetChanged(), 0);
    QCOMPARE(prompter_->asked.size(), std::size_t{1});
    QCOMPARE(prompter_->asked[0].text, MessageText(kMsgParaNoChange));
  }

  // Save 1000 / 1020 with a change: (button, apply result) to calls, the
  // caption, the message and whether the change counts as synchronised.
  void saveSendsAndSnapshots_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("1000 ok") << 1000 << 1 << QStringList{"ApplyPrintSettings"};
    QTest::newRow("1000 failed") << 1000 << 0 << QStringList{"ApplyPrintSettings"};
    // On success, 1020 sends ApplyMainAlignSettings and then SyncMulHeadPara. On failure it stops
    // after the apply.
    QTest::newRow("1020 ok") << 1020 << 1 << QStringList{"ApplyMainAlignSettings", "SyncMulHeadPara"};
    QTest::newRow("1020 failed") << 1020 << 0 << QStringList{"ApplyMainAlignSettings"};
  }
  void saveSendsAndSnapshots() {
    QFETCH(int, button);
    QFETCH(int, result);
    QFETCH(QStringList, calls);
    fake_->apply_result = result;
    CVantrelDlg d;
    if (button == 1000) {
      prompter_->Choose(32825);
      Click(d, 1009);
    } else {
      // 1044 gets 21 and 1047 gets -4, giving both alignment fields a change.
      SetEdit(d, 1044, "21");
      SetEdit(d, 1047, "-4");
    }
    QCOMPARE(Text(d, static_cast<std::uint32_t>(button)), SaveText(true));
    if (result != 1) prompter_->Answer(kIdOk);
    Click(d, static_cast<std::uint32_t>(button));
    QCOMPARE(fake_->calls, calls);
    // A failed apply keeps "Save?" and the change still counts, so the operator can retry; success
    // clears both.
    QCOMPARE(Text(d, static_cast<std::uint32_t>(button)), SaveText(result != 1));
    QCOMPARE(prompter_->asked.size(), std::size_t{result == 1 ? 0u : 1u});
    if (result != 1) QCOMPARE(prompter_->asked[0].text, MessageText(kMsgConnectError));
    const int changed = button == 1000 ? services::IsPrintModeChanged() : services::IsAlignParaChanged();
    QCOMPARE(changed, result == 1 ? 0 : 1);
    if (button == 1020) {
      // After the click, with either result, the bidi value 21 is also in the three bytes after
      // kBidiSet1.
      for (std::size_t k = 1; k < 4; ++k) QCOMPARE(int(services::PcAlignPara[off::kBidiSet1 + k]), 21);
      // m_vPara[0] = -4 reached the printer's copy only through the sync.
      QCOMPARE(int(link::gPrinterPara[link::para_off::kMulHeadPara + 32]), result == 1 ? 0xFC : 0);
    }
  }

  // With equal copies, each Save button only says no change, and nothing is sent.
  void saveWithNothingChangedSaysSo() {
    for (std::uint32_t button : {1000u, 1020u}) {
      CVantrelDlg d;
      prompter_->asked.clear();
      prompter_->Answer(kIdOk);
      Click(d, button);
      QCOMPARE(prompter_->asked.size(), std::size_t{1});
      QCOMPARE(prompter_->asked[0].text, MessageText(kMsgParaNoChange));
      QVERIFY(fake_->calls.isEmpty());
    }
  }

  void patternButtons_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("pattern");
    QTest::addColumn<bool>("setsSpeed");
    // Every button sends one Hori2Test with its pattern. All but 1003 set gTestResIndex to 1 and
    // the speed code to the low speed byte.
    QTest::newRow("1015 bidi") << 1015 << 2 << true;
    QTest::newRow("1003 vertical") << 1003 << 7 << false;
    QTest::newRow("1016 cv h") << 1016 << 22 << true;
    QTest::newRow("1017 cw h") << 1017 << 24 << true;
    QTest::newRow("1018 wc v") << 1018 << 25 << true;
    QTest::newRow("1007 wv v") << 1007 << 26 << true;
  }
  void patternButtons() {
    QFETCH(int, button);
    QFETCH(int, pattern);
    QFETCH(bool, setsSpeed);
    // The speed bytes are 6 and 11. Only the low byte 6 becomes the speed code here, not 6 | 11 <<
    // 8.
    link::gPrinterPara[link::para_off::kPrintSpeed] = 6;
    link::gPrinterPara[link::para_off::kPrintSpeed + 1] = 11;
    services::gTestResIndex = 4;
    services::gTestSpeedCode = 0x1234;
    // A test result of 0 raises no message.
    fake_->test_result = 0;  // ignored
    CVantrelDlg d;
    Click(d, static_cast<std::uint32_t>(button));
    QCOMPARE(fake_->calls, QStringList{QString("Hori2Test %1").arg(pattern)});
    QCOMPARE(int(services::gTestResIndex), setsSpeed ? 1 : 4);
    QCOMPARE(int(services::gTestSpeedCode), setsSpeed ? 6 : 0x1234);
    QVERIFY(prompter_->asked.empty());
  }

  void advancedPanelsOpenFromTheirFactories() {
    QStringList opened;
    // The Setup factory records whether its parent is the main dialog, and 1001 passes it.
    RegisterPanelFactory(PanelKind::Setup, [&](QWidget* parent) {
      opened << QString("setup %1").arg(qobject_cast<CVantrelDlg*>(parent) != nullptr);
      return 1;
    });
    RegisterPanelFactory(PanelKind::Step, [&](QWidget*) {
      opened << "step";
      return 1;
    });
    CVantrelDlg d;
    Click(d, 1001);
    Click(d, 1019);
    QCOMPARE(opened, (QStringList{"setup 1", "step"}));
    RegisterPanelFactory(PanelKind::Setup, {});
    Click(d, 1001);  // nothing registered: nothing opens
    QCOMPARE(opened.size(), 2);
  }

  void mechTest_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("prints");
    // Lengths 1 to 2000 print, with blanks trimmed. 0, 2001, letters and negative numbers give the
    // range message. Offline prints nothing and says nothing.
    QTest::newRow("0") << "0" << true << false;
    QTest::newRow("2001") << "2001" << true << false;
    QTest::newRow("abc") << "abc" << true << false;
    QTest::newRow("-5") << "-5" << true << false;
    QTest::newRow("2000") << "2000" << true << true;
    QTest::newRow("1") << " 1 " << true << true;
    QTest::newRow("offline") << "100" << false << false;
  }
  void mechTest() {
    QFETCH(QString, text);
    QFETCH(bool, connected);
    QFETCH(bool, prints);
    gConnected = connected ? 1 : 0;
    link::gPrinterPara[link::para_off::kPrintSpeed] = 7;
    link::gPrinterPara[link::para_off::kPrintSpeed + 1] = 20;
    for (std::uint8_t language : {0, 2}) {
      Language(language);
      fake_->calls.clear();
      prompter_->asked.clear();
      services::ResetTestJob();
      MechDlg dlg;
      QCOMPARE(qobject_cast<QLineEdit*>(dlg.Control(1190))->text(), QString("100"));
      auto* pattern = qobject_cast<QComboBox*>(dlg.Control(1191));
      auto* mode = qobject_cast<QComboBox*>(dlg.Control(1210));
      QCOMPARE(pattern->count(), 4);
      // Both languages checked show these same Chinese combo texts.
      QCOMPARE(pattern->itemText(0), QString::fromUtf8("追点"));
      QCOMPARE(mode->itemText(2), QString::fromUtf8("光油"));
      QCOMPARE(pattern->currentIndex(), 0);
      pattern->setCurrentIndex(3);
      mode->setCurrentIndex(1);
      qobject_cast<QCheckBox*>(dlg.Control(1187))->setChecked(true);
      qobject_cast<QCheckBox*>(dlg.Control(1189))->setChecked(true);
      qobject_cast<QLineEdit*>(dlg.Control(1190))->setText(text);
      // A message comes only when connected with a length out of range; offline gives none.
      const bool message = connected && !prints;
      if (message) prompter_->Answer(kIdOk);
      qobject_cast<QAbstractButton*>(dlg.Control(1001))->click();
      if (!prints) {
        QVERIFY(fake_->calls.isEmpty());
        QCOMPARE(prompter_->asked.size(), std::size_t{message ? 1u : 0u});
        if (message) QCOMPARE(prompter_->asked[0].text, MechRangeText(language));
        continue;
      }
      QCOMPARE(fake_->calls, QStringList{"Hori2Test 33"});
      QCOMPARE(services::gMechTestLength, text.trimmed().toUInt());
      QCOMPARE(services::gMechTestPattern, 3);
      QCOMPARE(services::gMechTestMode, 1);
      QCOMPARE(int(services::gTestResIndex), 1);
      // Unlike the pattern buttons, the mech test sends both speed bytes: 7 | 20 << 8 = 5127.
      QCOMPARE(int(services::gTestSpeedCode), 7 | (20 << 8));
      // Checking 1187 and 1189 sets flags 1 and 3; flags 0 and 2 stay clear.
      QCOMPARE(services::gMechColorFlags[0], 0);
      QCOMPARE(services::gMechColorFlags[1], 1);
      QCOMPARE(services::gMechColorFlags[2], 0);
      QCOMPARE(services::gMechColorFlags[3], 1);
    }
  }

  void mechTestWaitsForThePrint() {
    CVantrelDlg d;
    services::gPrnFileState.store(1);
    d.OnPrintStatus();
    services::gPrnFileState.store(0);
    // The ready check asks the main dialog, which has recorded printing. The click sends nothing,
    // and no prompt is scripted for it.
    MechDlg dlg(&d, [&d] { return d.PrinterReady(true); });
    qobject_cast<QAbstractButton*>(dlg.Control(1001))->click();
    QVERIFY(fake_->calls.isEmpty());
  }

  void screenshots() {
    for (std::uint8_t language : {0, 1, 2}) {
      Language(language);
      // A direction of 11 makes the shots show a chosen caption. The images go to
      // gui-shots/<language>/.
      services::PcAlignPara[off::kDirection] = 11;
      CVantrelDlg d;
      d.show();
      QVERIFY(QTest::qWaitForWindowExposed(&d));
      guitest::Shot(&d, guitest::LanguageName(language), "main_settings");
      MechDlg m(&d);
      m.show();
      QVERIFY(QTest::qWaitForWindowExposed(&m));
      guitest::Shot(&m, guitest::LanguageName(language), "mech_dlg");
    }
  }
};

PALVOR_GUI_TEST_MAIN(PanelSettingsTest)
#include "panel_settings_test.moc"
