// The prompter in force is one pointer on the GUI thread; the QMessageBox
// prompter maps the box's buttons to the 1/2 results the callers expect.
#include "panel/prompter.h"

#include <QApplication>
#include <QMessageBox>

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

int AppMessageBox(const QString& text, PromptButtons buttons) {
  return CurrentPrompter().MessageBox(QApplication::activeWindow(), text,
                                      QString::fromLatin1(kAppCaption), buttons);
}

}  // namespace palvor::panel
