// A message from another thread travels as a queued call with a shared done
// flag; the caller waits on it in slices of 100 ms and gives up to stderr when
// the notifier stops being active, so a closing window never leaves a link
// thread waiting for ever. Questions travel the same way with the answer in
// the flag's record.
#include "panel/qt_notifier.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "panel/language.h"
#include "panel/prompter.h"

namespace palvor::panel {
namespace {

struct Pending {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  int result = 0;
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
  ShowOnGuiThread([t, c] { return CurrentPrompter().MessageBox(nullptr, t, c, PromptButtons::Ok); }, t, c, kIdOk);
}

link::Answer QtNotifier::Ask(std::string_view key, std::string_view text, std::string_view caption) {
  const QString k = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
  const QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QString c = QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
  const int r = ShowOnGuiThread(
      [k, t, c] {
        // The language file is read on the GUI thread, where it is chosen.
        const QString found = k.isEmpty() ? QString() : GetLangString(k);
        const bool has = !found.isEmpty() && found != QLatin1String(kNotFound);
        QString caption = c;
        if (has) {
          const QString tips = GetLangString(kTipsKey);
          if (tips != QLatin1String(kNotFound)) caption = tips;
        }
        return CurrentPrompter().MessageBox(nullptr, has ? found : t, caption, PromptButtons::OkCancel);
      },
      t, c, kIdOk);
  return r == kIdCancel ? link::Answer::kCancel : link::Answer::kOk;
}

int QtNotifier::ShowOnGuiThread(const std::function<int()>& box, const QString& t, const QString& c, int fallback) {
  if (!active()) {
    ToStderr(t, c);
    return fallback;
  }
  if (QThread::currentThread() == thread()) return box();
  auto pending = std::make_shared<Pending>();
  QMetaObject::invokeMethod(
      this,
      [this, pending, box, t, c, fallback] {
        {
          std::lock_guard<std::mutex> lock(pending->m);
          if (pending->abandoned) return;
        }
        int result = fallback;
        if (active())
          result = box();
        else
          ToStderr(t, c);
        std::lock_guard<std::mutex> lock(pending->m);
        pending->result = result;
        pending->done = true;
        pending->cv.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(pending->m);
  while (!pending->done) {
    if (!active()) {
      pending->abandoned = true;
      ToStderr(t, c);
      return fallback;
    }
    pending->cv.wait_for(lock, std::chrono::milliseconds(100));
  }
  return pending->result;
}

}  // namespace palvor::panel
