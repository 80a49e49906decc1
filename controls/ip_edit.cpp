// The colours live in the palette (Text, Base) rather than in a brush handed
// out on each paint; a transparent Base and no frame give the hollow look.
#include "controls/ip_edit.h"

#include <QMouseEvent>

namespace palvor::controls {

CMyIPEdit::CMyIPEdit(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  CtlColor();
  // EN_UPDATE: every change of the text, by the operator or by the program.
  connect(this, &QLineEdit::textChanged, this, [this] { RedrawParentArea(); });
}

void CMyIPEdit::SetTextColor(COLORREF c) {
  m_crText = c;
  CtlColor();
}

void CMyIPEdit::SetBackgroundColor(COLORREF c) {
  m_crBackground = c;
  CtlColor();
}

void CMyIPEdit::CtlColor() {
  QPalette pal = palette();
  const QColor text = ToQColor(m_crText);
  pal.setColor(QPalette::Text, text);
  pal.setColor(QPalette::PlaceholderText, text);
  const QColor base = m_crBackground == kNoBackground ? QColor(Qt::transparent) : ToQColor(m_crBackground);
  pal.setColor(QPalette::Base, base);
  setPalette(pal);
  setAutoFillBackground(false);
  update();
}

void CMyIPEdit::RedrawParentArea() {
  if (QWidget* parent = parentWidget()) parent->update(geometry());
}

void CMyIPEdit::focusOutEvent(QFocusEvent* e) {
  RedrawParentArea();
  QLineEdit::focusOutEvent(e);
}

void CMyIPEdit::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) RedrawParentArea();
  QLineEdit::mousePressEvent(e);
}

}  // namespace palvor::controls
