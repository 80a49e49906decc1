// CSkinMenu: loading, item records, the live QMenu and the registries.
#include "controls/skin_menu.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QStyleOptionMenuItem>

#include <algorithm>
#include <map>

namespace palvor::controls {
namespace {

// Pairs a handle's live QMenu with the CSkinMenu that owns it; both lookups below read the same
// entry.
struct HandleEntry {
  CSkinMenuWidget* widget;
  CSkinMenu* menu;
};
// Function-local static, so the map is built on first use. CreateMenu adds an entry and the
// widget's destructor erases it, so a handle whose widget has gone yields null from FromHandle and
// MenuFromHandle.
std::map<HMENU, HandleEntry>& Handles() {
  static std::map<HMENU, HandleEntry> handles;
  return handles;
}
// CreateMenu pre-increments, so the first handle issued is 0x1001 and later ones only grow; 0 is
// never issued, and HoldsMenu and IsOwnMenu treat 0 as no menu.
HMENU gNextHandle = 0x1000;

// Name of the QAction property that holds the item's CSkinMenuData pointer as a quintptr. The
// record itself stays owned by m_items; the action keeps only the raw address.
constexpr const char* kDataProperty = "skinMenuData";
// Upper bound on the spaces AlignAccelerators adds to one item.
constexpr int kMaxPadSpaces = 256;

// A null action, or an action without the property (whose QVariant converts to 0), gives nullptr,
// which the style reads as "not owner-drawn".
CSkinMenuData* DataOf(const QAction* a) {
  if (a == nullptr) return nullptr;
  return reinterpret_cast<CSkinMenuData*>(a->property(kDataProperty).value<quintptr>());
}

// Erase-remove drops every copy of h, because the same handle can be pushed more than once
// (LoadMenu pushes its own, AppendOwnerDrawItem each popup).
void RemoveAll(std::vector<HMENU>& v, HMENU h) { v.erase(std::remove(v.begin(), v.end(), h), v.end()); }

// A leading '#' is stripped, so "#12" looks up "12.bin" and "main" looks up "main.bin".
std::optional<QByteArray> FindTemplate(const QString& name) {
  return FindMenuResource((name.startsWith('#') ? name.mid(1) : name) + ".bin");
}

}  // namespace

// A current NT system: code 1.
int CSkinMenu::WinVersionCode = GetWinVersionCode(10, VersionRecord{10, 0});

// The font Qt keeps for the QMenu class, used both to measure and to draw item text.
QFont MenuFont() { return QApplication::font("QMenu"); }

// ---- the live menu -------------------------------------------------------

CSkinMenuWidget::CSkinMenuWidget(CSkinMenu* owner) : owner_(owner) {
  // The style is parented to the widget, so it is deleted with it and no other widget shares it.
  auto* style = new CSkinMenuStyle;
  style->setParent(this);
  setStyle(style);
}

// Erasing here keeps the handle map from pointing at a deleted widget.
CSkinMenuWidget::~CSkinMenuWidget() { Handles().erase(handle_); }

// QMenu fills in an option for each action just before it asks the style for that item's size or
// painting. The option does not carry the action, so current_ records it for the style to read
// through currentAction(); it is mutable because this method is const.
void CSkinMenuWidget::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const {
  QMenu::initStyleOption(option, action);
  current_ = action;
}

// A single printable character typed without Ctrl or Alt is looked up among the item texts first.
// MF_POPUP is passed because FindShortcut answers only when it is set. A hit packs MNC_EXECUTE
// into the high 16 bits and the position into the low 16: "E&xit" at position 3 with 'x' typed
// gives (2 << 16) | 3, so action 3 is made active and a synthetic Return triggers it.
void CSkinMenuWidget::keyPressEvent(QKeyEvent* e) {
  const QString t = e->text();
  if (t.size() == 1 && t[0].isPrint() && (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0) {
    const std::uint32_t r = CSkinMenu::FindShortcut(t[0].unicode(), MF_POPUP, owner_);
    if ((r >> 16) == MNC_EXECUTE) {
      const QList<QAction*> list = actions();
      const int pos = static_cast<int>(r & 0xFFFF);
      // The record position can exceed the action list when the two differ, so a position without
      // an action falls through to QMenu.
      if (pos < list.size()) {
        setActiveAction(list[pos]);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QMenu::keyPressEvent(&enter);
        return;
      }
    }
  }
  // No match, a modifier or a non-printable key: QMenu's own handling, including arrows and
  // Escape.
  QMenu::keyPressEvent(e);
}

// Hidden items and separators are skipped, and a menu with no tab in any text returns 0. For
// "Open\tCtrl+O" and "Save\tCtrl+S" the result is the wider advance of "Ctrl+O" and "Ctrl+S".
int CSkinMenuWidget::TabColumnWidth() const {
  // Our items carry no shortcuts of their own, so only texts count.
  const QFontMetrics fm = fontMetrics();
  int widest = 0;
  for (const QAction* a : actions()) {
    if (!a->isVisible() || a->isSeparator()) continue;
    const QString s = a->text();
    const qsizetype tab = s.indexOf(u'\t');
    if (tab >= 0) widest = std::max(widest, fm.horizontalAdvance(s.mid(tab + 1)));
  }
  return widest;
}

QSize CSkinMenuStyle::sizeFromContents(ContentsType type, const QStyleOption* opt, const QSize& size,
                                       const QWidget* widget) const {
  // Only CSkinMenuWidget menus are changed. CT_Menu returns the contents size unchanged, so the
  // panel does not grow around the items.
  if (const auto* m = dynamic_cast<const CSkinMenuWidget*>(widget)) {
    if (type == CT_Menu) return size;
    if (type == CT_MenuItem) {
      // Relies on initStyleOption having stored the action just before this call; items without a
      // record or without MF_OWNERDRAW (such as the plain top-level items) take the default size.
      CSkinMenuData* d = DataOf(m->currentAction());
      if (d != nullptr && (d->flags & MF_OWNERDRAW) != 0) {
        MEASUREITEMSTRUCT mis{d};
        m->owner()->MeasureItem(&mis);
        // QMenu adds its tab column to the widest item; the widest item
        // already holds its accelerator, so the column comes off here. A
        // separator measures 0 wide, and the menu hides items of empty size:
        // at least 1, which never decides the width.
        return {std::max(mis.itemWidth - m->TabColumnWidth(), 1), mis.itemHeight};
      }
    }
  }
  // Other widgets, other content types and items that are not owner-drawn get the base style's
  // answer.
  return QProxyStyle::sizeFromContents(type, opt, size, widget);
}

// Only these three metrics are zeroed, and only for CSkinMenuWidget; every other widget keeps the
// base style.
int CSkinMenuStyle::pixelMetric(PixelMetric metric, const QStyleOption* opt, const QWidget* widget) const {
  if (dynamic_cast<const CSkinMenuWidget*>(widget) != nullptr) {
    switch (metric) {
      case PM_MenuPanelWidth:
      case PM_MenuHMargin:
      case PM_MenuVMargin:
        return 0;
      default:
        break;
    }
  }
  return QProxyStyle::pixelMetric(metric, opt, widget);
}

void CSkinMenuStyle::drawControl(ControlElement element, const QStyleOption* opt, QPainter* p,
                                 const QWidget* widget) const {
  // Owner-drawn items are handed to the owning CSkinMenu as a DRAWITEMSTRUCT; everything else,
  // separators of plain menus included, is drawn by the base style.
  if (element == CE_MenuItem) {
    if (const auto* m = dynamic_cast<const CSkinMenuWidget*>(widget)) {
      CSkinMenuData* d = DataOf(m->currentAction());
      if (d != nullptr && (d->flags & MF_OWNERDRAW) != 0) {
        DRAWITEMSTRUCT dis;
        dis.rcItem = opt->rect;
        dis.hDC = p;
        dis.itemData = d;
        dis.action = m->currentAction();
        // The option's state flags become ODS bits: selected, not enabled (grayed) and checked.
        if (opt->state & State_Selected) dis.itemState |= ODS_SELECTED;
        if (!(opt->state & State_Enabled)) dis.itemState |= ODS_GRAYED;
        if (const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(opt); mi != nullptr && mi->checked)
          dis.itemState |= ODS_CHECKED;
        // Saving and restoring the painter keeps pen, brush and font changes made by DrawItem from
        // reaching the next item.
        p->save();
        m->owner()->DrawItem(&dis);
        p->restore();
        return;
      }
    }
  }
  QProxyStyle::drawControl(element, opt, p, widget);
}

// Assigning the new widget deletes any previous one, whose destructor erases its own handle entry.
// The handle is stored both on the widget and in the map, and the call always returns true.
bool CSkinMenu::CreateMenu() {
  m_widget = std::make_unique<CSkinMenuWidget>(this);
  m_hMenu = ++gNextHandle;
  m_widget->handle_ = m_hMenu;
  Handles()[m_hMenu] = {m_widget.get(), this};
  return true;
}

QMenu* CSkinMenu::GetMenu() const { return m_widget.get(); }

// -1 means there is no live menu, which differs from an empty menu (0).
int CSkinMenu::GetMenuItemCount() const { return m_widget ? static_cast<int>(m_widget->actions().size()) : -1; }

// Null without a live menu, for a position out of range, or when the action carries no submenu.
QMenu* CSkinMenu::GetSubMenu(int pos) const {
  if (!m_widget) return nullptr;
  const QList<QAction*> list = m_widget->actions();
  if (pos < 0 || pos >= list.size()) return nullptr;
  return list[pos]->menu();
}

CSkinMenu* CSkinMenu::FromHandle(HMENU h) {
  auto it = Handles().find(h);
  return it == Handles().end() ? nullptr : it->second.menu;
}

QMenu* CSkinMenu::MenuFromHandle(HMENU h) {
  auto it = Handles().find(h);
  return it == Handles().end() ? nullptr : it->second.widget;
}

// OwnMenuHandles holds only handles registered by LoadMenu and AppendOwnerDrawItem, unlike the
// handle map, which holds every live menu; 0 is never counted as one.
bool CSkinMenu::IsOwnMenu(HMENU h) {
  return h != 0 && std::find(OwnMenuHandles.begin(), OwnMenuHandles.end(), h) != OwnMenuHandles.end();
}
bool CSkinMenu::IsOwnMenu(const CSkinMenu* menu) { return menu != nullptr && IsOwnMenu(menu->m_hMenu); }

// Copies flags onto an existing action. A popup id is attached as submenu only when it is a
// registered handle; a command id goes into the action's data, where SyncItems reads it back. A
// null record keeps the current text but clears the stored record pointer, so the style falls back
// to default painting. Once checkable, an action stays checkable even when the flags drop
// MF_CHECKED.
void CSkinMenu::ApplyToAction(QAction* a, std::uint32_t flags, std::uintptr_t id, CSkinMenuData* data) {
  a->setSeparator((flags & MF_SEPARATOR) != 0);
  if ((flags & MF_POPUP) != 0) {
    if (QMenu* sub = MenuFromHandle(id)) a->setMenu(sub);  // a foreign popup stays as it is
    a->setData(QVariant());
  } else {
    a->setMenu(static_cast<QMenu*>(nullptr));
    a->setData(static_cast<qulonglong>(id));
  }
  if (data != nullptr) a->setText(data->text);
  a->setEnabled((flags & (MF_GRAYED | MF_DISABLED)) == 0);
  a->setCheckable((flags & MF_CHECKED) != 0 || a->isCheckable());
  a->setChecked((flags & MF_CHECKED) != 0);
  a->setProperty(kDataProperty, QVariant::fromValue(reinterpret_cast<quintptr>(data)));
}

// A popup whose handle is not registered is refused before any action is made. The action is
// parented to the widget, so it is deleted with it.
bool CSkinMenu::AppendMenuW(std::uint32_t flags, std::uintptr_t id, CSkinMenuData* data) {
  if (!m_widget) return false;
  if ((flags & MF_POPUP) != 0 && MenuFromHandle(id) == nullptr) return false;
  auto* a = new QAction(m_widget.get());
  ApplyToAction(a, flags, id, data);
  m_widget->addAction(a);
  return true;
}

// Only four flags are rebuilt from the action, and MF_DISABLED reads back as MF_GRAYED. pos must
// be a valid position: at() does no bound check in release builds.
std::uint32_t CSkinMenu::GetMenuState(int pos) const {
  const QAction* a = m_widget->actions().at(pos);
  std::uint32_t s = 0;
  if (a->menu() != nullptr) s |= MF_POPUP;
  if (a->isSeparator()) s |= MF_SEPARATOR;
  if (!a->isEnabled()) s |= MF_GRAYED;
  if (a->isChecked()) s |= MF_CHECKED;
  return s;
}

// ---- loading -------------------------------------------------------------

bool CSkinMenu::LoadMenu(unsigned id) { return LoadMenu(QStringLiteral("#%1").arg(id)); }

// The template is read and walked whole before DestroyMenu runs, so a missing or malformed
// template returns false with the current menu untouched.
bool CSkinMenu::LoadMenu(const QString& name) {
  // 1. The template, walked whole before anything is destroyed.
  const std::optional<QByteArray> bytes = FindTemplate(name);
  if (!bytes) return false;
  const auto walk = WalkMenuTemplate(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->constData()), static_cast<std::size_t>(bytes->size())));
  if (!walk) return false;
  // 2. A fresh menu.
  DestroyMenu();
  if (!CreateMenu()) return false;
  // Only the root handle is pushed here; each popup handle is pushed by AppendOwnerDrawItem.
  OwnMenuHandles.push_back(m_hMenu);  // popups register as they are appended
  // 3-6. Items onto a stack of levels.
  std::vector<CSkinMenu*> stack{this};
  std::vector<bool> ended{false};
  for (const MenuTemplateEntry& e : *walk) {
    const QString text = QString::fromUtf16(e.text.data(), static_cast<qsizetype>(e.text.size()));
    // MF_END shapes only the walk and is never stored in an item's flags.
    const std::uint32_t flags = e.flags & ~MF_END;
    if ((e.flags & MF_POPUP) != 0) {
      if ((e.flags & MF_END) != 0) ended.back() = true;
      auto* sub = stack.back()->m_children.emplace_back(std::make_unique<CSkinMenu>()).get();
      // Children share the parent's check images and marks; borrowed is set so that only the owner
      // deletes the list in DestroyMenu.
      sub->m_checkImages = stack.back()->m_checkImages;
      sub->m_checkImagesBorrowed = true;
      sub->m_selectedCheck = stack.back()->m_selectedCheck;
      sub->m_unselectedCheck = stack.back()->m_unselectedCheck;
      // The child's widget and handle must exist first: AppendMenuW refuses a popup handle that
      // does not resolve to a menu.
      sub->CreateMenu();
      // imageId -1 means the image is looked up by id in the global list instead of loaded.
      stack.back()->AppendOwnerDrawItem(text, flags, sub->m_hMenu, -1);
      stack.push_back(sub);
      ended.push_back(false);
      continue;
    }
    stack.back()->AppendOwnerDrawItem(text, flags, e.id, -1);
    if ((e.flags & MF_END) != 0) ended.back() = true;
    // Each level that has ended has its accelerators aligned as it is closed, innermost first.
    while (!stack.empty() && ended.back()) {
      stack.back()->AlignAccelerators();
      stack.pop_back();
      ended.pop_back();
    }
  }
  // 7. Plain top-level items.
  const QList<QAction*> top = m_widget->actions();
  for (int i = 0; i < top.size() && i < static_cast<int>(m_items.size()); ++i) {
    CSkinMenuData* d = m_items[static_cast<std::size_t>(i)].get();
    d->flags = (top[i]->menu() != nullptr) ? (MF_BYPOSITION | MF_POPUP) : (MF_BYPOSITION | MF_STRING);
    ApplyToAction(top[i], d->flags, d->commandId, d);
  }
  // 8.
  m_menuBar = true;
  return true;
}

// An id of 0 turns the item into a separator, keeping only MF_BYPOSITION from the given flags;
// every other item gets MF_OWNERDRAW added.
bool CSkinMenu::AppendOwnerDrawItem(const QString& text, std::uint32_t flags, std::uintptr_t id, int imageId) {
  // 1.
  if (id == 0)
    flags = (flags & MF_BYPOSITION) | MF_SEPARATOR | MF_OWNERDRAW;
  else
    flags |= MF_OWNERDRAW;
  // 2.
  if ((flags & MF_POPUP) != 0) {
    // A popup handle is registered as an own menu and remembered as a submenu, so DestroyMenu can
    // unregister it.
    OwnMenuHandles.push_back(static_cast<HMENU>(id));
    m_subMenus.push_back(static_cast<HMENU>(id));
  }
  // 3.
  auto rec = std::make_unique<CSkinMenuData>();
  rec->text = text;
  // 4.
  if (imageId < 0) {
    // With no resource to load, the first global image already registered under this id is reused,
    // or -1 when there is none.
    auto it = std::find(GlobalImageIds.begin(), GlobalImageIds.end(), id);
    rec->globalImageIndex = it == GlobalImageIds.end() ? -1 : static_cast<int>(it - GlobalImageIds.begin());
  } else {
    // 5. Toolbar "toolbar-<id>.bin" and bitmap "bitmap-<id>.dib" resources.
    int index = 0;
    // The index stays 0 when the toolbar resource is missing or does not list the command.
    if (const auto tb = FindMenuResource(QStringLiteral("toolbar-%1.bin").arg(imageId)))
      FindToolbarImage(std::span(reinterpret_cast<const std::uint8_t*>(tb->constData()), static_cast<std::size_t>(tb->size())),
                       static_cast<std::uint32_t>(id), &index);
    rec->ownImageList.reset();
    CImageList temp;
    temp.size = QSize(m_iconX, m_iconY);
    // globalImageIndex stays -1 when the bitmap cannot be loaded.
    if (AddBitmapToImageList(temp, imageId)) rec->globalImageIndex = AddToGlobalImageList(temp, index, id);
  }
  // 6.
  rec->flags = flags;
  rec->commandId = id;
  CSkinMenuData* d = rec.get();
  // The record joins m_items before the action is made, so it is kept even when AppendMenuW fails.
  m_items.push_back(std::move(rec));
  const bool ok = AppendMenuW(flags, id, d);
  // 7.
  if (m_menuBar) MakeTopLevelPlain();
  return ok;
}

// The first action whose text equals any record's text fixes the offset pos - r. With two foreign
// actions at 0 and 1 and record 0 at position 2 the offset is 2; a negative offset, no match, or a
// menu that is not a bar all give 0.
int CSkinMenu::FindPositionOffset() const {
  if (!m_menuBar || !m_widget) return 0;
  const QList<QAction*> list = m_widget->actions();
  for (int pos = 0; pos < list.size(); ++pos) {
    for (std::size_t r = 0; r < m_items.size(); ++r) {
      if (list[pos]->text() == m_items[r]->text) {
        const int off = pos - static_cast<int>(r);
        return off < 0 ? 0 : off;
      }
    }
  }
  return 0;
}

// Records are paired with actions from the offset onward, and only actions with a submenu are
// rewritten: popup flags without MF_OWNERDRAW, the record's text, and the record pointer.
void CSkinMenu::MakeTopLevelPlain() {
  if (!m_widget) return;
  const QList<QAction*> list = m_widget->actions();
  int pos = FindPositionOffset();
  for (std::size_t r = 0; r < m_items.size() && pos < list.size(); ++r, ++pos) {
    if (list[pos]->menu() == nullptr) continue;
    CSkinMenuData* d = m_items[r].get();
    d->flags = MF_BYPOSITION | MF_POPUP;
    list[pos]->setText(d->text);
    list[pos]->setProperty(kDataProperty, QVariant::fromValue(reinterpret_cast<quintptr>(d)));
  }
}

// Returns a new heap record that the caller must own; SyncItems keeps it in its created list. The
// action receives the record only when MF_OWNERDRAW is set, otherwise its record pointer is
// cleared. A position out of range still returns the record and changes no action.
CSkinMenuData* CSkinMenu::ReplaceItemByPosition(int pos, std::uint32_t flags, std::uintptr_t id,
                                                const QString& text) {
  auto* d = new CSkinMenuData;
  d->text = text;
  d->flags = flags;
  d->commandId = id;
  if (m_widget && pos >= 0 && pos < m_widget->actions().size())
    ApplyToAction(m_widget->actions()[pos], flags, id, (flags & MF_OWNERDRAW) != 0 ? d : nullptr);
  return d;
}

// Takes the first record with this id not yet taken in the current pass and marks it taken.
// Repeated ids, such as several separators with id 0, therefore pair with distinct records in
// m_items order.
void CSkinMenu::TakeUnmarkedData(std::uintptr_t id, CSkinMenuData** found) {
  *found = nullptr;
  for (auto& r : m_items) {
    if (r && r->syncMark == 0 && r->commandId == id) {
      r->syncMark = 1;
      *found = r.get();
      return;
    }
  }
}

// Rebuilds m_items so that record i belongs to action i after actions were added or changed
// elsewhere; records reclaimed by id keep their images and text.
void CSkinMenu::SyncItems() {
  if (!m_widget) return;
  // 1.
  for (auto& r : m_items) r->syncMark = 0;
  // 2.
  std::vector<CSkinMenuData*> fresh;  // records in position order
  std::vector<std::unique_ptr<CSkinMenuData>> created;
  const QList<QAction*> list = m_widget->actions();
  for (int pos = 0; pos < list.size(); ++pos) {
    QAction* a = list[pos];
    const std::uint32_t state = GetMenuState(pos);
    CSkinMenuData* d = nullptr;
    if ((state & MF_POPUP) != 0) {
      const auto* w = dynamic_cast<const CSkinMenuWidget*>(a->menu());
      // A popup from another source has no handle, so the address of its QMenu serves as its id.
      const HMENU h = w != nullptr ? w->handle() : reinterpret_cast<HMENU>(a->menu());
      TakeUnmarkedData(h, &d);
      if (d != nullptr) {
        // An empty action text keeps the record's text instead of erasing it.
        if (!a->text().isEmpty()) d->text = a->text();
      } else {
        d = ReplaceItemByPosition(pos, (state & ~MF_POPUP) | 0x510, h, a->text());
        created.emplace_back(d);
      }
    } else if ((state & MF_SEPARATOR) != 0) {
      TakeUnmarkedData(0, &d);
      if (d != nullptr) {
        ApplyToAction(a, d->flags, 0, d);
      } else {
        d = ReplaceItemByPosition(pos, state | 0xD00, 0, QString());
        created.emplace_back(d);
      }
    } else {
      // The command id stored in the action's data by ApplyToAction; an action without data reads
      // as 0.
      const std::uintptr_t id = a->data().toULongLong();
      TakeUnmarkedData(id, &d);
      if (d != nullptr) {
        d->flags = state | 0x500;
        if (!a->text().isEmpty()) d->text = a->text();
        ApplyToAction(a, d->flags, id, d);
      } else {
        d = ReplaceItemByPosition(pos, state | 0x500, id, a->text());
        created.emplace_back(d);
      }
    }
    fresh.push_back(d);
  }
  // 3. Keep the taken and the new records in position order; the rest go.
  std::vector<std::unique_ptr<CSkinMenuData>> next;
  for (CSkinMenuData* d : fresh) {
    bool moved = false;
    for (auto& r : m_items)
      if (r.get() == d) {
        next.push_back(std::move(r));
        moved = true;
        break;
      }
    if (!moved)
      for (auto& r : created)
        if (r.get() == d) {
          next.push_back(std::move(r));
          break;
        }
  }
  m_items = std::move(next);
}

// Pads the part before each tab so all accelerator parts start at one width. The target is the
// widest head plus one space over all records, tabless ones included. With "Open\tCtrl+O" and
// "Save As\tCtrl+S" the target is the width of "Save As ", and "Open" gains spaces until its width
// reaches it.
void CSkinMenu::AlignAccelerators() {
  const QFontMetrics fm(MenuFont());
  int widest = 0;
  for (const auto& r : m_items) widest = std::max(widest, fm.horizontalAdvance(r->text.section('\t', 0, 0) + ' '));
  for (auto& r : m_items) {
    const int tab = static_cast<int>(r->text.indexOf('\t'));
    if (tab < 0) continue;
    QString head = r->text.left(tab);
    // Bounded: a font whose space has no width must not loop forever.
    for (int n = 0; n < kMaxPadSpaces && fm.horizontalAdvance(head) < widest; ++n) head += ' ';
    r->text = head + r->text.mid(tab);
  }
  // The padded texts are copied onto the live actions that carry a record.
  if (m_widget) {
    const QList<QAction*> list = m_widget->actions();
    for (QAction* a : list)
      if (CSkinMenuData* d = DataOf(a)) a->setText(d->text);
  }
}

// ---- requests ------------------------------------------------------------

void CSkinMenu::MeasureItem(MEASUREITEMSTRUCT* mis) {
  // Counted for tests and diagnostics.
  ++CallCounts.measure;
  CSkinMenuData* d = mis->itemData;
  if (d == nullptr) {  // no record: nothing to measure
    mis->itemWidth = mis->itemHeight = 0;
    return;
  }
  // The gap around icons is 7 in the XP look with image effects, otherwise 4.
  const int gap = (IsXPLook() && XPImageEffects) ? 7 : 4;
  if ((d->flags & MF_SEPARATOR) != 0) {
    mis->itemWidth = 0;
    // A separator is half the taller of the system menu height and icon plus gap, with width 0.
    // With a system height of 19, iconY 15 and gap 4 that is max(9, 9) = 9.
    mis->itemHeight = std::max(GetSystemMetricsCyMenu() / 2, (m_iconY + gap) / 2);
    return;
  }
  // WinVersionCode 0 measures text as 0 wide, so the width comes from the icon terms alone.
  const QFont font = WinVersionCode >= 2 ? MenuFont() : QApplication::font();
  const int textWidth = WinVersionCode != 0 ? QFontMetrics(font).horizontalAdvance(d->text) : 0;
  // With iconX 16, gap 4 and text 60 wide: XP gives 16 + 60 + 4 + 8 = 88, classic gives 60 + 32 +
  // 1 = 93.
  mis->itemWidth = IsXPLook() ? m_iconX + textWidth + gap + 8 : textWidth + 2 * m_iconX + 1;
  // Never lower than the system menu height; iconY 15 with gap 4 and a system height of 19 gives
  // 19.
  mis->itemHeight = std::max(GetSystemMetricsCyMenu(), m_iconY + gap);
}

// A QMenu that is not a CSkinMenuWidget has no owner, and the lookup then returns 0.
std::uint32_t CSkinMenu::FindShortcut(char16_t ch, std::uint32_t flags, QMenu* menu) {
  const auto* w = dynamic_cast<CSkinMenuWidget*>(menu);
  return FindShortcut(ch, flags, w != nullptr ? w->owner() : nullptr);
}

// Returns 0 without a live menu or without MF_POPUP in flags. Records are resynchronised when
// their count differs from the action count, so record positions match action positions. The
// search is case-insensitive and the first record wins: 'X' becomes "&x", which "E&xit" contains
// once lowercased.
std::uint32_t CSkinMenu::FindShortcut(char16_t ch, std::uint32_t flags, CSkinMenu* menu) {
  ++CallCounts.shortcut;
  if (menu == nullptr || !menu->m_widget || (flags & MF_POPUP) == 0) return 0;
  const QString key = (QStringLiteral("&") + QChar(ch)).toLower();
  if (menu->GetMenuItemCount() != static_cast<int>(menu->m_items.size())) menu->SyncItems();
  const int n = std::min(menu->GetMenuItemCount(), static_cast<int>(menu->m_items.size()));
  for (int pos = 0; pos < n; ++pos)
    if (menu->m_items[static_cast<std::size_t>(pos)]->text.toLower().contains(key))
      return (MNC_EXECUTE << 16) | static_cast<std::uint32_t>(pos);
  return 0;
}

// ---- lifetime ------------------------------------------------------------

bool CSkinMenu::DestroyMenu() {
  // 1.
  RemoveAll(OwnMenuHandles, m_hMenu);
  // The live items let go of the popups before these go.
  if (m_widget)
    for (QAction* a : m_widget->actions()) a->setMenu(static_cast<QMenu*>(nullptr));
  // 2.
  for (auto it = m_subMenus.rbegin(); it != m_subMenus.rend(); ++it) RemoveAll(OwnMenuHandles, *it);
  while (!m_children.empty()) m_children.pop_back();  // last to first
  // 3.
  m_subMenus.clear();
  // Records go after the popups; the actions still hold their raw pointers until the widget is
  // reset just below.
  m_items.clear();
  // 4.
  if (!m_checkImagesBorrowed) delete m_checkImages;
  // Cleared whether deleted or borrowed, so the list is not reached again.
  m_checkImages = nullptr;
  // 5.
  const bool had = m_widget != nullptr;
  // Deleting the widget deletes its actions and, through its destructor, erases its handle from
  // the map.
  m_widget.reset();
  m_hMenu = 0;
  m_menuBar = false;
  // Reports whether a live menu existed, so a second call returns false and does nothing more.
  return had;
}

CSkinMenu::~CSkinMenu() { DestroyMenu(); }

// ---- the look ------------------------------------------------------------

bool CSkinMenu::IsClassicTheme() {
  // No desktop theme here: the stored value reads as the classic one.
  if (!ThemeFlag) ThemeFlag = IsClassicThemeValue(u"C:\\Windows\\Resources\\Themes\\Windows Classic.theme");
  return *ThemeFlag;
}

// Depth 32 and false are fixed here, whereas DrawItem passes the painting device's real depth and
// true.
bool CSkinMenu::IsXPLook() { return ChooseXPLook(WinVersionCode, IsClassicTheme(), 32, false); }

}  // namespace palvor::controls
