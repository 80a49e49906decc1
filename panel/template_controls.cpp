// Controls built from template rows (see the header).
#include "panel/template_controls.h"

#include <QPalette>
#include <QPixmap>

#include "panel/dialog_units.h"

namespace palvor::panel {

controls::CSkinButton* NewSkinButton(QWidget* parent, CtlKind kind) {
  // Only DefButton rows get the default push style; every other kind gets style 0.
  return new controls::CSkinButton(parent, kind == CtlKind::DefButton ? controls::BS_DEFPUSHBUTTON : 0);
}

void SkinWithBitmap(controls::CSkinButton* b, int bitmap, controls::COLORREF key) {
  b->SetBitmapsFromResource(bitmap, key);
  b->SetAlign(3, false);
  b->SetPressedStyle(1, false);
  // Slots 1, 3 and 5 take the key colour, and the button is sized only once its bitmaps are set.
  for (int slot : {1, 3, 5}) b->SetColor(slot, key, false);
  b->SizeToContent();
}

QLabel* NewText(QWidget* parent, CtlKind kind, const QString& text) {
  auto* l = new QLabel(text, parent);
  if (kind == CtlKind::TextCentred) l->setAlignment(Qt::AlignCenter);
  return l;
}

QLabel* NewPicture(QWidget* parent, int bitmap) {
  auto* l = new QLabel(parent);
  // The bitmap number names a Qt resource; for example, 157 loads ":/bitmap/157.png".
  l->setPixmap(QPixmap(QString(":/bitmap/%1.png").arg(bitmap)));
  return l;
}

void BlackTexts(QWidget* w) {
  for (QLabel* l : w->findChildren<QLabel*>()) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, Qt::black);
    // The disabled colour is also set to black, so disabled labels do not turn grey.
    p.setColor(QPalette::Disabled, QPalette::WindowText, Qt::black);
    l->setPalette(p);
    l->setAutoFillBackground(false);
  }
}

void PlaceControl(QWidget* w, std::uint32_t id, const QRect& du, bool hidden) {
  // Unnamed rows get an empty objectName, so a lookup by id cannot reach them.
  w->setObjectName(id == kNoId ? QString() : QString::number(id));
  // The template rectangle is in dialog units and is converted to pixels here.
  w->setGeometry(DuToPx(du));
  w->setVisible(!hidden);
}

}  // namespace palvor::panel
