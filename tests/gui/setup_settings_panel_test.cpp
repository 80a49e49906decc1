// The settings part on the real setup panel: the texts it shows at opening in
// the three languages (with screenshots), a popup choice, a sequence typed
// into the transparent edit and Save through the panel's own buttons.
#include <QAbstractButton>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "fake_panel_link.h"
#include "gui_support.h"
#include "link/printer_para.h"
#include "panel/app.h"
#include "panel/idle_gate.h"
#include "panel/setup_panel.h"
#include "panel/setup_settings.h"
#include "panel/setup_settings_ui.h"
#include "panel/vantrel_dlg.h"
#include "services/engine_para.h"
#include "services/para_copies.h"

using namespace palvor;
using namespace palvor::panel;
namespace off = palvor::services::align_off;

namespace {

using guitest::ConfirmedMarker;

QString Text(CVantrelOne& d, std::uint32_t id) {
  QWidget* w = d.Control(id);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  return "<none>";
}

// A printer block as a parameter read leaves it, with P = W = B.
void ReadBlock() {
  auto& p = link::gPrinterPara;
  p.fill(0);
  // These bytes feed openingShowsTheSettings: 0x45-0x47 appear in edit 1127 as "KCMYcm  ", the
  // byte at 0xDE in edit 1128 as "WNWNWN" and the word at 0xCC in edit 1129 as 1500.
  p[0x45] = 0x21;
  p[0x46] = 0x43;
  p[0x47] = 0x65;
  p[link::para_off::kRev0] = 0x08;         // layout 8: "6 color"
  p[link::para_off::kBaseDpiSel] = 0x12;   // cut dots 1, white 20%
  p[0xDE] = 0x2A;
  link::bytes_le::put16(p.data(), 0xCC, 1500);
  link::bytes_le::put16(p.data(), link::para_off::kVersion, 338);
  p[0x7F] = 'E';
  link::gVoltType.store(0);
  // W is filled from the block first and the other copies are then synced from the printer, which
  // leaves Save with no difference to report.
  services::FillPcAlignParaFromPrinter();
  services::SyncAllFromPrinter();
}

}  // namespace

class SetupSettingsPanelTest : public QObject {
  Q_OBJECT
  guitest::PrivateFolders folders_;

private slots:
  void init() {
    // init runs before every test function, so each starts connected with fresh copies and the
    // same printer block.
    gConnected = 1;
    services::ResetParaCopies();
    link::ResetPrinterPara();
    ReadBlock();
  }

  void openingShowsTheSettings_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("cut");
    QTest::addColumn<QString>("save");
    QTest::newRow("Simplified") << 0 << "全6彩" << "保留1/2" << "保存";
    QTest::newRow("Traditional") << 1 << "6彩" << "保留1/2" << "保存";
    QTest::newRow("English") << 2 << "6 color" << "Keep 1/2" << "Save";
  }
  void openingShowsTheSettings() {
    QFETCH(int, language);
    QFETCH(QString, layout);
    QFETCH(QString, cut);
    QFETCH(QString, save);
    gLanguage = static_cast<std::uint8_t>(language);
    // Each language has its own menu id: 166 Simplified, 189 Traditional, 178 English.
    gMenuId = language == 0 ? 166 : language == 1 ? 189 : 178;
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    // Building the real panel must show the block's values without asking the operator anything or
    // calling the link.
    CVantrelOne d;
    QCOMPARE(Text(d, 1129), QString("1500"));
    QCOMPARE(Text(d, 1127), QString("KCMYcm  "));
    QCOMPARE(Text(d, 1128), QString("WNWNWN"));
    QCOMPARE(Text(d, 1062), layout);
    QCOMPARE(Text(d, 1006), cut);
    QCOMPARE(Text(d, 1026), QString("20%"));
    QCOMPARE(Text(d, 1059), QString());  // letter E with number 0: no record has it
    QCOMPARE(Text(d, 1027), save);           // nothing differs
    QVERIFY(prompter.asked.empty());
    QVERIFY(fake.calls.isEmpty());
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // Taken only after the window is exposed, so the screenshot holds the drawn panel.
    guitest::Shot(&d, guitest::LanguageName(language), "setup-settings");
  }

  // PopupItems returns only once the menu closes, so a timer queued before the call reads the item
  // texts and then picks the third record or presses Escape.
  void realVoltagePopupListsTheRecords() {
    const std::vector<Prompter::PopupItem> items = {{32838, "A 00010203"}, {32839, "B 0a0b0c0d"}, {32840, "C 00000001"}};
    for (int row : {2, -1}) {
      QStringList seen;
      QTimer::singleShot(100, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // With no popup open yet, seen stays empty and the comparison below fails.
        if (!popup) return;
        for (QAction* a : popup->actions()) seen << a->text();
        if (row < 0) {
          QTest::keyClick(popup, Qt::Key_Escape);
          return;
        }
        popup->setActiveAction(popup->actions().at(row));
        QTest::keyClick(popup, Qt::Key_Return);
      });
      MessageBoxPrompter prompter;
      const std::uint32_t id = prompter.PopupItems(nullptr, 178, kPopupVoltageType, items, QPoint(50, 50));
      QCOMPARE(seen, (QStringList{"A 00010203", "B 0a0b0c0d", "C 00000001"}));
      // Escape yields 0; a pick yields the item's own id.
      QCOMPARE(id, row < 0 ? 0u : 32840u);
    }
  }

  // Drives the real panel in English through key and mouse events rather than calling handlers
  // directly.
  void editChooseAndSave() {
    gLanguage = 2;
    gMenuId = 178;
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    CVantrelOne d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    auto* color = qobject_cast<QLineEdit*>(d.Control(1127));
    QVERIFY(color);
    color->selectAll();
    // selectAll makes the first key replace the text; the seventh key is refused, leaving six
    // letters.
    QTest::keyClicks(color, "mcYMCKK");
    QCOMPARE(color->text(), QString("mcYMCK"));
    // The letters are coded K=1 C=2 M=3 Y=4 c=5 m=6, two per byte with the first letter in the low
    // nibble, so "mc" stores 0x56.
    QCOMPARE(int{services::PcAlignPara[off::kColorSeq]}, 0x56);
    prompter.Choose(32853);  // 8Pass
    QTest::mouseClick(d.Control(1063), Qt::LeftButton);
    QCOMPARE(Text(d, 1063), QString("8Pass"));
    // The choice makes the align copy differ from the printer block, so Save asks for
    // confirmation.
    QCOMPARE(Text(d, 1027), QString("Save?"));
    prompter.Answer(kIdOk);
    QTest::mouseClick(d.Control(1027), Qt::LeftButton);
    // With the round bit unset only the voltage group is sent, and once that succeeds the caption
    // drops its question mark.
    QCOMPARE(fake.calls, QStringList{"ApplyVoltageSettings"});
    QCOMPARE(Text(d, 1027), QString("Save"));
  }
};

PALVOR_GUI_TEST_MAIN(SetupSettingsPanelTest)
#include "setup_settings_panel_test.moc"
