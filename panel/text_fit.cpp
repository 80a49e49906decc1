// Texts shown whole in their controls (see the header). A fit unit is one
// control or one fit group; it is fitted in two passes, each from the
// template's font size down to the floor:
//   1. every member in its template box; a label over painted artwork in a
//      box just as wide as its text, moved off the artwork into free room;
//      skinned buttons, which cannot grow past their artwork, also try each
//      size in the Hei face, whose Latin letters are narrower;
//   2. labels and edits still too narrow grown into free room (a label left
//      first, an edit right first).
// The first size at which every member fits is taken for all of them; when
// none does, the floor, each member placed as well as it goes.
#include "panel/text_fit.h"

#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QVariant>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include "controls/skin_button.h"
#include "panel/text_fit_parts.h"

namespace palvor::panel {

namespace {

using fit::IsPicture;
using fit::ShownText;

const char* const kBaseFont = "palvorFitFont";
const char* const kBaseRect = "palvorFitRect";
const char* const kLive = "palvorFitLive";
const char* const kGroup = "palvorFitGroup";
const char* const kMore = "palvorFitMore";

struct Member {
  QWidget* w = nullptr;
  QStringList texts;
  QFont base_font;
  QRect base_rect;
};

// The widest shortfall of texts in w as it stands; 0 when all fit.
int Shortfall(QWidget* w, const QStringList& texts) {
  int worst = 0;
  for (const QString& t : texts) {
    const TextRoom r = MeasureText(w, t);
    if (!r.fits) worst = std::max(worst, std::max(1, r.need - r.room));
  }
  return worst;
}

// The least room to spare over texts in w (all of which fit).
int Slack(QWidget* w, const QStringList& texts) {
  int least = -1;
  for (const QString& t : texts) {
    if (t.trimmed().isEmpty()) continue;
    const TextRoom r = MeasureText(w, t);
    least = least < 0 ? r.room - r.need : std::min(least, r.room - r.need);
  }
  return std::max(0, least);
}

// A label's text lies over artwork the window paints.
bool OnArt(QWidget* w, const QStringList& texts, const QImage& art) {
  auto* l = qobject_cast<QLabel*>(w);
  if (l == nullptr || IsPicture(l)) return false;
  for (const QString& t : texts)
    if (!t.trimmed().isEmpty() && fit::LabelTextOnArt(l, t, art)) return true;
  return false;
}

bool FitsHere(const Member& m, const QImage& art) { return Shortfall(m.w, m.texts) == 0 && !OnArt(m.w, m.texts, art); }

// r lies inside the window's round mask (when it has one) and covers no
// other shown control or picture that the template rectangle base did not
// already touch.
bool FreeFor(QWidget* w, const QRect& r, const QRect& base) {
  QWidget* parent = w->parentWidget();
  if (parent == nullptr) return false;
  if (!parent->rect().contains(r)) return false;
  const QRegion mask = parent->mask();
  if (!mask.isEmpty())
    for (const QPoint& p : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
      if (!mask.contains(p)) return false;
  for (QWidget* s : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (s == w || s->isWindow() || !s->isVisibleTo(parent)) continue;
    if (s->geometry().intersects(r) && !s->geometry().intersects(base)) return false;
  }
  return true;
}

// Where a label or edit may stand besides its template box, in the order
// tried: grown by the shortfall (only when grow is set); or, for a label whole
// but over artwork, a box just as wide as its widest text, moved at most the
// template box's width either way, nearest the place its text has now first.
std::vector<QRect> Places(const Member& m, bool grow) {
  const QRect& base = m.base_rect;
  const bool label = qobject_cast<QLabel*>(m.w) != nullptr;
  const int extra = Shortfall(m.w, m.texts);
  if (extra > 0) {
    if (!grow) return {};
    const QRect left = base.adjusted(-extra, 0, 0, 0);
    const QRect right = base.adjusted(0, 0, extra, 0);
    const QRect both = base.adjusted(-(extra + 1) / 2, 0, extra / 2 + 1, 0);
    return label ? std::vector<QRect>{left, right, both} : std::vector<QRect>{right, left, both};
  }
  if (!label) return {};
  const int width = base.width() - Slack(m.w, m.texts);
  const Qt::Alignment align = static_cast<QLabel*>(m.w)->alignment();
  int home = base.left();
  if (align & Qt::AlignRight) home = base.right() - width + 1;
  else if (align & Qt::AlignHCenter) home = base.left() + (base.width() - width) / 2;
  std::vector<int> xs;
  for (int x = base.left() - base.width(); x <= base.right() + base.width() - width + 1; ++x) xs.push_back(x);
  std::stable_sort(xs.begin(), xs.end(), [home](int a, int b) { return std::abs(a - home) < std::abs(b - home); });
  std::vector<QRect> out;
  for (int x : xs)
    if (x != base.left() || width != base.width()) out.emplace_back(x, base.top(), width, base.height());
  return out;
}

// Fits m at its present font where it stands, else at a place Places gives
// (grown ones only when grow is set); the template box again when no place
// serves.
bool Place(const Member& m, const QImage& art, bool grow) {
  if (FitsHere(m, art)) return true;
  if (!(qobject_cast<QLabel*>(m.w) || qobject_cast<QLineEdit*>(m.w))) return false;
  for (const QRect& r : Places(m, grow)) {
    if (!FreeFor(m.w, r, m.base_rect)) continue;
    m.w->setGeometry(r);
    if (FitsHere(m, art)) return true;
  }
  m.w->setGeometry(m.base_rect);
  return false;
}

void SetPoints(std::vector<Member>& unit, int points, bool hei) {
  for (Member& m : unit) {
    QFont f = m.base_font;
    if (hei) f.setFamilies(QStringList{"WenQuanYi Micro Hei"} + f.families());
    if (m.base_font.pointSize() > 0) f.setPointSize(std::min(points, m.base_font.pointSize()));
    m.w->setFont(f);
  }
}

void Reset(std::vector<Member>& unit) {
  for (Member& m : unit) {
    m.w->setFont(m.base_font);
    m.w->setGeometry(m.base_rect);
  }
}

void FitUnit(std::vector<Member>& unit, const QImage& art) {
  if (unit.empty()) return;
  Reset(unit);
  int top = 0;
  for (const Member& m : unit) top = std::max(top, m.base_font.pointSize());
  auto all_placed = [&](bool grow) {
    for (Member& m : unit) m.w->setGeometry(m.base_rect);
    return std::all_of(unit.begin(), unit.end(), [&](const Member& m) { return Place(m, art, grow); });
  };
  if (all_placed(false) || top <= 0) return;
  const int floor = std::min(top, kFitFloorPoints);
  const bool skinned = std::all_of(unit.begin(), unit.end(), [](const Member& m) {
    return qobject_cast<controls::CSkinButton*>(m.w) != nullptr;
  });
  for (int points = top; points >= floor; --points) {
    SetPoints(unit, points, false);
    if (all_placed(false)) return;
    if (!skinned) continue;
    SetPoints(unit, points, true);
    if (all_placed(false)) return;
  }
  const bool movable = std::any_of(unit.begin(), unit.end(), [](const Member& m) {
    return qobject_cast<QLabel*>(m.w) || qobject_cast<QLineEdit*>(m.w);
  });
  if (movable) {
    for (int points = top; points >= floor; --points) {
      SetPoints(unit, points, false);
      if (all_placed(true)) return;
    }
  }
  SetPoints(unit, floor, false);
  for (const Member& m : unit) {
    m.w->setGeometry(m.base_rect);
    Place(m, art, true);
  }
}

// The control's font and rectangle at its first fit, its texts to fit for,
// and, for an edit, a fit again at every change of its text.
void Adopt(QWidget* w, const QStringList& more) {
  if (!w->property(kBaseFont).isValid()) {
    w->setProperty(kBaseFont, w->font());
    w->setProperty(kBaseRect, w->geometry());
  }
  w->setProperty(kMore, more);
  if (auto* e = qobject_cast<QLineEdit*>(w); e != nullptr && !e->property(kLive).toBool()) {
    e->setProperty(kLive, true);
    QObject::connect(e, &QLineEdit::textChanged, e, [e] { FitControlText(e, e->property(kMore).toStringList()); });
  }
}

Member MemberOf(QWidget* w) {
  QStringList texts{ShownText(w)};
  texts += w->property(kMore).toStringList();
  return {w, texts, w->property(kBaseFont).value<QFont>(), w->property(kBaseRect).toRect()};
}

// The shown controls of window whose texts are fitted, in creation order.
std::vector<QWidget*> TextControls(QWidget* window) {
  std::vector<QWidget*> out;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (w->window() != window || !w->isVisibleTo(window)) continue;
    if (qobject_cast<QLineEdit*>(w) && qobject_cast<QComboBox*>(w->parentWidget())) continue;
    if (IsPicture(w)) continue;
    out.push_back(w);
  }
  return out;
}

QString GroupOf(QWidget* w) { return w->property(kGroup).toString(); }

// w's unit among controls: w alone, or every member of its group.
std::vector<Member> UnitOf(QWidget* w, const std::vector<QWidget*>& controls) {
  const QString group = GroupOf(w);
  if (group.isEmpty() || std::find(controls.begin(), controls.end(), w) == controls.end()) return {MemberOf(w)};
  std::vector<Member> unit;
  for (QWidget* c : controls)
    if (GroupOf(c) == group && c->property(kBaseFont).isValid()) unit.push_back(MemberOf(c));
  return unit;
}

}  // namespace

void SetFitGroup(QWidget* w, const QString& group) {
  if (w != nullptr) w->setProperty(kGroup, group);
}

void FitControlText(QWidget* w, const QStringList& more) {
  if (w == nullptr) return;
  Adopt(w, more);
  QWidget* window = w->window();
  std::vector<Member> unit = UnitOf(w, TextControls(window));
  FitUnit(unit, fit::KeptArtMask(window));
}

void FitWindowTexts(QWidget* window, const FitTextMap& more) {
  if (window == nullptr) return;
  const std::vector<QWidget*> controls = TextControls(window);
  // Every control back in its template box first, so that no control's room
  // is judged against a neighbour's place from an earlier fit, nor the
  // window's painting (which may follow its controls) taken with them there.
  for (QWidget* w : controls) {
    bool numbered = false;
    const std::uint32_t id = w->objectName().toUInt(&numbered);
    const auto it = numbered ? more.find(id) : more.end();
    Adopt(w, it != more.end() ? it->second : QStringList{});
    w->setFont(w->property(kBaseFont).value<QFont>());
    w->setGeometry(w->property(kBaseRect).toRect());
  }
  const QImage art = fit::MakeArtMask(window);
  fit::KeepArtMask(window, art);
  std::set<QString> fitted_groups;
  for (QWidget* w : controls) {
    const QString group = GroupOf(w);
    if (!group.isEmpty() && !fitted_groups.insert(group).second) continue;
    std::vector<Member> unit = UnitOf(w, controls);
    FitUnit(unit, art);
  }
}

}  // namespace palvor::panel
