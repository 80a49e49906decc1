// The prompter's item popup and file dialogs: the owner-drawn sub-menu of the
// language menu with its first item replaced by the given items (a plain QMenu
// when the menu cannot be loaded), and QFileDialog with the classic flags
// (read-only box hidden, a prompt before overwriting, the default suffix on a
// bare name, the save dialog's initial name when one is given).
#include <QFileDialog>
#include <QMenu>

#include "controls/menu_template.h"
#include "controls/skin_menu.h"

#include "panel/prompter.h"

namespace palvor::panel {

std::uint32_t Prompter::PopupItems(QWidget*, std::uint32_t, int, const std::vector<PopupItem>&, const QPoint&) {
  return 0;
}
QString Prompter::OpenFileName(QWidget*, const QStringList&) { return {}; }
QString Prompter::SaveFileName(QWidget*, const QStringList&, const QString&, const QString&) { return {}; }

std::uint32_t MessageBoxPrompter::PopupItems(QWidget* owner, std::uint32_t menu_id, int position,
                                            const std::vector<PopupItem>& items, const QPoint& at) {
  if (items.empty()) return 0;
  controls::CSkinMenu menu;
  controls::CSkinMenu* sub = nullptr;
  if (menu.LoadMenu(menu_id) && position >= 0 && static_cast<std::size_t>(position) < menu.m_subMenus.size())
    sub = controls::CSkinMenu::FromHandle(menu.m_subMenus[static_cast<std::size_t>(position)]);
  QMenu plain(owner);
  QMenu* shown = &plain;
  if (sub != nullptr && sub->GetMenu() != nullptr) {
    shown = sub->GetMenu();
    // The placeholder item goes; the records follow in its place.
    const QList<QAction*> old = shown->actions();
    if (!old.isEmpty()) shown->removeAction(old.front());
    for (const PopupItem& item : items) sub->AppendOwnerDrawItem(item.text, controls::MF_STRING, item.id, -1);
  } else {
    for (const PopupItem& item : items) plain.addAction(item.text)->setData(QVariant::fromValue<qulonglong>(item.id));
  }
  const QAction* chosen = shown->exec(at);
  if (chosen == nullptr) return 0;
  bool ok = false;
  const qulonglong id = chosen->data().toULongLong(&ok);
  return ok && id <= 0xFFFFFFFFull ? static_cast<std::uint32_t>(id) : 0;
}

namespace {

QString RunFileDialog(QWidget* owner, const QStringList& filters, QFileDialog::AcceptMode mode,
                      const QString& suffix, const QString& initial_name) {
  QFileDialog dialog(owner);
  dialog.setAcceptMode(mode);
  dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setNameFilters(filters);
  dialog.setOption(QFileDialog::ReadOnly, false);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  if (!suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
  if (!initial_name.isEmpty()) dialog.selectFile(initial_name);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

}  // namespace

QString MessageBoxPrompter::OpenFileName(QWidget* owner, const QStringList& filters) {
  return RunFileDialog(owner, filters, QFileDialog::AcceptOpen, {}, {});
}

QString MessageBoxPrompter::SaveFileName(QWidget* owner, const QStringList& filters, const QString& suffix,
                                         const QString& initial_name) {
  return RunFileDialog(owner, filters, QFileDialog::AcceptSave, suffix, initial_name);
}

}  // namespace palvor::panel
