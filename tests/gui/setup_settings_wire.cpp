// The setup panel's settings end to end: the real services link in the lab's
// host namespace against a virtual board. Connect through the main window,
// edit on the settings controls, Save and import; the board decodes what it
// took and a new Connect shows it back. Skipped without a lab, failing under CI.
#include <QAbstractButton>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <cstdio>
#include <map>

#include "board/board.h"
#include "board/board_controller.h"
#include "gui_support.h"
#include "gui_wire_support.h"
#include "link/printer_para.h"
#include "link/printer_socket_lib.h"
#include "panel/app.h"
#include "panel/idle_gate.h"
#include "panel/panel_link.h"
#include "panel/setup_panel.h"
#include "panel/setup_settings.h"
#include "panel/setup_settings_ui.h"
#include "panel/vantrel_dlg.h"
#include "services/link_jobs.h"
#include "services/para_copies.h"
#include "services/profiles.h"
#include "tests/helpers/rip_card.h"
#include "tools/lab/lab.h"
#include "tools/rip/rip.h"

using namespace palvor;
using namespace palvor::panel;
namespace off = palvor::services::align_off;

namespace {

// Drives the setup panel end to end against the one virtual board whose controller pointer main
// hands to RunWithOneBoard and every test then reads. Each test connects through CVantrelDlg,
// reaches the panel's controls by id through Setup, and scripts menu picks, answers and file paths
// on a ScriptedPrompter before the click that needs them. It clears the board logs just before the
// action under test, then checks the commands, keypad codes and block bytes the board recorded.
// init and cleanup put the shared globals, the socket library and the board back in a known state
// around every test.
board::BoardController* gController = nullptr;

using guitest::ConfirmedMarker;

// The block bytes the last command 7 of kind 3 wrote.
std::map<int, int> LastKind3Writes() {
  std::map<int, int> out;
  for (const auto& c : gController->commands())
    if (c.code == 7 && c.update_kind == 3) {
      // Each matching command replaces the map, so only the last one's writes survive, and an
      // offset it writes twice keeps the later value. The map is empty when no such command was
      // logged, and at() on it then throws.
      out.clear();
      for (const auto& w : c.writes) out[w.offset] = w.value;
    }
  return out;
}

// The setup panel's controls by id.
struct Setup {
  // Holds a reference, so the CVantrelOne must outlive the Setup, and each accessor looks its
  // control up again on every call.
  CVantrelOne& d;
  QString Caption(std::uint32_t id) { return qobject_cast<QAbstractButton*>(d.Control(id))->text(); }
  QLineEdit* Edit(std::uint32_t id) { return qobject_cast<QLineEdit*>(d.Control(id)); }
  void Click(std::uint32_t id) { qobject_cast<QAbstractButton*>(d.Control(id))->click(); }
};

}  // namespace

class SetupSettingsWire : public QObject {
  Q_OBJECT
  guitest::PrivateFolders folders_;

private slots:
  // Qt Test runs this before every test function, so each one starts disconnected with the same
  // skin, language and menu ids, an empty socket library, empty board logs and no injected faults.
  void init() {
    gConnected = 0;
    gSkinBitmapId = 180;
    gLanguage = 2;
    gMenuId = 178;
    link::gPrinterSocketLib().Reset();
    gController->clear_logs();
    gController->set_faults({});
  }
  // Runs after every test, so a print listener left by one test does not carry into the next.
  void cleanup() { CurrentPanelLink().StopPrnListener(); }

  // Edits both texts and two menu choices, then saves. It wipes the host copy and reconnects, so
  // the values checked at the end can only come from what the board stored.
  void saveReachesTheBoardAndComesBack() {
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    CVantrelDlg d;
    d.OnBnClickedConnect();
    QCOMPARE(gConnected, 1u);
    CVantrelOne one(&d);
    Setup p{one};
    one.SetTexts(gConnected);
    p.Edit(1127)->setText("mcYMCK");
    p.Edit(1128)->setText("NNWWNN");
    // Both picks are scripted in the same order as the clicks on 1006 and 1062 that ask for them.
    prompter.Choose(32934);  // Keep 1/3
    prompter.Choose(32869);  // Double C
    p.Click(1006);
    p.Click(1062);
    prompter.Answer(kIdOk);  // store the setup
    // Clearing here keeps the connect and edits out of the log, so LastKind3Writes sees only what
    // Save sent.
    gController->clear_logs();
    p.Click(1027);
    // The only question asked during Save is the confirmation scripted above.
    QCOMPARE(prompter.asked.size(), std::size_t{1});
    QCOMPARE(p.Caption(1027), QString("Save"));
    const auto writes = LastKind3Writes();
    QCOMPARE(writes.at(0x45), 0x56);  // m c
    QCOMPARE(writes.at(0x46), 0x34);  // Y M
    QCOMPARE(writes.at(0x47), 0x12);  // C K
    QCOMPARE(writes.at(0xDE), 0x33);
    // Only bits 4-5 of 0xE4 and the low nibble of 0xE6 are checked, so the other bits of those
    // bytes may hold anything.
    QCOMPARE((writes.at(0xE4) >> 4) & 3, 3);
    QCOMPARE(writes.at(0xE6) & 0x0F, 6);

    services::PcAlignPara.fill(0);
    d.OnBnClickedConnect();
    QCOMPARE(gConnected, 1u);
    one.SetTexts(gConnected);
    // The colour text comes back padded with two spaces to eight characters.
    QCOMPARE(p.Edit(1127)->text(), QString("mcYMCK  "));
    QCOMPARE(p.Edit(1128)->text(), QString("NNWWNN"));
    QCOMPARE(p.Caption(1006), QString("Keep 1/3"));
    QCOMPARE(p.Caption(1062), QString("Double C"));
    QCOMPARE(p.Caption(1027), QString("Save"));
  }

  // The test body runs once per row. Each firmware version is paired with the keypad command that
  // Save must send for it.
  void waveChoiceSavesTheVoltage_data() {
    QTest::addColumn<int>("firmware");
    QTest::addColumn<int>("keypad");
    QTest::newRow("342") << 342 << 236;
    QTest::newRow("341") << 341 << 6;
  }
  void waveChoiceSavesTheVoltage() {
    QFETCH(int, firmware);
    QFETCH(int, keypad);
    // Sets the board's stored firmware version and block byte 0x7F before the Connect below reads
    // them.
    gController->with_params([&](board::ParaStore& s) {
      s.firmware_version = static_cast<std::uint16_t>(firmware);
      s.block[0x7F] = 'E';
      return 0;
    });
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    CVantrelDlg d;
    d.OnBnClickedConnect();
    QCOMPARE(gConnected, 1u);
    CVantrelOne one(&d);
    Setup p{one};
    one.SetTexts(gConnected);
    p.Click(1059);
    // The first click raises one item popup, whose entries are searched for the item text to learn
    // the id to pick.
    QCOMPARE(prompter.item_popups.size(), std::size_t{1});
    std::uint32_t chosen = 0;
    for (const auto& item : prompter.item_popups[0])
      if (item.text == "A 00010203") chosen = item.id;
    QVERIFY(chosen != 0);
    // The found id is scripted, then the button is clicked again so that the popup returns it.
    prompter.Choose(chosen);
    p.Click(1059);
    QCOMPARE(p.Caption(1059), QString("A 00010203"));
    prompter.Answer(kIdOk);
    gController->clear_logs();
    p.Click(1027);
    // Exactly one keypad command, whose code depends on the firmware row, must go out during Save.
    // Block byte 0x4A must carry the chosen item's letter.
    const auto keys = gController->keypad_commands();
    QCOMPARE(keys.size(), std::size_t{1});
    QCOMPARE(int{keys[0].command}, keypad);
    QCOMPARE(LastKind3Writes().at(0x4A), int{'A'});
    QCOMPARE(p.Caption(1027), QString("Save"));
  }

  // Saves a file from a known host copy, zeroes the copy, then imports it through button 1045 with
  // the path scripted. No question may be asked on the way.
  void importSendsEverything() {
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    CVantrelDlg d;
    d.OnBnClickedConnect();
    QCOMPARE(gConnected, 1u);
    CVantrelOne one(&d);
    Setup p{one};
    auto& w = services::PcAlignPara;
    w[off::kColorSeq] = 0x65;
    w[off::kColorSeq + 1] = 0;
    w[off::kColorSeq + 2] = 0;
    // Five little-endian 16-bit values, 100 to 104, two bytes apart from kLampBlock + 0x20.
    for (int i = 0; i < 5; ++i) link::bytes_le::put16(w.data(), off::kLampBlock + 0x20 + 2 * i, 100 + i);
    const QString path = folders_.path() + "/wire.pfg";
    QCOMPARE(services::SaveParaFile(path.toStdString()), 1);
    w.fill(0);
    gController->clear_logs();
    prompter.files = {path};
    p.Click(1045);
    QVERIFY(prompter.asked.empty());
    QCOMPARE(int{w[off::kColorSeq]}, 0x65);
    QCOMPARE(LastKind3Writes().at(0x45), 0x65);
    std::vector<int> selectors;
    for (const auto& k : gController->keypad_commands())
      if (k.command == 11) selectors.push_back(k.argument2);
    // Only keypad command 11 is counted. Its five selectors step by 0x2000 from 0x2000 to 0xA000,
    // one for each lamp value written above.
    QCOMPARE(selectors, (std::vector<int>{0x2000, 0x4000, 0x6000, 0x8000, 0xA000}));
    QCOMPARE(p.Edit(1127)->text(), QString("cm      "));  // the panel's texts were set again
    // 102 is the third of the five lamp values written above.
    QCOMPARE(p.Edit(1130)->text(), QString("102"));       // and the lamp values shown
  }

  void printPrnPrintsTwice() {
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    CVantrelDlg d;
    d.OnBnClickedConnect();
    QCOMPARE(gConnected, 1u);
    CVantrelOne one(&d);
    Setup p{one};
    // A 200 by 20 image whose red follows x, whose green is nine times y and whose blue is fixed,
    // passed to CardFile.
    const rip::Image img = test::DrawImage(200, 20, [](std::uint32_t x, std::uint32_t y) {
      return std::array<std::uint32_t, 3>{x, y * 9, 128};
    });
    const auto bytes = test::CardFile(img, test::CardSpec(4, 360, 720));
    const QString path = folders_.path() + "/card.prt";
    {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      QCOMPARE(f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())),
               static_cast<qint64>(bytes.size()));
    }
    // Set to 2, which is why the checks below expect each of codes 2 and 18 twice.
    p.Edit(1192)->setText("2");
    prompter.files = {path};
    gController->clear_logs();
    p.Click(1049);
    QVERIFY(prompter.asked.empty());
    QList<int> codes;
    for (const auto& c : gController->commands())
      if (c.code == 2 || c.code == 8 || c.code == 18) codes << c.code;
    QCOMPARE(codes.count(2), 2);
    QCOMPARE(codes.count(18), 2);
    QCOMPARE(codes.first(), 2);
    QCOMPARE(codes.last(), 18);
    QVERIFY(codes.indexOf(8) > 0 && codes.indexOf(8) < codes.indexOf(18));
    QVERIFY(!gController->taken_swaths().empty());
  }
};

int main(int argc, char** argv) {
  // The tests read gController through the address passed here, so they rely on the runner setting
  // it to its board before init runs.
  return guitest::RunWithOneBoard<SetupSettingsWire>(argc, argv, nullptr, &gController);
}

#include "setup_settings_wire.moc"
