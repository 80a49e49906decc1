// CSkinMenu: the owner-drawn menu a bitmap button can carry. For now it holds
// the QMenu and answers what the button asks of it; the drawing of its items
// comes with the menu painters.
#pragma once
#include <QMenu>

#include <memory>

namespace palvor::controls {

class CSkinMenu {
public:
  CSkinMenu() = default;
  CSkinMenu(const CSkinMenu&) = delete;
  CSkinMenu& operator=(const CSkinMenu&) = delete;

  // Takes menu; its first popup is what a button opens.
  void Attach(std::unique_ptr<QMenu> menu) { menu_ = std::move(menu); }
  // Destroys the menu held.
  void DestroyMenu() { menu_.reset(); }
  bool HoldsMenu() const { return menu_ != nullptr; }
  QMenu* GetMenu() const { return menu_.get(); }
  // The popup at pos: the submenu of the action at pos, or the menu itself when
  // it has no submenus (pos 0).
  QMenu* GetSubMenu(int pos) const;

private:
  std::unique_ptr<QMenu> menu_;
};

}  // namespace palvor::controls
