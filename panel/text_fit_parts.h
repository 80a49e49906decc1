// Pieces the text fitter shares between its files (text_fit*.cpp): what a
// control shows, where a label draws its text, and the painted artwork of a
// window.
#pragma once
#include <QImage>
#include <QLabel>
#include <QRect>
#include <QString>
#include <QWidget>

namespace palvor::panel::fit {

// The text w shows now (none for a picture).
QString ShownText(QWidget* w);
bool IsPicture(QWidget* w);

// Whether any pixel of ink l draws for text (at its alignment inside its
// contents) lies on a pixel of the window's artwork mask.
bool LabelTextOnArt(QLabel* l, const QString& text, const QImage& mask);

// The window's painted artwork as a mask (non-zero: artwork), made from what
// the window paints itself behind its children: every pixel that stands out of
// the smooth skin around it (the skin's ring and arc, its dark edge, group
// lines), one pixel wider on every side. Computed once per fit of the window
// and kept with it.
QImage MakeArtMask(QWidget* window);
void KeepArtMask(QWidget* window, const QImage& mask);
QImage KeptArtMask(QWidget* window);  // computed and kept when none is kept

}  // namespace palvor::panel::fit
