// Texts shown whole in their controls (see the header).
#include "panel/text_fit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOption>
#include <QVariant>

#include <algorithm>
#include <vector>

#include "controls/skin_button.h"

namespace palvor::panel {

namespace {

// The outline of the skins' shapes (the Connect disc's ring pen is two pixels
// wide) and the air a caption keeps inside it.
constexpr int kOutline = 2;
constexpr int kAir = 2;
// The line edit's own margin on each side of its text.
constexpr int kEditMargin = 2;

const char* const kBaseFont = "palvorFitFont";
const char* const kBaseRect = "palvorFitRect";
const char* const kLive = "palvorFitLive";
const char* const kRim = "palvorFitRim";

TextRoom Result(int need, int room) { return {need, room, need <= room}; }

QString WithoutMnemonics(QString t) {
  t.replace("&&", QChar(0xE000));
  t.remove('&');
  t.replace(QChar(0xE000), "&");
  return t;
}

// The inside of the shape on rows [top, top + height): false when a row
// leaves the shape.
bool ShapeSpan(const QImage& shape, int width, int rim, int top, int height, int& left, int& right) {
  left = 0;
  right = width - 1;
  if (shape.isNull()) return true;
  for (int y = top; y < top + height; ++y) {
    if (y < 0 || y >= shape.height()) return false;
    int l = -1, r = -1;
    for (int x = 0; x < shape.width(); ++x) {
      if (qAlpha(shape.pixel(x, y)) < 128) continue;
      if (l < 0) l = x;
      r = x;
    }
    if (l < 0) return false;
    left = std::max(left, l + rim + kAir);
    right = std::min(right, r - rim - kAir);
  }
  return true;
}

// The caption painter centres the caption both ways and wraps at words.
TextRoom MeasureSkin(controls::CSkinButton* b, const QString& text) {
  const QFontMetrics fm(b->font());
  const QImage& shape = b->image(0).composed;
  const int W = b->width(), H = b->height();
  const QVariant set_rim = b->property(kRim);
  const int rim = set_rim.isValid() ? set_rim.toInt() : kOutline;
  auto placed = [&](bool wrap) {
    const int flags = Qt::AlignHCenter | Qt::AlignTop | (wrap ? Qt::TextWordWrap : 0);
    QRect m = fm.boundingRect(QRect(0, 0, wrap ? W : 0x7FFF, 0x7FFF), flags, text);
    m.moveTopLeft(QPoint((W - m.width()) / 2, (H - m.height()) / 2));
    return m;
  };
  auto inside = [&](const QRect& m, int* room) {
    int left = 0, right = 0;
    const bool rows = ShapeSpan(shape, W, rim, m.top(), m.height(), left, right);
    if (room) *room = rows ? right - left + 1 : 0;
    return rows && m.left() >= left && m.right() <= right;
  };
  const QRect one = placed(false);
  int room = 0;
  if (inside(one, &room)) return {one.width(), room, true};
  const QRect wrapped = placed(true);
  if (wrapped.height() > one.height() && inside(wrapped, nullptr)) return {one.width(), room, true};
  return {one.width(), room, false};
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

// The widest shortfall of texts in w as it stands; 0 when all fit.
int Shortfall(QWidget* w, const QStringList& texts) {
  int worst = 0;
  for (const QString& t : texts) {
    const TextRoom r = MeasureText(w, t);
    if (!r.fits) worst = std::max(worst, std::max(1, r.need - r.room));
  }
  return worst;
}

// r lies inside the window's round mask (when it has one) and covers no
// other shown control that the template rectangle base did not already touch.
bool FreeFor(QWidget* w, const QRect& r, const QRect& base) {
  QWidget* parent = w->parentWidget();
  if (parent == nullptr) return false;
  if (!parent->rect().contains(r)) return false;
  const QRegion mask = parent->mask();
  if (!mask.isEmpty())
    for (const QPoint& p : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
      if (!mask.contains(p)) return false;
  for (QWidget* s : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (s == w || s->isWindow() || !s->isVisibleTo(parent) || IsPicture(s)) continue;
    if (s->geometry().intersects(r) && !s->geometry().intersects(base)) return false;
  }
  return true;
}

void SetPoints(QWidget* w, int points) {
  QFont f = w->font();
  f.setPointSize(points);
  w->setFont(f);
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

void FitControlText(QWidget* w, const QStringList& more) {
  if (w == nullptr) return;
  const QStringList texts = QStringList{ShownText(w)} + more;
  if (!w->property(kBaseFont).isValid()) {
    w->setProperty(kBaseFont, w->font());
    w->setProperty(kBaseRect, w->geometry());
  }
  // An edit's text changes as the operator types or a value is shown: it is
  // fitted again at each change.
  if (auto* e = qobject_cast<QLineEdit*>(w); e != nullptr && !e->property(kLive).toBool()) {
    e->setProperty(kLive, true);
    QObject::connect(e, &QLineEdit::textChanged, e, [e] { FitControlText(e); });
  }
  const QFont base_font = w->property(kBaseFont).value<QFont>();
  const int base = base_font.pointSize();
  const QRect rect = w->property(kBaseRect).toRect();
  w->setFont(base_font);
  w->setGeometry(rect);
  if (Shortfall(w, texts) == 0 || base <= 0) return;
  for (int points = base - 1; points >= kFitFloorPoints; --points) {
    SetPoints(w, points);
    if (Shortfall(w, texts) == 0) return;
  }
  // Skinned buttons are as large as their artwork: a caption still too wide
  // tries the Hei face, whose Latin letters are narrower, from the first size
  // down again; the smallest size is kept when nothing fits.
  if (qobject_cast<controls::CSkinButton*>(w)) {
    const QFont panel_face = w->font();
    QFont hei = panel_face;
    hei.setFamilies(QStringList{"WenQuanYi Micro Hei"} + panel_face.families());
    for (int points = base; points >= kFitFloorPoints; --points) {
      hei.setPointSize(points);
      w->setFont(hei);
      if (Shortfall(w, texts) == 0) return;
    }
    w->setFont(panel_face);
    return;
  }
  // Labels and edits grow.
  if (!(qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w))) return;
  const int extra = Shortfall(w, texts);
  // A label usually stands left of the control it names: it grows to the left
  // first; an edit grows to the right first; then to both sides.
  const QRect left = rect.adjusted(-extra, 0, 0, 0);
  const QRect right = rect.adjusted(0, 0, extra, 0);
  const QRect both = rect.adjusted(-(extra + 1) / 2, 0, extra / 2 + 1, 0);
  std::vector<QRect> tries = qobject_cast<QLabel*>(w) ? std::vector<QRect>{left, right, both}
                                                      : std::vector<QRect>{right, left, both};
  for (const QRect& r : tries) {
    if (!FreeFor(w, r, rect)) continue;
    w->setGeometry(r);
    if (Shortfall(w, texts) == 0) return;
  }
  w->setGeometry(rect);
}

void FitWindowTexts(QWidget* window, const FitTextMap& more) {
  if (window == nullptr) return;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (w->window() != window || !w->isVisibleTo(window)) continue;
    if (qobject_cast<QLineEdit*>(w) && qobject_cast<QComboBox*>(w->parentWidget())) continue;
    if (IsPicture(w)) continue;
    bool numbered = false;
    const std::uint32_t id = w->objectName().toUInt(&numbered);
    const auto it = numbered ? more.find(id) : more.end();
    FitControlText(w, it != more.end() ? it->second : QStringList{});
  }
}

}  // namespace palvor::panel
