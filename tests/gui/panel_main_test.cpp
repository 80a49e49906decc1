// The main window on the fake link: its template, shape, skin, texts, the
// enable rule, the print-state line, Connect as a table of cases, the address
// rows and the job runner. Screenshots go to gui-shots/<language>/.
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "controls/ip_edit.h"
#include "controls/skin_button.h"
#include "fake_panel_link.h"
#include "gui_support.h"
#include "link/printer_para.h"
#include "panel/app.h"
#include "panel/idle_gate.h"
#include "panel/job_runner.h"
#include "panel/text_fit.h"
#include "panel/vantrel_dlg.h"
#include "panel/vantrel_template.h"
#include "panel/vantrel_texts.h"
#include "services/para_copies.h"
#include "services/prn_receiver.h"

using namespace palvor;
using namespace palvor::panel;
using guitest::MakeRecord;

namespace {

// Registers itself as the idle marker store for as long as it lives and clears the registration on
// destruction. Each test declares it before the dialog, so it outlives every Connect made there.
// CheckMarker returning 0 makes each Connect put the idle question to the scripted prompter.
class FakeMarker final : public IdleMarkerStore {
public:
  FakeMarker() { SetIdleMarkerStore(this); }
  ~FakeMarker() override { SetIdleMarkerStore(nullptr); }
  int CheckMarker() override { return 0; }  // always ask
  // Reports 1 without storing anything, so no marker carries over from one case to the next.
  int SetMarker() override { return 1; }
};

// Loads a resource bitmap by id and converts it to RGB32, the format the grabbed window images are
// compared in; a missing resource yields a null image, which makes the comparison fail.
QImage Bitmap(int id) { return QImage(QString(":/bitmap/%1.png").arg(id)).convertToFormat(QImage::Format_RGB32); }

QString Text(CVantrelDlg& d, std::uint32_t id) {
  QWidget* w = d.Control(id);
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  return "<none>";
}

// Puts every global the dialog reads back to the offline defaults: not connected, skin 180 (the
// offline skin in skinAndFrames), language 0, and both parameter blocks zeroed.
void ResetGlobals() {
  gConnected = 0;
  gSkinBitmapId = 180;
  gLanguage = 0;
  gVarnishMode = 0;
  gIdleConfirmedThisRun = 0;
  services::PcAlignPara.fill(0);
  link::gPrinterPara.fill(0);
}

}  // namespace

class PanelMainTest : public QObject {
  Q_OBJECT
private slots:
  // QtTest calls init before every test function and before every data row, so each case starts
  // from the reset globals above.
  void init() { ResetGlobals(); }

  // Walks the template and requires a widget for every entry with an id. A control should be
  // visible unless the template hides it or gives it bitmap 147. Button kinds must become skinned
  // buttons and edit kinds IP edits, and no other kind may.
  void templateBuildsEveryControl() {
    guitest::FakePanelLink fake;
    CVantrelDlg d;
    int built = 0;
    for (const CtlTemplate& t : VantrelTemplate()) {
      if (t.id == kNoId) continue;
      QWidget* w = d.Control(t.id);
      QVERIFY2(w, qPrintable(QString::number(t.id)));
      ++built;
      QCOMPARE(w->isVisibleTo(&d), !t.hidden && !(t.bitmap == 147));
      const bool button = t.kind == CtlKind::Button || t.kind == CtlKind::DefButton;
      QCOMPARE(qobject_cast<controls::CSkinButton*>(w) != nullptr, button);
      const bool edit = t.kind == CtlKind::Edit || t.kind == CtlKind::EditCentred;
      QCOMPARE(qobject_cast<controls::CMyIPEdit*>(w) != nullptr, edit);
    }
    // 28 buttons, 13 edits, 15 texts, 8 pictures with ids.
    QCOMPARE(built, 27 + 13 + 13 + 8);
    // Counts only labels that are direct children of the dialog, so labels nested inside other
    // controls are left out.
    QCOMPARE(d.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).size(), 13 + 10);
    // Spot rectangles at 1.5 x 1.625 pixels per unit.
    QCOMPARE(d.Control(1077)->geometry(), QRect(312, 244, 62, 62));
    QCOMPARE(d.Control(1030)->geometry(), QRect(201, 541, 23, 24));
    QCOMPARE(d.Control(1138)->geometry().topLeft(), QPoint(279, 648));
    // Hidden and disabled as the template has them.
    for (std::uint32_t id : {1012u, 1002u, 1006u, 1035u, 1036u, 1135u, 1136u, 1142u, 1030u, 1043u})
      QVERIFY2(!d.Control(id)->isVisibleTo(&d), qPrintable(QString::number(id)));
    // 1036 starts disabled and 1035 is the default button. The centred edit 1030 accepts at most
    // three characters.
    QVERIFY(!d.Control(1036)->isEnabled());
    QVERIFY(static_cast<controls::CSkinButton*>(d.Control(1035))->isDefault());
    QCOMPARE(static_cast<QLineEdit*>(d.Control(1030))->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    QCOMPARE(static_cast<QLineEdit*>(d.Control(1030))->maxLength(), 3);
  }

  // The window is a frameless 706 by 706 square whose mask keeps the centre and the middle of the
  // top edge but drops both corners. A point at (1, 1), outside the mask, still reports the
  // caption hit code.
  void shapeAndDrag() {
    guitest::FakePanelLink fake;
    CVantrelDlg d;
    QVERIFY(d.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(d.size(), QSize(706, 706));
    const QRegion m = d.mask();
    QVERIFY(m.contains(QPoint(353, 353)));
    QVERIFY(!m.contains(QPoint(5, 5)));
    QVERIFY(!m.contains(QPoint(700, 700)));
    QVERIFY(m.contains(QPoint(353, 5)));
    QVERIFY(!d.windowIcon().isNull());
    // Equal cache keys show that the drag icon is the window icon's own pixmap.
    QCOMPARE(d.OnQueryDragIcon().cacheKey(), d.windowIcon().cacheKey());
    QCOMPARE(d.OnNcHitTest(QPoint(1, 1)), kHtCaption);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    const QPoint before = d.pos();
    QTest::mousePress(&d, Qt::LeftButton, {}, QPoint(353, 100));
    // The move event is built by hand so that its buttons field carries the held left button. A
    // press at (353, 100) followed by a move to (383, 140) must shift the window by (30, 40).
    QMouseEvent move(QEvent::MouseMove, QPointF(383, 140), d.mapToGlobal(QPointF(383, 140)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(&d, &move);
    QTest::mouseRelease(&d, Qt::LeftButton, {}, QPoint(383, 140));
    QCOMPARE(d.pos(), before + QPoint(30, 40));
  }

  // Each row gives the connection state, the skin bitmap id, the expected face bitmap of setting
  // button 1009 and the expected image of picture 1170.
  void skinAndFrames_data() {
    QTest::addColumn<int>("connected");
    QTest::addColumn<int>("skin");
    QTest::addColumn<int>("settingFace");
    QTest::addColumn<int>("picture");
    QTest::newRow("offline") << 0 << 180 << 182 << 186;
    QTest::newRow("online") << 1 << 133 << 143 << 142;
  }
  // The globals are set before the dialog is built because the test checks what the new dialog
  // shows, with no refresh call in between.
  void skinAndFrames() {
    QFETCH(int, connected);
    QFETCH(int, skin);
    QFETCH(int, settingFace);
    QFETCH(int, picture);
    guitest::FakePanelLink fake;
    gConnected = static_cast<std::uint32_t>(connected);
    gSkinBitmapId = static_cast<std::uint32_t>(skin);
    CVantrelDlg d;
    const auto* b = static_cast<controls::CSkinButton*>(d.Control(1009));
    QCOMPARE(b->image(0).width, static_cast<std::uint32_t>(Bitmap(settingFace).width()));
    QCOMPARE(b->size(), Bitmap(settingFace).size());
    QCOMPARE(static_cast<QLabel*>(d.Control(1170))->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
             Bitmap(picture));
    // Control 1166 is shown only online.
    QCOMPARE(d.Control(1166)->isVisibleTo(&d), connected == 1);
    const QImage img = d.grab().toImage();
    // The alignment frame's top edge runs 50 pixels left of the label 1146.
    const QRect r = d.Control(1146)->geometry();
    // The 0xFFFFFF mask drops the alpha byte. The point 25 pixels left of label 1146 and 10 above
    // its bottom must be the frame's grey.
    QCOMPARE(img.pixel(r.x() - 25, r.y() + r.height() - 10) & 0xFFFFFF, 0x808080u);
    // The skin's own pixel elsewhere, drawn at (-1, -3).
    QCOMPARE(img.pixel(350, 30) & 0xFFFFFF, Bitmap(skin).pixel(351, 33) & 0xFFFFFF);
    guitest::Shot(&d, guitest::LanguageName(0), connected ? "main-online" : "main-offline");
  }

  // Each row is a language index, a control id and its expected caption. Row "other as en" shows
  // that language 7 falls back to the English text.
  void captions_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::newRow("zh 1015 later wins") << 0 << 1015 << QString::fromUtf8("双向校准");
    QTest::newRow("tw 1015") << 1 << 1015 << QString::fromUtf8("雙向校準");
    QTest::newRow("en 1015") << 2 << 1015 << "Hidi.";
    QTest::newRow("tw 1135") << 1 << 1135 << QString::fromUtf8("打印機IP");
    QTest::newRow("en 1077") << 2 << 1077 << "Connect";
    QTest::newRow("zh 1146") << 0 << 1146 << QString::fromUtf8("校准");
    QTest::newRow("en 1035") << 2 << 1035 << "Apply";
    QTest::newRow("other as en") << 7 << 1019 << "Advanced Alignment";
  }
  void captions() {
    QFETCH(int, language);
    QFETCH(int, id);
    QFETCH(QString, text);
    guitest::FakePanelLink fake;
    gLanguage = static_cast<std::uint8_t>(language);
    CVantrelDlg d;
    QCOMPARE(Text(d, static_cast<std::uint32_t>(id)), text);
    // Control 1138 has the same text in every language tested.
    QCOMPARE(Text(d, 1138), QString("V110QV XP600 3H NET "));
    // The language 0 table holds 25 entries counting its end entry, and the English table holds
    // 24.
    QCOMPARE(VantrelCaptionTable(0).entries().size(), size_t{25});  // 24 and the end
    QCOMPARE(VantrelCaptionTable(2).entries().size(), size_t{24});
  }

  // Connect's caption is drawn unwrapped: it must fit the 62-pixel button in
  // every language, at 15 points wherever it fits at that size.
  // Connect's caption stays inside the ring of its disc at the largest size
  // that does so, 15 points at most.
  void connectCaptionFits_data() {
    // One row per language, since the fitted font size can differ by language.
    QTest::addColumn<int>("language");
    QTest::newRow("Simplified") << 0;
    QTest::newRow("Traditional") << 1;
    QTest::newRow("English") << 2;
  }
  // The chosen size must lie between kFitFloorPoints and kConnectPoints, and MeasureText must
  // report that the text fits. The room it measures may not exceed 62 minus twice kConnectRim.
  void connectCaptionFits() {
    QFETCH(int, language);
    guitest::FakePanelLink fake;
    gLanguage = static_cast<std::uint8_t>(language);
    CVantrelDlg d;
    auto* b = static_cast<QAbstractButton*>(d.Control(1077));
    QCOMPARE(b->width(), 62);
    const int points = b->font().pointSize();
    QVERIFY(points <= kConnectPoints && points >= kFitFloorPoints);
    const TextRoom r = MeasureText(b, b->text());
    QVERIFY2(r.fits, qPrintable(QString("%1 at %2 pt: %3 of %4 px").arg(b->text()).arg(points).arg(r.need).arg(r.room)));
    // The disc's ring, not the button, is the limit: the text is narrower
    // than the button by the ring on both sides.
    QVERIFY(r.room <= b->width() - 2 * kConnectRim);
    // When the size was reduced, one point more must no longer fit, which proves the largest
    // fitting size was chosen. Changing the font here only affects this throwaway dialog.
    if (points < kConnectPoints) {
      QFont bigger = b->font();
      bigger.setPointSize(points + 1);
      b->setFont(bigger);
      QVERIFY(!MeasureText(b, b->text()).fits);
    }
  }

  // Each row is a setting control id, a stored value, a language and the expected caption. Rows
  // "dir 99 as 10" and "order 3" show that values outside the listed ones fall back to another
  // entry's caption.
  void settingCaptions_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("text");
    QTest::newRow("dir 10") << 1009 << 10 << 2 << "R to L";
    QTest::newRow("dir 20 zh") << 1009 << 20 << 0 << QString::fromUtf8("单向向右");
    QTest::newRow("dir 11 tw") << 1009 << 11 << 1 << QString::fromUtf8("雙向");
    QTest::newRow("dir 99 as 10") << 1009 << 99 << 2 << "R to L";
    QTest::newRow("soften 3 tw") << 1010 << 3 << 1 << QString::fromUtf8("關");
    QTest::newRow("speed 7") << 1011 << 7 << 2 << "High";
    QTest::newRow("speed 5 low") << 1011 << 5 << 2 << "Low ";
    QTest::newRow("head 2") << 1012 << 2 << 2 << "#1(R) ";
    QTest::newRow("head 1 zh") << 1012 << 1 << 0 << QString::fromUtf8("#2(左) ");
    QTest::newRow("head 9 dual") << 1012 << 9 << 1 << QString::fromUtf8("雙頭");
    QTest::newRow("order 1") << 1013 << 1 << 2 << "Color_White";
    QTest::newRow("order 2") << 1013 << 2 << 2 << "White_Color";
    QTest::newRow("order 3") << 1013 << 3 << 2 << "White_Color";
    QTest::newRow("white 7 all") << 1014 << 7 << 2 << "All";
    QTest::newRow("white 4") << 1014 << 4 << 0 << QString::fromUtf8("单出光油");
    QTest::newRow("blank 1") << 1021 << 1 << 2 << "Not Blank";
    QTest::newRow("blank 3") << 1021 << 3 << 2 << "Blank";
    QTest::newRow("language 1") << 1004 << 1 << 2 << QString::fromUtf8("中文繁体");
    QTest::newRow("varnish tw") << 1005 << 1 << 1 << QString::fromUtf8("光油模式");
    QTest::newRow("photo en") << 1005 << 0 << 2 << "Photo";
  }
  // SettingCaption is a plain function of its three arguments, so no fake link or dialog is
  // needed.
  void settingCaptions() {
    QFETCH(int, id);
    QFETCH(int, value);
    QFETCH(int, language);
    QFETCH(QString, text);
    QCOMPARE(SettingCaption(static_cast<std::uint32_t>(id), static_cast<unsigned>(value),
                            static_cast<std::uint8_t>(language)),
             text);
  }

  // The window writes the settings and, online only, the values and the title.
  void settingsAndValuesOnWindow() {
    guitest::FakePanelLink fake;
    namespace off = services::align_off;
    auto& w = services::PcAlignPara;
    w[off::kDirection] = 11;
    w[off::kSpeed] = 6;
    // Three fields share one byte: 0x40 | (5 << 3) | 2 = 0x40 | 0x28 | 0x02 = 0x6A.
    w[off::kOutputMode] = 0x40 | (5 << 3) | 2;  // blank 1, W_V, Low
    w[off::kBidiSet1] = 200;
    // The low byte comes first: 0x34 and 0x12 give 0x1234, which is 4660, expected on 1045.
    w[off::kCvHDistance] = 0x34;
    w[off::kCvHDistance + 1] = 0x12;
    // The pair 0xFB, 0xFF read as a signed 16-bit value is -5, the text expected on 1047.
    w[off::kMulHeadPara + 32] = 0xFB;  // -5
    w[off::kMulHeadPara + 33] = 0xFF;
    w[off::kMulHeadPara + 34] = 7;
    // The expected 1012 caption "#1(R) " matches the "head 2" row of settingCaptions.
    link::gPrinterPara[link::para_off::kD4c] = 2;
    gLanguage = 2;
    CVantrelDlg d;
    // Direction 11 shows as "Bidi.", speed 6 as "Mid", and the packed byte gives "Low", "W_V" and
    // "Not Blank".
    QCOMPARE(Text(d, 1009), QString("Bidi."));
    QCOMPARE(Text(d, 1010), QString("Low"));
    QCOMPARE(Text(d, 1011), QString("Mid"));
    QCOMPARE(Text(d, 1012), QString("#1(R) "));
    QCOMPARE(Text(d, 1014), QString("W_V"));
    QCOMPARE(Text(d, 1021), QString("Not Blank"));
    QCOMPARE(Text(d, 1004), QString("English"));
    QCOMPARE(Text(d, 1044), QString());  // offline: no values, no title
    QVERIFY(d.windowTitle().isEmpty());
    // Setting the global alone is not enough. SetTexts(1) must run before the value fields and the
    // title fill in.
    gConnected = 1;
    d.SetTexts(1);
    QCOMPARE(Text(d, 1044), QString("200"));
    QCOMPARE(Text(d, 1045), QString::number(0x1234));
    QCOMPARE(Text(d, 1047), QString("-5"));
    QCOMPARE(Text(d, 1048), QString("7"));
    QCOMPARE(d.windowTitle(), QString("Palvor Tolvex"));
  }

  // A fresh offline dialog has the first group disabled and the second enabled.
  // EnableChildControls(true) enables the first group.
  void enableRule() {
    guitest::FakePanelLink fake;
    CVantrelDlg d;
    for (std::uint32_t id : {1171u, 1138u, 1044u, 1139u, 1166u, 1036u, 1006u, 1002u})
      QVERIFY2(!d.Control(id)->isEnabled(), qPrintable(QString::number(id)));
    for (std::uint32_t id : {1077u, 1009u, 1035u, 1028u, 1030u, 1005u})
      QVERIFY2(d.Control(id)->isEnabled(), qPrintable(QString::number(id)));
    d.EnableChildControls(true);
    for (std::uint32_t id : {1171u, 1044u, 1036u, 1002u}) QVERIFY(d.Control(id)->isEnabled());
    // Because 1077 was disabled by hand and stays disabled after EnableChildControls, that call
    // leaves 1077 alone.
    d.Control(1077)->setEnabled(false);
    d.EnableChildControls(true);
    QVERIFY(!d.Control(1077)->isEnabled());  // exempt ids are left as they are
  }

  // Each row is a file state, a language, the expected text of 1171 and the expected printing
  // flag.
  void printStates_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("printing");
    QTest::newRow("0 zh") << 0 << 0 << QString::fromUtf8("监听") << false;
    QTest::newRow("0 tw") << 0 << 1 << QString::fromUtf8("监听") << false;
    QTest::newRow("1 en") << 1 << 2 << "Printting" << true;
    QTest::newRow("2") << 2 << 2 << "" << false;
    QTest::newRow("9 keeps printing") << 9 << 2 << "" << true;
  }
  // State 1 is applied first so every row starts out printing. States 0 and 2 then clear the flag,
  // while state 9 leaves it set.
  void printStates() {
    QFETCH(int, state);
    QFETCH(int, language);
    QFETCH(QString, text);
    QFETCH(bool, printing);
    guitest::FakePanelLink fake;
    gLanguage = static_cast<std::uint8_t>(language);
    CVantrelDlg d;
    services::gPrnFileState = 1;
    d.OnPrintStatus();
    services::gPrnFileState = static_cast<std::uint32_t>(state);
    QCOMPARE(d.OnPrintStatus(), 0);
    QCOMPARE(Text(d, 1171), text);
    QCOMPARE(d.printing(), printing);
    // Only state 2 leaves 1171 enabled, and the language 1 row shows the same state 0 text as
    // language 0.
    QCOMPARE(d.Control(1171)->isEnabled(), state == 2);
    if (state == 1) guitest::Shot(&d, guitest::LanguageName(language), "printing");
  }

  // Connect, one case per row. Printers: "" none, else a status per printer.

  void connect_data() {
    QTest::addColumn<bool>("startOnline");
    QTest::addColumn<bool>("printing");
    QTest::addColumn<bool>("held");
    QTest::addColumn<QString>("printers");
    QTest::addColumn<int>("idleAnswer");   // 0: not asked
    QTest::addColumn<int>("paraResult");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("connected");
    QTest::addColumn<int>("recreated");
    QTest::addColumn<int>("prompts");
    const QStringList ok_calls{"search 71 300", "SetOpenParams p0", "3", "7 kind 14", "mulhead 21 0", "205",
                               "listen"};
    // While printing, or while the link is held, Connect makes no link call and asks nothing.
    QTest::newRow("printing") << false << true << false << "1" << 0 << 1 << QStringList() << 0 << 0 << 0;
    QTest::newRow("link busy") << false << false << true << "1" << 0 << 1 << QStringList() << 0 << 0 << 0;
    // A search that finds no connectable printer makes one call and shows one message.
    QTest::newRow("no printer") << false << false << false << "" << 0 << 1 << QStringList{"search 71 300"} << 0
                                << 0 << 1;
    QTest::newRow("one busy") << false << false << false << "2" << 0 << 1 << QStringList{"search 71 300"} << 0
                              << 0 << 1;
    // A success runs the whole sequence, goes online, rebuilds the window once and asks only the
    // idle question.
    QTest::newRow("one connectable") << false << false << false << "1" << kIdOk << 1 << ok_calls << 1 << 1 << 1;
    QTest::newRow("idle cancelled") << false << false << false << "1" << kIdCancel << 1
                                    << QStringList{"search 71 300", "SetOpenParams p0"} << 0 << 0 << 1;
    // A failed parameter read stops after call "3" and takes the window back offline with one
    // rebuild. It asks two things: the idle question and the failure message.
    QTest::newRow("read failed from online")
        << true << false << false << "1" << kIdOk << 0 << QStringList{"search 71 300", "SetOpenParams p0", "3"} << 0
        << 1 << 2;
  }
  void connect() {
    QFETCH(bool, startOnline);
    QFETCH(bool, printing);
    QFETCH(bool, held);
    QFETCH(QString, printers);
    QFETCH(int, idleAnswer);
    QFETCH(int, paraResult);
    QFETCH(QStringList, calls);
    QFETCH(int, connected);
    QFETCH(int, recreated);
    QFETCH(int, prompts);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    guitest::ModalGuard guard;
    FakeMarker marker;
    fake.link_held = held;
    fake.para_result = paraResult;
    // One fake printer per character: printer i is named p<i>, its status is that digit and its
    // first address ends in i.
    for (int i = 0; i < printers.size(); ++i)
      fake.printers.push_back(MakeRecord(qPrintable(QString("p%1").arg(i)), printers[i].digitValue(),
                                         {1, 2, 3, static_cast<std::uint8_t>(i)}, {1, 2, 3, 4, 5, 6}));
    if (startOnline) {
      gConnected = 1;
      gSkinBitmapId = 133;
    }
    // Answers are queued in the order the dialog asks. The search message comes first and is
    // scripted only for the rows that show it: no printer, or a single printer whose status is not
    // "1".
    if (!printing && !held && (printers.isEmpty() || (printers.size() == 1 && printers != "1")))
      prompter.Answer(kIdOk);  // the search's message
    if (idleAnswer) prompter.Answer(idleAnswer);
    if (paraResult != 1) prompter.Answer(kIdOk);
    CVantrelDlg d;
    d.show();
    if (printing) {
      services::gPrnFileState = 1;
      d.OnPrintStatus();
    }
    // Calls made while the dialog was being built are dropped, so only Connect's own calls are
    // compared.
    fake.calls.clear();
    d.OnBnClickedConnect();
    QCOMPARE(fake.calls, calls);
    // The expected state is the row's value. The exception is a dialog that started online and
    // made no call, which stays online.
    QCOMPARE(gConnected, static_cast<std::uint32_t>(connected || (startOnline && calls.isEmpty())));
    QCOMPARE(d.recreateCount(), recreated);
    QCOMPARE(static_cast<int>(prompter.asked.size()), prompts);
    // Every question must have had a scripted answer, and the guard's closed count must stay 0.
    QCOMPARE(prompter.unscripted, 0);
    QCOMPARE(guard.closed, 0);
    // The skin ends as 133 when connected, or when the dialog started online and the read did not
    // fail; otherwise it is 180.
    QCOMPARE(gSkinBitmapId, connected ? 133u : (startOnline && paraResult == 1 ? 133u : 180u));
    QVERIFY(d.isVisible());
    if (connected) {
      QCOMPARE(Text(d, 1171), QString::fromUtf8("监听"));
      QCOMPARE(d.windowTitle(), QString("Palvor Tolvex"));
    } else if (recreated) {
      QVERIFY(d.windowTitle().isEmpty());  // back offline: no title
    }
  }

  // Escape is the dialog's Cancel: it ends the main window's run, online or not.
  void escapeEndsTheRun_data() {
    QTest::addColumn<bool>("online");
    QTest::newRow("offline") << false;
    QTest::newRow("online") << true;
  }
  // The Escape press is posted through a zero timer so it arrives inside exec()'s event loop.
  // exec() must then return Rejected with the window hidden.
  void escapeEndsTheRun() {
    QFETCH(bool, online);
    guitest::FakePanelLink fake;
    gConnected = online ? 1 : 0;
    gSkinBitmapId = online ? 133 : 180;
    CVantrelDlg d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QTimer::singleShot(0, [&d] { QTest::keyClick(&d, Qt::Key_Escape); });
    QCOMPARE(d.exec(), int(QDialog::Rejected));
    QVERIFY(!d.isVisible());
  }

  // Two printers: line 0 (busy) selected; OK ignored there, taken on line 1.
  void connectTwoPrinters() {
    // Printer "busy" has status 2 and "ok" has status 1, and the one OK answers the idle question.
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    FakeMarker marker;
    fake.printers.push_back(MakeRecord("busy", 2, {1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}));
    fake.printers.push_back(MakeRecord("ok", 1, {2, 2, 2, 2}, {2, 2, 2, 2, 2, 2}));
    prompter.Answer(kIdOk);
    CVantrelDlg d;
    // The search list is modal and blocks inside OnBnClickedConnect. This timer fires within that
    // modal loop and drives the list.
    QTimer poll;  // answers the list once it shows
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&poll] {
      auto* dlg = qobject_cast<CSearchPrinterDlg*>(QApplication::activeModalWidget());
      if (!dlg) return;
      poll.stop();
      // The list opens on row 0, and clicking the button named "1" there leaves it open. After row
      // 1 is selected, the same button closes it.
      QCOMPARE(dlg->list()->currentIndex(), 0);
      dlg->findChild<QPushButton*>("1")->click();
      QVERIFY(dlg->isVisible());
      dlg->list()->setCurrentIndex(1);
      dlg->findChild<QPushButton*>("1")->click();
    });
    poll.start();
    d.OnBnClickedConnect();
    // value(1) gives an empty string when the list is too short, so a missing call fails the
    // comparison rather than crashing.
    QCOMPARE(fake.calls.value(1), QString("SetOpenParams ok"));
    QCOMPARE(gConnected, 1u);
  }

  // Two successes: one re-create, one receiver; after state 2 the receiver starts again.
  void connectTwiceAndAfterJob() {
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    FakeMarker marker;
    gLanguage = 2;
    fake.printers.push_back(MakeRecord("p0", 1, {1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}));
    // The three answers are consumed by the three Connects below, which the final pending() check
    // confirms.
    for (int i = 0; i < 3; ++i) prompter.Answer(kIdOk);  // the idle question of each Connect
    CVantrelDlg d;
    d.show();
    d.OnBnClickedConnect();
    // A second Connect while already online neither rebuilds the window nor starts another
    // receiver.
    d.OnBnClickedConnect();
    QCOMPARE(d.recreateCount(), 1);
    QCOMPARE(fake.calls.count("listen"), 1);
    guitest::Shot(&d, "English", "main-online");
    // The file state steps through 1, 0 and 2, and each step is passed on by OnPrintStatus. After
    // state 2, 1171 is empty.
    services::gPrnFileState = 1;
    d.OnPrintStatus();
    services::gPrnFileState = 0;
    d.OnPrintStatus();
    services::gPrnFileState = 2;
    d.OnPrintStatus();
    QCOMPARE(Text(d, 1171), QString());
    // A Connect after state 2 starts the receiver again and shows the English "Listen".
    d.OnBnClickedConnect();
    QCOMPARE(fake.calls.count("listen"), 2);
    QCOMPARE(Text(d, 1171), QString("Listen"));
    QCOMPARE(prompter.pending(), 0);
  }

  // The idle question cancelled after another printer was chosen: the shown one goes back to the facade.
  void idleCancelRestoresPrinter() {
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    FakeMarker marker;
    fake.printers.push_back(MakeRecord("first", 1, {1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}));
    prompter.Answer(kIdOk);
    CVantrelDlg d;
    d.OnBnClickedConnect();
    QCOMPARE(gConnected, 1u);
    // The record is replaced so the second search finds "second".
    fake.printers[0] = MakeRecord("second", 1, {2, 2, 2, 2}, {2, 2, 2, 2, 2, 2});
    // Cleared so the second Connect goes through the idle question again, where the scripted
    // Cancel is taken.
    gIdleConfirmedThisRun = 0;
    prompter.Answer(kIdCancel);
    fake.calls.clear();
    d.OnBnClickedConnect();
    // The chosen printer is set first, then set back to "first" when the question is cancelled.
    QCOMPARE(fake.calls, QStringList({"search 71 300", "SetOpenParams second", "SetOpenParams first"}));
  }

  // The lamp block is copied only when the kind-14 read brought a block.
  void lampBlockOnlyFromFreshBlock() {
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    FakeMarker marker;
    fake.printers.push_back(MakeRecord("p0", 1, {1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}));
    // One OK for each Connect's idle question.
    prompter.Answer(kIdOk);
    prompter.Answer(kIdOk);
    // On the first Connect the lamp byte 0x5A reaches the alignment block.
    link::gPrinterPara[link::para_off::kLampBlock] = 0x5A;
    CVantrelDlg d;
    d.OnBnClickedConnect();
    QCOMPARE(services::PcAlignPara[services::align_off::kLampBlock], std::uint8_t{0x5A});
    fake.blocks = 100;
    link::gPrinterPara[link::para_off::kLampBlock] = 0x77;
    // on_job runs after each job. When the last call was the kind-14 read, it takes one from
    // blocks again, so the read brings no block.
    fake.on_job = [&] { if (fake.calls.last() == "7 kind 14") --fake.blocks; };  // undo the bump: no block came
    d.OnBnClickedConnect();
    // The second Connect still runs to call "205", yet the lamp byte stays 0x5A instead of
    // becoming 0x77.
    QVERIFY(fake.calls.contains("205"));
    QCOMPARE(services::PcAlignPara[services::align_off::kLampBlock], std::uint8_t{0x5A});
    QCOMPARE(prompter.pending(), 0);
  }

  // Stored addresses appear as dotted text, high byte first: 0x0A0B0C0D gives 10.11.12.13.
  void addressTexts() {
    guitest::FakePanelLink fake;
    fake.stored_printer = 0x0A0B0C0Du;
    fake.stored_host = 0x01020304u;
    CVantrelDlg d;
    QCOMPARE(fake.printer_text, QString("10.11.12.13"));
    QCOMPARE(fake.local_text, QString("1.2.3.4"));
    // Editing field 1033 to "99" changes only the last part of the printer text, and a rebuild
    // keeps both the field and the text.
    static_cast<QLineEdit*>(d.Control(1033))->setText("99");
    QCOMPARE(fake.printer_text, QString("10.11.12.99"));
    gConnected = 1;
    d.RecreateWindow();
    QCOMPARE(Text(d, 1033), QString("99"));
    QCOMPARE(fake.printer_text, QString("10.11.12.99"));
  }

  // The program runs the window with exec(): a rebuild (Connect going online
  // or offline) must leave it running.
  void recreateKeepsTheRunningWindow() {
    // The first zero timer rebuilds the window inside exec(). The second, queued after it, records
    // whether the window is still shown and then rejects to end the run.
    guitest::FakePanelLink fake;
    CVantrelDlg d;
    bool running_after = false;
    QTimer::singleShot(0, &d, [&] {
      d.RecreateWindow();
      QTimer::singleShot(0, &d, [&] {
        running_after = d.isVisible();
        d.reject();
      });
    });
    QCOMPARE(d.exec(), int(QDialog::Rejected));
    QVERIFY(running_after);
    QCOMPARE(d.recreateCount(), 1);
  }

  // Each row is a language, the fake store result and the expected message. A result of 1 gives
  // the address message, and 0 or -1 give the language's failure text.
  void applyByEnter_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("text");
    QTest::newRow("zh") << 0 << 1 << QString::fromUtf8("打印机IP 192.168.1.25 - 网卡IP 192.168.1.188 ,请设置网卡IP地址");
    QTest::newRow("tw") << 1 << 1 << QString::fromUtf8("打印機IP 192.168.1.25 - 網卡IP 192.168.1.188 ,請設置網卡IP地址");
    QTest::newRow("en") << 2 << 1 << "Printer's IP 192.168.1.25 - Local's IP 192.168.1.188 ,Please set the local IP";
    QTest::newRow("not read") << 2 << 0 << ApplyFailedText(2);
    QTest::newRow("not written") << 0 << -1 << ApplyFailedText(0);
  }
  void applyByEnter() {
    QFETCH(int, language);
    QFETCH(int, stored);
    QFETCH(QString, text);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    fake.store_result = stored;
    gLanguage = static_cast<std::uint8_t>(language);
    CVantrelDlg d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    d.setFocus();
    QTest::keyClick(&d, Qt::Key_Return);
    QCOMPARE(fake.calls, QStringList({"StoreIPs c0a801bc c0a80119"}));
    QCOMPARE(prompter.asked.size(), size_t{1});
    QCOMPARE(prompter.asked[0].text, text);
    // Enter on a focused skinned button clicks it instead.
    prompter.asked.clear();
    fake.calls.clear();
    // Return on the focused skinned button 1026 clicks it: no link call is made and the window
    // minimises.
    d.Control(1026)->setFocus();
    QTest::keyClick(d.Control(1026), Qt::Key_Return);
    QVERIFY(fake.calls.isEmpty());
    QVERIFY(d.isMinimized());
  }

  // While a job waits, a GUI timer keeps firing, clicks do nothing, and the
  // progress window shows after its delay.
  void jobRunner() {
    // The release flag is set only from the GUI timer, so the job can finish only if RunJob keeps
    // the event loop running while the job waits. The job returns 7, which RunJob must pass back.
    guitest::FakePanelLink fake;
    CVantrelDlg d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int ticks = 0;
    bool progress_seen = false;
    int minimise_clicks = 0;
    QObject::connect(static_cast<QAbstractButton*>(d.Control(1026)), &QAbstractButton::clicked,
                     [&] { ++minimise_clicks; });
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      ++ticks;
      // Once the "jobProgress" modal is active, a click on 1026 must not reach its clicked signal.
      // The job is then released.
      if (!progress_seen && QApplication::activeModalWidget() &&
          QApplication::activeModalWidget()->objectName() == "jobProgress") {
        progress_seen = true;
        QTest::mouseClick(d.Control(1026), Qt::LeftButton);
        // The flag is set under the mutex so the waiting job cannot miss the notification between
        // its check and its wait.
        std::lock_guard lock(m);
        release = true;
        cv.notify_all();
      }
    });
    tick.start();
    const int r = RunJob([&] {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
      return 7;
    });
    QCOMPARE(r, 7);
    QVERIFY(progress_seen);
    QVERIFY(ticks > 0);
    QCOMPARE(minimise_clicks, 0);
    // After the job returns, no job may be reported as running.
    QVERIFY(!JobRunning());
  }

  // A fresh dialog is built for each language after gLanguage is set, since the shot shows the
  // texts the dialog was built with.
  void languagesShots() {
    guitest::FakePanelLink fake;
    for (int lang : {0, 1, 2}) {
      gLanguage = static_cast<std::uint8_t>(lang);
      CVantrelDlg d;
      guitest::Shot(&d, guitest::LanguageName(lang), "main-offline");
    }
  }
};

// The .moc include after this line supplies the meta-object code for the Q_OBJECT class defined in
// this .cpp.
PALVOR_GUI_TEST_MAIN(PanelMainTest)
#include "panel_main_test.moc"
