// The setup panel end to end: the real services link in the lab's host
// namespace against a virtual board with a controller, after a real Connect.
// Jogging by mouse and keys as the board's carriage and media model logs it,
// lamp packets as the board decodes them, the maintenance options, origin and
// home, the lamp read and a nozzle check. Time limits are wide; the repeat
// spacing is checked as a lower bound only.
#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include <cstdio>

#include "board/board.h"
#include "board/board_controller.h"
#include "gui_support.h"
#include "gui_wire_support.h"
#include "link/printer_para.h"
#include "link/printer_socket_lib.h"
#include "panel/app.h"
#include "panel/idle_gate.h"
#include "panel/panel_link.h"
#include "panel/setup_motion.h"
#include "panel/setup_panel.h"
#include "panel/vantrel_dlg.h"
#include "services/link_jobs.h"
#include "services/para_copies.h"
#include "tools/lab/lab.h"

using namespace palvor;
using namespace palvor::panel;
using namespace std::chrono_literals;
using board::Axis;
using board::Motion;
using board::MotionEvent;

namespace {

// Filled through the pointer main passes to RunWithOneBoard; every test reads and resets the
// board's logs through it.
board::BoardController* gController = nullptr;

using guitest::ConfirmedMarker;

// The centre is in widget coordinates, as the QTest mouse calls expect.
QPoint Centre(QWidget* w) { return w->rect().center(); }

// The model's log as "request start carriage right 14", ...
QStringList MotionLog(bool with_lamps = false) {
  // Lamp events are dropped unless with_lamps is set, and then shown as the selector in hex and
  // the value in decimal. Every other entry becomes source, event, axis, motion and code.
  QStringList out;
  for (const board::MotionLogEntry& e : gController->motion_log()) {
    if (e.event == MotionEvent::Lamp) {
      if (with_lamps) out << QString("lamp %1 %2").arg(e.lamp_selector, 0, 16).arg(e.lamp_value);
      continue;
    }
    out << QString("%1 %2 %3 %4 %5")
               .arg(board::to_string(e.source), board::to_string(e.event), board::to_string(e.axis),
                    board::to_string(e.motion))
               .arg(e.code);
  }
  return out;
}

// Calls click() directly, skipping the mouse press and release path, for tests where only the
// button's action matters.
void Click(CVantrelOne& d, std::uint32_t id) { static_cast<QAbstractButton*>(d.Control(id))->click(); }

}  // namespace

class PanelSetupWire : public QObject {
  Q_OBJECT
private slots:
  // Connects once for the whole run through the main dialog's Connect, with the scripted prompter
  // and marker answering its questions, then stops the printer listener.
  void initTestCase() {
    gLanguage = 2;
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    CVantrelDlg d;
    d.OnBnClickedConnect();
    QCOMPARE(gConnected, 1u);
    CurrentPanelLink().StopPrnListener();
  }

  // Empties the logs and clears faults and maintenance settings, so each test and data row reads
  // only its own traffic.
  void init() {
    gController->clear_logs();
    gController->set_faults({});
    gController->set_maintenance({});
  }

  // Holding Right for 1.5 s must give a start, repeats at least one period apart, and exactly one
  // stop as the last entry, after which nothing follows.
  void rightHeldRepeatsThenStops() {
    CVantrelOne d;
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QWidget* right = d.Control(1031);
    QTest::mousePress(right, Qt::LeftButton, {}, Centre(right));
    QTest::qWait(1500);
    QTest::mouseRelease(right, Qt::LeftButton, {}, Centre(right));
    QTest::qWait(1000);  // more than two periods: nothing may follow the stop
    const auto log = gController->motion_log();
    // At least four entries: a start, two repeats and the stop.
    QVERIFY2(log.size() >= 4, qPrintable(MotionLog().join("; ")));
    QCOMPARE(MotionLog().first(), QString("request start carriage right 14"));
    QCOMPARE(MotionLog().last(), QString("request stop carriage right 15"));
    QCOMPARE(MotionLog().count("request stop carriage right 15"), 1);
    // Everything between is the thread's repeats, at least one period apart
    // (the first may follow the press at any time: the thread wakes on its own beat).
    int repeats = 0;
    // Only the entries between the first and last are checked; spacing is measured from the second
    // repeat on.
    for (std::size_t i = 1; i + 1 < log.size(); ++i) {
      QCOMPARE(int(log[i].event), int(MotionEvent::Repeat));
      QCOMPARE(log[i].code, std::uint16_t{14});
      if (i >= 2) QVERIFY(log[i].time - log[i - 1].time >= kJogPeriod);
      ++repeats;
    }
    QVERIFY2(repeats >= 2, qPrintable(MotionLog().join("; ")));
    // After the stop the board's carriage model must be idle again.
    QCOMPARE(int(gController->carriage()), int(Motion::Idle));
    d.reject();
    QVERIFY(!JogThreadRunning());
  }

  void releaseOverFwdStopsTheCarriage() {
    CVantrelOne d;
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QWidget* right = d.Control(1031);
    QWidget* fwd = d.Control(1033);
    QTest::mousePress(right, Qt::LeftButton, {}, Centre(right));
    // The release position is fwd's centre mapped into right's coordinates. Releasing there must
    // stop the media (52) before the carriage (15), with no start on the media.
    QTest::mouseRelease(right, Qt::LeftButton, {}, right->mapFromGlobal(fwd->mapToGlobal(Centre(fwd))));
    QTest::qWait(1000);
    // The thread's beat may fall between press and release: repeats aside.
    QStringList log = MotionLog();
    log.removeAll("request repeat carriage right 14");
    QCOMPARE(log, QStringList({"request start carriage right 14", "request stop media idle 52",
                               "request stop carriage right 15"}));
    QCOMPARE(int(gController->carriage()), int(Motion::Idle));
  }

  // Focus goes to button 1064 so the keys reach a focused child. Ctrl+Left and Ctrl+Up then move
  // carriage and media together.
  void ctrlArrows() {
    CVantrelOne d;
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    d.Control(1064)->setFocus();
    QTest::keyPress(QApplication::focusWidget(), Qt::Key_Left, Qt::ControlModifier);
    QTest::keyPress(QApplication::focusWidget(), Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(int(gController->carriage()), int(Motion::Left));
    QCOMPARE(int(gController->media()), int(Motion::Back));
    // Waits long enough for each axis to send at least one repeat.
    QTest::qWait(600);
    // Ctrl is let go first: the arrows' releases still stop.
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Left);
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Up);
    // Both stops reach the board in their own time on a loaded machine.
    QTRY_VERIFY_WITH_TIMEOUT(MotionLog().filter("request stop").size() >= 2, 10000);
    const QStringList log = MotionLog();
    QCOMPARE(log.mid(0, 2), QStringList({"request start carriage left 13", "request start media back 51"}));
    // The media's beat may fall between the two releases (repeats aside
    // there), never after the last stop.
    QCOMPARE(log.last(), QString("request stop media back 52"));
    // With repeats removed, the last two entries are the stops in release order: carriage, then
    // media.
    QStringList moves = log;
    moves.removeAll("request repeat carriage left 13");
    moves.removeAll("request repeat media back 51");
    QVERIFY2(moves.mid(moves.size() - 2) ==
                 QStringList({"request stop carriage left 15", "request stop media back 52"}),
             qPrintable(log.join("; ")));
    QVERIFY2(log.count("request repeat carriage left 13") >= 1, qPrintable(log.join("; ")));
    QVERIFY2(log.count("request repeat media back 51") >= 1, qPrintable(log.join("; ")));
    QCOMPARE(int(gController->carriage()), int(Motion::Idle));
    QCOMPARE(int(gController->media()), int(Motion::Idle));
  }

  void closingWhileHeld() {
    // Held in a unique_ptr so the dialog can be destroyed mid-test; the 900 ms afterwards shows
    // that nothing follows the media stop.
    auto d = std::make_unique<CVantrelOne>();
    d->show();
    QVERIFY(QTest::qWaitForWindowActive(d.get()));
    QWidget* back = d->Control(1032);
    QTest::mousePress(back, Qt::LeftButton, {}, Centre(back));
    QTest::qWait(500);
    QTest::keyClick(d.get(), Qt::Key_Escape);
    QVERIFY(!d->isVisible());
    QVERIFY(!JogThreadRunning());
    d.reset();
    QTest::qWait(900);
    const QStringList log = MotionLog();
    QCOMPARE(log.first(), QString("request start media back 51"));
    QCOMPARE(log.last(), QString("request stop media back 52"));
    QCOMPARE(int(gController->media()), int(Motion::Idle));
  }

  // Edits 1130 and 1134 hold 120 and -5, sent by buttons 1028 and 1003. The -5 arrives as 65531,
  // which is 65536 - 5, the 16-bit form. The single prompt asked is the tip from 1002.
  void lampPackets() {
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    CVantrelOne d;
    static_cast<QLineEdit*>(d.Control(1130))->setText("120");
    static_cast<QLineEdit*>(d.Control(1134))->setText("-5");
    static_cast<QLineEdit*>(d.Control(1133))->setText("70000");
    Click(d, 1028);
    Click(d, 1003);
    Click(d, 1002);  // refused with a tip, nothing sent
    // Keypad packets get no reply: the board logs them when they arrive.
    QTRY_COMPARE_WITH_TIMEOUT(MotionLog(true), QStringList({"lamp 2000 120", "lamp a000 65531"}), 10000);
    QCOMPARE(prompter.asked.size(), std::size_t{1});
    // Buttons 1021 and 1022 send keypad stops for carriage and media, logged with source keypad.
    Click(d, 1021);
    Click(d, 1022);
    QTRY_COMPARE_WITH_TIMEOUT(MotionLog(), QStringList({"keypad stop carriage idle 13", "keypad stop media idle 15"}),
                              10000);
  }

  // Rows give the button, the board's ready word, its head count, the expected option ids in order
  // (with hex data after a colon), and the head count the prompt must carry, or -1 for no head
  // prompt. With the ready word 0, only 202 is sent.
  void maintenanceSequences_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<unsigned>("ready");
    QTest::addColumn<int>("heads");
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("asked");
    QTest::newRow("Clean") << 1047 << 1u << 2 << "202 101 201:03000000 203" << 2;
    QTest::newRow("Wipe, six heads") << 1051 << 1u << 6 << "202 101 201:03000000 208" << 6;
    QTest::newRow("not ready") << 1048 << 0u << 2 << "202" << -1;
    QTest::newRow("Cap") << 1050 << 1u << 2 << "211" << -1;
    QTest::newRow("Stop") << 1053 << 1u << 2 << "205 210" << -1;
  }
  void maintenanceSequences() {
    QFETCH(int, button);
    QFETCH(unsigned, ready);
    QFETCH(int, heads);
    QFETCH(QString, options);
    QFETCH(int, asked);
    guitest::ScriptedPrompter prompter;
    // Answers any head prompt with OK and 3.
    prompter.AnswerHeads(kIdOk, 3);
    board::MaintenanceSettings m;
    m.ready_word = ready;
    m.head_count = static_cast<std::uint16_t>(heads);
    gController->set_maintenance(m);
    CVantrelOne d;
    Click(d, static_cast<std::uint32_t>(button));
    QStringList seen;
    // Option ids without data show as the number alone; those with data add a colon and the bytes
    // in hex.
    for (const board::OptionRecord& o : gController->option_log())
      seen << (o.data.empty() ? QString::number(o.id)
                              : QString("%1:%2").arg(o.id).arg(QString(QByteArray(reinterpret_cast<const char*>(o.data.data()),
                                                                                   static_cast<qsizetype>(o.data.size())).toHex())));
    QCOMPARE(seen.join(" "), options);
    // A negative asked means no head prompt at all; otherwise exactly one prompt, carrying the
    // board's head count.
    if (asked < 0) QVERIFY(prompter.head_counts.empty());
    else QCOMPARE(prompter.head_counts, std::vector<std::uint32_t>{static_cast<std::uint32_t>(asked)});
  }

  // Origin then Home must put stream words 16 and 17 on the board, in click order.
  void originAndHome() {
    CVantrelOne d;
    Click(d, 1064);
    Click(d, 1069);
    QStringList words;
    for (const board::StreamEntry& s : gController->stream_log()) words << QString::number(s.word);
    QCOMPARE(words, QStringList({"16", "17"}));
  }

  // A tagged lamp block replaces the edit's value; an untagged one leaves the value from
  // PcAlignPara.
  void loadLampValues_data() {
    QTest::addColumn<bool>("untagged");
    QTest::addColumn<QString>("shown");
    QTest::newRow("tagged") << false << "-300";
    QTest::newRow("untagged keeps the edit") << true << "5";
  }
  void loadLampValues() {
    QFETCH(bool, untagged);
    QFETCH(QString, shown);
    board::MaintenanceSettings m;
    m.lamp_untagged = untagged;
    gController->set_maintenance(m);
    std::array<std::uint8_t, board::kLampBlockBytes> block{};
    // Edit 1130 shows PcAlignPara 0x164, 0x24 into the block: -300.
    block[0x24] = 0xD4;
    block[0x25] = 0xFE;
    gController->set_lamp_block(block);
    // Sets the local value to 5 so the edit starts at "5" before the load.
    services::PcAlignPara[0x164] = 5;
    services::PcAlignPara[0x165] = 0;
    CVantrelOne d;
    QCOMPARE(static_cast<QLineEdit*>(d.Control(1130))->text(), QString("5"));
    Click(d, 1068);
    QCOMPARE(static_cast<QLineEdit*>(d.Control(1130))->text(), shown);
  }

  // The nozzle check must reach the board as commands 2 and 18 and at least one taken swath.
  void nozzleCheckReachesTheBoard() {
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    CVantrelOne d;
    Click(d, 1005);
    QStringList codes;
    for (const auto& c : gController->commands()) codes << QString::number(c.code);
    QVERIFY2(codes.contains("2") && codes.contains("18"), qPrintable(codes.join(" ")));
    QVERIFY(!gController->taken_swaths().empty());
  }
};

// Runs the test class against one virtual board and hands its controller back through gController.
int main(int argc, char** argv) {
  return guitest::RunWithOneBoard<PanelSetupWire>(argc, argv, nullptr, &gController);
}

#include "panel_setup_wire.moc"
