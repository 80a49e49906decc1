// CSkinMenu: a menu whose items are all drawn and measured by the menu
// itself. Each CSkinMenu owns one QMenu (its live menu); a menu handle is a
// never-reused number mapped to that QMenu and to its CSkinMenu. Items are
// QActions carrying their CSkinMenuData; popups are the QMenus of child
// CSkinMenu objects the parent created and deletes. The QMenu subclass hands
// each action to a proxy style, which answers item sizes with MeasureItem
// and paints items with DrawItem; typed keys go to FindShortcut first.
// The painters live in skin_menu_draw.cpp, the template walk and the pure
// rules in menu_template.cpp. User-interface thread only.
#pragma once
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <optional>
#include <vector>

#include "controls/classic_colors.h"
#include "controls/menu_template.h"

namespace palvor::controls {

using HMENU = std::uintptr_t;

inline constexpr unsigned ODS_SELECTED = 1;
inline constexpr unsigned ODS_GRAYED = 2;
inline constexpr unsigned ODS_CHECKED = 8;
inline constexpr std::uint32_t MNC_EXECUTE = 2;

// A list of equally sized images.
struct CImageList {
  QSize size{16, 15};
  std::vector<QImage> images;
  int GetImageCount() const { return static_cast<int>(images.size()); }
};

struct CSkinMenuData {
  QString text;
  int ownImageIndex = -1;
  int globalImageIndex = -1;
  int ownImageMarker = -1;
  std::uint32_t flags = 0;
  std::uintptr_t commandId = 0;
  std::uint32_t syncMark = 0;
  std::unique_ptr<CImageList> ownImageList;
};

struct MEASUREITEMSTRUCT {
  CSkinMenuData* itemData = nullptr;
  int itemWidth = 0;
  int itemHeight = 0;
};

struct DRAWITEMSTRUCT {
  QRect rcItem;
  unsigned itemState = 0;
  QPainter* hDC = nullptr;
  CSkinMenuData* itemData = nullptr;
  const QAction* action = nullptr;  // for the checked-state bitmap
};

class CSkinMenu;

struct CSkinMenuCounts {
  int measure = 0, draw = 0, shortcut = 0, effects = 0;
};

// The live menu: a QMenu that tells its style which item is asked about.
class CSkinMenuWidget : public QMenu {
public:
  explicit CSkinMenuWidget(CSkinMenu* owner);
  ~CSkinMenuWidget() override;
  CSkinMenu* owner() const { return owner_; }
  const QAction* currentAction() const { return current_; }
  HMENU handle() const { return handle_; }
  // The column QMenu adds to the widest item for the texts after a tab: the
  // widest such text in the menu's font. The items measure themselves with
  // their accelerators, so the style takes this back off each item.
  int TabColumnWidth() const;

protected:
  void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
  void keyPressEvent(QKeyEvent* e) override;

private:
  friend class CSkinMenu;
  CSkinMenu* owner_;
  HMENU handle_ = 0;
  mutable const QAction* current_ = nullptr;
};

// Sizes and paints the items of a CSkinMenuWidget through its CSkinMenu.
class CSkinMenuStyle : public QProxyStyle {
public:
  QSize sizeFromContents(ContentsType type, const QStyleOption* opt, const QSize& size,
                         const QWidget* widget) const override;
  void drawControl(ControlElement element, const QStyleOption* opt, QPainter* p,
                   const QWidget* widget) const override;
  // No frame or margins around the items: the popup is as wide as its
  // widest item and nothing of the panel shows beside them.
  int pixelMetric(PixelMetric metric, const QStyleOption* opt, const QWidget* widget) const override;
};

class CSkinMenu {
public:
  CSkinMenu() = default;
  virtual ~CSkinMenu();
  CSkinMenu(const CSkinMenu&) = delete;
  CSkinMenu& operator=(const CSkinMenu&) = delete;

  // Loading and lifetime.
  virtual bool LoadMenu(unsigned id);
  virtual bool LoadMenu(const QString& name);
  virtual bool DestroyMenu();
  bool AppendOwnerDrawItem(const QString& text, std::uint32_t flags, std::uintptr_t id, int imageId);
  CSkinMenuData* ReplaceItemByPosition(int pos, std::uint32_t flags, std::uintptr_t id, const QString& text);
  void MakeTopLevelPlain();
  int FindPositionOffset() const;
  void SyncItems();
  void AlignAccelerators();

  // Requests from the owner window.
  virtual void MeasureItem(MEASUREITEMSTRUCT* mis);
  virtual void DrawItem(DRAWITEMSTRUCT* dis);
  static std::uint32_t FindShortcut(char16_t ch, std::uint32_t flags, CSkinMenu* menu);
  static std::uint32_t FindShortcut(char16_t ch, std::uint32_t flags, QMenu* menu);

  // Painters and image effects.
  void DrawItemClassic(DRAWITEMSTRUCT* dis);
  void DrawItemXP(DRAWITEMSTRUCT* dis);
  bool BitmapFromImageList(const CImageList& list, int index, QImage* out) const;
  static void MakeFadedBitmap(QImage* bitmap);
  static void MakeShadowBitmap(QImage* bitmap);
  static void DrawEmbossed(QPainter* p, int x, int y, int w, int h, const QImage& bmp, int sx, int sy, COLORREF bg);
  static void DrawEmbossedDib(QPainter* p, int x, int y, int w, int h, const QImage& bmp, int sx, int sy, COLORREF bg);
  static bool DrawClassicCheck(QPainter* p, const QRect& r, bool selected, bool radio);
  static bool DrawXPCheck(QPainter* p, const QRect& r, bool radio, COLORREF frame);
  static void DrawRadioDot(QPainter* p, int x, int y, COLORREF c);
  static void DrawCheckTick(QPainter* p, int x, int y, COLORREF c);

  // Images.
  bool AddBitmapToImageList(CImageList& list, int resourceId) const;
  // The images for icon handles (the icons flag): handle to image.
  static inline std::map<int, QImage> IconTable;
  int AddToGlobalImageList(const CImageList& list, int index, std::uintptr_t id);
  static bool HasImageTriple(int index);

  // Registries.
  static bool IsOwnMenu(const CSkinMenu* menu);
  static bool IsOwnMenu(HMENU handle);
  static CSkinMenu* FromHandle(HMENU handle);
  static QMenu* MenuFromHandle(HMENU handle);

  // The look.
  static bool IsClassicTheme();
  static bool IsXPLook();  // without the palette test

  // The live menu.
  HMENU GetSafeHmenu() const { return m_hMenu; }
  QMenu* GetMenu() const;
  bool HoldsMenu() const { return m_hMenu != 0; }
  int GetMenuItemCount() const;
  // The popup at pos (nothing when that item is no popup).
  QMenu* GetSubMenu(int pos) const;
  const std::vector<std::unique_ptr<CSkinMenuData>>& items() const { return m_items; }

  // Process-wide state.
  static inline std::vector<HMENU> OwnMenuHandles;
  static inline std::unique_ptr<CImageList> GlobalImageList;
  static inline std::vector<std::uintptr_t> GlobalImageIds;
  static int WinVersionCode;
  static inline std::optional<bool> ThemeFlag;  // stored on the first IsClassicTheme
  // Menu templates are looked up here first ("<id>.bin" or "<name>.bin"),
  // then among the compiled-in ones.
  static inline QString TemplateFolder;
  // Calls counted for tests and diagnostics.
  static inline CSkinMenuCounts CallCounts;

  // Settings, public as the owner fills them in.
  std::vector<std::unique_ptr<CSkinMenuData>> m_items;
  std::vector<HMENU> m_subMenus;
  int m_iconX = 16, m_iconY = 15;
  COLORREF m_bitmapBackground = 0xC0C0C0;
  bool m_useBitmapBackground = false;
  bool m_dibEmboss = false;
  CImageList* m_checkImages = nullptr;
  bool m_checkImagesBorrowed = false;
  int m_selectedCheck = -1, m_unselectedCheck = -1;
  bool m_iconsAreHandles = false;
  bool m_menuBar = false;

private:
  bool CreateMenu();
  void TakeUnmarkedData(std::uintptr_t id, CSkinMenuData** found);
  bool AppendMenuW(std::uint32_t flags, std::uintptr_t id, CSkinMenuData* data);
  void ApplyToAction(QAction* a, std::uint32_t flags, std::uintptr_t id, CSkinMenuData* data);
  std::uint32_t GetMenuState(int pos) const;
  bool ItemImage(const CSkinMenuData* d, int slot, QImage* out) const;

  HMENU m_hMenu = 0;
  std::unique_ptr<CSkinMenuWidget> m_widget;
  // The popup objects LoadMenu created: owned here even when a popup was
  // destroyed on its own and its handle no longer leads to it.
  std::vector<std::unique_ptr<CSkinMenu>> m_children;
};

// Paints into an off-screen image of rect in the target's co-ordinates and
// copies it back to the target when it goes; a printer target is drawn on
// directly.
class CSkinMenuMemDC {
public:
  CSkinMenuMemDC(QPainter* target, const QRect& rect);
  ~CSkinMenuMemDC();
  CSkinMenuMemDC(const CSkinMenuMemDC&) = delete;
  CSkinMenuMemDC& operator=(const CSkinMenuMemDC&) = delete;
  QPainter* dc() { return m_isMemDC ? &m_painter : m_target; }

private:
  QImage m_bitmap;
  QPainter m_painter;
  QPainter* m_target;
  QRect m_rect;
  bool m_isMemDC;
};

// A menu resource file: from TemplateFolder, else compiled in (:/menus/).
std::optional<QByteArray> FindMenuResource(const QString& file);
// The command's image on a toolbar resource (version, width, height, count,
// ids; 0 a separator): true when found, *index set when above 0.
bool FindToolbarImage(std::span<const std::uint8_t> toolbar, std::uint32_t commandId, int* index);
// A 16-colour bitmap (DIB without file header, uncompressed): 4 bits with a
// full table, or a table of 16 colours with pixels of 1, 4, 8, 16, 24 or 32
// bits. The classic greys are mapped to the system colours. False for any
// other bitmap, one shorter than it claims, or a pixel past its table.
bool LoadSysColorBitmap(std::span<const std::uint8_t> dib, QImage* out);

// The menu font.
QFont MenuFont();

}  // namespace palvor::controls
