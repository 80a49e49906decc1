// The job runner with the program's notifier and real message boxes: a box
// the job shows takes input while the panel's own window does not, and the
// progress window waits for it; Stop asks for the abort at once and repeats
// it, and ends the job on the link after the grace time; closing the main
// window during a job stops it, answers the job's boxes, and closes the
// window once the job has returned.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "fake_panel_link.h"
#include "gui_support.h"
#include "link/notifier.h"
#include "panel/job_runner.h"
#include "panel/qt_notifier.h"
#include "panel/vantrel_dlg.h"

using namespace palvor;
using namespace palvor::panel;

namespace {

constexpr auto kJobLimit = std::chrono::seconds(30);  // a worker never waits longer than this

using guitest::Poll;
using guitest::VisibleBox;
using guitest::Watchdog;

// Waits on the worker until done() or the limit; true when done() came first.
bool WaitFor(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kJobLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class NotifierOn {
public:
  NotifierOn() {
    link::SetNotifier(&notifier_);
    notifier_.SetActive(true);
  }
  ~NotifierOn() {
    notifier_.SetActive(false);
    link::SetNotifier(nullptr);
  }

private:
  QtNotifier notifier_;
};

}  // namespace

class PanelJobRunnerTest : public QObject {
  Q_OBJECT
private slots:
  // The box takes Enter; the panel's window takes no click meanwhile; the
  // progress window shows only once the box has gone.
  void aBoxOfTheJobTakesInputAndTheProgressWindowWaitsForIt() {
    guitest::FakePanelLink fake;
    NotifierOn notifier;
    CVantrelDlg d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    std::atomic<bool> box_answered{false}, progress_seen{false};
    bool progress_over_box = false, main_took_click = false;
    int box_polls = 0;
    Poll poll([&] {
      if (QMessageBox* box = VisibleBox(); box && !box_answered) {
        // Held open for twice the progress delay before the answer.
        if (++box_polls * 20 < 2 * kProgressDelayMs) return false;
        progress_over_box = JobProgressWindow() != nullptr;
        QTest::mouseClick(d.Control(1026), Qt::LeftButton);
        main_took_click = d.isMinimized();
        QTest::keyClick(box, Qt::Key_Return);
        box_answered = true;
        return false;
      }
      if (box_answered && JobProgressWindow() && JobProgressWindow()->isVisible()) {
        progress_seen = true;
        return true;
      }
      return false;
    });
    Watchdog watchdog("panel_job_runner_test", 2 * kJobLimit);  // a box nobody answers would wait for ever
    const int r = RunJob([&] {
      link::ShowMessage("Connect fail !", "Error Tip");  // returns once answered
      return WaitFor([&] { return progress_seen.load(); }) ? 3 : -1;
    });
    QCOMPARE(r, 3);
    QVERIFY(box_answered);
    QVERIFY(!progress_over_box);
    QVERIFY(!main_took_click);
    QVERIFY(VisibleBox() == nullptr);
    QVERIFY(!JobRunning());
    QCOMPARE(fake.aborts.load(), 0);
    // Input reaches the window again.
    QTest::mouseClick(d.Control(1026), Qt::LeftButton);
    QVERIFY(d.isMinimized());
  }

  // Stop: the abort at once and again while the job runs; the job's end on
  // the link once the grace time has passed; nothing after the job.
  void stopAbortsAndThenEndsTheJob() {
    guitest::FakePanelLink fake;
    bool clicked = false, stopping_shown = false;
    Poll poll([&] {
      QWidget* p = JobProgressWindow();
      auto* stop = p ? p->findChild<QPushButton*>("jobStop") : nullptr;
      if (stop == nullptr || !p->isVisible()) return false;
      QTest::mouseClick(stop, Qt::LeftButton);
      clicked = JobStopRequested();
      stopping_shown = !stop->isEnabled();
      return true;
    });
    // A job that only the end on the link gets out of, as on a silent printer.
    const int r = RunJob([&] { return WaitFor([&] { return fake.ends.load() > 0; }) ? 1 : -1; });
    QCOMPARE(r, 1);
    QVERIFY(clicked);
    QVERIFY(stopping_shown);
    QVERIFY(fake.aborts.load() >= kStopGraceMs / kStopRepeatMs);
    QVERIFY(!JobStopRequested());
    QVERIFY(!StopRunningJob());
    const int aborts = fake.aborts.load();
    QTest::qWait(3 * kStopRepeatMs);
    QCOMPARE(fake.aborts.load(), aborts);
  }

  // Closing the main window during a job: the window stays until the job has
  // returned, a box the job shows after the close is answered for the
  // operator, and then the window closes.
  void closingTheMainWindowStopsTheJobAndClosesItAfter() {
    guitest::FakePanelLink fake;
    NotifierOn notifier;
    CVantrelDlg d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    bool visible_after_close = false;
    QTimer::singleShot(2 * kProgressDelayMs, &d, [&] {
      d.close();
      visible_after_close = d.isVisible();
    });
    std::atomic<bool> box_returned{false};
    Watchdog watchdog("panel_job_runner_test", 2 * kJobLimit);  // a box nobody answers would wait for ever
    const int r = RunJob([&] {
      if (!WaitFor([&] { return fake.aborts.load() > 0; })) return -1;
      link::ShowMessage("Error: Exceed max printable width!", "Tip");
      box_returned = true;
      return 4;
    });
    QCOMPARE(r, 4);
    QVERIFY(visible_after_close);
    QVERIFY(box_returned);
    QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), 5000);
    QVERIFY(VisibleBox() == nullptr);
  }
};

PALVOR_GUI_TEST_MAIN(PanelJobRunnerTest)
#include "panel_job_runner_test.moc"
