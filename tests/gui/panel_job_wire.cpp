// Panel jobs against a virtual board that misbehaves, with the program's own
// notifier and real message boxes (no scripted prompter): a box the link shows
// during a test print takes a key press, a click or done(), the job ends and
// the panel takes input again; a test print that the board leaves without an
// answer after its first swath ends within 5 s of Stop in the progress window,
// and the next one prints once the board answers again; closing the main
// window during such a print ends the run within 5 s. Skipped without a lab
// (root and namespaces), failing under CI.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
#include "panel/main_window.h"
#include "panel/panel_link.h"
#include "panel/qt_notifier.h"
#include "panel/vantrel_dlg.h"
#include "tools/lab/lab.h"

using namespace palvor;
using namespace palvor::panel;

namespace {

// Generous limits on waits: a test that exceeds one fails instead of hanging.
constexpr int kStopLimitMs = 5000;     // Stop or close to the end of the job (or of the run)
constexpr int kBoxLimitMs = 60000;     // until a box of the link shows
constexpr std::chrono::milliseconds kWatchdog{240000};  // a job that never returns ends the test process
constexpr int kSilentSettleMs = 1000;  // the host is left waiting on the silent board this long

using guitest::Poll;
using guitest::TakesInput;
using guitest::VisibleBox;
using guitest::Watchdog;

board::Board* gBoard = nullptr;
board::BoardController* gController = nullptr;
std::atomic<bool> gSilenceArmed{false};  // the board falls silent after the next swath's data

// Waits (up to kBoxLimitMs) for the link's message box, notes its text and
// caption, and answers it as the operator would with `answer`; it stops
// looking once it has answered one box or the limit has passed.
class BoxAnswerer {
public:
  BoxAnswerer(QString* text, QString* caption, std::function<void(QMessageBox*)> answer)
      : poll_([this, text, caption, answer = std::move(answer)] {
          QMessageBox* box = VisibleBox();
          if (box == nullptr) return since_.hasExpired(kBoxLimitMs);
          *text = box->text();
          *caption = box->windowTitle();
          answer(box);
          return true;
        }) {
    since_.start();
  }

private:
  QElapsedTimer since_;
  Poll poll_;
};

QStringList Codes() {
  QStringList codes;
  for (const auto& c : gController->commands())
    if (!(c.code == 1 && c.debug_code == board::kDebugSync)) codes << QString::number(c.code);
  return codes;
}

}  // namespace

class PanelJobWire : public QObject {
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
    gSilenceArmed = false;
    gBoard->switches().silent = false;
    gController->set_faults({});
  }

  void cleanupTestCase() {
    main_.reset();
    CurrentPanelLink().StopPrnListener();
    notifier_->SetActive(false);
    link::SetNotifier(nullptr);
  }

  // A width error of the board during "Vert. Align": the link's box takes the
  // operator's answer in each of three ways, and the job ends.
  void widthErrorBoxTakesItsAnswer_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("enter") << "enter";
    QTest::newRow("click") << "click";
    QTest::newRow("done") << "done";
  }
  void widthErrorBoxTakesItsAnswer() {
    QFETCH(QString, answer);
    board::ControllerFaults f;
    f.width_error = true;
    gController->set_faults(f);
    gController->clear_logs();
    QString text, caption;
    BoxAnswerer answerer(&text, &caption, [&](QMessageBox* box) {
      if (answer == "enter") {
        QTest::keyClick(box, Qt::Key_Return);
      } else if (answer == "click") {
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
      } else {
        box->done(QMessageBox::Ok);
      }
    });
    Watchdog watchdog("panel_job_wire", kWatchdog);
    guitest::ConfirmedMarker marker;
    QTest::mouseClick(main_->Control(1003), Qt::LeftButton);  // returns when the job has ended
    gController->set_faults({});
    QCOMPARE(text, QString("Error: Exceed max printable width!"));
    QCOMPARE(caption, QString("Tip"));
    QVERIFY(VisibleBox() == nullptr);
    QVERIFY(!JobRunning());
    QVERIFY(!CurrentPanelLink().LinkOwnerHeld());
    const QStringList codes = Codes();
    QVERIFY2(!codes.isEmpty() && codes.front() == "2", qPrintable(codes.join(",")));
    QVERIFY(TakesInput(*main_));
  }

  // No printer answers a panel that has no session with it (as after a
  // restart of the program): "Connect fail !" under "Error Tip", closed by
  // Enter. The next job finds the printer again through the stored addresses.
  void connectFailBoxTakesEnter() {
    gBoard->switches().silent = true;
    link::gPrinterSocketLib().Reset();
    QString text, caption;
    BoxAnswerer answerer(&text, &caption, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
    Watchdog watchdog("panel_job_wire", kWatchdog);
    guitest::ConfirmedMarker marker;
    QTest::mouseClick(main_->Control(1003), Qt::LeftButton);
    gBoard->switches().silent = false;
    QCOMPARE(text, QString("Connect fail !"));
    QCOMPARE(caption, QString("Error Tip"));
    QVERIFY(VisibleBox() == nullptr);
    QVERIFY(!JobRunning());
    QVERIFY(TakesInput(*main_));
  }

  // The board falls silent after the first swath of "Vert. Align": Stop in
  // the progress window ends the job within 5 s, and nothing but the
  // session's close goes out after the Stop; once the board answers again the
  // next test print goes through whole.
  void stopEndsATestPrintOnASilentBoard() {
    gController->clear_logs();
    gBoard->clear_records();
    gSilenceArmed = true;
    QElapsedTimer silent_for, since_stop;
    bool stopped = false;
    QStringList at_stop;
    Poll poll([&] {
      if (!gBoard->switches().silent.load()) return false;
      if (!silent_for.isValid()) silent_for.start();
      QPushButton* stop = guitest::JobStopButton();
      if (stop == nullptr || !silent_for.hasExpired(kSilentSettleMs)) return false;
      at_stop = guitest::ReceivedInOrder(*gBoard);
      since_stop.start();
      QTest::mouseClick(stop, Qt::LeftButton);
      stopped = JobStopRequested();
      return true;
    });
    Watchdog watchdog("panel_job_wire", kWatchdog);
    guitest::ConfirmedMarker marker;
    QTest::mouseClick(main_->Control(1003), Qt::LeftButton);
    const qint64 took = since_stop.isValid() ? since_stop.elapsed() : -1;
    qInfo("Stop to the end of the job: %lld ms", static_cast<long long>(took));
    QVERIFY(stopped);
    QVERIFY2(took >= 0 && took < kStopLimitMs, qPrintable(QString("%1 ms").arg(took)));
    QVERIFY(!JobRunning());
    QVERIFY(!CurrentPanelLink().LinkOwnerHeld());
    QVERIFY(TakesInput(*main_));
    const QStringList got = guitest::ReceivedInOrder(*gBoard);
    qInfo("received %s (at the Stop: %s)", qPrintable(got.join(",")), qPrintable(at_stop.join(",")));
    QVERIFY2(at_stop.mid(0, 3) == (QStringList{"2", "8", "9"}), qPrintable(at_stop.join(",")));
    QVERIFY2(got.mid(0, at_stop.size()) == at_stop, qPrintable(got.join(",")));
    for (const QString& after : got.mid(at_stop.size())) QVERIFY2(after == "close", qPrintable(got.join(",")));

    gBoard->switches().silent = false;
    gController->clear_logs();
    QTest::mouseClick(main_->Control(1003), Qt::LeftButton);
    const QStringList codes = Codes();
    QVERIFY2(codes.size() >= 3 && codes.front() == "2" && codes.back() == "18", qPrintable(codes.join(",")));
    const auto taken = gController->taken_swaths();
    QCOMPARE(taken.size(), std::size_t{2});
    for (const auto& s : taken) QVERIFY(s.complete);
  }

  // The same silent board, and the operator closes the main window, run
  // modally as at start-up: the job stops, the window closes, and the run
  // ends (the program's exit steps included) within 5 s.
  void closingTheMainWindowEndsTheRun() {
    gController->clear_logs();
    gSilenceArmed = true;
    std::unique_ptr<QDialog> dlg = MakeMainWindowFactory()();
    auto* window = qobject_cast<CVantrelDlg*>(dlg.get());
    QVERIFY(window != nullptr);
    QElapsedTimer silent_for, since_close;
    bool printed = false;
    QTimer::singleShot(0, window, [&] {
      guitest::ConfirmedMarker marker;
      QTest::mouseClick(window->Control(1003), Qt::LeftButton);
      printed = true;
    });
    Poll poll([&] {
      if (!gBoard->switches().silent.load() || !JobRunning()) return false;
      if (!silent_for.isValid()) silent_for.start();
      if (!silent_for.hasExpired(kSilentSettleMs)) return false;
      since_close.start();
      window->close();
      return true;
    });
    Watchdog watchdog("panel_job_wire", kWatchdog);
    dlg->exec();
    // What the program does after its main window has closed.
    CurrentPanelLink().StopPrnListener();
    link::gPrinterSocketLib().Reset();

    const qint64 took = since_close.isValid() ? since_close.elapsed() : -1;
    qInfo("close to the end of the run: %lld ms", static_cast<long long>(took));
    RemovePrintStateSink();
    dlg.reset();
    QVERIFY(printed);
    QVERIFY2(took >= 0 && took < kStopLimitMs, qPrintable(QString("%1 ms").arg(took)));
    QVERIFY(!JobRunning());
    gBoard->switches().silent = false;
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
  // Silence after a swath: the first data block closed once armed.
  b.set_block_observer([&b](const board::BlockRecord&) {
    if (gSilenceArmed.exchange(false)) b.switches().silent = true;
  });
  if (!guitest::StartBoard(lab, 0, b, controller)) return 1;
  const int rc = guitest::RunInHost<PanelJobWire>(lab, argc, argv, {}, [] { engine::API_ClosePrint(); });
  b.stop();
  gBoard = nullptr;
  gController = nullptr;
  return rc;
}

#include "panel_job_wire.moc"
