// How a text sits in its control (see text_fit.h). A skinned button's caption
// is drawn into a scratch image exactly as the caption painter lays it out
// (centred both ways, wrapped at words within the button's width); each row
// that takes ink must keep it inside the drawn shape on that row, clear of the
// outline and some air. The rounded ends thus limit only the rows the letters
// reach, not the whole line box.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

#include "controls/skin_button.h"
#include "panel/text_fit.h"
#include "panel/text_fit_parts.h"

namespace palvor::panel {

namespace {

// The outline of the skins' shapes (the Connect disc's ring pen is two pixels
// wide) and the air a caption keeps inside it.
constexpr int kOutline = 2;
constexpr int kAir = 2;
// The line edit's own margin on each side of its text.
constexpr int kEditMargin = 2;
// Coverage (of 255) from which a pixel of a caption counts as ink.
constexpr int kInk = 16;

const char* const kRim = "palvorFitRim";

TextRoom Result(int need, int room) { return {need, room, need <= room}; }

// A clear image of size to draw w's text into, at w's resolution.
QImage InkCanvas(QWidget* w, QSize size) {
  QImage ink(size, QImage::Format_ARGB32_Premultiplied);
  ink.setDotsPerMeterX(static_cast<int>(std::lround(w->logicalDpiX() / 0.0254)));
  ink.setDotsPerMeterY(static_cast<int>(std::lround(w->logicalDpiY() / 0.0254)));
  ink.fill(Qt::transparent);
  return ink;
}

QString WithoutMnemonics(QString t) {
  t.replace("&&", QChar(0xE000));
  t.remove('&');
  t.replace(QChar(0xE000), "&");
  return t;
}

// The shape's first and last opaque pixel on row y; false when the row is
// outside the shape.
bool ShapeRow(const QImage& shape, int y, int& left, int& right) {
  if (y < 0 || y >= shape.height()) return false;
  left = right = -1;
  for (int x = 0; x < shape.width(); ++x) {
    if (qAlpha(shape.pixel(x, y)) < 128) continue;
    if (left < 0) left = x;
    right = x;
  }
  return left >= 0;
}

TextRoom MeasureSkin(controls::CSkinButton* b, const QString& text) {
  const QFont font = b->font();
  const QFontMetrics fm(font, b);
  const int W = b->width(), H = b->height();
  if (W <= 0 || H <= 0) return {fm.horizontalAdvance(text), 0, false};
  constexpr int kFlags = Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop;
  QRect placed = fm.boundingRect(QRect(0, 0, W, 0x7FFF), kFlags, text);
  placed.moveTopLeft(QPoint(0, 0));
  placed.translate((W - placed.width()) / 2, (H - placed.height()) / 2);

  QImage ink = InkCanvas(b, QSize(W, H));
  {
    QPainter p(&ink);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(placed, kFlags, text);
    // A disabled caption is embossed: a light copy one pixel right and down.
    if (!b->isEnabled()) p.drawText(placed.translated(1, 1), kFlags, text);
  }

  const QImage& shape = b->image(0).composed;
  const QVariant set_rim = b->property(kRim);
  const int inset = (set_rim.isValid() ? set_rim.toInt() : kOutline) + kAir;
  const int need = fm.horizontalAdvance(text);
  int room = std::numeric_limits<int>::max();
  bool fits = true;
  for (int y = 0; y < H; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(ink.constScanLine(y));
    int ink_left = -1, ink_right = -1;
    for (int x = 0; x < W; ++x) {
      if (qAlpha(row[x]) < kInk) continue;
      if (ink_left < 0) ink_left = x;
      ink_right = x;
    }
    if (ink_left < 0) continue;
    int left = 0, right = W - 1;
    if (!shape.isNull()) {
      if (!ShapeRow(shape, y, left, right)) {
        room = 0;
        fits = false;
        continue;
      }
      left += inset;
      right -= inset;
    }
    room = std::min(room, std::max(0, right - left + 1));
    if (ink_left < left || ink_right > right) fits = false;
  }
  if (room == std::numeric_limits<int>::max()) room = W;
  return {need, room, fits};
}

TextRoom MeasureLabel(QLabel* l, const QString& text) {
  const QFontMetrics fm(l->font());
  const int room = l->contentsRect().width() - 2 * l->margin() - std::max(0, l->indent());
  if (l->wordWrap()) {
    const QRect m = fm.boundingRect(QRect(0, 0, room, 0x7FFF), Qt::TextWordWrap, text);
    return {m.width(), room, m.width() <= room && m.height() <= l->contentsRect().height()};
  }
  int need = 0;
  for (const QString& line : text.split('\n')) need = std::max(need, fm.horizontalAdvance(line));
  return Result(need, room);
}

TextRoom MeasureEdit(QLineEdit* e, const QString& text) {
  QStyleOptionFrame opt;
  opt.initFrom(e);
  opt.rect = e->rect();
  opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
  opt.midLineWidth = 0;
  opt.state |= QStyle::State_Sunken;
  const QRect r = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).marginsRemoved(e->textMargins());
  // One pixel for the cursor after the last character, or the text scrolls.
  return Result(QFontMetrics(e->font()).horizontalAdvance(text), r.width() - 2 * kEditMargin - 1);
}

TextRoom MeasureButton(QAbstractButton* b, const QString& text) {
  QStyleOptionButton opt;
  opt.initFrom(b);
  opt.rect = b->rect();
  opt.text = text;
  const auto element = qobject_cast<QCheckBox*>(b) ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents;
  const QRect r = b->style()->subElementRect(element, &opt, b);
  return Result(QFontMetrics(b->font()).horizontalAdvance(WithoutMnemonics(text)), r.width());
}

TextRoom MeasureCombo(QComboBox* c, const QString& text) {
  QStyleOptionComboBox opt;
  opt.initFrom(c);
  opt.rect = c->rect();
  opt.editable = c->isEditable();
  opt.currentText = text;
  opt.frame = c->hasFrame();
  const QRect r = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
  return Result(QFontMetrics(c->font()).horizontalAdvance(text), r.width());
}

}  // namespace

void SetCaptionRim(QWidget* w, int pixels) {
  if (w != nullptr) w->setProperty(kRim, pixels);
}

TextRoom MeasureText(QWidget* w, const QString& text) {
  if (w == nullptr || text.trimmed().isEmpty()) return {};
  if (auto* s = qobject_cast<controls::CSkinButton*>(w)) return MeasureSkin(s, text);
  if (auto* l = qobject_cast<QLabel*>(w)) return MeasureLabel(l, text);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return MeasureButton(b, text);
  if (auto* e = qobject_cast<QLineEdit*>(w)) return MeasureEdit(e, text);
  if (auto* c = qobject_cast<QComboBox*>(w)) return MeasureCombo(c, text);
  return {};
}

namespace fit {

QString ShownText(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->pixmap().isNull() ? l->text() : QString();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  return {};
}

bool IsPicture(QWidget* w) {
  auto* l = qobject_cast<QLabel*>(w);
  return l != nullptr && !l->pixmap().isNull();
}

bool LabelTextOnArt(QLabel* l, const QString& text, const QImage& mask) {
  if (mask.isNull() || l->width() <= 0 || l->height() <= 0) return false;
  QRect r = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
  const Qt::Alignment align = QStyle::visualAlignment(l->layoutDirection(), l->alignment());
  if (const int indent = l->indent(); indent > 0) {
    if (align & Qt::AlignLeft) r.setLeft(r.left() + indent);
    if (align & Qt::AlignRight) r.setRight(r.right() - indent);
    if (align & Qt::AlignTop) r.setTop(r.top() + indent);
    if (align & Qt::AlignBottom) r.setBottom(r.bottom() - indent);
  }
  const int flags = static_cast<int>(align) | (l->wordWrap() ? Qt::TextWordWrap : 0);
  QImage ink = InkCanvas(l, l->size());
  {
    QPainter p(&ink);
    p.setFont(l->font());
    p.setPen(Qt::black);
    p.drawText(r, flags, text);
  }
  const QPoint at = l->mapTo(l->window(), QPoint(0, 0));
  for (int y = 0; y < ink.height(); ++y) {
    const int my = y + at.y();
    if (my < 0 || my >= mask.height()) continue;
    const auto* row = reinterpret_cast<const QRgb*>(ink.constScanLine(y));
    const uchar* art = mask.constScanLine(my);
    for (int x = 0; x < ink.width(); ++x) {
      const int mx = x + at.x();
      if (qAlpha(row[x]) >= kInk && mx >= 0 && mx < mask.width() && art[mx] != 0) return true;
    }
  }
  return false;
}

}  // namespace fit
}  // namespace palvor::panel
