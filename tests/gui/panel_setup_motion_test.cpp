// The setup panel's printer actions on the fake link: jogging by mouse and
// keys as a table of event sequences, the jog thread's repeats and stops, the
// keypad stops, lamps, the lamp read, the maintenance sequences with the head
// choice, origin, home and the closed-nozzle editor.
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <thread>

#include "fake_panel_link.h"
#include "gui_support.h"
#include "link/printer_para.h"
#include "panel/app.h"
#include "panel/head_opt.h"
#include "panel/idle_gate.h"
#include "panel/panel_factory.h"
#include "panel/setup_motion.h"
#include "panel/setup_panel.h"
#include "panel/vantrel_dlg.h"
#include "services/para_copies.h"
#include "services/prn_receiver.h"

using namespace palvor;
using namespace palvor::panel;
using namespace std::chrono_literals;

namespace {

// Installs itself as the idle marker store for its lifetime and clears that on destruction, so no
// later test sees a store that has gone out of scope. Setting check to 0 makes the gate ask, and
// the ScriptedPrompter's scripted answer then decides.
class Marker final : public IdleMarkerStore {
public:
  Marker() { SetIdleMarkerStore(this); }
  ~Marker() override { SetIdleMarkerStore(nullptr); }
  int check = 1;  // confirmed: the gate does not ask
  int CheckMarker() override { return check; }
  // Always reports success, so a confirmed gate never fails on storing its marker.
  int SetMarker() override { return 1; }
};

// Called from init before every test and data row. gConnected is 1 so the panel acts as connected.
// The parameter copies, print state and both jog words start at zero, so a jog left running by one
// row is not seen by the next.
void ResetGlobals() {
  gConnected = 1;
  gLanguage = 2;
  gIdleConfirmedThisRun = 0;
  services::PcAlignPara.fill(0);
  link::gPrinterPara.fill(0);
  services::gPrnFileState.store(0);
  gCarriageJog.store(0);
  gMediaJog.store(0);
}

// Local coordinates, as the QTest mouse functions expect for the widget they are given.
QPoint Centre(QWidget* w) { return w->rect().center(); }

// One step of a jog sequence: "p1031" left press on 1031, "r1033" left
// release over 1033 (the press's receiver gets it, as a grab would), "r0"
// release over the background, "d1034" double click, "K<key>" Ctrl+key down,
// "k<key>" key down without Ctrl, "u<key>" key up; keys L R U D.
void Step(CVantrelOne& d, QWidget*& pressed, const QString& s) {
  // The first character picks the step kind; the rest is a control id or a key letter.
  const QChar c = s[0];
  const QString arg = s.mid(1);
  auto key = [](const QString& a) {
    // Any letter other than L, R or U maps to Key_Down.
    return a == "L" ? Qt::Key_Left : a == "R" ? Qt::Key_Right : a == "U" ? Qt::Key_Up : Qt::Key_Down;
  };
  // A press records its control in pressed, so a later 'r' step is delivered there. A 'd' step
  // runs a whole double click and then clears pressed.
  if (c == 'p' || c == 'd') {
    pressed = d.Control(arg.toUInt());
    QTest::mousePress(pressed, Qt::LeftButton, {}, Centre(pressed));
    if (c == 'd') {
      // As the window system delivers it: the second press, then the double click.
      QTest::mouseRelease(pressed, Qt::LeftButton, {}, Centre(pressed));
      QTest::mousePress(pressed, Qt::LeftButton, {}, Centre(pressed));
      QTest::mouseDClick(pressed, Qt::LeftButton, {}, Centre(pressed));
      QTest::mouseRelease(pressed, Qt::LeftButton, {}, Centre(pressed));
      pressed = nullptr;
    }
  } else if (c == 'r') {
    // The release goes to the pressed control; its position is the target's.
    const QPoint global = arg == "0" ? d.mapToGlobal(QPoint(353, 600)) : d.Control(arg.toUInt())->mapToGlobal(Centre(d.Control(arg.toUInt())));
    // The release goes to the pressed widget, as a mouse grab would, or to the dialog when nothing
    // is pressed. The mapped point can lie outside the receiver's rect; the "released over" rows
    // test exactly that.
    QWidget* to = pressed ? pressed : &d;
    QTest::mouseRelease(to, Qt::LeftButton, {}, to->mapFromGlobal(global));
    pressed = nullptr;
  } else {
    // Key events go to the focused widget, or to the dialog when nothing has focus. The jogging
    // test focuses 1064 first so keys have a receiver.
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : &d;
    if (c == 'K') QTest::keyPress(focus, key(arg), Qt::ControlModifier);
    else if (c == 'k') QTest::keyPress(focus, key(arg));
    else QTest::keyRelease(focus, key(arg));
  }
}

}  // namespace

// The setup panel is driven against FakePanelLink. The fake records the codes sent through Net()
// and the link calls through calls, and the tests compare these lists.
class PanelSetupMotionTest : public QObject {
  Q_OBJECT
private slots:
  void init() {
    ResetGlobals();
    SetJogPeriod(60s);  // the thread stays asleep unless a test wants repeats
  }
  // Restores the default period after init's 60 s, so the slow period stays inside these tests.
  void cleanup() { SetJogPeriod(kJogPeriod); }

  // steps is fed to Step in order. net is the exact list fake.Net() must hold. carriage and media
  // are the jog words left afterwards. focus is the control expected to hold focus, with 0 meaning
  // no check.
  void jogging_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("net");
    QTest::addColumn<int>("carriage");
    QTest::addColumn<int>("media");
    QTest::addColumn<int>("focus");
    using L = QStringList;
    // From the rows: Right sends 14 and sets the carriage word to 2, Left sends 13 and sets it to
    // 1, and 15 stops the carriage. Back sends 51 and sets media to 2, Fwd sends 50 and sets it to
    // 1, and 52 stops the media.
    QTest::newRow("Right held and released") << L{"p1031", "r1031"} << L{"14", "15"} << 0 << 0 << 0;
    QTest::newRow("Right pressed only") << L{"p1031"} << L{"14"} << 2 << 0 << 0;
    QTest::newRow("Left pressed only") << L{"p1034"} << L{"13"} << 1 << 0 << 0;
    QTest::newRow("Back pressed only") << L{"p1032"} << L{"51"} << 0 << 2 << 0;
    QTest::newRow("Fwd pressed only") << L{"p1033"} << L{"50"} << 0 << 1 << 0;
    QTest::newRow("Right released over Left") << L{"p1031", "r1034"} << L{"14", "15"} << 0 << 0 << 0;
    // Releasing over Fwd sends the media stop 52 before the carriage stop 15, even though only the
    // carriage ran.
    QTest::newRow("Right released over Fwd stops both") << L{"p1031", "r1033"} << L{"14", "52", "15"} << 0 << 0 << 0;
    QTest::newRow("Fwd released on the background") << L{"p1033", "r0"} << L{"50", "52"} << 0 << 0 << 0;
    QTest::newRow("Back released over a label") << L{"p1032", "r1156"} << L{"51", "52"} << 0 << 0 << 0;
    QTest::newRow("a label pressed and released") << L{"p1156", "r1156"} << L{} << 0 << 0 << 0;
    // The 'd' step gives two press/release pairs, so the start/stop pair is sent twice.
    QTest::newRow("double click is two presses") << L{"d1034"} << L{"13", "15", "13", "15"} << 0 << 0 << 0;
    // Ctrl+arrow moves focus to the matching jog button; the focus column names that control.
    QTest::newRow("Ctrl+Left, then Left up") << L{"KL", "uL"} << L{"13", "15"} << 0 << 0 << 1034;
    QTest::newRow("Ctrl+Right held") << L{"KR"} << L{"14"} << 2 << 0 << 1031;
    QTest::newRow("Ctrl+Up is media back") << L{"KU"} << L{"51"} << 0 << 2 << 1032;
    QTest::newRow("Ctrl+Down is media feed") << L{"KD", "uD"} << L{"50", "52"} << 0 << 0 << 1033;
    QTest::newRow("arrow without Ctrl starts nothing") << L{"kR"} << L{} << 0 << 0 << 0;
    // A key release sends its group's stop even when no start was sent.
    QTest::newRow("arrow up alone sends its stop") << L{"kU", "uU"} << L{"52"} << 0 << 0 << 0;
    // After KR and KD, the Down release stops only the media; the carriage word stays at 2.
    QTest::newRow("carriage and media together") << L{"KR", "KD", "uD"} << L{"14", "50", "52"} << 2 << 0 << 1033;
  }
  // A row whose jog is still held at the end shows a nonzero word. reject() must then bring both
  // words back to 0.
  void jogging() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, net);
    QFETCH(int, carriage);
    QFETCH(int, media);
    QFETCH(int, focus);
    guitest::FakePanelLink fake;
    CVantrelOne d;
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    // Focus starts on 1064, so rows that check no focus compare nothing else.
    d.Control(1064)->setFocus();
    QWidget* pressed = nullptr;
    for (const QString& s : steps) Step(d, pressed, s);
    QCOMPARE(fake.Net(), net);
    QCOMPARE(gCarriageJog.load(), static_cast<std::uint32_t>(carriage));
    QCOMPARE(gMediaJog.load(), static_cast<std::uint32_t>(media));
    if (focus) QCOMPARE(QApplication::focusWidget(), d.Control(static_cast<std::uint32_t>(focus)));
    d.reject();
    // Closing stops whatever still ran.
    QCOMPARE(gCarriageJog.load(), 0u);
    QCOMPARE(gMediaJog.load(), 0u);
  }

  // Each auto-repeated press sends 14 again and keeps the word at 2. Only the final non-repeat
  // release stops it with 15.
  void keyboardRepeat() {
    // Presses the keyboard repeats send again; its releases do not stop.
    guitest::FakePanelLink fake;
    CVantrelOne d;
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    d.Control(1064)->setFocus();
    // The last argument of simulateEvent is the autorepeat flag; the event is a press when t is
    // KeyPress.
    auto key = [](QEvent::Type t, bool repeat) {
      QTest::simulateEvent(QApplication::focusWidget(), t == QEvent::KeyPress, Qt::Key_Right, Qt::ControlModifier,
                           QString(), repeat);
    };
    key(QEvent::KeyPress, false);
    key(QEvent::KeyRelease, true);
    key(QEvent::KeyPress, true);
    key(QEvent::KeyRelease, true);
    key(QEvent::KeyPress, true);
    QCOMPARE(fake.Net(), QStringList({"14", "14", "14"}));
    QCOMPARE(gCarriageJog.load(), 2u);
    key(QEvent::KeyRelease, false);
    QCOMPARE(fake.Net(), QStringList({"14", "14", "14", "15"}));
    QCOMPARE(gCarriageJog.load(), 0u);
  }

  // A 20 ms period makes the jog thread repeat the start code while a button is held. The QTRY
  // waits of up to 10 s wait for at least four 14s and then three 51s.
  void jogThreadRepeatsAndStops() {
    guitest::FakePanelLink fake;
    SetJogPeriod(20ms);
    CVantrelOne d;
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QWidget* right = d.Control(1031);
    QWidget* back = d.Control(1032);
    QTest::mousePress(right, Qt::LeftButton, {}, Centre(right));
    QTRY_VERIFY_WITH_TIMEOUT(fake.Net().count("14") >= 4, 10000);
    QTest::mouseRelease(right, Qt::LeftButton, {}, Centre(right));
    QTest::mousePress(back, Qt::LeftButton, {}, Centre(back));
    QTRY_VERIFY_WITH_TIMEOUT(fake.Net().count("51") >= 3, 10000);
    QTest::mouseRelease(back, Qt::LeftButton, {}, Centre(back));
    // This gives the thread several periods after the releases to send any repeat the stop did not
    // hold back.
    QTest::qWait(150);
    const QStringList net = fake.Net();
    // Nothing starts after its stop.
    QVERIFY(net.lastIndexOf("14") < net.indexOf("15"));
    QVERIFY(net.lastIndexOf("51") < net.indexOf("52"));
    QCOMPARE(net.count("15"), 1);
    QCOMPARE(net.count("52"), 1);
  }

  // Each row leaves the panel in its own way while both jogs run.
  void stopsOnLeavingThePanel_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("another window takes activation") << "activate";
    QTest::newRow("hidden") << "hide";
    QTest::newRow("closed") << "close";
    QTest::newRow("a job runs") << "job";
  }
  // Ctrl+Right and Ctrl+Down start both groups. However the panel is left, the carriage stop must
  // follow and then the media stop. QTRY_COMPARE allows the stops to arrive after the event that
  // caused them.
  void stopsOnLeavingThePanel() {
    QFETCH(QString, how);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Marker marker;
    CVantrelOne d;
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    d.Control(1064)->setFocus();
    QTest::keyPress(QApplication::focusWidget(), Qt::Key_Right, Qt::ControlModifier);
    QTest::keyPress(QApplication::focusWidget(), Qt::Key_Down, Qt::ControlModifier);
    // other exists in every row but is shown only when the row is "activate".
    QWidget other;
    if (how == "activate") {
      other.show();
      other.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&other));
    } else if (how == "hide") {
      d.hide();
    } else if (how == "close") {
      d.close();
    } else {
      static_cast<QAbstractButton*>(d.Control(1069))->click();  // Home
    }
    QTRY_COMPARE(fake.Net(), QStringList({"14", "50", "15", "52"}));
    QCOMPARE(gCarriageJog.load(), 0u);
    QCOMPARE(gMediaJog.load(), 0u);
  }

  // Left starts first (13). Setting gPrnFileState to 1 marks a print running, so the Fwd press
  // sends nothing, but the Fwd and Left releases still send 52 and 15.
  void nothingStartsWhilePrinting() {
    guitest::FakePanelLink fake;
    CVantrelOne d;
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QWidget* left = d.Control(1034);
    QTest::mousePress(left, Qt::LeftButton, {}, Centre(left));
    services::gPrnFileState.store(1);
    QWidget* fwd = d.Control(1033);
    QTest::mousePress(fwd, Qt::LeftButton, {}, Centre(fwd));
    QTest::mouseRelease(fwd, Qt::LeftButton, {}, Centre(fwd));
    QTest::mouseRelease(left, Qt::LeftButton, {}, Centre(left));
    // The media start is refused; the stops go.
    QCOMPARE(fake.Net(), QStringList({"13", "52", "15"}));
    // The print state goes back to idle so the dialog's teardown does not run with a print marked.
    services::gPrnFileState.store(0);
  }

  // check is the marker's answer, and 0 makes the gate ask. answer is the prompter's scripted
  // reply, with 0 meaning none scripted. call is the expected link call; it is empty when the gate
  // is refused.
  void keypadStops_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("check");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("call");
    QTest::newRow("carriage") << 1021 << 1 << 0 << "keypad 13 1 0 0";
    QTest::newRow("media") << 1022 << 1 << 0 << "keypad 15 0 0 0";
    QTest::newRow("carriage, gate asked and confirmed") << 1021 << 0 << kIdOk << "keypad 13 1 0 0";
    QTest::newRow("media, gate refused") << 1022 << 0 << kIdCancel << "";
  }
  // Both jog words are preset before the click. The refused row shows the word is cleared even
  // when nothing reaches the link.
  void keypadStops() {
    QFETCH(int, button);
    QFETCH(int, check);
    QFETCH(int, answer);
    QFETCH(QString, call);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Marker marker;
    marker.check = check;
    if (answer) prompter.Answer(answer);
    CVantrelOne d;
    gCarriageJog.store(2);  // as a jog that the thread repeats
    gMediaJog.store(1);
    static_cast<QAbstractButton*>(d.Control(static_cast<std::uint32_t>(button)))->click();
    QCOMPARE(fake.calls.join(";"), call);
    // A scripted answer the gate never asked for would still be pending here.
    QCOMPARE(prompter.pending(), 0);
    // The group's word is cleared in every case, so the thread does not restart it.
    QCOMPARE(button == 1021 ? gCarriageJog.load() : gMediaJog.load(), 0u);
    // The other group's word keeps its preset: media stays 1 after the carriage stop, and carriage
    // stays 2 after the media stop.
    QCOMPARE(button == 1021 ? gMediaJog.load() : gCarriageJog.load(), button == 1021 ? 1u : 2u);
    gCarriageJog.store(0);
    gMediaJog.store(0);
  }

  // The edit's text goes out as the last field, a 16-bit word. -5 becomes 65536 - 5 = 65531, and
  // -32768 becomes 32768. The accepted range runs from -32768 to 65535; 70000, -32769 and a
  // 23-digit number are refused. " 12ab" sends its leading digits, 12, and empty sends 0. The
  // third field depends on the button.
  void lamps_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("call");
    QTest::newRow("120") << 1028 << 1130 << "120" << "keypad 11 512 8192 120";
    QTest::newRow("empty sends 0") << 1029 << 1131 << "" << "keypad 11 512 16384 0";
    QTest::newRow("-5 as a word") << 1001 << 1132 << "-5" << "keypad 11 512 24576 65531";
    QTest::newRow("70000 refused") << 1002 << 1133 << "70000" << "";
    QTest::newRow("leading digits") << 1003 << 1134 << " 12ab" << "keypad 11 512 40960 12";
    QTest::newRow("65535") << 1003 << 1134 << "65535" << "keypad 11 512 40960 65535";
    QTest::newRow("-32768") << 1028 << 1130 << "-32768" << "keypad 11 512 8192 32768";
    QTest::newRow("-32769 refused") << 1028 << 1130 << "-32769" << "";
    QTest::newRow("many digits refused") << 1028 << 1130 << "99999999999999999999999" << "";
  }
  // A refused value sends nothing and shows one "Parameters Error!" prompt captioned "Tip".
  // Accepted values prompt nothing.
  void lamps() {
    QFETCH(int, button);
    QFETCH(int, edit);
    QFETCH(QString, text);
    QFETCH(QString, call);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Marker marker;
    CVantrelOne d;
    static_cast<QLineEdit*>(d.Control(static_cast<std::uint32_t>(edit)))->setText(text);
    static_cast<QAbstractButton*>(d.Control(static_cast<std::uint32_t>(button)))->click();
    QCOMPARE(fake.calls.join(";"), call);
    if (call.isEmpty()) {
      QCOMPARE(prompter.asked.size(), std::size_t{1});
      QCOMPARE(prompter.asked[0].text, QString("Parameters Error!"));
      QCOMPARE(prompter.asked[0].caption, QString("Tip"));
    } else {
      QVERIFY(prompter.asked.empty());
    }
  }

  // The edit is empty, which alone would send 0. The missing call therefore comes from the gate
  // being cancelled.
  void lampGateRefused() {
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Marker marker;
    marker.check = 0;
    prompter.Answer(kIdCancel);
    CVantrelOne d;
    static_cast<QAbstractButton*>(d.Control(1028))->click();
    QVERIFY(fake.calls.isEmpty());
  }

  // tagged says whether the fake marks blocks as read, and result is the read's return value. Only
  // a tagged block that reads successfully replaces the edit's 7.
  void loadLampPos_data() {
    QTest::addColumn<bool>("tagged");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("shown");
    QTest::newRow("tagged block") << true << 1 << "-2";
    QTest::newRow("untagged block keeps the values") << false << 1 << "7";
    QTest::newRow("failed read") << true << 0 << "7";
  }
  // The lamp bytes FE FF, read low byte first as a signed 16-bit value, give 0xFFFE = -2, the text
  // the tagged row expects.
  void loadLampPos() {
    QFETCH(bool, tagged);
    QFETCH(int, result);
    QFETCH(QString, shown);
    guitest::FakePanelLink fake;
    fake.tag_blocks = tagged;
    fake.update_result = result;
    // This is the value edit 1130 shows before the read; the untagged and failed rows expect it
    // unchanged.
    services::PcAlignPara[0x164] = 7;
    // The printer's lamp block: 0x164 - 0x140 = 0x24 into it.
    link::gPrinterPara[link::para_off::kLampBlock + 0x24] = 0xFE;
    link::gPrinterPara[link::para_off::kLampBlock + 0x25] = 0xFF;
    CVantrelOne d;
    QCOMPARE(static_cast<QLineEdit*>(d.Control(1130))->text(), QString("7"));
    static_cast<QAbstractButton*>(d.Control(1068))->click();
    // Each row makes exactly one "7 kind 14" call, whatever its outcome.
    QCOMPARE(fake.calls, QStringList({"7 kind 14"}));
    QCOMPARE(static_cast<QLineEdit*>(d.Control(1130))->text(), shown);
  }

  // Every option call is followed by 161. The order is: 202 asks readiness, 101 reads the head
  // count, the head dialog opens, 201 sends the mask as four bytes low first (0xF gives "0f 00 00
  // 00"), and the action option comes last.
  void maintenance_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QByteArray>("ready");     // option 202's reply data
    QTest::addColumn<int>("readyId");          // the option it answers
    QTest::addColumn<QByteArray>("heads");     // option 101's reply data
    QTest::addColumn<int>("answer");           // head dialog
    QTest::addColumn<unsigned>("mask");
    QTest::addColumn<int>("maskJob");          // 161's result for option 201
    QTest::addColumn<QString>("calls");
    QTest::addColumn<int>("askedHeads");       // -1: not asked
    // The readiness reply whose first word is 1. Word 0, word 2, or a reply tagged with another
    // option id (205) all stop after the first 161.
    const QByteArray one("\x01\x00\x00\x00", 4);
    const QString ready = "option 202;161;option 101;161";
    QTest::newRow("Clean, one head") << 1047 << one << 202 << QByteArray("\x01\x00", 2) << kIdOk << 1u << 1
                                     << ready + ";option 201 01 00 00 00;161;option 203;161" << 1;
    QTest::newRow("Pump, six heads") << 1048 << one << 202 << QByteArray("\x06\x00", 2) << kIdOk << 0xFu << 1
                                     << ready + ";option 201 0f 00 00 00;161;option 204;161" << 6;
    QTest::newRow("Spit") << 1052 << one << 202 << QByteArray("\x02\x00", 2) << kIdOk << 2u << 1
                          << ready + ";option 201 02 00 00 00;161;option 209;161" << 2;
    // From twelve 0x03 bytes the dialog is given 0x0303, the first two bytes read low byte first.
    QTest::newRow("Wipe, long head reply") << 1051 << one << 202 << QByteArray(12, '\x03') << kIdOk << 3u << 1
                                           << ready + ";option 201 03 00 00 00;161;option 208;161" << 0x0303;
    QTest::newRow("not ready") << 1047 << QByteArray("\x00\x00\x00\x00", 4) << 202 << QByteArray("\x01\x00", 2)
                               << kIdOk << 1u << 1 << "option 202;161" << -1;
    QTest::newRow("ready word 2") << 1047 << QByteArray("\x02\x00\x00\x00", 4) << 202 << QByteArray("\x01\x00", 2)
                                  << kIdOk << 1u << 1 << "option 202;161" << -1;
    QTest::newRow("reply to another option") << 1047 << one << 205 << QByteArray("\x01\x00", 2) << kIdOk << 1u << 1
                                             << "option 202;161" << -1;
    // A cancelled head dialog ends the sequence after 101's 161, and nothing is sent for 201. A
    // 201 job result of 0 ends it after 201's 161, and the action option is not sent.
    QTest::newRow("no heads, cancelled") << 1047 << one << 202 << QByteArray("\x00\x00", 2) << kIdCancel << 0u << 1
                                         << ready << 0;
    QTest::newRow("cancelled") << 1048 << one << 202 << QByteArray("\x04\x00", 2) << kIdCancel << 0u << 1 << ready
                               << 4;
    QTest::newRow("head mask refused") << 1047 << one << 202 << QByteArray("\x01\x00", 2) << kIdOk << 1u << 0
                                       << ready + ";option 201 01 00 00 00;161" << 1;
  }
  // option_replies gives each queried option its reply id and data. option_job_results sets a
  // job's result. AnswerHeads scripts the dialog's button and mask, and head_counts records each
  // count the dialog was given.
  void maintenance() {
    QFETCH(int, button);
    QFETCH(QByteArray, ready);
    QFETCH(int, readyId);
    QFETCH(QByteArray, heads);
    QFETCH(int, answer);
    QFETCH(unsigned, mask);
    QFETCH(int, maskJob);
    QFETCH(QString, calls);
    QFETCH(int, askedHeads);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    auto bytes = [](const QByteArray& b) { return std::vector<std::uint8_t>(b.begin(), b.end()); };
    // The reply's id comes from the row, so a reply can claim a different option than the one
    // queried.
    fake.option_replies[202] = {static_cast<std::uint32_t>(readyId), bytes(ready)};
    fake.option_replies[101] = {101, bytes(heads)};
    fake.option_job_results[201] = maskJob;
    prompter.AnswerHeads(answer, mask);
    CVantrelOne d;
    static_cast<QAbstractButton*>(d.Control(static_cast<std::uint32_t>(button)))->click();
    QCOMPARE(fake.calls.join(";"), calls);
    if (askedHeads < 0) QVERIFY(prompter.head_counts.empty());
    else QCOMPARE(prompter.head_counts, std::vector<std::uint32_t>{static_cast<std::uint32_t>(askedHeads)});
    QVERIFY(prompter.asked.empty());  // every stop is silent
  }

  // A 101 job result of 0 ends the sequence before any dialog opens, so no head count is recorded.
  void headCountFailedJob() {
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    fake.option_job_results[101] = 0;
    CVantrelOne d;
    d.RunMaintenance(203);
    QCOMPARE(fake.calls.join(";"), QString("option 202;161;option 101;161"));
    QVERIFY(prompter.head_counts.empty());
  }

  // Stop sends 210 even when 205's job result is 0. Print origin and Home send debug 16 and 17,
  // each followed by 100, with no options or prompts.
  void singleOptions_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("firstResult");
    QTest::addColumn<QString>("calls");
    QTest::newRow("Cap") << 1050 << 1 << "option 211;161";
    QTest::newRow("Stop") << 1053 << 1 << "option 205;161;option 210;161";
    QTest::newRow("Stop after a failed 205") << 1053 << 0 << "option 205;161;option 210;161";
    QTest::newRow("Print origin") << 1064 << 1 << "debug 16;100";
    QTest::newRow("Home") << 1069 << 1 << "debug 17;100";
  }
  void singleOptions() {
    QFETCH(int, button);
    QFETCH(int, firstResult);
    QFETCH(QString, calls);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    fake.option_job_results[205] = firstResult;
    CVantrelOne d;
    static_cast<QAbstractButton*>(d.Control(static_cast<std::uint32_t>(button)))->click();
    QCOMPARE(fake.calls.join(";"), calls);
    QVERIFY(prompter.head_counts.empty());
    QVERIFY(prompter.asked.empty());
  }

  // ticks are 1-based box numbers, with 0 clicking All. A mask of 0 means OK must show the null
  // message and keep the dialog open.
  void headDialog_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("language");
    QTest::addColumn<QList<int>>("ticks");   // boxes to tick; 0 for "All"
    QTest::addColumn<int>("visible");
    QTest::addColumn<unsigned>("mask");      // 0: the null message, the dialog stays
    QTest::newRow("one head, All") << 1 << 2 << QList<int>{0} << 1 << 1u;
    QTest::newRow("one head, box 1") << 1 << 2 << QList<int>{1} << 1 << 1u;
    // Boxes 1 and 3 set bits 0 and 2, so the mask is 1 + 4 = 5.
    QTest::newRow("three heads, boxes 1 and 3") << 3 << 0 << QList<int>{1, 3} << 3 << 5u;
    QTest::newRow("no head") << 0 << 2 << QList<int>{0} << 0 << 0u;
    QTest::newRow("no head, Chinese") << 0 << 0 << QList<int>{} << 0 << 0u;
    // Six heads show four boxes, and All then ticks those four, giving mask 0xF.
    QTest::newRow("six heads read four boxes") << 6 << 1 << QList<int>{0} << 4 << 0xFu;
    QTest::newRow("nothing ticked") << 2 << 2 << QList<int>{} << 2 << 0u;
    // Clicking All twice unticks everything, so the mask is 0.
    QTest::newRow("All twice clears") << 2 << 2 << QList<int>{0, 0} << 2 << 0u;
  }
  // Language 0 expects the Chinese captions and any other value the English ones. Every box starts
  // unticked, and the number of visible boxes must match the row.
  void headDialog() {
    QFETCH(int, count);
    QFETCH(int, language);
    QFETCH(QList<int>, ticks);
    QFETCH(int, visible);
    QFETCH(unsigned, mask);
    guitest::ScriptedPrompter prompter;
    gLanguage = static_cast<std::uint8_t>(language);
    CHeadOpt dlg;
    dlg.SetHeadCount(static_cast<std::uint32_t>(count));
    dlg.show();
    QCOMPARE(dlg.windowTitle(), QString("Tips"));
    QCOMPARE(dlg.all()->text(), QString::fromUtf8(language == 0 ? "全选" : "All"));
    QCOMPARE(dlg.ok()->text(), QString::fromUtf8(language == 0 ? "确定" : "OK"));
    QCOMPARE(dlg.cancel()->text(), QString::fromUtf8(language == 0 ? "取消" : "Cancel"));
    int shown = 0;
    for (int i = 0; i < kHeadBoxes; ++i) {
      QVERIFY(!dlg.box(i)->isChecked());
      if (dlg.box(i)->isVisible()) ++shown;
    }
    QCOMPARE(shown, visible);
    // Only the one, three and six head rows save a screenshot.
    if (count == 1 || count == 3 || count == 6) guitest::Shot(&dlg, guitest::LanguageName(language), "head-choice");
    for (int t : ticks) QTest::mouseClick(t == 0 ? dlg.all() : dlg.box(t - 1), Qt::LeftButton);
    // With a nonzero mask OK accepts the dialog. With a zero mask the dialog stays visible and
    // shows one OK-only prompt with HeadNullText under kAppCaption.
    dlg.OnOK();
    if (mask) {
      QCOMPARE(dlg.result(), int(QDialog::Accepted));
      QCOMPARE(dlg.GetHeadMask(), mask);
      QVERIFY(prompter.asked.empty());
    } else {
      QVERIFY(dlg.isVisible());
      QCOMPARE(prompter.asked.size(), std::size_t{1});
      QCOMPARE(prompter.asked[0].text, HeadNullText(static_cast<std::uint8_t>(language)));
      QCOMPARE(prompter.asked[0].caption, QString(kAppCaption));
      QCOMPARE(prompter.asked[0].buttons, PromptButtons::Ok);
    }
  }

  // Button 1005 sends "Hori2Test 1" once the idle gate passes. When the gate is refused nothing is
  // sent.
  void nozzleCheck_data() {
    QTest::addColumn<int>("check");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("calls");
    QTest::newRow("confirmed") << 1 << 0 << "Hori2Test 1";
    QTest::newRow("gate asked, OK") << 0 << kIdOk << "Hori2Test 1";
    QTest::newRow("gate refused") << 0 << kIdCancel << "";
  }
  void nozzleCheck() {
    QFETCH(int, check);
    QFETCH(int, answer);
    QFETCH(QString, calls);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    Marker marker;
    marker.check = check;
    if (answer) prompter.Answer(answer);
    CVantrelOne d;
    static_cast<QAbstractButton*>(d.Control(1005))->click();
    QCOMPARE(fake.calls.join(";"), calls);
    QCOMPARE(prompter.pending(), 0);
  }

  // The Makeup factory is replaced by a lambda that records its parent and counts its runs.
  // Clicking 1007 must run it once with the dialog as parent.
  void closeNozzleOpensTheEditor() {
    guitest::FakePanelLink fake;
    QWidget* parent = nullptr;
    int runs = 0;
    RegisterPanelFactory(PanelKind::Makeup, [&](QWidget* p) {
      parent = p;
      ++runs;
      return 1;
    });
    CVantrelOne d;
    static_cast<QAbstractButton*>(d.Control(1007))->click();
    // This unregisters the lambda before the checks, which can return early. Otherwise no later
    // test could call a lambda whose captured locals are gone.
    RegisterPanelFactory(PanelKind::Makeup, {});
    QCOMPARE(runs, 1);
    QCOMPARE(parent, static_cast<QWidget*>(&d));
  }
};

PALVOR_GUI_TEST_MAIN(PanelSetupMotionTest)
#include "panel_setup_motion_test.moc"
