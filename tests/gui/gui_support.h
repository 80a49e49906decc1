// Shared pieces of the gui tests: a scripted prompter, a guard that fails the
// test (instead of hanging) when a real modal window or popup opens, private
// folders, and screenshots under <build>/gui-shots/<language>/.
#pragma once
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <vector>

#include "panel/app.h"
#include "panel/prompter.h"

namespace palvor::guitest {

struct Prompt {
  QString text;
  QString caption;
  panel::PromptButtons buttons;
};

// Answers message boxes from a script; a box without a scripted answer is
// recorded as unscripted and answered Cancel.
class ScriptedPrompter final : public panel::Prompter {
public:
  ScriptedPrompter() { panel::SetPrompter(this); }
  ~ScriptedPrompter() override { panel::SetPrompter(nullptr); }
  void Answer(int result) { answers_.push_back(result); }
  int MessageBox(QWidget*, const QString& text, const QString& caption, panel::PromptButtons b) override {
    asked.push_back({text, caption, b});
    if (answers_.empty()) {
      ++unscripted;
      return panel::kIdCancel;
    }
    const int r = answers_.front();
    answers_.pop_front();
    return r;
  }
  // Popups and file dialogs: answered from choices and files in turn (0 and
  // empty, i.e. nothing chosen, when the script has run out) and recorded.
  struct Popup {
    std::uint32_t menu;
    int position;
    QPoint at;
    std::vector<panel::Prompter::PopupItem> items;
  };
  struct FileAsk {
    QStringList filters;
    QString suffix;
    bool save;
  };
  std::uint32_t PopupChoice(QWidget*, std::uint32_t menu, int position, const QPoint& at) override {
    popups.push_back({menu, position, at, {}});
    return NextChoice();
  }
  std::uint32_t PopupItems(QWidget*, const std::vector<PopupItem>& items, const QPoint& at) override {
    popups.push_back({0, -1, at, items});
    return NextChoice();
  }
  QString OpenFileName(QWidget*, const QStringList& filters) override { return NextFile({filters, {}, false}); }
  QString SaveFileName(QWidget*, const QStringList& filters, const QString& suffix) override {
    return NextFile({filters, suffix, true});
  }
  std::deque<std::uint32_t> choices;
  std::deque<QString> files;
  std::vector<Popup> popups;
  std::vector<FileAsk> file_asks;

  std::vector<Prompt> asked;
  int unscripted = 0;
  int pending() const { return static_cast<int>(answers_.size()); }

private:
  std::uint32_t NextChoice() {
    if (choices.empty()) return 0;
    const std::uint32_t c = choices.front();
    choices.pop_front();
    return c;
  }
  QString NextFile(FileAsk ask) {
    file_asks.push_back(std::move(ask));
    if (files.empty()) return {};
    QString f = files.front();
    files.pop_front();
    return f;
  }
  std::deque<int> answers_;
};

// Closes any modal window or popup that opens while it lives and counts it.
class ModalGuard : public QObject {
public:
  ModalGuard() {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      if (!enabled) return;
      if (QWidget* popup = QApplication::activePopupWidget()) {
        ++closed;
        popup->close();
      }
      if (QWidget* modal = QApplication::activeModalWidget()) {
        ++closed;
        modal->close();
      }
    });
    timer_.start();
  }
  bool enabled = true;
  int closed = 0;

private:
  QTimer timer_;
};

// Points the PALVOR_* folders at a fresh temporary folder.
class PrivateFolders {
public:
  PrivateFolders() {
    for (const char* v : {"PALVOR_DATA_DIR", "PALVOR_CONFIG_DIR", "PALVOR_SPOOL_DIR", "PALVOR_LOCK_DIR"}) {
      const QString sub = dir_.path() + "/" + QString::fromLatin1(v).mid(7).toLower();
      QDir().mkpath(sub);
      qputenv(v, sub.toLocal8Bit());
    }
  }
  QString path() const { return dir_.path(); }
  QString config() const { return dir_.path() + "/config_dir"; }
  QString data() const { return dir_.path() + "/data_dir"; }

private:
  QTemporaryDir dir_;
};

inline QString LanguageName(int language) {
  switch (language) {
    case 0: return "Chinese";
    case 1: return "TraChinese";
    default: return "English";
  }
}

// Saves w's grab() as gui-shots/<language>/<name>.png in the build folder.
inline void Shot(QWidget* w, const QString& language, const QString& name) {
  const QString dir = QStringLiteral(PALVOR_GUI_SHOTS) + "/" + language;
  QDir().mkpath(dir);
  QVERIFY(w->grab().save(dir + "/" + name + ".png"));
}

}  // namespace palvor::guitest

// main() with the panel's application object in place of a plain QApplication.
#define PALVOR_GUI_TEST_MAIN(TestClass)                         \
  int main(int argc, char** argv) {                            \
    palvor::panel::CVantrelApp app(argc, argv);                \
    app.setAttribute(Qt::AA_Use96Dpi, true);                   \
    TestClass tc;                                              \
    QTEST_SET_MAIN_SOURCE_PATH                                 \
    return QTest::qExec(&tc, argc, argv);                      \
  }
