// RunJob: worker thread, nested loop, an input filter for the panel's own
// windows, the delayed progress window with Stop, and the close of the main
// window during a job.
//
// The panel's own windows are the top-level widgets that exist when the job
// starts, kept as QPointers so that a window made later at the same address is
// never taken for one of them. A close event that the filter keeps from a
// window is ignored, so the window stays as it was (an accepted but filtered
// close would hide it and leave its exec() running unseen).
#include "panel/job_runner.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "panel/app.h"
#include "panel/caption_rows.h"
#include "panel/panel_link.h"
#include "panel/prompter.h"

namespace palvor::panel {
namespace {

constexpr Tri kWorkingText{"正在执行，请稍候…", "正在執行，請稍候…", "Working, please wait..."};
constexpr Tri kStoppingText{"正在停止…", "正在停止…", "Stopping..."};
constexpr Tri kStopText{"停止", "停止", "Stop"};

class JobProgress;

// What the running (outermost) job shares with the filter and the window.
struct RunState {
  std::vector<QPointer<QWidget>> own;         // the panel's windows at the start
  std::vector<QPointer<QWidget>> close_after;  // main windows closed during the job
  QPointer<JobProgress> progress;
  QTimer* repeat = nullptr;  // repeats the stop request
  bool stop = false;
  QElapsedTimer since_stop;
};

RunState* gRun = nullptr;
int gDepth = 0;

bool IsOwn(const QWidget* window) {
  if (gRun == nullptr || window == nullptr) return false;
  return std::any_of(gRun->own.begin(), gRun->own.end(),
                     [window](const QPointer<QWidget>& p) { return p.data() == window; });
}

bool IsInput(QEvent::Type t) {
  switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::Close:
      return true;
    default:
      return false;
  }
}

// The progress window: a busy bar and Stop. Esc and closing it stop the job
// too; it stays up until the job has returned.
class JobProgress final : public QDialog {
public:
  JobProgress() {
    setObjectName("jobProgress");
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(QString::fromLatin1(kAppCaption));
    label_ = new QLabel(Pick(kWorkingText, gLanguage), this);
    label_->setObjectName("jobText");
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 0);
    stop_ = new QPushButton(Pick(kStopText, gLanguage), this);
    stop_->setObjectName("jobStop");
    stop_->setAutoDefault(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    layout->addWidget(bar);
    layout->addWidget(stop_, 0, Qt::AlignHCenter);
    QObject::connect(stop_, &QPushButton::clicked, this, [] { StopRunningJob(); });
    if (gRun != nullptr && gRun->stop) ShowStopping();
  }
  void ShowStopping() {
    label_->setText(Pick(kStoppingText, gLanguage));
    stop_->setEnabled(false);
  }
  void reject() override { StopRunningJob(); }

private:
  QLabel* label_ = nullptr;
  QPushButton* stop_ = nullptr;
};

// Closes the job's own boxes (windows opened during the job other than the
// progress window), newest first, so a worker waiting for an answer goes on.
void CloseJobBoxes() {
  for (int guard = 0; guard < 16; ++guard) {
    QWidget* m = QApplication::activeModalWidget();
    if (m == nullptr || IsOwn(m) || (gRun != nullptr && m == gRun->progress.data())) return;
    if (!m->close()) return;
  }
}

// Closes, after the job, the panel windows above each closed main window and
// then the main window itself.
void CloseMainWindows(const std::vector<QPointer<QWidget>>& windows) {
  for (const QPointer<QWidget>& w : windows) {
    if (w.isNull()) continue;
    for (int guard = 0; guard < 16; ++guard) {
      QWidget* m = QApplication::activeModalWidget();
      if (m == nullptr || m == w.data() || !m->close()) break;
    }
    if (!w.isNull()) w->close();
  }
}

class InputFilter final : public QObject {
public:
  InputFilter() { qApp->installEventFilter(this); }
  ~InputFilter() override { qApp->removeEventFilter(this); }

protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!IsInput(e->type()) || !o->isWidgetType()) return false;
    QWidget* window = static_cast<QWidget*>(o)->window();
    if (!IsOwn(window)) return false;
    if (e->type() == QEvent::Close) {
      e->ignore();
      if (window->parentWidget() == nullptr && window->isVisible() && gRun != nullptr) {
        // The main window: the program is ending. Stop the job, answer its
        // boxes, and close the window once the job has returned.
        const QPointer<QWidget> p(window);
        if (std::find(gRun->close_after.begin(), gRun->close_after.end(), p) == gRun->close_after.end())
          gRun->close_after.push_back(p);
        StopRunningJob();
        QTimer::singleShot(0, qApp, [] { CloseJobBoxes(); });
      }
    }
    return true;
  }
};

}  // namespace

bool JobRunning() { return gDepth > 0; }

bool JobStopRequested() { return gRun != nullptr && gRun->stop; }

QWidget* JobProgressWindow() { return gRun != nullptr ? gRun->progress.data() : nullptr; }

bool StopRunningJob() {
  if (gRun == nullptr) return false;
  if (!gRun->stop) {
    gRun->stop = true;
    if (gRun->progress) gRun->progress->ShowStopping();
    gRun->since_stop.start();
    if (gRun->repeat) gRun->repeat->start();
  }
  CurrentPanelLink().AbortJob();
  return true;
}

int RunJob(const std::function<int()>& job) {
  if (gDepth > 0 || !qApp) return job();
  struct Shared {
    std::atomic<bool> done{false};
    int result = 0;
  };
  auto shared = std::make_shared<Shared>();
  ++gDepth;
  RunState state;
  for (QWidget* w : QApplication::topLevelWidgets()) state.own.emplace_back(w);
  gRun = &state;
  InputFilter filter;
  QEventLoop loop;
  std::unique_ptr<JobProgress> progress;
  QTimer show_progress;
  show_progress.setSingleShot(true);
  QObject::connect(&show_progress, &QTimer::timeout, &loop, [&] {
    // A box of the job is open: the progress window would cover it and take
    // its input (the newest modal window blocks the others). Wait for it.
    if (QWidget* m = QApplication::activeModalWidget(); m != nullptr && !IsOwn(m)) {
      show_progress.start(kProgressDelayMs);
      return;
    }
    progress = std::make_unique<JobProgress>();
    state.progress = progress.get();
    progress->show();
  });
  show_progress.start(kProgressDelayMs);
  QTimer repeat;
  repeat.setInterval(kStopRepeatMs);
  state.repeat = &repeat;
  QObject::connect(&repeat, &QTimer::timeout, &loop, [shared, &state] {
    if (shared->done.load()) return;
    PanelLink& link = CurrentPanelLink();
    link.AbortJob();
    if (state.since_stop.hasExpired(kStopGraceMs)) link.EndStoppedJob();
    if (!state.close_after.empty()) CloseJobBoxes();
  });
  std::thread worker([shared, &job, &loop] {
    shared->result = job();
    shared->done.store(true);
    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  while (!shared->done.load()) loop.exec();
  worker.join();
  repeat.stop();
  // The queued quit may still be pending: serve it while the loop exists.
  QCoreApplication::sendPostedEvents(&loop);
  show_progress.stop();
  state.progress = nullptr;
  progress.reset();
  state.repeat = nullptr;
  gRun = nullptr;
  --gDepth;
  if (!state.close_after.empty()) {
    QTimer::singleShot(0, qApp, [windows = state.close_after] { CloseMainWindows(windows); });
  }
  return shared->result;
}

}  // namespace palvor::panel
