// The table is read through the owner-drawn menu itself, so the captions are
// the texts the operator saw in the popup.
#include "panel/menu_table.h"

#include <QAction>
#include <QMenu>

#include "controls/skin_menu.h"

namespace palvor::panel {

std::vector<MenuPopup> LoadMenuTable(std::uint32_t menu_id) {
  controls::CSkinMenu menu;
  if (!menu.LoadMenu(menu_id)) return {};
  std::vector<MenuPopup> table;
  const int count = menu.GetMenuItemCount();
  for (int pos = 0; pos < count; ++pos) {
    MenuPopup popup{pos, {}};
    if (QMenu* sub = menu.GetSubMenu(pos)) {
      for (QAction* a : sub->actions()) {
        bool ok = false;
        const qulonglong id = a->data().toULongLong(&ok);
        if (a->isSeparator() || !ok) continue;
        popup.items.push_back({static_cast<std::uint32_t>(id), a->text()});
      }
    }
    table.push_back(std::move(popup));
  }
  return table;
}

QString MenuItemText(std::uint32_t menu_id, std::uint32_t id) {
  for (const MenuPopup& p : LoadMenuTable(menu_id))
    for (const MenuEntry& e : p.items)
      if (e.id == id) return e.text;
  return {};
}

}  // namespace palvor::panel
