// A bare dialog holding the controls of the setup panel's settings part
// (objectName = control id) with a SetupSettingsUi wired to them: the gui and
// lab tests drive the handlers through it.
#pragma once
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "panel/language.h"
#include "panel/setup_settings_ui.h"

namespace palvor::guitest {

// The controls of this part of the panel, and the handlers on them.
struct Panel {
  QDialog dialog;
  panel::SetupSettingsUi ui;
  int set_texts = 0, lamps = 0;
  explicit Panel(QWidget* parent = nullptr)
      : dialog(parent), ui(&dialog, panel::SetupSettingsHooks{[this](std::uint32_t) { ++set_texts; }, [this] { ++lamps; }}) {
    for (std::uint32_t id : {1059u, 1062u, 1063u, 1026u, 1006u, 1035u, 1009u, 1027u, 1045u, 1046u, 1049u}) {
      auto* b = new QPushButton(&dialog);
      b->setObjectName(QString::number(id));
      b->setGeometry(10, 10, 60, 20);
    }
    for (std::uint32_t id : {1127u, 1128u, 1129u, 1135u, 1192u}) {
      auto* e = new QLineEdit(&dialog);
      e->setObjectName(QString::number(id));
    }
    Edit(1192)->setText("1");
    ui.Wire();
  }
  QString Caption(std::uint32_t id) { return static_cast<QPushButton*>(panel::FindControl(&dialog, id))->text(); }
  QLineEdit* Edit(std::uint32_t id) { return static_cast<QLineEdit*>(panel::FindControl(&dialog, id)); }
  void Click(std::uint32_t id) { static_cast<QPushButton*>(panel::FindControl(&dialog, id))->click(); }
};

}  // namespace palvor::guitest
