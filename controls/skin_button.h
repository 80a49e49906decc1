// CSkinButton: the owner-drawn bitmap button of the skinned panels.
//
// A QAbstractButton that paints itself in paintEvent through the virtual
// painters (background, border, icon, bitmap, caption). Images carry a
// transparent colour: at set-up each image gets a mask of its key pixels and
// its key pixels are blackened, and painting shows the background through the
// mask. In transparent mode the background is the parent's own drawing behind
// the button, captured once and kept until DrawTransparent or a palette change.
// The template style given at construction decides check-box mode and the
// default-button flag, as the dialog template did.
//
// Colours are COLORREF values (0x00BBGGRR).
#pragma once
#include <QAbstractButton>
#include <QImage>
#include <QPixmap>

#include <array>
#include <cstdint>
#include <functional>

#include "controls/classic_colors.h"
#include "controls/skin_menu.h"

class QPainter;

namespace palvor::controls {

// Indexes of the six colours.
enum ButtonColorIndex : int {
  BTNST_COLOR_BK_IN = 0,   // background, hovered or pressed
  BTNST_COLOR_FG_IN = 1,   // text, hovered or pressed
  BTNST_COLOR_BK_OUT = 2,  // background, normal
  BTNST_COLOR_FG_OUT = 3,  // text, normal
  BTNST_COLOR_BK_FOCUS = 4,
  BTNST_COLOR_FG_FOCUS = 5,
  BTNST_MAX_COLORS = 6,
};

struct ButtonIcon {
  QPixmap icon;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ButtonImage {
  QImage bitmap;  // RGB32; key pixels black after set-up
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  QImage mask;  // Mono: 1 where the source had the transparent colour
  COLORREF transparent = 0;
  QImage composed;  // ARGB32: the bitmap with its key pixels see-through
};

// Template button styles.
inline constexpr std::uint32_t BS_TYPEMASK = 0x0F;
inline constexpr std::uint32_t BS_DEFPUSHBUTTON = 0x01;
inline constexpr std::uint32_t BS_OWNERDRAW = 0x0B;

// Results of the set-up operations.
inline constexpr int BTNST_OK = 0;
inline constexpr int BTNST_INVALIDRESOURCE = 1;
inline constexpr int BTNST_FAILEDMASK = 2;
inline constexpr int BTNST_INVALIDINDEX = 3;
inline constexpr int BTNST_INVALIDALIGN = 4;
inline constexpr int BTNST_BADPARAM = 6;

// Markers for the second image.
inline constexpr int BTNST_AUTO_GRAY = -2;
inline constexpr int BTNST_AUTO_DARKER = -3;

class CSkinButton : public QAbstractButton {
  Q_OBJECT
public:
  // templateStyle: the button style of the dialog template (bit 0x2 check box,
  // type 1 default push button).
  explicit CSkinButton(QWidget* parent = nullptr, std::uint32_t templateStyle = 0);
  ~CSkinButton() override;

  // --- set-up ---
  // Loads :/bitmap/<id>.png; id1 0 for none, BTNST_AUTO_GRAY or BTNST_AUTO_DARKER.
  int SetBitmapsFromResource(int id0, COLORREF transparent0, int id1 = 0, COLORREF transparent1 = 0);
  // image0 null: no images. image1 null: no second image.
  int SetBitmaps(const QImage& image0, COLORREF transparent0, const QImage& image1, COLORREF transparent1);
  // Second image as a grey (BTNST_AUTO_GRAY) or darker (BTNST_AUTO_DARKER) copy of image 0.
  int SetBitmaps(const QImage& image0, COLORREF transparent0, int marker);
  int SetAlign(std::uint8_t align, bool repaint = true);
  int SetPressedStyle(std::uint8_t style, bool repaint = true);
  int SetColor(int index, COLORREF color, bool repaint = true);
  int DrawBorder(bool enable = true, bool repaint = true);
  void DrawTransparent(bool repaint = false);
  void SizeToContent();

  // --- the fields no panel fills; setters for completeness ---
  void SetIcons(const QPixmap& icon0, const QPixmap& icon1 = QPixmap());
  void SetURL(const QString& address);
  // Loads menu template menuId; its first popup opens on click and choices go
  // to owner as menuCommand. False when the menu cannot be loaded.
  bool SetMenu(unsigned menuId, QObject* owner);
  // Called with the popup and the user value before the popup opens.
  void SetMenuCallback(std::function<void(QMenu*, qintptr)> notify, qintptr user);
  void SetBtnCursor(const QCursor& cursor);

  // --- button messages ---
  void SetButtonStyle(std::uint32_t style, bool redraw = true);  // BM_SETSTYLE
  void SetCheck(int state);                                      // BM_SETCHECK
  int GetCheck() const { return m_bCheck ? 1 : 0; }              // BM_GETCHECK
  // WM_GETDLGCODE: 0x10 for the default button, else 0x20.
  std::uint32_t DialogCode() const { return m_bIsDefault ? 0x10 : 0x20; }

  // --- image helpers ---
  static COLORREF DarkenColor(COLORREF color, double factor);
  static QImage CreateBitmapMask(QImage& source, COLORREF transparent);
  static QImage CreateGrayscaleBitmap(const QImage& source, COLORREF transparent);
  static QImage CreateDarkerBitmap(const QImage& source, COLORREF transparent);
  void FreeImages();

  // --- state, read by the panels and tests ---
  std::uint8_t align() const { return m_byAlign; }
  QPoint margin() const { return {m_ptImageOrg_x, m_ptImageOrg_y}; }
  QPoint pressedOffset() const { return {m_ptPressedOffset_x, m_ptPressedOffset_y}; }
  COLORREF color(int index) const { return m_crColors[static_cast<size_t>(index)]; }
  bool isCheckBox() const { return m_bIsCheckBox; }
  bool isDefault() const { return m_bIsDefault; }
  bool isHover() const { return m_bMouseOnButton; }
  bool isTransparent() const { return m_bDrawTransparent; }
  bool hasBackgroundCache() const { return !m_bgCache.isNull(); }
  std::uint32_t buttonType() const { return m_nTypeStyle; }
  std::uint32_t windowStyle() const { return m_windowStyle; }
  const ButtonImage& image(int slot) const { return m_csBitmaps[static_cast<size_t>(slot)]; }
  const CSkinMenu& menu() const { return m_menu; }
  CSkinMenu& menu() { return m_menu; }

signals:
  // A command chosen from the popup menu, posted to the menu owner.
  void menuCommand(quint16 id);

protected:
  void paintEvent(QPaintEvent* e) override;  // DrawItem
  virtual void PaintBackground(QPainter& p, QRect& rc);
  virtual void PaintBorder(QPainter& p, QRect& rc);
  virtual void PaintIcon(QPainter& p, bool hasTitle, const QRect& item, QRect& caption, bool pressed,
                         bool disabled);
  virtual void PaintBitmap(QPainter& p, bool hasTitle, const QRect& item, QRect& caption, bool pressed,
                           bool disabled);
  virtual void PaintCaption(QPainter& p, const QString& title, QRect& caption, bool pressed, bool disabled);
  void PaintParentBackground(QPainter& p);
  QRect PlaceImage(bool hasTitle, const QRect& item, QRect& caption, bool pressed, int width, int height) const;

  bool event(QEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void changeEvent(QEvent* e) override;

private:
  void OnClicked();
  void CancelHover();
  // The next control after this one in the parent's tab order that is
  // enabled, shown and takes the focus by Tab; none when there is no other.
  QWidget* NextTabItem() const;
  // On disabling: the focus goes to NextTabItem, or to the parent without one,
  // wherever it was before.
  void FocusNextTabItem();
  void ResetColors();
  int ChosenSlot(bool pressed) const;
  int SetBitmapsImpl(const QImage& image0, COLORREF transparent0, const QImage& image1,
                     COLORREF transparent1, int marker);

  bool m_bShowDisabledBitmap = true;
  int m_ptImageOrg_x = 3, m_ptImageOrg_y = 3;
  int m_ptPressedOffset_x = 1, m_ptPressedOffset_y = 1;
  bool m_bIsFlat = true;
  bool m_bMouseOnButton = false;
  bool m_bDrawTransparent = false;
  bool m_bIsPressed = false, m_bIsFocused = false, m_bIsDisabled = false;
  bool m_bIsDefault = false;
  bool m_bIsCheckBox = false;
  std::uint8_t m_byAlign = 0;
  bool m_bDrawBorder = true;
  bool m_bDrawFlatFocus = false;
  std::array<COLORREF, BTNST_MAX_COLORS> m_crColors{};
  QObject* m_menuOwner = nullptr;
  bool m_bMenuDisplayed = false;
  CSkinMenu m_menu;
  QPixmap m_bgCache;  // the parent's pixels behind the button
  bool m_bAlwaysTrack = true;
  bool m_bCheck = false;
  std::uint32_t m_nTypeStyle = 0x1F;
  std::uint32_t m_windowStyle = 0;
  QString m_szURL;
  std::array<ButtonIcon, 2> m_csIcons;
  std::array<ButtonImage, 2> m_csBitmaps;
  std::function<void(QMenu*, qintptr)> m_menuNotify;
  qintptr m_menuUser = 0;
  qint64 m_appPaletteKey = 0;  // the application palette last seen
};

}  // namespace palvor::controls
