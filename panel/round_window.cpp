// The round frameless window: flags, icon, mask, skin and dragging (see the header).
#include "panel/round_window.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QString>

namespace palvor::panel {

QIcon MakeFrameless(QDialog* d, int icon) {
  // setWindowFlags replaces all flags, leaving a dialog with no title bar or frame.
  d->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  QIcon i;
  // Icon number 130, for example, loads ":/bitmap/130_16.png" and ":/bitmap/130_32.png" from the
  // resources.
  i.addPixmap(QPixmap(QString(":/bitmap/%1_16.png").arg(icon)));
  i.addPixmap(QPixmap(QString(":/bitmap/%1_32.png").arg(icon)));
  return i;
}

QRegion MakeRound(QWidget* w, int width, int height, const QIcon& icon) {
  w->setFixedSize(width, height);
  // For a 200x200 window the ellipse starts at (3,3) and is 197 wide and high, so it reaches the
  // right and bottom edges but is inset on the left and top.
  QRegion region(3, 3, width - 3, height - 3, QRegion::Ellipse);
  w->setMask(region);
  w->setWindowIcon(icon);
  return region;
}

bool PaintSkin(QPainter& p, QWidget* w, const QIcon& icon, std::uint32_t skin) {
  if (w->isMinimized()) {
    const QPixmap i = icon.pixmap(32);
    p.drawPixmap((w->width() - i.width()) / 2, (w->height() - i.height()) / 2, i);
    // A minimized window gets its 32-pixel icon centred, and false tells the caller that no skin
    // was painted.
    return false;
  }
  p.drawPixmap(QPoint(-1, -3), QPixmap(QString(":/bitmap/%1.png").arg(skin)), QRect(0, 0, w->width(), w->height()));
  return true;
}

void WindowDrag::Press(QWidget* w, const QMouseEvent* e, bool on_caption) {
  if (e->button() == Qt::LeftButton && on_caption) {
    dragging_ = true;
    // The cursor's offset from the frame's top-left is kept so that Move keeps the same point of
    // the window under the cursor.
    offset_ = e->globalPosition().toPoint() - w->frameGeometry().topLeft();
  }
}

void WindowDrag::Move(QWidget* w, const QMouseEvent* e) const {
  if (dragging_) w->move(e->globalPosition().toPoint() - offset_);
}

}  // namespace palvor::panel
