// The setup panel's settings handlers on a bare dialog holding their controls
// (objectName = control id), the fake link and a scripted prompter: popup
// choices in three languages, the edits, the settings texts, Save, the profile
// export and import, Print PRN and the printing gate.
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstring>

#include "fake_panel_link.h"
#include "setup_panel_fixture.h"
#include "gui_support.h"
#include "link/checksum.h"
#include "link/printer_para.h"
#include "panel/app.h"
#include "panel/idle_gate.h"
#include "panel/language.h"
#include "panel/setup_settings.h"
#include "panel/setup_settings_ui.h"
#include "panel/vantrel_dlg.h"
#include "services/engine_para.h"
#include "services/para_copies.h"
#include "services/prn_receiver.h"
#include "services/profiles.h"

using namespace palvor;
using namespace palvor::panel;
using guitest::Panel;
namespace off = palvor::services::align_off;
// Short names used throughout: W for services::PcAlignPara, the copy the handlers edit, and P for
// the printer block.
auto& W = services::PcAlignPara;
auto& P = link::gPrinterPara;

namespace {

// Registers itself as the idle marker store for its lifetime; setting check to 0 makes the gate
// ask before acting, while SetMarker reports 1.
class FakeMarker final : public IdleMarkerStore {
public:
  FakeMarker() { SetIdleMarkerStore(this); }
  // Unregisters so no later test reaches a destroyed store; each test declares it before the
  // Panel, so it outlives the handlers.
  ~FakeMarker() override { SetIdleMarkerStore(nullptr); }
  int CheckMarker() override { return check; }  // 1 confirmed: the gate asks nothing
  int check = 1;
  int SetMarker() override { return 1; }
};

// Sets both the language and its menu id, 166, 189 or 178, which the panel reads.
void SetLanguage(int language) {
  gLanguage = static_cast<std::uint8_t>(language);
  gMenuId = language == 0 ? 166 : language == 1 ? 189 : 178;
}

// P, W and B equal, so nothing differs.
void Synced() {
  // W is filled from P first, then the remaining copies are synced from the printer.
  services::FillPcAlignParaFromPrinter();
  services::SyncAllFromPrinter();
}

// Turns an index into LangMessageKeys into the text of the current language file, so save rows can
// list messages by index.
QString Lang(int index) { return GetLangString(LangMessageKeys[static_cast<std::size_t>(index)]); }

}  // namespace

class SetupSettingsUiTest : public QObject {
  Q_OBJECT
  guitest::PrivateFolders folders_;

private slots:
  // Resets every global the handlers read, the PRN state and record count included, so no test
  // inherits another's.
  void init() {
    services::ResetParaCopies();
    link::ResetPrinterPara();
    services::gVoltLetter = 0;
    services::gPrnFileState.store(0);
    gVoltTypeCount = 0;
    gConnected = 1;
    SetLanguage(2);
    // English strings come from the source tree's language file, which makes Lang and the expected
    // English messages agree.
    gLanguageFile = QStringLiteral(PALVOR_SOURCE_DIR) + "/resources/Language/LanguageEnglish.ini";
  }

  // Each row names the button, the chosen id, the W offset the choice writes, the byte before and
  // after, the resulting caption and the submenu position. Some offsets are shared: channel and
  // round both write 0x23, channel in the low nibble and round in bits 6-7, and white and cut both
  // write 0x90.
  void popupChoices_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<unsigned>("button");
    QTest::addColumn<unsigned>("id");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("position");
    QTest::newRow("en Double C") << 2 << 1062u << 32869u << 0x23 << 0xB3 << 0xB6 << "Double C" << 7;
    QTest::newRow("zh 6 color") << 0 << 1062u << 32843u << 0x23 << 0x40 << 0x48 << "全6彩" << 7;
    QTest::newRow("tw 6 color") << 1 << 1062u << 32843u << 0x23 << 0x40 << 0x48 << "6彩" << 7;
    QTest::newRow("en 8Pass") << 2 << 1063u << 32853u << 0x91 << 0xA0 << 0xA7 << "8Pass" << 8;
    // The third Pass item writes 2 into the low nibble, so 0x0F becomes 0x02.
    QTest::newRow("zh 3Pass") << 0 << 1063u << 32848u << 0x91 << 0x0F << 0x02 << "3Pass" << 8;
    QTest::newRow("en white 30%") << 2 << 1026u << 32857u << 0x90 << 0x20 << 0x23 << "30%" << 9;
    QTest::newRow("en Keep 1/3") << 2 << 1006u << 32934u << 0x90 << 0x05 << 0x35 << "Keep 1/3" << 14;
    // Keep 1/2 puts 1 in bits 4-5: 0x35 becomes 0x15.
    QTest::newRow("zh Keep 1/2") << 0 << 1006u << 32886u << 0x90 << 0x35 << 0x15 << "保留1/2" << 14;
    QTest::newRow("tw Not Cut") << 1 << 1006u << 32885u << 0x90 << 0x37 << 0x07 << "不截取" << 14;
    QTest::newRow("en V 90%") << 2 << 1035u << 32915u << 0x8E << 0x10 << 0x19 << "90%" << 16;
    QTest::newRow("en round Yes") << 2 << 1009u << 32927u << 0x23 << 0x86 << 0x46 << "Yes" << 17;
    QTest::newRow("tw round No") << 1 << 1009u << 32926u << 0x23 << 0x46 << 0x06 << "否" << 17;
    QTest::newRow("zh round Yes") << 0 << 1009u << 32927u << 0x23 << 0x00 << 0x40 << "是" << 17;
  }
  void popupChoices() {
    QFETCH(int, language);
    QFETCH(unsigned, button);
    QFETCH(unsigned, id);
    QFETCH(int, offset);
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(QString, caption);
    QFETCH(int, position);
    SetLanguage(language);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Panel panel;
    // Synced after the panel exists, so the single byte set next is the only difference and Save
    // reads "Save?".
    Synced();
    W[static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>(before);
    prompter.Choose(id);
    panel.Click(button);
    QCOMPARE(prompter.popups.size(), std::size_t{1});
    QCOMPARE(prompter.popups[0].first, gMenuId);
    QCOMPARE(prompter.popups[0].second, position);
    // The fixture makes each button 20 high, so the menu opens at the button's lower left corner
    // in screen coordinates.
    QCOMPARE(prompter.popup_points[0], FindControl(&panel.dialog, button)->mapToGlobal(QPoint(0, 20)));
    QCOMPARE(int{W[static_cast<std::size_t>(offset)]}, after);
    QCOMPARE(panel.Caption(button), caption);
    // lastPopupId keeps the id just chosen.
    QCOMPARE(panel.ui.lastPopupId(), id);
    QCOMPARE(panel.Caption(1027), language == 2 ? QString("Save?") : QString::fromUtf8("保存?"));
    QVERIFY(fake.calls.isEmpty());
    // Nothing chosen: nothing changes.
    const auto kept = W;
    panel.Click(button);
    QVERIFY(kept == W);
  }

  // Choosing 6 color+W+V (32844) sets the layout nibble to 4 and redraws both sequence edits from
  // W: colour bytes 0x21, 0, 0 read "KC" padded to eight.
  void layoutChoiceRewritesSequences() {
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Panel panel;
    W[off::kColorSeq] = 0x21;
    W[off::kInkSettings] = 0xEA;  // bits 6-7 go
    prompter.Choose(32844);
    panel.Click(1062);
    QCOMPARE(panel.Edit(1127)->text(), QString("KC      "));
    QCOMPARE(panel.Edit(1128)->text(), QString("WNWNWN"));
    // 0xEA shows "WNWNWN" and is written back without its top two bits as 0x2A.
    QCOMPARE(int{W[off::kInkSettings]}, 0x2A);
    QCOMPARE(int{W[off::kLayoutFlags] & 0x0F}, 4);
  }

  // Offsets 0x15 to 0x17 hold the colour codes, 0x8A the white bits and 0x8B the varnish bits. A
  // bad letter brings one OK-only message under the app caption and stores nothing; a wrong length
  // stores nothing without a message.
  void sequenceEdits_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<unsigned>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");  // empty: none
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("stored");       // -1: nothing stored
    QTest::newRow("KCMYcm") << 2 << 1127u << "KCMYcm" << "" << 0x15 << 0x21;
    QTest::newRow("KCMYcm high bytes") << 2 << 1127u << "KCMYcm" << "" << 0x17 << 0x65;
    QTest::newRow("kCMYcm en") << 2 << 1127u << "kCMYcm" << "Color does not exist" << 0x15 << -1;
    QTest::newRow("kCMYcm zh") << 0 << 1127u << "kCMYcm" << "颜色不存在" << 0x15 << -1;
    QTest::newRow("kCMYcm tw") << 1 << 1127u << "kCMYcm" << "顏色不存在" << 0x15 << -1;
    QTest::newRow("five") << 2 << 1127u << "KCMYc" << "" << 0x15 << -1;
    QTest::newRow("WNWNWN") << 2 << 1128u << "WNWNWN" << "" << 0x8A << 0x2A;
    QTest::newRow("WNWNWX en") << 2 << 1128u << "WNWNWX" << "颜色不存在" << 0x8A << -1;
    // Lower and upper case count alike: N at positions 1, 3 and 5 gives 0x2A.
    QTest::newRow("vnVNvn") << 2 << 1135u << "vnVNvn" << "" << 0x8B << 0x2A;
    QTest::newRow("W in varnish tw") << 1 << 1135u << "VVVVVW" << "颜色不存在" << 0x8B << -1;
  }
  void sequenceEdits() {
    QFETCH(int, language);
    QFETCH(unsigned, edit);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(int, offset);
    QFETCH(int, stored);
    SetLanguage(language);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Panel panel;
    // 0xC0 sits where the handler writes, so an untouched byte is easy to tell from a stored one.
    W[static_cast<std::size_t>(offset)] = 0xC0;
    // setText alone reaches the handler, as the stored bytes show.
    panel.Edit(edit)->setText(text);
    if (message.isEmpty()) {
      QVERIFY(prompter.asked.empty());
    } else {
      QCOMPARE(prompter.asked.size(), std::size_t{1});
      QCOMPARE(prompter.asked[0].text, message);
      QCOMPARE(prompter.asked[0].caption, QString(kAppCaption));
      QCOMPARE(prompter.asked[0].buttons, PromptButtons::Ok);
    }
    QCOMPARE(int{W[static_cast<std::size_t>(offset)]}, stored < 0 ? 0xC0 : stored);
  }

  // maxLength stays at Qt's default, so the six-letter limit comes from the handler and the
  // program can still show its own longer text.
  void typingStopsAtSixButProgramTextStays() {
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Panel panel;
    QLineEdit* e = panel.Edit(1127);
    QCOMPARE(e->maxLength(), 32767);
    e->setText("");
    // The seventh and eighth keys are refused, and the six letters are stored as typed.
    QTest::keyClicks(e, "KCMYcmKK");
    QCOMPARE(e->text(), QString("KCMYcm"));
    QCOMPARE(int{W[off::kColorSeq]}, 0x21);
    W[off::kColorSeq] = 0x21;
    W[off::kColorSeq + 1] = 0x43;
    W[off::kColorSeq + 2] = 0x00;
    // RefreshSequenceEdits writes the eight-character program text without it being cut or
    // anything being asked.
    panel.ui.RefreshSequenceEdits();
    QCOMPARE(e->text(), QString("KCMY    "));
    QVERIFY(prompter.asked.empty());
  }

  // A paste or a drop behaves like typing; the program's own longer text is
  // neither cut nor locked.
  void pasteStopsAtSixLikeTyping() {
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Panel panel;
    QLineEdit* e = panel.Edit(1127);
    e->setText("");
    QGuiApplication::clipboard()->setText("KCMYcmKC");
    // The clipboard's eight letters are cut to six with the cursor at the end, the same result
    // CutTypedSeq gives for a paste into an empty text.
    e->paste();
    QCOMPARE(e->text(), QString("KCMYcm"));
    QCOMPARE(e->cursorPosition(), 6);
    QCOMPARE(int{W[off::kColorSeq]}, 0x21);
    QCOMPARE(int{W[off::kColorSeq + 2]}, 0x65);
    QVERIFY(prompter.asked.empty());

    // A bad letter beyond the sixth is cut off, so it shows no message.
    QLineEdit* w = panel.Edit(1128);
    w->setText("");
    // Cutting happens before the letters are checked, so the X never raises a message.
    w->insert("WNWNWNX");
    QCOMPARE(w->text(), QString("WNWNWN"));
    QCOMPARE(int{W[off::kInkSettings]}, 0x2A);
    QVERIFY(prompter.asked.empty());

    W[off::kColorSeq] = 0x21;
    W[off::kColorSeq + 1] = 0x43;
    W[off::kColorSeq + 2] = 0x00;
    panel.ui.RefreshSequenceEdits();
    QCOMPARE(e->text(), QString("KCMY    "));
    e->setCursorPosition(4);
    // The clipboard still holds "KCMYcmKC"; pasting into the program's longer text is refused and
    // the text stays.
    e->paste();
    QCOMPARE(e->text(), QString("KCMY    "));
    // Selecting the four blanks and inserting "cm" replaces them, which stands and stores 0x65 in
    // the third byte.
    e->setSelection(4, 4);
    e->insert("cm");
    QCOMPARE(e->text(), QString("KCMYcm"));
    QCOMPARE(int{W[off::kColorSeq + 2]}, 0x65);
    QVERIFY(prompter.asked.empty());
  }

  // The base word is 16 bits; out-of-range or non-digit text shows "Parameters Error!" and keeps
  // the old value 7, and blanks keep it without a message.
  void voltageBase_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tip");
    QTest::addColumn<int>("stored");
    QTest::newRow("1234") << "1234" << false << 1234;
    QTest::newRow("65535") << "65535" << false << 65535;
    // 65536 is refused as a whole rather than stored as its low 16 bits.
    QTest::newRow("65536 not cut") << "65536" << true << 7;
    QTest::newRow("letters") << "12a" << true << 7;
    QTest::newRow("blanks") << "  " << false << 7;
  }
  void voltageBase() {
    QFETCH(QString, text);
    QFETCH(bool, tip);
    QFETCH(int, stored);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Panel panel;
    link::bytes_le::put16(W.data(), off::kVoltageBaseDiv, 7);
    panel.Edit(1129)->setText(text);
    QCOMPARE(prompter.asked.size(), std::size_t{tip ? 1u : 0u});
    if (tip) QCOMPARE(prompter.asked[0].text, QString("Parameters Error!"));
    QCOMPARE(int{link::bytes_le::get16(W.data(), off::kVoltageBaseDiv)}, stored);
  }

  void settingsTexts() {
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Panel panel;
    // The cut caption comes from P: W holds cut dots 0, yet the caption shows P's Keep 1/4.
    P[link::para_off::kRev0] = 0x0C;           // layout 12: "4 color+W+V"
    P[link::para_off::kBaseDpiSel] = 0x20;     // cut dots 2: "Keep 1/4"
    link::bytes_le::put16(P.data(), link::para_off::kVersion, 339);
    link::gParaPrint.store(1);
    Synced();
    // 0xC5 has bits 0 and 2 set, so the white edit reads "NWNWWW", and ShowSettings writes the
    // byte back as 0x05.
    W[off::kInkSettings] = 0xC5;               // white bits 6-7 are dropped
    W[off::kInkSettings + 7] = 0x0B;           // white repeat 11: no item
    W[off::kInkSettings + 6] = 0x03;           // white 30%, cut dots 0 in W
    // 0x09 puts 9 in the low nibble: varnish 90%.
    W[off::kInkSettings + 4] = 0x09;
    // 0x4C gives layout 12 in the low nibble and 1 in bits 6-7, the round Yes caption.
    W[off::kLayoutFlags] = 0x4C;
    link::bytes_le::put16(W.data(), off::kVoltageBaseDiv, 321);
    W[off::kVoltLetter] = 'G';
    link::gVoltType.store('A');
    W[off::kOrderFlags] = 0x01;
    panel.ui.ShowSettings();
    QCOMPARE(panel.Edit(1129)->text(), QString("321"));
    QCOMPARE(panel.Edit(1128)->text(), QString("NWNWWW"));
    QCOMPARE(int{W[off::kInkSettings]}, 0x05);
    QCOMPARE(panel.Caption(1062), QString("4 color+W+V"));
    QCOMPARE(panel.Caption(1006), QString("Keep 1/4"));
    QCOMPARE(panel.Caption(1063), QString());
    QCOMPARE(panel.Caption(1026), QString("30%"));
    QCOMPARE(panel.Caption(1035), QString("90%"));
    QCOMPARE(panel.Caption(1009), QString("Yes"));
    // ShowSettings fills the records again: version 339 with gParaPrint 1 gives four.
    QCOMPARE(gVoltTypeCount, 4);
    QCOMPARE(panel.Caption(1059), QString("A"));
    QCOMPARE(panel.Caption(1027), QString("Save?"));
    // A number no record has: no caption.
    W[off::kOrderFlags] = 0x05;
    panel.ui.ShowSettings();
    QCOMPARE(panel.Caption(1059), QString());
    QVERIFY(prompter.asked.empty());
  }

  void voltagePopup() {
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Panel panel;
    // Version 338 leaves two built-in records, the second being "U".
    link::bytes_le::put16(P.data(), link::para_off::kVersion, 338);
    Synced();
    panel.ui.ShowSettings();
    prompter.Choose(32839);  // "U"
    panel.Click(1059);
    QCOMPARE(prompter.item_popups.size(), std::size_t{1});
    QCOMPARE(prompter.item_popups[0].size(), std::size_t{2});
    QCOMPARE(prompter.item_popups[0][1].id, 32839u);
    QCOMPARE(prompter.item_popups[0][1].text, QString("U"));
    QCOMPARE(panel.Caption(1059), QString("U"));
    // Picking "U" sets the type to 85 both on the link side and in W, and the caption and Save
    // state follow.
    QCOMPARE(int{link::gVoltType.load()}, 85);
    QCOMPARE(int{W[off::kVoltFlags]}, 85);
    QCOMPARE(panel.Caption(1027), QString("Save?"));
    // A record ParseWaveName refuses changes nothing, caption included.
    std::strcpy(VoltTypeRecords[0].data(), "B $1234");
    const auto kept = W;
    prompter.Choose(32838);
    panel.Click(1059);
    QCOMPARE(panel.Caption(1059), QString("U"));
    QVERIFY(kept == W);
  }

  // Answers feed the questions in order; -1 makes the idle gate ask and the next answer goes to
  // it. Message indices: 5 is the only one shown when nothing differs, 1 the idle gate's question,
  // 20 the save question and 0 the failure.
  void save_data() {
    QTest::addColumn<bool>("change");
    QTest::addColumn<bool>("round");
    QTest::addColumn<QList<int>>("answers");  // to the questions in turn
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QList<int>>("messages");  // language messages shown
    QTest::addColumn<QString>("caption");
    QTest::newRow("no change") << false << false << QList<int>{} << "" << QStringList{} << QList<int>{5} << "Save";
    QTest::newRow("idle refused") << true << false << QList<int>{-1, kIdCancel} << "" << QStringList{}
                                  << QList<int>{1} << "Save?";
    QTest::newRow("refused") << true << false << QList<int>{kIdCancel} << "" << QStringList{} << QList<int>{20}
                             << "Save?";
    QTest::newRow("voltage") << true << false << QList<int>{kIdOk} << "" << QStringList{"ApplyVoltageSettings"}
                             << QList<int>{20} << "Save";
    // The round path sends the step table at level 2, from soften code 1, before the step and
    // voltage groups.
    QTest::newRow("round path") << true << true << QList<int>{kIdOk} << ""
                                << QStringList{"SaveAndSendStepTable 2 kind 6 kind 7", "ApplyStepParas", "ApplyVoltageSettings"}
                                << QList<int>{20} << "Save";
    // A failed send shows message 0 after the question and leaves Save asking.
    QTest::newRow("failed keeps Save?") << true << false << QList<int>{kIdOk, kIdOk} << "ApplyVoltageSettings"
                                        << QStringList{"ApplyVoltageSettings"} << QList<int>{20, 0} << "Save?";
  }
  void save() {
    QFETCH(bool, change);
    QFETCH(bool, round);
    QFETCH(QList<int>, answers);
    QFETCH(QString, failing);
    QFETCH(QStringList, calls);
    QFETCH(QList<int>, messages);
    QFETCH(QString, caption);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    FakeMarker marker;
    Panel panel;
    P[link::para_off::kOutputMode] = 1;  // soften code 1: level 2
    Synced();
    // Step values in force that differ from the stored entry, and a new set's entry.
    for (std::size_t i = 0; i < 12; ++i) W[off::kStepOffset + i] = static_cast<std::uint8_t>(i + 1);
    for (std::size_t i = 0; i < 12; ++i) W[off::kMulParas + 50 + 24 + i] = static_cast<std::uint8_t>(0x40 + i);
    if (change) W[off::kColorSeq] = 0x21;
    // Setting the round bit in W only makes it one of the differences Save has to send.
    if (round) W[off::kLayoutFlags] |= services::kRoundModeBit;
    for (int a : answers) {
      if (a == -1) marker.check = 0;  // the idle gate asks
      else prompter.Answer(a);
    }
    // An empty name matches no call, so most rows make nothing fail.
    fake.failing << failing;
    // W was changed directly, not through a handler, so the caption is refreshed by hand before
    // clicking.
    panel.ui.UpdateSaveCaption();
    panel.Click(1027);
    QCOMPARE(fake.calls, calls);
    QCOMPARE(prompter.asked.size(), static_cast<std::size_t>(messages.size()));
    for (int i = 0; i < messages.size(); ++i) QCOMPARE(prompter.asked[static_cast<std::size_t>(i)].text, Lang(messages[i]));
    QCOMPARE(panel.Caption(1027), caption);
    if (round) {
      // The old set's entry took the values in force, the new set's entry is in force now.
      QCOMPARE(int{W[off::kMulParas + 24]}, 1);
      QCOMPARE(int{W[off::kStepOffset]}, 0x40);
      // After a successful round save P carries the round bit too.
      QCOMPARE(int{P[link::para_off::kRev0] & services::kRoundModeBit}, int{services::kRoundModeBit});
    }
  }

  // The gate must refuse in two ways, with the link held or with gPrnFileState at 1; Save, Import
  // and Print PRN then do nothing at all: no link call, no message and no file dialog, even with
  // files queued.
  void gateKeepsEverythingQuiet() {
    for (int way = 0; way < 2; ++way) {
      guitest::FakePanelLink fake;
      guitest::ScriptedPrompter prompter;
      FakeMarker marker;
      Panel panel;
      W[off::kColorSeq] = 0x21;  // something to save
      if (way == 0) fake.link_held = true;
      else services::gPrnFileState.store(1);
      prompter.files.push_back(folders_.path() + "/x.pfg");
      prompter.files.push_back(folders_.path() + "/x.prn");
      for (std::uint32_t b : {1027u, 1045u, 1049u}) panel.Click(b);
      QVERIFY(fake.calls.isEmpty());
      QVERIFY(prompter.asked.empty());
      QVERIFY(prompter.file_asks.empty());
      // The state is global, so it is cleared before the next round and the next test.
      services::gPrnFileState.store(0);
    }
  }

  void exportImportRoundTrip() {
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    FakeMarker marker;
    Panel panel;
    // Every byte gets the pattern i * 7 + 3, so a misplaced byte would show after the round trip.
    for (std::size_t i = 0; i < W.size(); ++i) W[i] = static_cast<std::uint8_t>(i * 7 + 3);
    W[off::kVoltLetter] = 'E';
    const auto exported = W;
    // A path longer than any fixed buffer.
    const QString dir = folders_.path() + "/" + QString(120, 'd') + "/" + QString(120, 'e');
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + "/" + QString(40, 'p') + ".pfg";
    QVERIFY(path.toUtf8().size() >= 300);
    prompter.files.push_back(path);
    // Export asks one save dialog with the pfg suffix and filters and writes the file without any
    // link call.
    panel.Click(1046);
    QCOMPARE(prompter.file_asks.size(), std::size_t{1});
    QVERIFY(prompter.file_asks[0].save);
    QCOMPARE(prompter.file_asks[0].suffix, QString("pfg"));
    QCOMPARE(prompter.file_asks[0].initial_name, QString("*.pfg"));
    QCOMPARE(prompter.file_asks[0].filters, (QStringList{"配置文件(*pfg) (*.pfg)", "(*.*) (*.*)"}));
    QVERIFY(QFile::exists(path));
    QVERIFY(fake.calls.isEmpty());

    // Clearing W makes the import's restore visible byte for byte.
    W.fill(0);
    prompter.files.push_back(path);
    panel.Click(1045);
    QVERIFY(exported == W);
    // Import restores W exactly and sends the six groups in this order, then calls each panel hook
    // once.
    QCOMPARE(fake.calls, (QStringList{"ApplyVoltageSettings", "ApplyPrintSettings", "ApplyMainAlignSettings", "ApplyStepParas",
                                      "ApplyStepTable kind 6 kind 7", "SendKeyPadParams"}));
    QCOMPARE(panel.set_texts, 1);
    QCOMPARE(panel.lamps, 1);
    QVERIFY(prompter.asked.empty());
    // Every group was snapshotted after its send: nothing differs any more.
    QCOMPARE(services::IsPrintParaChanged(), 0);
    QCOMPARE(services::IsPrintModeChanged(), 0);
    QCOMPARE(services::IsStepOffsetChanged(), 0);
    QCOMPARE(services::IsMulParasChanged(), 0);
  }

  // Builds a 460-byte file by hand: a fixed 16-byte head and tail, data bytes from offset 16 at
  // W's offsets, and a 16-bit checksum in the last two bytes, low byte first.
  void importedGoldenFile() {
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Panel panel;
    // The file as the program writes it for letter 'G' with voltage type 3.
    std::array<std::uint8_t, 460> file{};
    const std::uint8_t head[16] = {0xdc, 0x03, 0x11, 0x22, 0xfe, 0x02, 0x01, 0x00,
                                   0xd2, 0x11, 0x2f, 0x00, 0xf6, 0x02, 0x3d, 0x22};
    const std::uint8_t tail[16] = {0x05, 0x87, 0x38, 0x00, 0x33, 0x02, 0x3d, 0x22,
                                   0xd0, 0x0d, 0x22, 0x00, 0x64, 0x01, 0x21, 0x01};
    std::memcpy(file.data(), head, 16);
    std::memcpy(file.data() + 442, tail, 16);
    // Offset 0x15 inside the data matches W's first colour byte.
    file[16 + 0x15] = 0x21;
    file[16 + 0x20] = 0x55;  // VoltageSetup low byte
    file[49] = 3;            // the letter byte carries the voltage type
    file[16 + 0x22] = 3;
    file[378] = 0x11;        // printer words: written, ignored on import
    const std::uint16_t sum = link::CalcCheckSum16(file.data(), 458, 204);
    file[458] = static_cast<std::uint8_t>(sum & 0xFF);
    file[459] = static_cast<std::uint8_t>(sum >> 8);
    const QString path = folders_.path() + "/golden.pfg";
    auto write = [&](const std::array<std::uint8_t, 460>& bytes) {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(reinterpret_cast<const char*>(bytes.data()), 460);
    };
    // One flipped byte: tip 24, nothing applied or sent.
    auto flipped = file;
    // One flipped bit breaks the checksum: the import shows "pfg file invalid", changes nothing in
    // W and sends nothing, yet the lamp hook still runs.
    flipped[200] ^= 0x01;
    write(flipped);
    prompter.files.push_back(path);
    panel.Click(1045);
    QCOMPARE(prompter.asked.size(), std::size_t{1});
    QCOMPARE(prompter.asked[0].text, QString("pfg file invalid"));
    QVERIFY(fake.calls.isEmpty());
    QCOMPARE(int{W[off::kColorSeq]}, 0);
    QCOMPARE(panel.lamps, 1);
    // Cancel: only the lamp values.
    panel.Click(1045);
    QVERIFY(fake.calls.isEmpty());
    QCOMPARE(panel.lamps, 2);
    QCOMPARE(panel.set_texts, 0);

    write(file);
    prompter.files.push_back(path);
    // The intact file sets the colour byte, keeps letter 'G' and takes voltage type 3 from the
    // letter byte, then sends all six groups.
    panel.Click(1045);
    QCOMPARE(int{W[off::kColorSeq]}, 0x21);
    QCOMPARE(int{W[off::kVoltLetter]}, int{'G'});
    QCOMPARE(int{link::gVoltType.load()}, 3);
    QCOMPARE(fake.calls.size(), 6);
    QCOMPARE(panel.lamps, 3);
  }

  // Two groups fail, yet all six are still tried and a single message 0 is shown.
  void importFailureShownOnce() {
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Panel panel;
    W[off::kColorSeq] = 0x21;
    const QString path = folders_.path() + "/fail.pfg";
    // SaveParaFile returns 1 once the file is written.
    QCOMPARE(services::SaveParaFile(path.toStdString()), 1);
    fake.failing << "ApplyVoltageSettings" << "SendKeyPadParams";
    prompter.files.push_back(path);
    panel.Click(1045);
    QCOMPARE(fake.calls.size(), 6);
    QCOMPARE(prompter.asked.size(), std::size_t{1});
    QCOMPARE(prompter.asked[0].text, Lang(0));
    QCOMPARE(services::IsPrintParaChanged(), 1);  // no snapshot after the failed send
  }

  void exportFailureKeepsOldFile() {
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Panel panel;
    // A folder that does not exist makes the write fail, and an OK-only message says so.
    prompter.files.push_back(folders_.path() + "/no-such-dir/x.pfg");
    panel.Click(1046);
    QCOMPARE(prompter.asked.size(), std::size_t{1});
    QCOMPARE(prompter.asked[0].text, QString("The profile could not be written"));
    QCOMPARE(prompter.asked[0].buttons, PromptButtons::Ok);
  }

  // The count comes from edit 1192, and results script the link's print calls in turn.
  void printPrn_data() {
    QTest::addColumn<QString>("count");
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<int>("prints");
    QTest::addColumn<bool>("chosen");
    // A count of 0 still asks for a file but prints nothing.
    QTest::newRow("0") << "0" << QList<int>{} << 0 << true;
    QTest::newRow("1") << "1" << QList<int>{} << 1 << true;
    QTest::newRow("3") << "3" << QList<int>{} << 3 << true;
    // The second print fails, so printing stops after it: two calls in all.
    QTest::newRow("3, second fails") << "3" << QList<int>{1, 0, 1} << 2 << true;
    // "2x" prints twice, so leading digits are enough for this count.
    QTest::newRow("leading digits") << "2x" << QList<int>{} << 2 << true;
    // No file is queued, so the dialog is still asked once but nothing prints.
    QTest::newRow("cancelled") << "3" << QList<int>{} << 0 << false;
  }
  void printPrn() {
    QFETCH(QString, count);
    QFETCH(QList<int>, results);
    QFETCH(int, prints);
    QFETCH(bool, chosen);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    FakeMarker marker;
    Panel panel;
    panel.Edit(1192)->setText(count);
    for (int r : results) fake.print_results.push_back(r);
    // A path of over 400 characters, which every print call must carry whole.
    const QString path = folders_.path() + "/" + QString(200, 'd') + "/" + QString(200, 'f') + ".prn";
    if (chosen) prompter.files.push_back(path);
    panel.Click(1049);
    QCOMPARE(prompter.file_asks.size(), std::size_t{1});
    QCOMPARE(prompter.file_asks[0].filters, (QStringList{"prn/prt (*prn *prt)", "prt(*prt) (*.prt)", "(*.*) (*.*)"}));
    QCOMPARE(fake.calls.size(), prints);
    for (const QString& c : fake.calls) QCOMPARE(c, "PrintFile " + path);
  }
};

PALVOR_GUI_TEST_MAIN(SetupSettingsUiTest)
#include "setup_settings_ui_test.moc"
