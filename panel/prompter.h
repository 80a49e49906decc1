// Every question the panel puts to the operator goes through one Prompter, so
// that the program shows real boxes and the tests answer from a script. This
// file holds the message boxes and the popup choice (an owner-drawn sub-menu
// of a language menu); file dialogs and the head dialog join it with the
// panels that use them.
#pragma once
#include <QPoint>
#include <QString>

#include <QStringList>

#include <cstdint>
#include <vector>

class QWidget;

namespace palvor::panel {

enum class PromptButtons { Ok, OkCancel };

// Results of a message box.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

class Prompter {
public:
  virtual ~Prompter() = default;
  // A modal message box over owner (none: no owner window). Returns kIdOk for
  // OK, kIdCancel for Cancel or when the box was closed.
  virtual int MessageBox(QWidget* owner, const QString& text, const QString& caption,
                         PromptButtons buttons) = 0;
  // Pops up sub-menu `position` of menu `menu_id` (166, 178 or 189) at the
  // global point `at` (a button's bottom-left) and returns the chosen command
  // id, or 0 when the operator chose nothing. The base shows nothing.
  virtual std::uint32_t PopupChoice(QWidget* owner, std::uint32_t menu_id, int position, const QPoint& at);
  // Pops up sub-menu `position` of menu `menu_id` with its items replaced by
  // the given ones (command id, text) at `at`: the chosen id, or 0.
  struct PopupItem {
    std::uint32_t id;
    QString text;
  };
  virtual std::uint32_t PopupItems(QWidget* owner, std::uint32_t menu_id, int position,
                                   const std::vector<PopupItem>& items, const QPoint& at);
  // File dialogs over owner: the chosen path, empty on Cancel. filters are
  // entries such as "prt(*prt) (*.prt)"; the save dialog starts with
  // initial_name in its name field (none: empty), appends suffix to a name
  // without one and asks before it overwrites. The base chooses nothing.
  virtual QString OpenFileName(QWidget* owner, const QStringList& filters);
  virtual QString SaveFileName(QWidget* owner, const QStringList& filters, const QString& suffix,
                               const QString& initial_name = {});
  // Runs the head-choice dialog CHeadOpt for head_count heads over owner:
  // kIdOk with the chosen heads in *mask (bit i: head i + 1), kIdCancel when
  // the operator cancelled.
  virtual int HeadChoice(QWidget* owner, std::uint32_t head_count, std::uint32_t* mask);
};

// The prompter in force: the QMessageBox one unless another was installed.
Prompter& CurrentPrompter();
// Installs p; nullptr restores the QMessageBox prompter. p must outlive its use.
void SetPrompter(Prompter* p);

// Shows real message boxes.
class MessageBoxPrompter final : public Prompter {
public:
  int MessageBox(QWidget* owner, const QString& text, const QString& caption,
                 PromptButtons buttons) override;
  // Loads menu_id as an owner-drawn menu and runs sub-menu position at `at`;
  // 0 when the menu or the position does not exist or nothing was chosen.
  std::uint32_t PopupChoice(QWidget* owner, std::uint32_t menu_id, int position, const QPoint& at) override;
  std::uint32_t PopupItems(QWidget* owner, std::uint32_t menu_id, int position, const std::vector<PopupItem>& items,
                           const QPoint& at) override;
  QString OpenFileName(QWidget* owner, const QStringList& filters) override;
  QString SaveFileName(QWidget* owner, const QStringList& filters, const QString& suffix,
                       const QString& initial_name) override;
};

// The caption of the application's own plain message boxes.
inline constexpr const char* kAppCaption = "palvor";
// A plain application message box: caption "palvor".
int AppMessageBox(const QString& text, PromptButtons buttons);

}  // namespace palvor::panel
