// The link's messages in the program: shown on the GUI thread while the
// notifier is active (the caller waits for OK), stderr otherwise; and the
// main window made by the factory runs modally after the settings are written.
#include <QDialog>
#include <QFile>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <thread>

#include "gui_support.h"
#include "link/notifier.h"
#include "panel/app.h"
#include "panel/qt_notifier.h"

using namespace palvor;
using namespace palvor::panel;

namespace {

// Records the thread each box was shown on.
class ThreadPrompter final : public Prompter {
public:
  ThreadPrompter() { SetPrompter(this); }
  ~ThreadPrompter() override { SetPrompter(nullptr); }
  int MessageBox(QWidget*, const QString& text, const QString& caption, PromptButtons) override {
    texts << caption + ": " + text;
    onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    return kIdOk;
  }
  QStringList texts;
  bool onGuiThread = true;
};

// Runs f on a thread while the GUI thread serves events; a generous limit
// keeps a broken hand-over from hanging the test.
bool RunOnThread(const std::function<void()>& f) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    f();
    done = true;
  });
  QDeadlineTimer limit(60000);
  while (!done && !limit.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  const bool ok = done.load();
  t.join();
  return ok;
}

}  // namespace

class PanelNotifierTest : public QObject {
  Q_OBJECT
private slots:
  void messagesFromOtherThreadsReachTheGuiThread() {
    ThreadPrompter prompter;
    QtNotifier notifier;
    link::SetNotifier(&notifier);
    notifier.SetActive(true);
    link::ShowMessage("from the GUI thread", "Link");
    QVERIFY(RunOnThread([] { link::ShowMessage("打印机断开", "Link"); }));
    QCOMPARE(prompter.texts, QStringList({"Link: from the GUI thread", "Link: 打印机断开"}));
    QVERIFY(prompter.onGuiThread);

    // Inactive (the window has closed): stderr, no box, no wait.
    notifier.SetActive(false);
    QVERIFY(RunOnThread([] { link::ShowMessage("after the window", "Link"); }));
    link::ShowMessage("after the window", "Link");
    QCOMPARE(prompter.texts.size(), 2);
    link::SetNotifier(nullptr);
  }

  void mainWindowRunsModallyAfterTheSettings() {
    guitest::PrivateFolders folders;
    QTemporaryDir resources;
    qputenv("PALVOR_RESOURCE_DIR", resources.path().toLocal8Bit());
    auto* app = static_cast<CVantrelApp*>(QCoreApplication::instance());
    QPointer<QDialog> made;
    QString settingsSeen;
    bool wasModal = false;
    app->SetMainWindowFactory([&]() -> std::unique_ptr<QDialog> {
      QFile f(gSettingFile);
      if (f.open(QIODevice::ReadOnly)) settingsSeen = QString::fromUtf8(f.readAll());
      auto dlg = std::make_unique<QDialog>();
      made = dlg.get();
      QDialog* raw = dlg.get();
      QTimer::singleShot(0, raw, [raw, &wasModal] {
        wasModal = raw->isModal() && QApplication::activeModalWidget() == raw;
        raw->accept();
      });
      return dlg;
    });
    QVERIFY(!app->InitInstance());
    app->SetMainWindowFactory(nullptr);
    qunsetenv("PALVOR_RESOURCE_DIR");
    QCOMPARE(settingsSeen, QStringLiteral("[Setting]\nLanguage=English\nPrintMode=Photo\n"));
    QVERIFY(wasModal);
    QVERIFY(made.isNull());  // destroyed when the run ended
  }
};

PALVOR_GUI_TEST_MAIN(PanelNotifierTest)
#include "panel_notifier_test.moc"
