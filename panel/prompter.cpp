// The prompter in force is one pointer on the GUI thread; the QMessageBox
// prompter maps the box's buttons to the 1/2 results the callers expect, and
// pops up sub-menus of the owner-drawn language menus, which it loads afresh
// for each popup (the menu lives only while its popup runs).
#include "panel/prompter.h"

#include <QApplication>
#include <QAction>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>

#include "controls/skin_menu.h"
#include "panel/head_opt.h"

namespace palvor::panel {
namespace {

MessageBoxPrompter gMessageBoxPrompter;
Prompter* gPrompter = nullptr;

}  // namespace

Prompter& CurrentPrompter() { return gPrompter != nullptr ? *gPrompter : gMessageBoxPrompter; }

void SetPrompter(Prompter* p) { gPrompter = p; }

int MessageBoxPrompter::MessageBox(QWidget* owner, const QString& text, const QString& caption,
                                   PromptButtons buttons) {
  QMessageBox box(owner);
  box.setWindowTitle(caption);
  box.setText(text);
  if (buttons == PromptButtons::OkCancel) {
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  box.setDefaultButton(QMessageBox::Ok);
  return box.exec() == QMessageBox::Ok ? kIdOk : kIdCancel;
}

std::uint32_t Prompter::PopupChoice(QWidget*, std::uint32_t, int, const QPoint&) { return 0; }

std::uint32_t MessageBoxPrompter::PopupChoice(QWidget*, std::uint32_t menu_id, int position, const QPoint& at) {
  controls::CSkinMenu menu;
  if (!menu.LoadMenu(menu_id)) return 0;
  QMenu* sub = menu.GetSubMenu(position);
  if (sub == nullptr) return 0;
  const QList<QAction*> actions = sub->actions();
  if (std::none_of(actions.begin(), actions.end(), [](QAction* a) { return !a->isSeparator() && a->isEnabled(); }))
    return 0;  // a reserved position: nothing to choose
  QAction* chosen = sub->exec(at);
  if (chosen == nullptr) return 0;
  bool ok = false;
  const qulonglong id = chosen->data().toULongLong(&ok);
  return ok && id <= 0xFFFFFFFFull ? static_cast<std::uint32_t>(id) : 0;
}

int Prompter::HeadChoice(QWidget* owner, std::uint32_t head_count, std::uint32_t* mask) {
  CHeadOpt dlg(owner);
  dlg.SetHeadCount(head_count);
  if (dlg.exec() != QDialog::Accepted) return kIdCancel;
  if (mask) *mask = dlg.GetHeadMask();
  return kIdOk;
}

int AppMessageBox(const QString& text, PromptButtons buttons) {
  return CurrentPrompter().MessageBox(QApplication::activeWindow(), text,
                                      QString::fromLatin1(kAppCaption), buttons);
}

}  // namespace palvor::panel
