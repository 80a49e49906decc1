// A message from another thread travels as a queued call with a shared done
// flag; the caller waits on it in slices of 100 ms and gives up to stderr when
// the notifier stops being active, so a closing window never leaves a link
// thread waiting for ever.
#include "panel/qt_notifier.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "panel/prompter.h"

namespace palvor::panel {
namespace {

struct Pending {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool abandoned = false;  // the caller stopped waiting and wrote to stderr
};

void ToStderr(const QString& text, const QString& caption) {
  std::fprintf(stderr, "[%s] %s\n", caption.toLocal8Bit().constData(), text.toLocal8Bit().constData());
}

}  // namespace

QtNotifier::QtNotifier(QObject* parent) : QObject(parent) {}

void QtNotifier::MessageBox(std::string_view text, std::string_view caption) {
  const QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QString c = QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
  if (!active()) {
    ToStderr(t, c);
    return;
  }
  if (QThread::currentThread() == thread()) {
    CurrentPrompter().MessageBox(nullptr, t, c, PromptButtons::Ok);
    return;
  }
  auto pending = std::make_shared<Pending>();
  QMetaObject::invokeMethod(
      this,
      [this, pending, t, c] {
        {
          std::lock_guard<std::mutex> lock(pending->m);
          if (pending->abandoned) return;
        }
        if (active())
          CurrentPrompter().MessageBox(nullptr, t, c, PromptButtons::Ok);
        else
          ToStderr(t, c);
        std::lock_guard<std::mutex> lock(pending->m);
        pending->done = true;
        pending->cv.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(pending->m);
  while (!pending->done) {
    if (!active()) {
      pending->abandoned = true;
      ToStderr(t, c);
      return;
    }
    pending->cv.wait_for(lock, std::chrono::milliseconds(100));
  }
}

}  // namespace palvor::panel
