// Stop in the progress window of a test print ("Vert. Align", two swaths)
// against the virtual board, through the real panel. The moment of the Stop
// is made by the board, not by sleeping: it holds back one reply (to the job
// create, to the print start, to the first or to the last swath) and the
// operator presses Stop while the host waits for it. In each case the board
// must receive a cancel (after the last swath a print end will do), nothing
// after it but the session's close, and the panel takes input within 5 s; no
// box is shown. (A board gone silent: panel_job_wire.) Skipped without a lab
// (root and namespaces), failing under CI.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <memory>

#include "board/board.h"
#include "board/board_controller.h"
#include "engine/driver.h"
#include "gui_support.h"
#include "gui_wire_support.h"
#include "link/net_link.h"
#include "link/notifier.h"
#include "link/printer_socket_lib.h"
#include "panel/app.h"
#include "panel/job_runner.h"
#include "panel/panel_link.h"
#include "panel/qt_notifier.h"
#include "panel/vantrel_dlg.h"
#include "tools/lab/lab.h"

using namespace palvor;
using namespace palvor::panel;

namespace {

constexpr int kStopLimitMs = 5000;  // Stop to the panel taking input again
constexpr std::chrono::milliseconds kWatchdog{240000};
// How long the board holds back the reply at the moment of the Stop: well
// past the 20 ms polls that press Stop, well short of the time after which the
// link takes a printer for one that has stopped answering (2 s): this board
// answers, and must get its cancel.
constexpr std::chrono::milliseconds kHold{1000};

using guitest::Poll;
using guitest::TakesInput;
using guitest::Watchdog;

board::Board* gBoard = nullptr;
board::BoardController* gController = nullptr;

QStringList Received() { return guitest::ReceivedInOrder(*gBoard); }

// The moment of the Stop: the reply the board holds back, and when the held
// request has reached the board.
struct Moment {
  std::uint8_t hold_code = 0;
  std::uint32_t hold_serial = 0;
};

bool Reached(const Moment& m) {
  if (m.hold_code == 9) {
    for (const auto& s : gController->swaths())
      if (s.serial == m.hold_serial) return true;
    return false;
  }
  for (const auto& c : gController->commands())
    if (c.code == m.hold_code) return true;
  return false;
}

}  // namespace

class PanelStopWire : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() {
    notifier_ = std::make_unique<QtNotifier>();
    link::SetNotifier(notifier_.get());
    notifier_->SetActive(true);
    gLanguage = 2;
    main_ = std::make_unique<CVantrelDlg>();
    main_->show();
    QVERIFY(QTest::qWaitForWindowExposed(main_.get()));
    guitest::ConfirmedMarker marker;
    main_->OnBnClickedConnect();
    QCOMPARE(gConnected, 1u);
  }

  void init() {
    gBoard->switches().silent = false;
    gController->set_faults({});
    gController->clear_logs();
    gBoard->clear_records();
  }

  void cleanupTestCase() {
    main_.reset();
    CurrentPanelLink().StopPrnListener();
    notifier_->SetActive(false);
    link::SetNotifier(nullptr);
  }

  void stopAtEachMomentEndsTheJobWithACancel_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("serial");
    QTest::addColumn<QStringList>("before");  // what the board has received before the Stop
    QTest::newRow("before print start") << 2 << 0 << QStringList{"2"};
    QTest::newRow("before the first swath") << 8 << 0 << QStringList{"2", "8"};
    QTest::newRow("between swaths") << 9 << 1 << QStringList{"2", "8", "9"};
    QTest::newRow("after the last swath") << 9 << 2 << QStringList{"2", "8", "9", "9"};
  }
  void stopAtEachMomentEndsTheJobWithACancel() {
    QFETCH(int, code);
    QFETCH(int, serial);
    QFETCH(QStringList, before);
    const Moment moment{static_cast<std::uint8_t>(code), static_cast<std::uint32_t>(serial)};
    board::ControllerFaults f;
    f.hold_code = moment.hold_code;
    f.hold_serial = moment.hold_serial;
    f.hold_by = kHold;
    gController->set_faults(f);
    QElapsedTimer since_stop;
    QStringList at_stop;
    Poll poll([&] {
      QPushButton* stop = guitest::JobStopButton();
      if (stop == nullptr || !Reached(moment)) return false;
      at_stop = Received();
      since_stop.start();
      QTest::mouseClick(stop, Qt::LeftButton);
      return true;
    });
    // No box belongs to a stopped job: one that shows is noted and closed.
    QStringList boxes;
    Poll box_closer([&] {
      if (QMessageBox* box = guitest::VisibleBox()) {
        boxes << box->text();
        box->done(QMessageBox::Ok);
      }
      return false;
    });
    Watchdog watchdog("panel_stop_wire", kWatchdog);
    guitest::ConfirmedMarker marker;
    QTest::mouseClick(main_->Control(1003), Qt::LeftButton);  // returns when the job has ended
    const qint64 took = since_stop.isValid() ? since_stop.elapsed() : -1;
    const bool takes_input = TakesInput(*main_);
    const qint64 to_input = since_stop.isValid() ? since_stop.elapsed() : -1;
    const QStringList got = Received();
    qInfo("Stop to the end of the job: %lld ms; received %s (at the Stop: %s)", static_cast<long long>(took),
          qPrintable(got.join(",")), qPrintable(at_stop.join(",")));
    QCOMPARE(at_stop, before);
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(" | ")));
    QVERIFY(takes_input);
    QVERIFY2(to_input >= 0 && to_input < kStopLimitMs, qPrintable(QString("%1 ms").arg(to_input)));
    QVERIFY(!JobRunning());
    QVERIFY(!CurrentPanelLink().LinkOwnerHeld());
    // What the board got: what it had at the Stop, then the end of the job (a
    // cancel; after the last swath a print end will do), then at most a close.
    QVERIFY2(got.size() > before.size() && got.mid(0, before.size()) == before, qPrintable(got.join(",")));
    const QString end = got.at(before.size());
    const bool last = moment.hold_code == 9 && moment.hold_serial == 2;
    QVERIFY2(end == "22" || (last && end == "18"), qPrintable(got.join(",")));
    for (const QString& after : got.mid(before.size() + 1)) QVERIFY2(after == "close", qPrintable(got.join(",")));
  }

 private:
  std::unique_ptr<QtNotifier> notifier_;
  std::unique_ptr<CVantrelDlg> main_;
};

int main(int argc, char** argv) {
  if (const auto rc = guitest::NoLab()) return *rc;
  guitest::PrivateFolders folders;
  lab::Lab lab(1);
  board::BoardController controller;
  gController = &controller;
  board::Board b(guitest::BoardConfigOf(lab));
  gBoard = &b;
  if (!guitest::StartBoard(lab, 0, b, controller)) return 1;
  const int rc = guitest::RunInHost<PanelStopWire>(lab, argc, argv, {}, [] { engine::API_ClosePrint(); });
  b.stop();
  gBoard = nullptr;
  gController = nullptr;
  return rc;
}

#include "panel_stop_wire.moc"
