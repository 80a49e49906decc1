// The link's messages in the program: shown on the GUI thread while the
// notifier is active (the caller waits for OK), stderr otherwise; its
// questions in the operator's language with OK and Cancel, the answer handed
// back; and the main window made by the factory runs modally after the
// settings are written.
#include <QDialog>
#include <QFile>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <thread>

#include "gui_support.h"
#include "link/notifier.h"
#include "panel/app.h"
#include "panel/language.h"
#include "panel/qt_notifier.h"

using namespace palvor;
using namespace palvor::panel;

namespace {

// Records the thread each box was shown on.
class ThreadPrompter final : public Prompter {
public:
  ThreadPrompter() { SetPrompter(this); }
  ~ThreadPrompter() override { SetPrompter(nullptr); }
  int MessageBox(QWidget*, const QString& text, const QString& caption, PromptButtons buttons) override {
    texts << caption + ": " + text;
    okCancel << (buttons == PromptButtons::OkCancel);
    onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    return answer;
  }
  QStringList texts;
  QList<bool> okCancel;
  bool onGuiThread = true;
  int answer = kIdOk;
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

  // The receiver asks whether a job that waits for the printer is still
  // wanted: each language file's text under its tips caption, OK and Cancel,
  // asked from the receiver's thread; Cancel (or a closed box) is kCancel,
  // OK kOk. A key the file lacks shows the English text; inactive, OK.
  void questionsAreAskedInTheOperatorsLanguage() {
    ThreadPrompter prompter;
    QtNotifier notifier;
    link::SetNotifier(&notifier);
    notifier.SetActive(true);
    const QString saved = gLanguageFile;
    const std::string_view key = "IDS_STRING_PRN_WAITLINK";
    const std::string_view english =
        "A received job waits for the printer, which is busy with another job; it prints when that job ends.\n"
        "OK: keep waiting. Cancel: cancel the received job.";
    struct Row {
      const char* file;
      QString shown;
    } rows[] = {
        {"LanguageChinese.ini",
         QStringLiteral("提示: 收到的打印任务正在等待打印机，打印机正忙于另一个任务；该任务结束后即开始打印。\n"
                        "确定：继续等待。取消：取消收到的任务。")},
        {"LanguageTraChinese.ini",
         QStringLiteral("提示: 收到的打印任務正在等待打印機，打印機正忙於另一個任務；該任務結束後即開始打印。\n"
                        "確定：繼續等待。取消：取消收到的任務。")},
        {"LanguageEnglish.ini", QStringLiteral("Tips: ") + QString::fromUtf8(english.data(), english.size())},
    };
    for (const Row& r : rows) {
      gLanguageFile = QStringLiteral(PALVOR_SOURCE_DIR "/resources/Language/") + r.file;
      for (int answer : {kIdOk, kIdCancel}) {
        prompter.texts.clear();
        prompter.okCancel.clear();
        prompter.answer = answer;
        link::Answer got = link::Answer::kOk;
        QVERIFY(RunOnThread([&] { got = link::AskQuestion(key, english, "Tip"); }));
        QCOMPARE(prompter.texts, QStringList{r.shown});
        QCOMPARE(prompter.okCancel, QList<bool>{true});
        QVERIFY(got == (answer == kIdOk ? link::Answer::kOk : link::Answer::kCancel));
      }
    }
    QVERIFY(prompter.onGuiThread);

    // A language file without the key: the English question under the caller's caption.
    prompter.texts.clear();
    prompter.answer = kIdCancel;
    QVERIFY(link::AskQuestion("IDS_STRING_NO_SUCH_KEY", english, "Tip") == link::Answer::kCancel);
    QCOMPARE(prompter.texts, QStringList{QStringLiteral("Tip: ") + QString::fromUtf8(english.data(), english.size())});

    // Inactive: no box, and the answer that changes nothing.
    notifier.SetActive(false);
    prompter.texts.clear();
    link::Answer got = link::Answer::kCancel;
    QVERIFY(RunOnThread([&] { got = link::AskQuestion(key, english, "Tip"); }));
    QVERIFY(got == link::Answer::kOk);
    QVERIFY(prompter.texts.isEmpty());
    gLanguageFile = saved;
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
