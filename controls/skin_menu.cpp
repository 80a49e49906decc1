// The menu member of the bitmap button.
#include "controls/skin_menu.h"

namespace palvor::controls {

QMenu* CSkinMenu::GetSubMenu(int pos) const {
  if (!menu_) return nullptr;
  const QList<QAction*> actions = menu_->actions();
  if (pos >= 0 && pos < actions.size() && actions[pos]->menu() != nullptr) return actions[pos]->menu();
  return pos == 0 ? menu_.get() : nullptr;
}

}  // namespace palvor::controls
