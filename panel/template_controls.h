// Pieces of building a window's children from the rows of its control
// template: the skinned buttons, static texts and pictures every template
// has, the lines each built control gets (objectName = control id, the
// rectangle in dialog units, hidden or shown), and the texts' colours. What
// differs per window (its edits, plain buttons, enabling, event filters) stays
// with the window.
#pragma once
#include <QLabel>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>

#include "controls/skin_button.h"
#include "panel/vantrel_template.h"

namespace palvor::panel {

// A skinned button; DefButton rows make the default one.
controls::CSkinButton* NewSkinButton(QWidget* parent, CtlKind kind);
// Skins b as the panels do: the bitmap with key as its transparent colour,
// aligned and pressed the panels' way, key as its colours, sized to the bitmap.
void SkinWithBitmap(controls::CSkinButton* b, int bitmap, controls::COLORREF key);
// A static text, centred for TextCentred rows.
QLabel* NewText(QWidget* parent, CtlKind kind, const QString& text = {});
// A static picture of the artwork :/bitmap/<bitmap>.png.
QLabel* NewPicture(QWidget* parent, int bitmap);

// Every static text below w black, enabled or not, on no background of its
// own: the skin shows through.
void BlackTexts(QWidget* w);

// Names w after the id (no name for kNoId), places it and hides or shows it.
void PlaceControl(QWidget* w, std::uint32_t id, const QRect& du, bool hidden);
template <class Row>
void PlaceControl(QWidget* w, const Row& row) {
  PlaceControl(w, row.id, row.du, row.hidden);
}

}  // namespace palvor::panel
