// The item painters of CSkinMenu in the classic and the XP look, and the
// image effects they use. Rectangles follow the menu's own convention:
// (left, top, right, bottom) with right and bottom outside. Faded and shadow
// copies are made once, when an image enters GlobalImageList.
#include <QApplication>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "controls/skin_menu.h"

namespace palvor::controls {
namespace {

// Converts the (left, top, right, bottom) convention, with right and bottom outside, into a QRect,
// clamping negative sizes to empty: R(10, 5, 30, 20) gives a 20 by 15 rectangle at (10, 5).
QRect R(int l, int t, int r, int b) { return QRect(l, t, std::max(r - l, 0), std::max(b - t, 0)); }
QColor Sys(int index) { return ToQColor(GetSysColor(index)); }
QColor C(COLORREF c) { return ToQColor(c); }

void Fill(QPainter* p, const QRect& r, COLORREF c) { p->fillRect(r, C(c)); }

// A 1-pixel frame inside r.
void Frame(QPainter* p, const QRect& r, COLORREF c) {
  // An empty rectangle draws nothing. The strips use left + width rather than QRect::right(),
  // which is one pixel inside.
  if (r.width() <= 0 || r.height() <= 0) return;
  const QColor q = C(c);
  p->fillRect(R(r.left(), r.top(), r.left() + r.width(), r.top() + 1), q);
  p->fillRect(R(r.left(), r.top() + r.height() - 1, r.left() + r.width(), r.top() + r.height()), q);
  p->fillRect(R(r.left(), r.top(), r.left() + 1, r.top() + r.height()), q);
  p->fillRect(R(r.left() + r.width() - 1, r.top(), r.left() + r.width(), r.top() + r.height()), q);
}

// A 1-pixel edge: tl on top and left, br on bottom and right.
void Edge(QPainter* p, const QRect& r, COLORREF tl, COLORREF br) {
  // Bottom and right are painted last, so the top-right and bottom-left corner pixels take br.
  const int l = r.left(), t = r.top(), rr = r.left() + r.width(), b = r.top() + r.height();
  p->fillRect(R(l, t, rr, t + 1), C(tl));
  p->fillRect(R(l, t, l + 1, b), C(tl));
  p->fillRect(R(l, b - 1, rr, b), C(br));
  p->fillRect(R(rr - 1, t, rr, b), C(br));
}

// An etched line across r at its vertical middle.
void EtchedLine(QPainter* p, int left, int right, int y) {
  // A shadow row at y with a highlight row directly below it.
  p->fillRect(R(left, y, right, y + 1), Sys(COLOR_BTNSHADOW));
  p->fillRect(R(left, y + 1, right, y + 2), Sys(COLOR_BTNHIGHLIGHT));
}

// Only a WinVersionCode of 7 together with a theme that is not classic counts as themed.
bool ThemedXP() { return CSkinMenu::WinVersionCode == 7 && !CSkinMenu::IsClassicTheme(); }

// Whether the item's action carries a checked-state bitmap (drawn as a dot).
bool HasCheckedBitmap(const QAction* a) {
  return a != nullptr && a->property("checkedBitmap").isValid() && !a->property("checkedBitmap").isNull();
}

// Splits at the first tab: the head is left-aligned from left, the accelerator right-aligned in a
// box that stops iconX short of the item's right edge. An item 200 wide with iconX 16 ends the box
// at 184. The box is raised 1 pixel, and dx, dy shift it for the embossed disabled text.
void DrawTexts(QPainter* p, const QString& text, int left, const QRect& item, int iconX, const QColor& colour,
               int dx = 0, int dy = 0) {
  const int tab = static_cast<int>(text.indexOf('\t'));
  const QString head = tab < 0 ? text : text.left(tab);
  const QString accel = tab < 0 ? QString() : text.mid(tab + 1);
  int right = item.left() + item.width();
  if (!accel.isEmpty()) right -= iconX;
  const QRect r = R(left, item.top() - 1, right, item.top() + item.height() - 1).translated(dx, dy);
  p->setPen(colour);
  p->setBackgroundMode(Qt::TransparentMode);
  p->drawText(r, Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, head);
  if (!accel.isEmpty()) p->drawText(r, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, accel);
}

// The dark pixels of an image as a mask (true: paint).
std::vector<bool> EmbossMask(const QImage& bmp, int sx, int sy, int w, int h) {
  // A pixel is marked when it is neither the button face nor the highlight colour; pixels outside
  // the bitmap stay unmarked.
  std::vector<bool> m(static_cast<std::size_t>(w * h), false);
  const COLORREF face = GetSysColor(COLOR_BTNFACE), hi = GetSysColor(COLOR_HIGHLIGHT);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!bmp.valid(sx + x, sy + y)) continue;
      const COLORREF c = FromQRgb(bmp.pixel(sx + x, sy + y));
      m[static_cast<std::size_t>(y * w + x)] = c != face && c != hi;
    }
  return m;
}

void PaintMask(QImage& surface, const std::vector<bool>& m, int w, int h, int ox, int oy, COLORREF c) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (m[static_cast<std::size_t>(y * w + x)] && surface.valid(x + ox, y + oy))
        surface.setPixel(x + ox, y + oy, C(c).rgb());
}

}  // namespace

// ---- off-screen drawing --------------------------------------------------

CSkinMenuMemDC::CSkinMenuMemDC(QPainter* target, const QRect& rect)
    : m_target(target), m_rect(rect),
      m_isMemDC(target->device() == nullptr || target->device()->devType() != QInternal::Printer) {
  // A printer is drawn on directly, with no buffer to copy back.
  if (!m_isMemDC) return;
  // At least 1 by 1, so an empty rectangle still gives a valid image.
  m_bitmap = QImage(rect.size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  m_bitmap.fill(Qt::white);
  m_painter.begin(&m_bitmap);
  m_painter.setFont(target->font());
  // The window maps the target's co-ordinates onto the buffer: for rect at (0, 40), drawing at (5,
  // 45) lands at (5, 5) in the image.
  m_painter.setWindow(QRect(rect.topLeft(), m_bitmap.size()));
  m_painter.setViewport(QRect(QPoint(0, 0), m_bitmap.size()));
}

CSkinMenuMemDC::~CSkinMenuMemDC() {
  if (!m_isMemDC) return;
  m_painter.end();
  // The copy back happens on destruction, so this object must go before the target painter ends.
  m_target->drawImage(m_rect.topLeft(), m_bitmap, QRect(QPoint(0, 0), m_rect.size()));
}

// ---- colours and marks ---------------------------------------------------

void CSkinMenu::DrawRadioDot(QPainter* p, int x, int y, COLORREF c) {
  // Antialiasing is off so that the outlined and filled ellipse covers a fixed 6 by 6 block.
  p->save();
  p->setRenderHint(QPainter::Antialiasing, false);
  p->setPen(C(c));
  p->setBrush(C(c));
  p->drawEllipse(QRect(x, y, 5, 5));  // fills (x, y) to (x + 6, y + 6)
  p->restore();
}

void CSkinMenu::DrawCheckTick(QPainter* p, int x, int y, COLORREF c) {
  // Seven columns, each 3 pixels tall, starting at these offsets: column 0 covers y + 2 to y + 4
  // and column 6 covers y to y + 2, so the mark dips and rises to the right.
  static constexpr int kStart[7] = {2, 3, 4, 3, 2, 1, 0};
  for (int i = 0; i < 7; ++i) p->fillRect(QRect(x + i, y + kStart[i], 1, 3), C(c));
}

bool CSkinMenu::DrawClassicCheck(QPainter* p, const QRect& r, bool selected, bool radio) {
  COLORREF fill = GetSysColor(ThemedXP() ? COLOR_BTNFACE : COLOR_MENU);
  // An unselected box is lightened by 0.6; the sunken edge appears only for WinVersionCode 2 and
  // above. Always returns true.
  if (!selected) fill = LightenColor(fill, 0.6);
  p->fillRect(r, C(fill));
  if (WinVersionCode >= 2) Edge(p, r, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
  if (radio)
    DrawRadioDot(p, r.left() + 5, r.top() + 4, GetSysColor(COLOR_MENUTEXT));
  else
    DrawCheckTick(p, r.left() + 4, r.top() + 4, GetSysColor(COLOR_MENUTEXT));
  return true;
}

bool CSkinMenu::DrawXPCheck(QPainter* p, const QRect& r, bool radio, COLORREF frame) {
  // A box lightened from the frame colour by 0.85 inside a 1-pixel frame of that colour; always
  // returns true.
  p->fillRect(r, C(LightenColor(frame, 0.85)));
  Frame(p, r, frame);
  if (radio)
    DrawRadioDot(p, r.left() + 5, r.top() + 4, GetSysColor(COLOR_MENUTEXT));
  else
    DrawCheckTick(p, r.left() + 4, r.top() + 4, GetSysColor(COLOR_MENUTEXT));
  return true;
}

// ---- image effects -------------------------------------------------------

bool CSkinMenu::BitmapFromImageList(const CImageList& list, int index, QImage* out) const {
  *out = QImage(m_iconX, m_iconY, QImage::Format_RGB32);
  out->fill(Sys(COLOR_BTNFACE));
  if (index >= 0 && index < list.GetImageCount()) {
    QPainter p(out);
    p.drawImage(QRect(0, 0, m_iconX, m_iconY), list.images[static_cast<std::size_t>(index)]);
  }
  return true;
}

void CSkinMenu::MakeFadedBitmap(QImage* bitmap) {
  const QRgb face = Sys(COLOR_BTNFACE).rgb();
  for (int y = 0; y < bitmap->height(); ++y)
    for (int x = 0; x < bitmap->width(); ++x) {
      // The alpha byte is forced to opaque so the comparison with the face colour looks at RGB
      // only; every other pixel is lightened by 0.3.
      const QRgb px = bitmap->pixel(x, y) | 0xFF000000u;
      if (px != face) bitmap->setPixel(x, y, C(LightenColor(FromQRgb(px), 0.3)).rgb());
    }
}

void CSkinMenu::MakeShadowBitmap(QImage* bitmap) {
  const QRgb face = Sys(COLOR_BTNFACE).rgb();
  COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  // Every pixel that is not the face becomes one flat shadow colour, lightened by 0.49 when not
  // themed.
  if (!ThemedXP()) shadow = LightenColor(shadow, 0.49);
  for (int y = 0; y < bitmap->height(); ++y)
    for (int x = 0; x < bitmap->width(); ++x)
      if ((bitmap->pixel(x, y) | 0xFF000000u) != face) bitmap->setPixel(x, y, C(shadow).rgb());
}

void CSkinMenu::DrawEmbossed(QPainter* p, int x, int y, int w, int h, const QImage& bmp, int sx, int sy,
                             COLORREF bg) {
  // The highlight mask is drawn first one pixel down and right; then the same surface gets the
  // highlight shifted by one and the shadow unshifted, and is drawn at (x, y), so the shadow sits
  // over a highlight seen only along its lower right.
  if (w <= 0 || h <= 0) return;
  const std::vector<bool> mask = EmbossMask(bmp, sx, sy, w, h);
  QImage surface(w, h, QImage::Format_RGB32);
  surface.fill(C(bg));
  PaintMask(surface, mask, w, h, 0, 0, GetSysColor(COLOR_BTNHIGHLIGHT));
  p->drawImage(x + 1, y + 1, surface);
  PaintMask(surface, mask, w, h, 1, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  PaintMask(surface, mask, w, h, 0, 0, GetSysColor(COLOR_BTNSHADOW));
  p->drawImage(x, y, surface);
}

void CSkinMenu::DrawEmbossedDib(QPainter* p, int x, int y, int w, int h, const QImage& bmp, int sx, int sy,
                                COLORREF bg) {
  if (w <= 0 || h <= 0) return;
  // 1 bit: each pixel to the nearer of black and white in RGB space, which is
  // black exactly when its three channels add up to 382 or less (no pixel is
  // equally near both).
  std::vector<bool> black(static_cast<std::size_t>(w * h), false);
  for (int yy = 0; yy < h; ++yy)
    for (int xx = 0; xx < w; ++xx)
      if (bmp.valid(sx + xx, sy + yy)) {
        const QRgb px = bmp.pixel(sx + xx, sy + yy);
        black[static_cast<std::size_t>(yy * w + xx)] = qRed(px) + qGreen(px) + qBlue(px) <= 382;
      }
  // The background is filled once; the highlight is painted one pixel down and right, then the
  // shadow unshifted on top, so the shadow wins where both fall.
  p->fillRect(R(x, y, x + w, y + h), C(bg));
  for (auto [ox, colour] : {std::pair{1, COLOR_BTNHIGHLIGHT}, std::pair{0, COLOR_BTNSHADOW}})
    for (int yy = 0; yy < h; ++yy)
      for (int xx = 0; xx < w; ++xx)
        if (black[static_cast<std::size_t>(yy * w + xx)]) p->fillRect(QRect(x + xx + ox, y + yy + ox, 1, 1), Sys(colour));
}

int CSkinMenu::AddToGlobalImageList(const CImageList& list, int index, std::uintptr_t id) {
  // The global list is created on the first call with the current icon size; an index outside list
  // returns -1 and adds nothing.
  if (!GlobalImageList) {
    GlobalImageList = std::make_unique<CImageList>();
    GlobalImageList->size = QSize(m_iconX, m_iconY);
  }
  if (index < 0 || index >= list.GetImageCount()) return -1;
  QImage normal;
  BitmapFromImageList(list, index, &normal);
  // With the XP effects on, each image enters as three consecutive entries (normal, faded, shadow)
  // under the same id, which HasImageTriple recognises.
  const bool effects = IsXPLook() && XPImageEffects;
  QImage faded, shadow;
  if (effects) {
    ++CallCounts.effects;
    faded = normal;
    MakeFadedBitmap(&faded);
    shadow = normal;
    MakeShadowBitmap(&shadow);
  }
  auto& ids = GlobalImageIds;
  auto& images = GlobalImageList->images;
  const auto it = std::find(ids.begin(), ids.end(), id);
  // An id already present is replaced in place; faded and shadow are replaced only when a triple
  // already exists, so an entry first added without effects stays single. The index of the normal
  // image is returned.
  if (it != ids.end()) {
    const auto i = static_cast<std::size_t>(it - ids.begin());
    images[i] = normal;
    if (effects && HasImageTriple(static_cast<int>(i))) {
      images[i + 1] = faded;
      images[i + 2] = shadow;
    }
    return static_cast<int>(i);
  }
  // New entries go at the end: into an empty list with effects on, id 40 gives images [n, f, s],
  // ids [40, 40, 40] and returns 0; id 41 then returns 3.
  const int at = static_cast<int>(images.size());
  images.push_back(normal);
  ids.push_back(id);
  if (effects) {
    images.push_back(faded);
    images.push_back(shadow);
    ids.push_back(id);
    ids.push_back(id);
  }
  return at;
}

bool CSkinMenu::HasImageTriple(int i) {
  const auto& ids = GlobalImageIds;
  // True only when i, i + 1 and i + 2 exist and share one id: with ids [40, 40, 40, 41], 0 is a
  // triple, 1 is not (41 differs), and 3 is not (3 + 2 is past the end).
  if (i < 0 || static_cast<std::size_t>(i) + 2 >= ids.size()) return false;
  const auto u = static_cast<std::size_t>(i);
  return ids[u] == ids[u + 1] && ids[u] == ids[u + 2];
}

bool CSkinMenu::ItemImage(const CSkinMenuData* d, int slot, QImage* out) const {
  const CImageList* list = nullptr;
  int i = -1;
  // An item's own list is used when its marker is set and the list exists, otherwise the global
  // list; slot 0, 1 or 2 picks the normal, faded or shadow image.
  if (d->ownImageMarker >= 0 && d->ownImageList) {
    list = d->ownImageList.get();
    i = d->ownImageIndex;
  } else if (d->globalImageIndex >= 0 && GlobalImageList) {
    list = GlobalImageList.get();
    i = d->globalImageIndex;
  }
  if (list == nullptr || i < 0 || i + slot >= list->GetImageCount()) return false;
  // Image-list entries are masked by the button face: those pixels are not drawn.
  *out = list->images[static_cast<std::size_t>(i + slot)].convertToFormat(QImage::Format_ARGB32);
  const QRgb face = Sys(COLOR_BTNFACE).rgb();
  for (int y = 0; y < out->height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out->scanLine(y));
    for (int x = 0; x < out->width(); ++x)
      if ((line[x] | 0xFF000000u) == face) line[x] = 0;
  }
  return true;
}

// ---- painters ------------------------------------------------------------

void CSkinMenu::DrawItem(DRAWITEMSTRUCT* dis) {
  ++CallCounts.draw;
  // An item with no record draws nothing. A painter without a device counts as 32 bits deep, and
  // true is passed where IsXPLook passes false.
  if (dis->itemData == nullptr) return;
  const QPaintDevice* dev = dis->hDC->device();
  const int depth = dev != nullptr ? dev->depth() : 32;
  if (ChooseXPLook(WinVersionCode, IsClassicTheme(), depth, true))
    DrawItemXP(dis);
  else
    DrawItemClassic(dis);
}

void CSkinMenu::DrawItemClassic(DRAWITEMSTRUCT* dis) {
  QPainter* p = dis->hDC;
  const CSkinMenuData* d = dis->itemData;
  const QRect& rc = dis->rcItem;
  const int l = rc.left(), t = rc.top(), r = rc.left() + rc.width(), b = rc.top() + rc.height();
  // A grayed item shows as selected only when HighlightDisabledClassic allows it.
  const bool selected = (dis->itemState & ODS_SELECTED) != 0 && (HighlightDisabledClassic || !(dis->itemState & ODS_GRAYED));
  const bool grayed = (dis->itemState & ODS_GRAYED) != 0;
  const bool checked = (dis->itemState & ODS_CHECKED) != 0;
  // 1.
  const COLORREF bg = GetSysColor(ThemedXP() ? COLOR_BTNFACE : COLOR_MENU);
  // 2.
  if ((d->flags & MF_SEPARATOR) != 0) {
    Fill(p, rc, bg);
    EtchedLine(p, l, r, t + rc.height() / 2);
    return;
  }
  // 3.
  QImage image;
  const bool hasImage = ItemImage(d, 0, &image);
  // Check bitmaps apply only to a checked item without its own image, and only when the list
  // exists with a mark of at least 1 for the current state.
  const bool checkEnabled = m_checkImages != nullptr && ((selected && m_selectedCheck >= 1) || m_unselectedCheck >= 1);
  const bool checkImage = checked && !hasImage && checkEnabled;
  // 4.
  QColor textColour;
  if (selected) {
    if (hasImage || checkImage || checked) {
      // The icon column keeps the menu colour over its whole height and up
      // to where the highlight starts.
      Fill(p, R(l, t, l + m_iconX + 5, b), bg);
      // The highlight starts 5 pixels right of the icon column.
      Fill(p, R(l + m_iconX + 5, t, r, b), GetSysColor(COLOR_HIGHLIGHT));
    } else {
      Fill(p, rc, GetSysColor(COLOR_HIGHLIGHT));
    }
    textColour = Sys(COLOR_HIGHLIGHTTEXT);
  } else {
    Fill(p, rc, bg);
    textColour = Sys(COLOR_MENUTEXT);
  }
  // 5.
  const int dy = std::max((rc.height() - m_iconY - 4) / 2, 0);
  const QRect box = R(l, t + dy, l + m_iconX + 4, t + dy + m_iconY + 4);
  if (hasImage || checkImage) Frame(p, R(l + 1, t + dy + 1, l + m_iconX + 3, t + dy + m_iconY + 3), bg);
  if (checkImage) {
    Fill(p, box, bg);
    Frame(p, box, bg);
    // Image 1 when selected, 0 otherwise; a list too short for it draws no check.
    const int i = selected ? 1 : 0;
    if (i < m_checkImages->GetImageCount()) p->drawImage(l + 2, t + dy + 2, m_checkImages->images[static_cast<std::size_t>(i)]);
  } else if (hasImage && !grayed) {
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), hi = GetSysColor(COLOR_BTNHIGHLIGHT);
    // Unselected and checked: a lightened box with a sunken edge. Selected: a raised edge, or
    // sunken when checked. Edges need WinVersionCode 2 or above.
    if (!selected) {
      if (checked) {
        Fill(p, box, LightenColor(bg, 0.6));
        if (WinVersionCode >= 2) Edge(p, box, shadow, hi);
      } else {
        Fill(p, box, bg);
        Frame(p, box, bg);
      }
    } else {
      Fill(p, box, bg);
      if (WinVersionCode >= 2) {
        if (checked)
          Edge(p, box, shadow, hi);
        else
          Edge(p, box, hi, shadow);
      }
    }
    p->drawImage(l + 2, t + dy + 2, image);
  } else if (hasImage) {
    // ItemImage made face pixels transparent; redrawing onto the face through BitmapFromImageList
    // restores them, so the emboss mask skips them.
    QImage bmp;
    CImageList one;
    one.images.push_back(image);
    BitmapFromImageList(one, 0, &bmp);
    Frame(p, box, bg);
    if (m_dibEmboss)
      DrawEmbossedDib(p, l + 2, t + dy + 2, m_iconX, m_iconY, bmp, 0, 0, bg);
    else
      DrawEmbossed(p, l + 2, t + dy + 2, m_iconX, m_iconY, bmp, 0, 0, bg);
  } else if (checked) {
    // The check box is inset 1 from the left and 2 from the top; an action with a checked-state
    // bitmap gets a dot instead of a tick.
    DrawClassicCheck(p, R(l + 1, t + dy + 2, l + m_iconX + 1, t + dy + m_iconY + 2), selected, HasCheckedBitmap(dis->action));
  }
  // 6.
  const int textLeft = l + m_iconX + 9;
  p->setFont(MenuFont());
  // Grayed and selected text is drawn in the background colour. Grayed and unselected text is a
  // highlight copy one pixel down and right under the gray text.
  if (grayed) {
    if (selected) {
      DrawTexts(p, d->text, textLeft, rc, m_iconX, C(bg));
    } else {
      DrawTexts(p, d->text, textLeft, rc, m_iconX, Sys(COLOR_BTNHIGHLIGHT), 1, 1);
      DrawTexts(p, d->text, textLeft, rc, m_iconX, Sys(COLOR_GRAYTEXT));
    }
  } else {
    DrawTexts(p, d->text, textLeft, rc, m_iconX, textColour);
  }
}

void CSkinMenu::DrawItemXP(DRAWITEMSTRUCT* dis) {
  const CSkinMenuData* d = dis->itemData;
  const QRect& rc = dis->rcItem;
  // 1.
  const bool themed = ThemedXP();
  COLORREF band = GetSysColor(COLOR_BTNFACE);
  // When not themed the band is the button face lightened by 0.25, and the selection fill is
  // lighter (0.85 against 0.7).
  if (!themed) band = LightenColor(band, 0.25);
  const COLORREF menuBg = GetSysColor(COLOR_WINDOW);
  const COLORREF selFill = LightenColor(GetSysColor(COLOR_HIGHLIGHT), themed ? 0.7 : 0.85);
  const COLORREF selFrame = GetSysColor(COLOR_HIGHLIGHT);
  const int gap = XPImageEffects ? 7 : 4;
  // The icon band is the icon width plus the gap: 16 + 7 = 23 with effects on.
  const int bandW = m_iconX + gap;
  // 2.
  const bool grayed = (dis->itemState & ODS_GRAYED) != 0;
  bool selected = (dis->itemState & ODS_SELECTED) != 0;
  if (grayed && !HighlightDisabledXP) selected = false;
  const bool checked = (dis->itemState & ODS_CHECKED) != 0;
  // Grayed items are painted into an off-screen buffer that is copied out when mem leaves scope at
  // the end of this method; only the buffer's painter is given the menu font here.
  std::optional<CSkinMenuMemDC> mem;
  if (grayed) mem.emplace(dis->hDC, rc);
  QPainter* p = mem ? mem->dc() : dis->hDC;
  if (mem) p->setFont(MenuFont());
  const int l = rc.left(), t = rc.top(), r = rc.left() + rc.width(), b = rc.top() + rc.height();
  // 3.
  bool triple = false;
  // A triple needs image effects on; for an item's own list it needs index + 2 inside the list,
  // for the global list the shared-id test.
  if (XPImageEffects) {
    if (d->ownImageMarker >= 0 && d->ownImageList)
      triple = d->ownImageList->GetImageCount() > d->ownImageIndex + 2;  // index + 2 must lie inside
    else if (d->globalImageIndex >= 0)
      triple = HasImageTriple(d->globalImageIndex);
  }
  QImage normal, faded, shadow;
  const bool hasImage = ItemImage(d, 0, &normal);
  if (triple) {
    // Faded and shadow images are loaded only for triples.
    ItemImage(d, 1, &faded);
    ItemImage(d, 2, &shadow);
  }
  // 4.
  if ((d->flags & MF_SEPARATOR) != 0) {
    Fill(p, rc, menuBg);
    Fill(p, R(l, t, l + bandW, b), band);
    // The separator line starts a gap after the band and runs to the item's right edge.
    EtchedLine(p, l + bandW + gap, r, t + rc.height() / 2);
    return;
  }
  // 5.
  if (selected) {
    // A selected item is filled and framed over its whole width, band included; only unselected
    // items show the band.
    Fill(p, rc, selFill);
    Frame(p, rc, selFrame);
  } else {
    Fill(p, rc, menuBg);
    Fill(p, R(l, t, l + bandW, b), band);
  }
  // 6.
  const int dx = std::max(static_cast<int>(std::floor((bandW - m_iconX) / 2.0 + 0.5)), 0);
  const int dy = std::max(static_cast<int>(std::floor((rc.height() - m_iconY) / 2.0 + 0.5)), 0);
  // The band inset by 1 pixel on every side.
  const QRect area = R(l + 1, t + 1, l + bandW - 1, b - 1);
  const bool checkEnabled = m_checkImages != nullptr && ((selected && m_selectedCheck >= 1) || m_unselectedCheck >= 1);
  if (checked && !hasImage && checkEnabled) {
    Fill(p, area, band);
    const int i = selected ? 1 : 0;
    if (i < m_checkImages->GetImageCount()) p->drawImage(l + dx, t + dy, m_checkImages->images[static_cast<std::size_t>(i)]);
  } else if (hasImage && !grayed) {
    if (selected) {
      Fill(p, area, selFill);
      if (checked) {
        Frame(p, area, selFrame);
        // A checked icon shifts one pixel up and left; with a triple, the shadow goes one pixel
        // down and right and the normal image one up and left over it.
        p->drawImage(l + dx - 1, t + dy - 1, normal);
      } else if (triple) {
        p->drawImage(l + dx + 1, t + dy + 1, shadow);
        p->drawImage(l + dx - 1, t + dy - 1, normal);
      } else {
        p->drawImage(l + dx, t + dy, normal);
      }
    } else if (checked) {
      Fill(p, area, LightenColor(selFrame, 0.85));
      Frame(p, area, selFrame);
      p->drawImage(l + dx - 1, t + dy - 1, normal);
    } else {
      Fill(p, area, band);
      // Unselected and unchecked items show the faded image when a triple exists.
      p->drawImage(l + dx, t + dy, triple ? faded : normal);
    }
  } else if (hasImage) {
    QImage bmp;
    CImageList one;
    one.images.push_back(normal);
    BitmapFromImageList(one, 0, &bmp);
    // The emboss background matches what lies under the icon: the selection fill or the band.
    const COLORREF under = selected ? selFill : band;
    if (m_dibEmboss)
      DrawEmbossedDib(p, l + dx, t + dy, m_iconX, m_iconY, bmp, 0, 0, under);
    else
      DrawEmbossed(p, l + dx, t + dy, m_iconX, m_iconY, bmp, 0, 0, under);
    if (selected) Frame(p, area, selFrame);
  } else if (checked) {
    // The 16 by 16 check box is centred in the band and item: bandW 23 gives floor(3.5 + 0.5) = 4.
    const int cx = static_cast<int>(std::floor((bandW - 16) / 2.0 + 0.5));
    const int cy = static_cast<int>(std::floor((rc.height() - 16) / 2.0 + 0.5));
    DrawXPCheck(p, QRect(l + cx, t + cy, 16, 16), HasCheckedBitmap(dis->action), selFrame);
  }
  // 7.
  QColor textColour = Sys(COLOR_MENUTEXT);
  if (grayed) {
    COLORREF g = GetSysColor(COLOR_GRAYTEXT);
    // Grayed text uses the gray text colour, lightened by 0.4 when not themed and not selected.
    if (!themed && !selected) g = LightenColor(g, 0.4);
    textColour = C(g);
  }
  // Text starts 8 pixels right of the band.
  DrawTexts(p, d->text, l + bandW + 8, rc, m_iconX, textColour);
  // 8. The memory DC copies the item out as it goes.
}

}  // namespace palvor::controls
