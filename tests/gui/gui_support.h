// Shared pieces of the gui tests: a scripted prompter, a guard that fails the
// test (instead of hanging) when a real modal window or popup opens, an
// always confirmed idle marker, private folders, and screenshots under
// <build>/gui-shots/<language>/.
#pragma once
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "panel/app.h"
#include "panel/idle_gate.h"
#include "panel/prompter.h"

namespace palvor::guitest {

struct Prompt {
  QString text;
  QString caption;
  panel::PromptButtons buttons;
};

// Answers message boxes and popup choices from scripts; a box without a
// scripted answer is recorded as unscripted and answered Cancel, a popup
// without a scripted choice chooses nothing (0). Popups are recorded as
// (menu id, position) with the point they were asked at.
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
  void Choose(std::uint32_t id) { choices_.push_back(id); }
  std::uint32_t PopupChoice(QWidget*, std::uint32_t menu_id, int position, const QPoint& at) override {
    popups.push_back({menu_id, position});
    popup_points.push_back(at);
    if (choices_.empty()) return 0;
    const std::uint32_t id = choices_.front();
    choices_.pop_front();
    return id;
  }
  // Item popups, recorded with their items, take their answers from the same
  // choices; file dialogs answer from files in turn (empty: cancelled).
  struct FileAsk {
    QStringList filters;
    QString suffix;
    bool save;
    QString initial_name;
  };
  std::uint32_t PopupItems(QWidget*, std::uint32_t menu_id, int position, const std::vector<PopupItem>& items,
                           const QPoint& at) override {
    popups.push_back({menu_id, position});
    item_popups.push_back(items);
    popup_points.push_back(at);
    if (choices_.empty()) return 0;
    const std::uint32_t id = choices_.front();
    choices_.pop_front();
    return id;
  }
  QString OpenFileName(QWidget*, const QStringList& filters) override { return NextFile({filters, {}, false, {}}); }
  QString SaveFileName(QWidget*, const QStringList& filters, const QString& suffix,
                       const QString& initial_name) override {
    return NextFile({filters, suffix, true, initial_name});
  }
  std::vector<std::vector<PopupItem>> item_popups;
  std::deque<QString> files;
  std::vector<FileAsk> file_asks;
  // Head choices: each answer is a result and the mask it gives.
  void AnswerHeads(int result, std::uint32_t mask) { head_answers_.push_back({result, mask}); }
  int HeadChoice(QWidget*, std::uint32_t head_count, std::uint32_t* mask) override {
    head_counts.push_back(head_count);
    if (head_answers_.empty()) {
      ++unscripted;
      return panel::kIdCancel;
    }
    const auto [r, m] = head_answers_.front();
    head_answers_.pop_front();
    if (r == panel::kIdOk && mask) *mask = m;
    return r;
  }
  std::vector<std::uint32_t> head_counts;
  std::vector<Prompt> asked;
  std::vector<std::pair<std::uint32_t, int>> popups;
  std::vector<QPoint> popup_points;
  int unscripted = 0;
  int pending() const { return static_cast<int>(answers_.size()); }

private:
  QString NextFile(FileAsk ask) {
    file_asks.push_back(std::move(ask));
    if (files.empty()) return {};
    QString f = files.front();
    files.pop_front();
    return f;
  }
  std::deque<int> answers_;
  std::deque<std::uint32_t> choices_;
  std::deque<std::pair<int, std::uint32_t>> head_answers_;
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

// Runs step every 20 ms on the GUI thread (nested event loops included) until
// it returns true; the polling ends with the object.
class Poll : public QObject {
public:
  explicit Poll(std::function<bool()> step) : step_(std::move(step)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      if (step_()) timer_.stop();
    });
    timer_.start();
  }
  bool done() const { return !timer_.isActive(); }

private:
  std::function<bool()> step_;
  QTimer timer_;
};

// A job that never returns would hang the test where it waits on it (a box
// nobody can answer, a clicked button's handler): after `limit` the process
// ends with a message naming `who` instead.
class Watchdog {
public:
  Watchdog(const char* who, std::chrono::milliseconds limit) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [who, limit] {
      std::fprintf(stderr, "%s: a job did not return within %lld ms\n", who, static_cast<long long>(limit.count()));
      std::_Exit(2);
    });
    timer_.start(limit);
  }

private:
  QTimer timer_;
};

// The message box on screen, if any.
inline QMessageBox* VisibleBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return b;
  return nullptr;
}

// The printer's idle marker always confirmed, installed while it lives.
class ConfirmedMarker final : public panel::IdleMarkerStore {
public:
  ConfirmedMarker() { panel::SetIdleMarkerStore(this); }
  ~ConfirmedMarker() override { panel::SetIdleMarkerStore(nullptr); }
  int CheckMarker() override { return 1; }
  int SetMarker() override { return 1; }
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
