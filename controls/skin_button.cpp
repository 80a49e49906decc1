// CSkinButton: painting, set-up and the message behaviour of the bitmap button.
// paintEvent follows the owner-draw steps; the key pixels of an image are made
// see-through once at set-up (mask, blackened source, composed ARGB copy), so
// painting is one drawImage per image.
#include "controls/skin_button.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QUrl>

namespace palvor::controls {
namespace {

// Returns an ARGB32 copy of the bitmap in which every pixel whose mask index is 1 (a key pixel)
// becomes fully transparent. Painting then needs only one drawImage. The mask must be the same
// size as the bitmap, which holds because CreateBitmapMask builds it from the bitmap's own size.
QImage Compose(const QImage& bitmap, const QImage& mask) {
  QImage out = bitmap.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      if (mask.pixelIndex(x, y) == 1) line[x] = qRgba(0, 0, 0, 0);
  }
  return out;
}

// A copy of source with every pixel but the key replaced by f(pixel).
template <typename F>
QImage MapPixels(const QImage& source, COLORREF transparent, F f) {
  // RGB32 makes each scan line an array of QRgb for the cast below. A null source gives a null
  // result, and the caller treats that as an invalid resource. Key pixels are left untouched so
  // that a mask built from the result later still finds them.
  QImage out = source.convertToFormat(QImage::Format_RGB32);
  if (out.isNull()) return out;
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      if (FromQRgb(line[x]) != transparent) line[x] = f(line[x]);
  }
  return out;
}

}  // namespace

// The low five bits of the template style are the type. Any style with bit 0x2 set (2, 3, 6, 7, …)
// makes a check box. Type 1 marks the default button and then counts as type 0. The window style
// keeps the bits above the type and has its type replaced by BS_OWNERDRAW: 0x50010001 gives type
// 0, default true and window style 0x5001000B.
CSkinButton::CSkinButton(QWidget* parent, std::uint32_t templateStyle) : QAbstractButton(parent) {
  ResetColors();
  // event() compares against this key, so only a change of the application palette, not one of a
  // parent's palette, resets the colours.
  m_appPaletteKey = QApplication::palette().cacheKey();
  // What the template's style decides when the dialog binds the button.
  m_nTypeStyle = templateStyle & 0x1F;
  if ((templateStyle & 0x2) != 0) m_bIsCheckBox = true;
  if (m_nTypeStyle == BS_DEFPUSHBUTTON) {
    m_bIsDefault = true;
    m_nTypeStyle = 0;
  }
  m_windowStyle = (templateStyle & ~0x1Fu) | BS_OWNERDRAW;
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QAbstractButton::clicked, this, &CSkinButton::OnClicked);
}

CSkinButton::~CSkinButton() { FreeImages(); }

// Even indexes are the background colours (BK_IN, BK_OUT, BK_FOCUS) and get the button face. Odd
// indexes are the text colours and get the button text colour.
void CSkinButton::ResetColors() {
  for (int i = 0; i < BTNST_MAX_COLORS; ++i)
    m_crColors[static_cast<size_t>(i)] = GetSysColor(i % 2 == 0 ? COLOR_BTNFACE : COLOR_BTNTEXT);
}

// ---------------------------------------------------------------- set-up

int CSkinButton::SetBitmapsFromResource(int id0, COLORREF transparent0, int id1, COLORREF transparent1) {
  const auto load = [](int id) { return QImage(QStringLiteral(":/bitmap/%1.png").arg(id)); };
  const QImage image0 = load(id0);
  // The two negative markers go to the overload that derives image 1 from image 0, so they are
  // never used as resource numbers. An id1 of 0 passes a null image, which means no second image.
  if (id1 == BTNST_AUTO_GRAY || id1 == BTNST_AUTO_DARKER) return SetBitmaps(image0, transparent0, id1);
  return SetBitmaps(image0, transparent0, id1 != 0 ? load(id1) : QImage(), transparent1);
}

int CSkinButton::SetBitmaps(const QImage& image0, COLORREF transparent0, const QImage& image1,
                            COLORREF transparent1) {
  return SetBitmapsImpl(image0, transparent0, image1, transparent1, 0);
}

int CSkinButton::SetBitmaps(const QImage& image0, COLORREF transparent0, int marker) {
  return SetBitmapsImpl(image0, transparent0, QImage(), 0, marker);
}

int CSkinButton::SetBitmapsImpl(const QImage& image0, COLORREF transparent0, const QImage& image1,
                                COLORREF transparent1, int marker) {
  // Each call clears both images and the icons first, so a failed call leaves the button with
  // nothing to draw rather than half set up. A null image0 is a success that leaves the button
  // empty.
  FreeImages();
  if (image0.isNull()) {
    update();
    return BTNST_OK;
  }
  ButtonImage& b0 = m_csBitmaps[0];
  b0.bitmap = image0.convertToFormat(QImage::Format_RGB32);
  b0.transparent = transparent0;
  if (b0.bitmap.isNull()) {
    FreeImages();
    return BTNST_INVALIDRESOURCE;
  }
  b0.width = static_cast<std::uint32_t>(b0.bitmap.width());
  b0.height = static_cast<std::uint32_t>(b0.bitmap.height());

  QImage second = image1;
  COLORREF secondKey = transparent1;
  // The grey or darker copy must be made before CreateBitmapMask blackens the key pixels of
  // b0.bitmap. Because MapPixels keeps key pixels unchanged, the copy still carries transparent0
  // there, which is why it reuses that key.
  if (marker == BTNST_AUTO_DARKER || marker == BTNST_AUTO_GRAY) {
    second = marker == BTNST_AUTO_DARKER ? CreateDarkerBitmap(b0.bitmap, transparent0)
                                         : CreateGrayscaleBitmap(b0.bitmap, transparent0);
    secondKey = transparent0;
  }

  // Apart from building the mask, this call also rewrites b0.bitmap in place, turning its key
  // pixels black.
  b0.mask = CreateBitmapMask(b0.bitmap, transparent0);
  if (b0.mask.isNull()) {
    FreeImages();
    return BTNST_FAILEDMASK;
  }
  b0.composed = Compose(b0.bitmap, b0.mask);

  // Without a second image, slot 1 stays empty and PaintIcon or PaintBitmap fall back to slot 0.
  if (!second.isNull()) {
    ButtonImage& b1 = m_csBitmaps[1];
    b1.bitmap = second.convertToFormat(QImage::Format_RGB32);
    b1.transparent = secondKey;
    if (b1.bitmap.isNull()) {
      FreeImages();
      return BTNST_INVALIDRESOURCE;
    }
    b1.width = static_cast<std::uint32_t>(b1.bitmap.width());
    b1.height = static_cast<std::uint32_t>(b1.bitmap.height());
    b1.mask = CreateBitmapMask(b1.bitmap, secondKey);
    if (b1.mask.isNull()) {
      FreeImages();
      return BTNST_FAILEDMASK;
    }
    b1.composed = Compose(b1.bitmap, b1.mask);
  }
  update();
  return BTNST_OK;
}

void CSkinButton::FreeImages() {
  m_csIcons = {};
  m_csBitmaps = {};
}

// Values 0 to 3 are accepted. PlaceImage handles 0 (left), 1 (top) and 2 (right). Alignment 3
// falls to its default case, which leaves the image at the item's top-left corner and the caption
// untouched.
int CSkinButton::SetAlign(std::uint8_t align, bool repaint) {
  if (align > 3) return BTNST_INVALIDALIGN;
  m_byAlign = align;
  if (repaint) update();
  return BTNST_OK;
}

// Style 0 shifts a pressed image and caption by (1,1). Style 1 shifts them by (0,2).
int CSkinButton::SetPressedStyle(std::uint8_t style, bool repaint) {
  if (style == 0) {
    m_ptPressedOffset_x = 1, m_ptPressedOffset_y = 1;
  } else if (style == 1) {
    m_ptPressedOffset_x = 0, m_ptPressedOffset_y = 2;
  } else {
    return BTNST_BADPARAM;
  }
  if (repaint) update();
  return BTNST_OK;
}

int CSkinButton::SetColor(int index, COLORREF color, bool repaint) {
  if (index < 0 || index >= BTNST_MAX_COLORS) return BTNST_INVALIDINDEX;
  m_crColors[static_cast<size_t>(index)] = color;
  if (repaint) update();
  return BTNST_OK;
}

int CSkinButton::DrawBorder(bool enable, bool repaint) {
  m_bDrawBorder = enable;
  if (repaint) update();
  return BTNST_OK;
}

// Dropping the cache makes the next paint capture the parent's pixels afresh. Nothing here turns
// transparent mode off again.
void CSkinButton::DrawTransparent(bool repaint) {
  m_bDrawTransparent = true;
  m_bgCache = QPixmap();
  if (repaint) update();
}

// The icon wins over the bitmap. The image margin is zeroed so that PlaceImage puts the image
// flush with the edge of the resized button. With neither an icon nor a bitmap, nothing changes.
void CSkinButton::SizeToContent() {
  if (!m_csIcons[0].icon.isNull()) {
    m_ptImageOrg_x = m_ptImageOrg_y = 0;
    resize(static_cast<int>(m_csIcons[0].width), static_cast<int>(m_csIcons[0].height));
  } else if (!m_csBitmaps[0].bitmap.isNull()) {
    m_ptImageOrg_x = m_ptImageOrg_y = 0;
    resize(static_cast<int>(m_csBitmaps[0].width), static_cast<int>(m_csBitmaps[0].height));
  }
}

// Null pixmaps leave their slot empty. An empty slot 1 makes PaintIcon use slot 0 in every state.
void CSkinButton::SetIcons(const QPixmap& icon0, const QPixmap& icon1) {
  m_csIcons = {};
  const QPixmap icons[2] = {icon0, icon1};
  for (size_t i = 0; i < 2; ++i) {
    if (icons[i].isNull()) continue;
    m_csIcons[i] = {icons[i], static_cast<std::uint32_t>(icons[i].width()),
                    static_cast<std::uint32_t>(icons[i].height())};
  }
  update();
}

void CSkinButton::SetURL(const QString& address) { m_szURL = address; }

// The owner is stored even when loading fails. OnClicked only opens a menu while m_menu holds one.
bool CSkinButton::SetMenu(unsigned menuId, QObject* owner) {
  m_menuOwner = owner;
  return m_menu.LoadMenu(menuId);
}

void CSkinButton::SetMenuCallback(std::function<void(QMenu*, qintptr)> notify, qintptr user) {
  m_menuNotify = std::move(notify);
  m_menuUser = user;
}

void CSkinButton::SetBtnCursor(const QCursor& cursor) { setCursor(cursor); }

// Type 1 sets the default flag, type 0 clears it, and other types leave it as it was. Clearing
// bits 0x14 and OR-ing in BS_OWNERDRAW turns 0x50000001 into 0x5000000B. m_nTypeStyle and
// check-box mode are not touched here.
void CSkinButton::SetButtonStyle(std::uint32_t style, bool redraw) {
  const std::uint32_t type = style & BS_TYPEMASK;
  if (type == BS_DEFPUSHBUTTON) m_bIsDefault = true;
  else if (type == 0) m_bIsDefault = false;
  m_windowStyle = (style & ~0x14u) | BS_OWNERDRAW;
  if (redraw) update();
}

void CSkinButton::SetCheck(int state) {
  if (!m_bIsCheckBox) return;
  // States 1 and 2 both show as checked. Any other value clears the check.
  m_bCheck = state == 1 || state == 2;
  update();
}

// ---------------------------------------------------------------- image helpers

COLORREF CSkinButton::DarkenColor(COLORREF color, double factor) {
  // Factors outside (0, 1], NaN included, return the colour unchanged. Each channel drops by
  // c*factor and is truncated: with 0.25, channel 200 becomes 150 and 101 becomes 75.
  if (!(factor > 0.0 && factor <= 1.0)) return color;
  const auto dark = [factor](int c) { return static_cast<int>(c - c * factor); };
  return RGB(dark(GetRValue(color)), dark(GetGValue(color)), dark(GetBValue(color)));
}

// The source must already be RGB32, because its scan lines are read as QRgb. Callers convert
// first. A null mask (allocation failure) makes SetBitmapsImpl return BTNST_FAILEDMASK.
QImage CSkinButton::CreateBitmapMask(QImage& source, COLORREF transparent) {
  QImage mask(source.size(), QImage::Format_Mono);
  if (mask.isNull()) return mask;
  mask.setColorCount(2);
  mask.setColor(0, qRgb(0, 0, 0));
  mask.setColor(1, qRgb(255, 255, 255));
  mask.fill(0);
  // Besides setting mask bit 1, each key pixel in the source is blackened. This is the in-place
  // change SetBitmapsImpl relies on.
  for (int y = 0; y < source.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(source.scanLine(y));
    for (int x = 0; x < source.width(); ++x) {
      if (FromQRgb(line[x]) == transparent) {
        mask.setPixel(x, y, 1);
        line[x] = qRgb(0, 0, 0);
      }
    }
  }
  return mask;
}

QImage CSkinButton::CreateGrayscaleBitmap(const QImage& source, COLORREF transparent) {
  return MapPixels(source, transparent, [](QRgb p) {
    // The weights add up to 1, so g stays within 0 to 255. The result is truncated, so pure red
    // 200 gives 0.299*200 = 59.8, which becomes 59.
    const int g = static_cast<int>(0.587 * qGreen(p) + 0.299 * qRed(p) + 0.114 * qBlue(p));
    return qRgb(g, g, g);
  });
}

// Each non-key channel keeps 75 percent of its value through DarkenColor with factor 0.25.
QImage CSkinButton::CreateDarkerBitmap(const QImage& source, COLORREF transparent) {
  return MapPixels(source, transparent, [](QRgb p) {
    const COLORREF d = DarkenColor(FromQRgb(p), 0.25);
    return qRgb(GetRValue(d), GetGValue(d), GetBValue(d));
  });
}

// ---------------------------------------------------------------- painting

void CSkinButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  bool pressed = false;
  // A check box looks pressed while it is checked. A menu button looks pressed while its popup is
  // open. The state is stored in members so that PaintBackground, PaintBorder and the caption
  // colour read the same values.
  if (m_bIsCheckBox) {
    pressed = isDown() || m_bCheck;
  } else {
    pressed = isDown() || (m_menu.HoldsMenu() && m_bMenuDisplayed);
  }
  m_bIsPressed = pressed;
  m_bIsFocused = hasFocus();
  m_bIsDisabled = !isEnabled();

  const QRect item = rect();
  QRect rc = item;
  // Only PaintBackground may shrink rc, by one pixel for its black frame, so the border is then
  // drawn inside that frame. The transparent path keeps the full rectangle.
  if (m_bDrawTransparent) PaintParentBackground(p);
  else PaintBackground(p, rc);
  PaintBorder(p, rc);

  const QString title = text();
  QRect caption = item;
  // PaintIcon and PaintBitmap may each narrow the caption rectangle, which is why the caption is
  // painted last, into what they leave.
  if (!m_csIcons[0].icon.isNull()) PaintIcon(p, !title.isEmpty(), item, caption, pressed, m_bIsDisabled);
  if (!m_csBitmaps[0].bitmap.isNull())
    PaintBitmap(p, !title.isEmpty(), item, caption, pressed, m_bIsDisabled);
  if (!title.isEmpty()) PaintCaption(p, title, caption, pressed, m_bIsDisabled);

  // The dotted focus rectangle is inset by 3 pixels. Flat buttons draw it only when
  // m_bDrawFlatFocus is set.
  if ((!m_bIsFlat || m_bDrawFlatFocus) && m_bIsFocused) {
    p.setPen(QPen(Qt::black, 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(item.adjusted(3, 3, -4, -4));
  }
}

void CSkinButton::PaintBackground(QPainter& p, QRect& rc) {
  // Hover or pressed takes precedence over focus for the fill colour, and focus takes precedence
  // over the normal colour.
  if (!m_bIsFlat && (m_bIsFocused || m_bIsDefault)) {
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(rc.adjusted(0, 0, -1, -1));
    rc.adjust(1, 1, -1, -1);
  }
  COLORREF c = m_crColors[BTNST_COLOR_BK_OUT];
  if (m_bMouseOnButton || m_bIsPressed) c = m_crColors[BTNST_COLOR_BK_IN];
  else if (m_bIsFocused) c = m_crColors[BTNST_COLOR_BK_FOCUS];
  p.fillRect(rc, ToQColor(c));
}

void CSkinButton::PaintParentBackground(QPainter& p) {
  QWidget* parent = parentWidget();
  if (parent == nullptr) return;
  // The parent is rendered only once, over its own region at this button's geometry and with only
  // its window background, so no child, this button included, appears in the capture. The cache
  // lives until DrawTransparent or a palette change clears it.
  if (m_bgCache.isNull()) {
    QPixmap cache(size());
    cache.fill(Qt::transparent);
    parent->render(&cache, QPoint(0, 0), QRegion(geometry()), QWidget::DrawWindowBackground);
    m_bgCache = cache;
  }
  p.drawPixmap(0, 0, m_bgCache);
}

namespace {

// A 1-pixel frame: top and left in tl, bottom and right in br.
void Frame(QPainter& p, const QRect& r, COLORREF tl, COLORREF br) {
  // QRect::right() and bottom() are the last pixels, so the frame covers the rectangle's outermost
  // ring.
  p.setPen(ToQColor(tl));
  p.drawLine(r.left(), r.top(), r.right(), r.top());
  p.drawLine(r.left(), r.top(), r.left(), r.bottom());
  p.setPen(ToQColor(br));
  p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
  p.drawLine(r.right(), r.top(), r.right(), r.bottom());
}

int Sign(int v) { return (v > 0) - (v < 0); }

// A line from a towards b without the end point, as the classic LineTo draws.
void LineExclusive(QPainter& p, QPoint a, QPoint b) {
  // The line stops one step short of b on each axis that moves, so (0,9) to (0,0) draws (0,9) to
  // (0,1).
  if (a == b) return;
  p.drawLine(a, b - QPoint(Sign(b.x() - a.x()), Sign(b.y() - a.y())));
}

}  // namespace

void CSkinButton::PaintBorder(QPainter& p, QRect& rc) {
  const COLORREF hi = GetSysColor(COLOR_BTNHIGHLIGHT);
  const COLORREF light = GetSysColor(COLOR_3DLIGHT);
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  const COLORREF dark = GetSysColor(COLOR_3DDKSHADOW);
  p.save();
  // A pressed flat button draws a sunken frame only with the border enabled. A pressed raised
  // button gets a plain shadow frame. An unpressed flat button gets a frame only while hovered
  // with the border enabled.
  if (m_bIsPressed) {
    if (m_bIsFlat) {
      if (m_bDrawBorder) Frame(p, rc, shadow, hi);
    } else {
      Frame(p, rc, shadow, shadow);
    }
  } else if (!m_bIsFlat) {
    // Raised 3D edge; right and bottom are the exclusive edges of the rectangle.
    const int l = rc.left(), t = rc.top(), r = rc.left() + rc.width(), b = rc.top() + rc.height();
    const auto poly = [&p](COLORREF c, QPoint a, QPoint m, QPoint e) {
      p.setPen(ToQColor(c));
      LineExclusive(p, a, m);
      LineExclusive(p, m, e);
    };
    // For a 10 by 10 rectangle at the origin, r and b are 10. The highlight runs from (0,9) up to
    // (0,1) and from (0,0) across to (9,0). The dark line runs along row 9 to x 8, then up column
    // 9 to y 0.
    poly(hi, {l, b - 1}, {l, t}, {r, t});
    poly(light, {l + 1, b - 1}, {l + 1, t + 1}, {r, t + 1});
    poly(dark, {l, b - 1}, {r - 1, b - 1}, {r - 1, t - 1});
    poly(shadow, {l + 1, b - 2}, {r - 2, b - 2}, {r - 2, t});
  } else if (m_bMouseOnButton && m_bDrawBorder) {
    Frame(p, rc, hi, shadow);
  }
  p.restore();
}

// Slot 0 is the pressed or hovered image and slot 1 the normal one. An unpressed check box always
// takes slot 1. Callers fall back to slot 0 when slot 1 is empty.
int CSkinButton::ChosenSlot(bool pressed) const {
  int slot = 0;
  if (pressed) slot = 0;
  else if (m_bIsCheckBox) slot = 1;
  else slot = m_bMouseOnButton ? 0 : 1;
  return slot;
}

// For item (0,0,100,30), a 16 by 16 image, margin 3 and alignment 0 with a title, the image goes
// to (3,7) and the caption's left edge moves to 19. Alignment 1 uses the margin as an absolute
// top. With a title, alignment 2 uses the widget width: width 100 gives the image x 81 and the
// caption the span 3 to 80.
QRect CSkinButton::PlaceImage(bool hasTitle, const QRect& item, QRect& caption, bool pressed, int w,
                              int h) const {
  int left = item.left();
  int top = item.top();
  const int centreX = item.left() + (item.width() - w) / 2;
  const int centreY = item.top() + (item.height() - h) / 2;
  switch (m_byAlign) {
    case 0:
      if (hasTitle) {
        left += m_ptImageOrg_x;
        caption.setLeft(caption.left() + m_ptImageOrg_x + w);
      } else {
        left = centreX;
      }
      top = centreY;
      break;
    case 1:
      left = centreX;
      if (hasTitle) {
        top = m_ptImageOrg_y;
        caption.setTop(caption.top() + h);
      } else {
        top = centreY;
      }
      break;
    case 2:
      if (hasTitle) {
        const int rightExclusive = caption.left() + caption.width() - (m_ptImageOrg_x + caption.left() + w);
        caption.setLeft(m_ptImageOrg_x);
        caption.setWidth(rightExclusive - m_ptImageOrg_x);
        left = width() - m_ptImageOrg_x - w;
        top = centreY;
      } else {
        left = centreX;
      }
      break;
    default:
      break;
  }
  QRect r(left, top, w, h);
  // Pressed check boxes do not shift, so a checked box keeps its image in place.
  if (pressed && !m_bIsCheckBox) r.translate(m_ptPressedOffset_x, m_ptPressedOffset_y);
  return r;
}

void CSkinButton::PaintIcon(QPainter& p, bool hasTitle, const QRect& item, QRect& caption, bool pressed,
                            bool disabled) {
  int slot = ChosenSlot(pressed);
  if (m_csIcons[static_cast<size_t>(slot)].icon.isNull()) slot = 0;
  const ButtonIcon& ic = m_csIcons[static_cast<size_t>(slot)];
  const QRect r = PlaceImage(hasTitle, item, caption, pressed, static_cast<int>(ic.width),
                             static_cast<int>(ic.height));
  QPixmap pm = ic.icon;
  if (disabled) {
    QStyleOption opt;
    opt.initFrom(this);
    pm = style()->generatedIconPixmap(QIcon::Disabled, pm, &opt);
  }
  p.drawPixmap(r.topLeft(), pm);
}

void CSkinButton::PaintBitmap(QPainter& p, bool hasTitle, const QRect& item, QRect& caption, bool pressed,
                              bool disabled) {
  int slot = ChosenSlot(pressed);
  if (m_csBitmaps[static_cast<size_t>(slot)].bitmap.isNull()) slot = 0;
  const ButtonImage& im = m_csBitmaps[static_cast<size_t>(slot)];
  const QRect r = PlaceImage(hasTitle, item, caption, pressed, static_cast<int>(im.width),
                             static_cast<int>(im.height));
  // The composed image is drawn as is when the button is enabled or when the disabled look is
  // turned off.
  if (!disabled || !m_bShowDisabledBitmap) {
    p.drawImage(r.topLeft(), im.composed);
    return;
  }
  // The transparent pixels are laid onto white first, so they become white in the greyed disabled
  // pixmap the style generates.
  QImage flat(im.composed.size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  {
    QPainter fp(&flat);
    fp.drawImage(0, 0, im.composed);
  }
  QStyleOption opt;
  opt.initFrom(this);
  p.drawPixmap(r.topLeft(), style()->generatedIconPixmap(QIcon::Disabled, QPixmap::fromImage(flat), &opt));
}

void CSkinButton::PaintCaption(QPainter& p, const QString& title, QRect& caption, bool pressed,
                               bool disabled) {
  if (pressed && !m_bIsCheckBox) caption.translate(m_ptPressedOffset_x, m_ptPressedOffset_y);
  constexpr int kFlags = Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop;
  // The text is measured with word wrap in the caption width and an almost unlimited height. The
  // measured box is then centred in the caption: a 40 by 14 text in an 80 by 30 caption lands 20
  // pixels right and 8 down.
  QRect measured = p.fontMetrics().boundingRect(QRect(caption.left(), caption.top(), caption.width(), 0x7FFF),
                                                kFlags, title);
  measured.moveTopLeft(caption.topLeft());
  measured.translate((caption.width() - measured.width()) / 2, (caption.height() - measured.height()) / 2);
  // Disabled text is drawn twice, a highlight copy one pixel down and right, then the shadow copy
  // over it.
  if (disabled) {
    p.setPen(ToQColor(GetSysColor(COLOR_BTNHIGHLIGHT)));
    p.drawText(measured.translated(1, 1), kFlags, title);
    p.setPen(ToQColor(GetSysColor(COLOR_BTNSHADOW)));
    p.drawText(measured, kFlags, title);
    return;
  }
  COLORREF fg = m_crColors[BTNST_COLOR_FG_OUT];
  if (m_bMouseOnButton || pressed) fg = m_crColors[BTNST_COLOR_FG_IN];
  else if (m_bIsFocused) fg = m_crColors[BTNST_COLOR_FG_FOCUS];
  p.setPen(ToQColor(fg));
  p.drawText(measured, kFlags, title);
}

// ---------------------------------------------------------------- messages

bool CSkinButton::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::ToolTip:
      return true;  // the tooltip is deactivated
    case QEvent::ApplicationPaletteChange:
    case QEvent::PaletteChange:
      // The system colours changed: the application palette is another one. A
      // palette set on a parent dialog alone is not a system colour change.
      if (QApplication::palette().cacheKey() != m_appPaletteKey) {
        // The cached parent pixels were drawn with the old colours, so they are dropped along with
        // the custom colours.
        m_appPaletteKey = QApplication::palette().cacheKey();
        m_bgCache = QPixmap();
        ResetColors();
        update();
      }
      break;
    default:
      break;
  }
  return QAbstractButton::event(e);
}

// Only flat buttons track hover, so for others m_bMouseOnButton stays false.
void CSkinButton::CancelHover() {
  if (m_bIsFlat && m_bMouseOnButton) {
    m_bMouseOnButton = false;
    update();
  }
}

void CSkinButton::enterEvent(QEnterEvent* e) {
  QAbstractButton::enterEvent(e);
  // Entering with the left button held, as when a press that started elsewhere drags in, does not
  // start hover. Without m_bAlwaysTrack, hover also needs an active window.
  if ((QApplication::mouseButtons() & Qt::LeftButton) && !m_bMouseOnButton) return;
  if (!m_bIsFlat) return;
  if (!m_bAlwaysTrack && QApplication::activeWindow() == nullptr) return;
  if (!m_bMouseOnButton) {
    m_bMouseOnButton = true;
    update();
  }
}

void CSkinButton::leaveEvent(QEvent* e) {
  QAbstractButton::leaveEvent(e);
  CancelHover();
}

void CSkinButton::mouseMoveEvent(QMouseEvent* e) {
  QAbstractButton::mouseMoveEvent(e);
  // The constructor's mouse tracking delivers moves without a button held. During a press, moves
  // keep arriving outside the button, so hover is cleared from the position.
  const bool inside = rect().contains(e->position().toPoint());
  if ((e->buttons() & Qt::LeftButton) && !m_bMouseOnButton) return;
  if (!m_bIsFlat) return;
  const bool active = m_bAlwaysTrack || QApplication::activeWindow() != nullptr;
  if (inside && active) {
    if (m_bMouseOnButton) return;
    m_bMouseOnButton = true;
    update();
  } else if (m_bMouseOnButton) {
    m_bMouseOnButton = false;
    update();
  }
}

// The press goes to QAbstractButton's handler, so the release that follows emits a second clicked.
void CSkinButton::mouseDoubleClickEvent(QMouseEvent* e) {
  // A double click acts as a second click.
  mousePressEvent(e);
}

void CSkinButton::focusOutEvent(QFocusEvent* e) {
  QAbstractButton::focusOutEvent(e);
  CancelHover();
}

void CSkinButton::changeEvent(QEvent* e) {
  QAbstractButton::changeEvent(e);
  // This covers the focus handing-on and hover only. An ActivationChange to an inactive window
  // drops the hover of a flat button.
  if (e->type() == QEvent::EnabledChange && !isEnabled()) {
    // Disabling this button itself (not an ancestor) hands the focus on.
    if (testAttribute(Qt::WA_Disabled)) FocusNextTabItem();
    CancelHover();
  } else if (e->type() == QEvent::ActivationChange && !isActiveWindow() && m_bIsFlat && m_bMouseOnButton) {
    m_bMouseOnButton = false;
    update();
  }
}

QWidget* CSkinButton::NextTabItem() const {
  QWidget* parent = parentWidget();
  if (parent == nullptr) return nullptr;
  // The walk starts after this button and ends on coming back to it or on a null. It skips widgets
  // outside the parent, those without the Tab bit in their focus policy, and disabled or hidden
  // ones.
  for (QWidget* w = nextInFocusChain(); w != nullptr && w != this; w = w->nextInFocusChain()) {
    if (!parent->isAncestorOf(w)) continue;
    if ((w->focusPolicy() & Qt::TabFocus) == 0 || !w->isEnabled() || !w->isVisibleTo(parent)) continue;
    return w;
  }
  return nullptr;
}

void CSkinButton::FocusNextTabItem() {
  QWidget* parent = parentWidget();
  // A dialog not shown yet takes its first focus when it is shown.
  if (parent == nullptr || !parent->isVisible()) return;
  if (QWidget* next = NextTabItem()) next->setFocus(Qt::TabFocusReason);
  else parent->setFocus(Qt::OtherFocusReason);
}

// A check box toggles, otherwise a held menu opens, otherwise the URL opens, in that order of
// precedence. Focus is taken first, as a mouse click would.
void CSkinButton::OnClicked() {
  setFocus(Qt::MouseFocusReason);
  if (m_bIsCheckBox) {
    m_bCheck = !m_bCheck;
    update();
    return;
  }
  if (m_menu.HoldsMenu()) {
    // The pressed look is set before the blocking exec and cleared after it, and paintEvent reads
    // this flag.
    m_bMenuDisplayed = true;
    update();
    QMenu* popup = m_menu.GetSubMenu(0);
    if (popup == nullptr) {
      m_bMenuDisplayed = false;
      update();
      return;
    }
    if (m_menuNotify) m_menuNotify(popup, m_menuUser);
    // exec blocks until the popup closes. The popup opens at the button's bottom-left corner.
    QAction* chosen = popup->exec(mapToGlobal(QPoint(0, height())));
    m_bMenuDisplayed = false;
    update();
    if (chosen != nullptr && m_menuOwner != nullptr) {
      // Only the low 16 bits of the action's data form the command id. The signal is queued, so it
      // is emitted after this click handling returns, and only when an owner was given.
      const auto id = static_cast<quint16>(chosen->data().toUInt() & 0xFFFF);
      QMetaObject::invokeMethod(this, [this, id] { emit menuCommand(id); }, Qt::QueuedConnection);
    }
    return;
  }
  // fromUserInput also accepts a URL written without a scheme.
  if (!m_szURL.isEmpty()) QDesktopServices::openUrl(QUrl::fromUserInput(m_szURL));
}

}  // namespace palvor::controls
