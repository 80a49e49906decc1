// The setup panel's window on the fake link: its template, skin, shape,
// painting, captions, version line and the ways it closes. Screenshots go to
// gui-shots/<language>/.
#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>
#include <QTest>

#include "controls/ip_edit.h"
#include "controls/skin_button.h"
#include "fake_panel_link.h"
#include "gui_support.h"
#include "link/printer_para.h"
#include "panel/app.h"
#include "panel/dialog_units.h"
#include "panel/panel_factory.h"
#include "panel/setup_motion.h"
#include "panel/setup_panel.h"
#include "panel/setup_template.h"
#include "panel/setup_texts.h"
#include "panel/vantrel_dlg.h"
#include "services/engine_para.h"
#include "services/para_copies.h"

using namespace palvor;
using namespace palvor::panel;

namespace {

// Loads the numbered resource bitmap and converts it to RGB32, so pixel and whole-image
// comparisons against grabs converted the same way compare like formats.
QImage Bitmap(int id) { return QImage(QString(":/bitmap/%1.png").arg(id)).convertToFormat(QImage::Format_RGB32); }

QString Text(CVantrelOne& d, std::uint32_t id) {
  QWidget* w = d.Control(id);
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  return "<none>";
}

// Puts the shared state back to a known start: connected, language 2 with the English menu, both
// parameter arrays zeroed, a default engine copy and both jog counters at zero. Tests that change
// gLanguage or gConnected rely on this so their values do not leak into the next test or data row.
void ResetGlobals() {
  gConnected = 1;
  gLanguage = 2;
  gMenuId = kMenuEnglish;
  services::PcAlignPara.fill(0);
  link::gPrinterPara.fill(0);
  services::gEngineParaCopy = services::EngineParaCopy{};
  gCarriageJog.store(0);
  gMediaJog.store(0);
}

}  // namespace

class PanelSetupTest : public QObject {
  Q_OBJECT
private slots:
  // QtTest calls init before every test function and every data row, so each starts from
  // ResetGlobals' state.
  void init() { ResetGlobals(); }

  // Each id in SetupTemplate except kNoId must yield a widget from Control. That widget must match
  // the template's visibility, and it is a CSkinButton exactly when the kind is Button or
  // DefButton. Its geometry is then held against the template box converted by DuToPx.
  void templateBuildsEveryControl() {
    guitest::FakePanelLink fake;
    CVantrelOne d;
    int built = 0;
    for (const CtlTemplate& t : SetupTemplate()) {
      if (t.id == kNoId) continue;
      QWidget* w = d.Control(t.id);
      QVERIFY2(w, qPrintable(QString::number(t.id)));
      ++built;
      // isVisibleTo measures visibility relative to the dialog, so this holds without showing the
      // window.
      QCOMPARE(w->isVisibleTo(&d), !t.hidden);
      const bool button = t.kind == CtlKind::Button || t.kind == CtlKind::DefButton;
      QCOMPARE(qobject_cast<controls::CSkinButton*>(w) != nullptr, button);
      // A label or edit may have grown around its place to show its text
      // whole, or a label, as wide as its text, moved along its row by at
      // most its box's width to keep its text off the skin's artwork.
      const QRect box = DuToPx(t.du);
      // A label counts as moved if it is no wider than its box and its x lies within one box width
      // of the box's x. For example, with a box at x=100 of width 60, a 40-wide label at x=150
      // passes and one at x=170 does not.
      const bool moved = qobject_cast<QLabel*>(w) && w->width() <= box.width() && std::abs(w->x() - box.x()) <= box.width();
      // Buttons keep the template's top-left exactly; their size comes from the skin bitmap,
      // checked in skins.
      if (button) QCOMPARE(w->pos(), box.topLeft());
      else
        QVERIFY2(w->y() == box.y() && w->height() == box.height() && (w->geometry().contains(box) || moved),
                 qPrintable(QString::number(t.id)));
    }
    // 42 buttons, 9 edits and 3 hidden, 16 texts and 4 hidden, 3 marks.
    QCOMPARE(built, 42 + 12 + 20 + 3);
    // One skin entry per button, and each entry's id must resolve to a skin button.
    QCOMPARE(SetupSkins().size(), std::size_t{42});
    for (const SetupSkin& s : SetupSkins()) QVERIFY(qobject_cast<controls::CSkinButton*>(d.Control(s.id)));
    // Four transparent edits, the lamp edits plain.
    for (std::uint32_t id : kSetupIpEdits) QVERIFY(qobject_cast<controls::CMyIPEdit*>(d.Control(id)));
    for (std::uint32_t id : kLampEdits) {
      QVERIFY(qobject_cast<QLineEdit*>(d.Control(id)));
      QVERIFY(!qobject_cast<controls::CMyIPEdit*>(d.Control(id)));
    }
    // Four backing pictures 169 lie under the transparent edits.
    int backings = 0;
    // The backing pictures are direct children with no object name whose pixmap, converted like
    // Bitmap, equals bitmap 169; template labels are excluded by having a name or a different
    // picture.
    for (QLabel* l : d.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
      if (l->objectName().isEmpty() && l->pixmap().toImage().convertToFormat(QImage::Format_RGB32) == Bitmap(169))
        ++backings;
    QCOMPARE(backings, 4);
    // Hidden start values; the count edit takes digits only.
    QCOMPARE(Text(d, 1025), QString("100"));
    QCOMPARE(Text(d, 1030), QString("100"));
    QCOMPARE(Text(d, 1192), QString("1"));
    // The initial "1" plus the typed "2a-9" ends as "129" because the edit drops the letter and
    // the minus sign.
    auto* count = static_cast<QLineEdit*>(d.Control(1192));
    QTest::keyClicks(count, "2a-9");
    QCOMPARE(count->text(), QString("129"));
    QCOMPARE(d.Control(1027)->font().pointSize(), 13);
    QCOMPARE(d.Control(1155)->font().pointSize(), 9);
    // "Maintance" is a point smaller: at 9 points it would touch the skin's
    // arc wherever it stands between the arc and the maintenance pills.
    QCOMPARE(d.Control(1156)->font().pointSize(), 8);
    // "PC keypad" is a point smaller: at 9 points it is wider than its box.
    QCOMPARE(d.Control(1164)->font().pointSize(), 8);
  }

  // Each row gives a button id, the bitmap whose size it must take, and the key colour expected in
  // color(1); only the close button 1004 uses 0xFF00FF.
  void skins_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("bitmap");
    QTest::addColumn<unsigned>("key");
    QTest::newRow("Save") << 1027 << 152 << 0xFFFFFFu;
    QTest::newRow("origin") << 1064 << 153 << 0xFFFFFFu;
    QTest::newRow("Load Para.") << 1068 << 153 << 0xFFFFFFu;
    QTest::newRow("hidden 1058") << 1058 << 154 << 0xFFFFFFu;
    QTest::newRow("Clean") << 1047 << 155 << 0xFFFFFFu;
    QTest::newRow("keypad stop") << 1022 << 155 << 0xFFFFFFu;
    QTest::newRow("jog Right") << 1031 << 156 << 0xFFFFFFu;
    QTest::newRow("setting 1059") << 1059 << 143 << 0xFFFFFFu;
    QTest::newRow("profile") << 1046 << 144 << 0xFFFFFFu;
    QTest::newRow("close") << 1004 << 159 << 0xFF00FFu;
  }
  // Also checks that every listed button uses alignment 3 and that only 1004 is transparent.
  void skins() {
    QFETCH(int, id);
    QFETCH(int, bitmap);
    QFETCH(unsigned, key);
    guitest::FakePanelLink fake;
    CVantrelOne d;
    auto* b = static_cast<controls::CSkinButton*>(d.Control(static_cast<std::uint32_t>(id)));
    QCOMPARE(b->size(), Bitmap(bitmap).size());
    QCOMPARE(b->color(1), static_cast<controls::COLORREF>(key));
    QCOMPARE(b->align(), std::uint8_t{3});
    QCOMPARE(b->isTransparent(), id == 1004);
  }

  // The window is frameless, 706 by 706, with a round mask. The centre (353,353) and a point near
  // the top edge (354,4) are inside; the corners (1,1) and (705,705) are outside.
  void circleAndPaint() {
    guitest::FakePanelLink fake;
    CVantrelOne d;
    QVERIFY(d.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(d.size(), QSize(706, 706));
    QVERIFY(d.mask().contains(QPoint(353, 353)));
    QVERIFY(!d.mask().contains(QPoint(1, 1)));
    QVERIFY(!d.mask().contains(QPoint(705, 705)));
    QVERIFY(d.mask().contains(QPoint(354, 4)));
    QVERIFY(!d.windowIcon().isNull());
    // grab renders the dialog into a pixmap without showing it.
    const QImage img = d.grab().toImage();
    // The grey line from mark 1037 to mark 1038, five pixels above their bottoms.
    const QRect a = d.Control(1037)->geometry();
    const QRect c = d.Control(1039)->geometry();
    // QRect::bottom is y+height-1, so +1 gives the bottom edge and -5 gives five pixels above it.
    // Forty pixels right of mark 1037 lands on the horizontal stretch, and the mask 0xFFFFFF drops
    // alpha.
    QCOMPARE(img.pixel(a.right() + 40, a.bottom() + 1 - 5) & 0xFFFFFF, 0x808080u);
    // And down to mark 1039.
    QCOMPARE(img.pixel(c.x() + 5, (a.bottom() + c.y()) / 2) & 0xFFFFFF, 0x808080u);
    // The skin 133 drawn at (-1, -3).
    QCOMPARE(img.pixel(350, 20) & 0xFFFFFF, Bitmap(133).pixel(351, 23) & 0xFFFFFF);
  }

  // A left press on the background at (353,640), a held move to (383,680) and a release must move
  // the window by the same (30,40). Nothing may be sent on the fake link's network side.
  void dragByTheBackground() {
    guitest::FakePanelLink fake;
    CVantrelOne d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    const QPoint before = d.pos();
    QTest::mousePress(&d, Qt::LeftButton, {}, QPoint(353, 640));
    // The move event carries LeftButton in its buttons and a global position from mapToGlobal, so
    // the dialog sees a drag in progress.
    QMouseEvent move(QEvent::MouseMove, QPointF(383, 680), d.mapToGlobal(QPointF(383, 680)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(&d, &move);
    QTest::mouseRelease(&d, Qt::LeftButton, {}, QPoint(383, 680));
    QCOMPARE(d.pos(), before + QPoint(30, 40));
    QVERIFY(fake.Net().isEmpty());
  }

  // Languages 0, 1 and 2 pick their own captions; 9 is outside them and must fall back to the
  // English ones.
  void captions_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::newRow("en Maintance") << 2 << 1156 << "Maintance";
    QTest::newRow("en percert") << 2 << 1163 << "White percert";
    QTest::newRow("en Stop carriage") << 2 << 1021 << "Stop";
    QTest::newRow("zh typo") << 0 << 1002 << QString::fromUtf8("左灯右到到关");
    QTest::newRow("tw 1002") << 1 << 1002 << QString::fromUtf8("左燈右到左關");
    QTest::newRow("tw Home") << 1 << 1069 << QString::fromUtf8("回倉");
    QTest::newRow("zh Close Nozzle") << 0 << 1007 << QString::fromUtf8("屏蔽喷孔");
    QTest::newRow("other as en") << 9 << 1068 << "Load Para.";
  }
  void captions() {
    QFETCH(int, language);
    QFETCH(int, id);
    QFETCH(QString, text);
    guitest::FakePanelLink fake;
    // Set before construction: captions are chosen when the dialog is built.
    gLanguage = static_cast<std::uint8_t>(language);
    CVantrelOne d;
    QCOMPARE(Text(d, static_cast<std::uint32_t>(id)), text);
    QCOMPARE(SetupCaptionTable(0).entries().size(), std::size_t{42});  // 41 and the end
    // The version line does not depend on the language.
    QCOMPARE(Text(d, 1137), QString("V110QV XP600 3H NET  C0- F0- U0 DEV:-  CHN EnA "));
  }

  // With gConnected 0 at construction, both the Clean button's caption and the version line stay
  // empty.
  void offlineSetsNoTexts() {
    guitest::FakePanelLink fake;
    gConnected = 0;
    CVantrelOne d;
    QCOMPARE(Text(d, 1047), QString());
    QCOMPARE(Text(d, 1137), QString());
  }

  // Rows vary byte 0x97, byte 0x96, the job bits and the mode. In the first row, 'b' is kept and
  // bits 12-14 of 0x3000 give 3, so "EnD"; mode 2 gives "ENG". In the second row, the digit '7' is
  // shown and stored as '-', and mode 0 gives "CHN". In the third row, a NUL at 0x96 shows '-',
  // and 0x7000 gives 7, so "EnH". In the fourth row, 0xE9 at 0x96 and '@' at 0x97 both show '-',
  // and 0x8000 has bits 12-14 at zero, so "EnA".
  void versionLine_data() {
    QTest::addColumn<int>("b97");
    QTest::addColumn<int>("b96");
    QTest::addColumn<int>("jobBits");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("stored97");
    const QString head = "V110QV XP600 3H NET  C312";
    QTest::newRow("letters") << int('b') << int('R') << 0x3000 << 2 << head + "b F7R U9 DEV:P123-O045  ENG EnD " << int('b');
    QTest::newRow("digit at 0x97") << int('7') << int('R') << 0 << 0 << head + "- F7R U9 DEV:P123-O045  CHN EnA " << int('-');
    QTest::newRow("NUL at 0x96") << int('Z') << 0 << 0x7000 << 0 << head + "Z F7- U9 DEV:P123-O045  CHN EnH " << int('Z');
    QTest::newRow("0x96 high byte") << int('@') << 0xE9 << 0x8000 << 0 << head + "- F7- U9 DEV:P123-O045  CHN EnA " << int('-');
  }
  // Word5C and Word5E appear as F7 and U9, the two codes as DEV:P123-O045, and firmware 312 as
  // C312. The copy is passed non-const because SetupVersionText rewrites Byte97; stored97 checks
  // that value afterwards.
  void versionLine() {
    QFETCH(int, b97);
    QFETCH(int, b96);
    QFETCH(int, jobBits);
    QFETCH(int, mode);
    QFETCH(QString, line);
    QFETCH(int, stored97);
    services::EngineParaCopy copy;
    copy.FirmwareVersion = 312;
    copy.Byte97 = static_cast<std::uint8_t>(b97);
    copy.Byte96 = static_cast<std::uint8_t>(b96);
    copy.Word5C = 7;
    copy.Word5E = 9;
    copy.ModeByte = static_cast<std::uint8_t>(mode);
    copy.Code60 = {'P', '1', '2', '3', '\0'};
    copy.Code88 = {'O', '0', '4', '5', '\0'};
    QCOMPARE(SetupVersionText(copy, static_cast<std::uint16_t>(jobBits)), line);
    QCOMPARE(int(copy.Byte97), stored97);
  }

  // On a real panel, the global copy feeds the line: firmware 21 gives "C21", and '5' at 0x97 is
  // shown and stored as '-'. The job-bit value 2 gives 'C', two past 'A'.
  void versionLineOnThePanel() {
    guitest::FakePanelLink fake;
    services::gEngineParaCopy.Byte97 = '5';
    services::gEngineParaCopy.FirmwareVersion = 21;
    link::gPrinterPara[link::para_off::kJobBits + 1] = 0x20;  // bits 12-14: 2
    CVantrelOne d;
    QVERIFY(Text(d, 1137).startsWith("V110QV XP600 3H NET  C21- "));
    QVERIFY(Text(d, 1137).endsWith(" EnC "));
    QCOMPARE(int(services::gEngineParaCopy.Byte97), int('-'));
  }

  // The close button and hidden OK accept; hidden Cancel, Escape and a window close reject.
  void closing_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("close button 1004") << "1004" << int(QDialog::Accepted);
    QTest::newRow("hidden OK 1056") << "1056" << int(QDialog::Accepted);
    QTest::newRow("hidden Cancel 1057") << "1057" << int(QDialog::Rejected);
    QTest::newRow("Escape") << "esc" << int(QDialog::Rejected);
    QTest::newRow("window close") << "close" << int(QDialog::Rejected);
  }
  // Every way of closing must hide the dialog, give the expected result, stop the jog thread the
  // constructor started and leave gJogStop at 1.
  void closing() {
    QFETCH(QString, how);
    QFETCH(int, result);
    guitest::FakePanelLink fake;
    CVantrelOne d;
    // The jog thread already runs after construction, before show.
    QVERIFY(JogThreadRunning());
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    if (how == "esc") QTest::keyClick(&d, Qt::Key_Escape);
    else if (how == "close") d.close();
    else static_cast<QAbstractButton*>(d.Control(how.toUInt()))->click();
    QVERIFY(!d.isVisible());
    QCOMPARE(d.result(), result);
    QVERIFY(!JogThreadRunning());
    QCOMPARE(gJogStop.load(), 1u);
  }

  // Enter is the dialog's OK: from an edit it ends the panel with OK (and
  // stops the jog thread); on a focused button it clicks that button.
  void enterEndsWithOk() {
    // Each dialog lives in its own block, so the first is destroyed before the second is built.
    guitest::FakePanelLink fake;
    {
      CVantrelOne d;
      d.show();
      QVERIFY(QTest::qWaitForWindowExposed(&d));
      QVERIFY(JogThreadRunning());
      d.Control(1129)->setFocus();
      QTest::keyClick(d.Control(1129), Qt::Key_Return);
      QVERIFY(!d.isVisible());
      QCOMPARE(d.result(), int(QDialog::Accepted));
      QVERIFY(!JogThreadRunning());
    }
    {
      CVantrelOne d;
      d.show();
      QVERIFY(QTest::qWaitForWindowExposed(&d));
      int clicks = 0;
      // Clicks are counted through the clicked signal. The dialog staying visible shows that Enter
      // on a focused button did not also close it.
      connect(static_cast<QAbstractButton*>(d.Control(1069)), &QAbstractButton::clicked, [&clicks] { ++clicks; });
      d.Control(1069)->setFocus();
      QTest::keyClick(d.Control(1069), Qt::Key_Return);
      QCOMPARE(clicks, 1);
      QVERIFY(d.isVisible());
    }
  }

  // RunPanel blocks in the modal loop, so the zero-delay timer queued before it fires inside that
  // loop and rejects the active modal panel. The result must then be Rejected, and the jog thread
  // stopped.
  void factoryOpensThePanel() {
    guitest::FakePanelLink fake;
    RegisterPanels();
    QVERIFY(HasPanelFactory(PanelKind::Setup));
    QTimer::singleShot(0, [] {
      auto* p = qobject_cast<CVantrelOne*>(QApplication::activeModalWidget());
      QVERIFY(p);
      p->reject();
    });
    QCOMPARE(RunPanel(PanelKind::Setup, nullptr), int(QDialog::Rejected));
    QVERIFY(!JogThreadRunning());
  }

  void screenshots_data() {
    QTest::addColumn<int>("language");
    QTest::newRow("zh") << 0;
    QTest::newRow("tw") << 1;
    QTest::newRow("en") << 2;
  }
  void screenshots() {
    QFETCH(int, language);
    guitest::FakePanelLink fake;
    // Language and menu together, as start-up sets them: the setting captions
    // come from the language's menu.
    SetLanguageByName(guitest::LanguageName(language));
    services::gEngineParaCopy.FirmwareVersion = 110;
    services::gEngineParaCopy.Byte97 = 'A';
    services::gEngineParaCopy.Byte96 = 'B';
    // Writes 10, 20, 30, 40 and 50 to every other byte from 0x160, so the shot shows nonzero
    // values; edit 1132 then reads "10".
    for (std::size_t i = 0; i < 5; ++i) services::PcAlignPara[0x160 + 2 * i] = static_cast<std::uint8_t>(10 * (i + 1));
    CVantrelOne d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QCOMPARE(Text(d, 1132), QString("10"));
    guitest::Shot(&d, guitest::LanguageName(language), "setup-panel");
  }
};

// Provides main for this test class.
PALVOR_GUI_TEST_MAIN(PanelSetupTest)
#include "panel_setup_test.moc"
