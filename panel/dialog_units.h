// Dialog units of the templates to pixels, at the panel's fixed scale of 1.5 x
// 1.625 pixels per unit (the artwork is drawn to the same scale), rounded to
// the nearest pixel.
#pragma once
#include <QRect>

namespace palvor::panel {

constexpr int DuToPxX(int du) { return (du * 6 + 2) / 4; }
constexpr int DuToPxY(int du) { return (du * 13 + 4) / 8; }
inline QRect DuToPx(const QRect& du) {
  return QRect(DuToPxX(du.x()), DuToPxY(du.y()), DuToPxX(du.width()), DuToPxY(du.height()));
}
static_assert(DuToPxX(464) == 696 && DuToPxY(433) == 704);

}  // namespace palvor::panel
