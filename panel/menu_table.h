// LoadMenuTable: the items of a language menu (166, 178, 189) by popup
// position, as the shipped menu resources hold them, for the captions the
// main window takes from a chosen item.
#pragma once
#include <QString>

#include <cstdint>
#include <vector>

namespace palvor::panel {

struct MenuEntry {
  std::uint32_t id;
  QString text;
};
struct MenuPopup {
  int position;
  std::vector<MenuEntry> items;  // separators left out
};

// Every popup of menu_id in order; empty when the menu does not load.
std::vector<MenuPopup> LoadMenuTable(std::uint32_t menu_id);
// The text of command id in menu_id (the first popup that holds it), empty
// when no item has it.
QString MenuItemText(std::uint32_t menu_id, std::uint32_t id);

}  // namespace palvor::panel
