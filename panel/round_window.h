// The round frameless window the panels share: a frameless dialog with the
// icon of two artwork sizes, a fixed size with an elliptic mask 3 pixels
// inside the edge, the skin painted behind the controls, and dragging by
// whatever part the window calls its caption.
// The windows keep their own event handlers and hand them to a WindowDrag.
#pragma once
#include <QDialog>
#include <QIcon>
#include <QPoint>
#include <QRegion>

#include <cstdint>

class QMouseEvent;
class QPainter;

namespace palvor::panel {

// Makes d frameless and returns the icon from :/bitmap/<icon>_16.png and _32.png.
QIcon MakeFrameless(QDialog* d, int icon);

// Fixes w's size, masks it with the ellipse 3 pixels inside the edge and sets
// its icon; returns the mask.
QRegion MakeRound(QWidget* w, int width, int height, const QIcon& icon);

// Paints w's background with p: while w is minimised its icon in the middle,
// and false (nothing more to paint); else the skin :/bitmap/<skin>.png, shifted
// up and left as the round panels draw it.
bool PaintSkin(QPainter& p, QWidget* w, const QIcon& icon, std::uint32_t skin);

// Moves a window with the left button held on its caption.
class WindowDrag {
public:
  void Press(QWidget* w, const QMouseEvent* e, bool on_caption);
  void Move(QWidget* w, const QMouseEvent* e) const;
  void Release() { dragging_ = false; }

private:
  QPoint offset_;
  bool dragging_ = false;
};

}  // namespace palvor::panel
