// The prompter's item popup and file dialogs: a plain QMenu of the given items,
// and QFileDialog with the classic flags (read-only box hidden, a prompt before
// overwriting, the default suffix on a bare name).
#include <QFileDialog>
#include <QMenu>

#include "panel/prompter.h"

namespace palvor::panel {

std::uint32_t Prompter::PopupItems(QWidget*, const std::vector<PopupItem>&, const QPoint&) { return 0; }
QString Prompter::OpenFileName(QWidget*, const QStringList&) { return {}; }
QString Prompter::SaveFileName(QWidget*, const QStringList&, const QString&) { return {}; }

std::uint32_t MessageBoxPrompter::PopupItems(QWidget* owner, const std::vector<PopupItem>& items, const QPoint& at) {
  QMenu menu(owner);
  for (const PopupItem& item : items) menu.addAction(item.text)->setData(QVariant::fromValue(item.id));
  const QAction* chosen = menu.exec(at);
  return chosen ? chosen->data().value<std::uint32_t>() : 0;
}

namespace {

QString RunFileDialog(QWidget* owner, const QStringList& filters, QFileDialog::AcceptMode mode,
                      const QString& suffix) {
  QFileDialog dialog(owner);
  dialog.setAcceptMode(mode);
  dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setNameFilters(filters);
  dialog.setOption(QFileDialog::ReadOnly, false);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  if (!suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

}  // namespace

QString MessageBoxPrompter::OpenFileName(QWidget* owner, const QStringList& filters) {
  return RunFileDialog(owner, filters, QFileDialog::AcceptOpen, {});
}

QString MessageBoxPrompter::SaveFileName(QWidget* owner, const QStringList& filters, const QString& suffix) {
  return RunFileDialog(owner, filters, QFileDialog::AcceptSave, suffix);
}

}  // namespace palvor::panel
