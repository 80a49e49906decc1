// RunJob: worker thread, nested loop, input filter, delayed progress window.
#include "panel/job_runner.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

namespace palvor::panel {
namespace {

int gDepth = 0;

class InputFilter final : public QObject {
public:
  InputFilter() { qApp->installEventFilter(this); }
  ~InputFilter() override { qApp->removeEventFilter(this); }

protected:
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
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
};

}  // namespace

bool JobRunning() { return gDepth > 0; }

int RunJob(const std::function<int()>& job) {
  if (gDepth > 0 || !qApp) return job();
  struct Shared {
    std::atomic<bool> done{false};
    int result = 0;
  };
  auto shared = std::make_shared<Shared>();
  ++gDepth;
  InputFilter filter;
  QEventLoop loop;
  std::unique_ptr<QProgressDialog> progress;
  QTimer show_progress;
  show_progress.setSingleShot(true);
  QObject::connect(&show_progress, &QTimer::timeout, &loop, [&] {
    progress = std::make_unique<QProgressDialog>();
    progress->setCancelButton(nullptr);
    progress->setRange(0, 0);
    progress->setWindowModality(Qt::ApplicationModal);
    progress->setMinimumDuration(0);
    progress->setObjectName("jobProgress");
    progress->show();
  });
  show_progress.start(kProgressDelayMs);
  std::thread worker([shared, &job, &loop] {
    shared->result = job();
    shared->done.store(true);
    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  while (!shared->done.load()) loop.exec();
  worker.join();
  // The queued quit may still be pending: serve it while the loop exists.
  QCoreApplication::sendPostedEvents(&loop);
  show_progress.stop();
  progress.reset();
  --gDepth;
  return shared->result;
}

}  // namespace palvor::panel
