// Texts shown whole in their controls. The templates' boxes were laid out for
// a smaller dialog font than the panel draws with; a text that does not fit
// its box takes a smaller font, a point at a time down to kFitFloorPoints, and
// a label or edit that still does not fit grows into the free room of its
// window, at the largest size at which it then fits.
//
// Controls of one kind in one row or column of a window (the labels of a
// settings column, a column of like pills) form a fit group: they share one
// font, the largest at which every one of them fits, so neighbours the
// template draws alike stay alike.
//
// A skinned button's room is the inside of its drawn shape, two pixels clear
// of the outline, on each row the caption's ink covers; a caption thus stays
// inside a pill's rounded ends or the Connect disc and not only inside the
// widget. The free room of a window excludes other controls, pictures, the
// outside of its round mask and whatever the window paints itself (the skin's
// ring and arc, group lines): no label's text is placed over them.
#pragma once
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <map>

namespace palvor::panel {

inline constexpr int kFitFloorPoints = 7;

struct TextRoom {
  int need = 0;  // pixels the text takes on one line
  int room = 0;  // pixels the control gives it
  bool fits = true;
};

// How text sits in w (a skinned button, plain button, check box, label, edit
// or combo box) with w's present font and size.
TextRoom MeasureText(QWidget* w, const QString& text);

// A skinned button whose artwork draws a rim inside its edge (the Connect
// disc's ring): its caption stays inside the rim, pixels from the shape's edge
// to the rim's inner side.
void SetCaptionRim(QWidget* w, int pixels);

// Puts w in the fit group named group of its window (an empty name: none).
void SetFitGroup(QWidget* w, const QString& group);

// Texts a control may show besides its present one, by control id.
using FitTextMap = std::map<std::uint32_t, QStringList>;

// Fits every shown text control of window, and the further texts of more.
// Each control starts again from the font and rectangle it had at its first
// fit, so fitting after every change of texts or language does not drift.
void FitWindowTexts(QWidget* window, const FitTextMap& more = {});

// Fits one control to its present text and the further texts, together with
// the shown members of its fit group. An edit (and its group) is fitted again
// whenever its text changes.
void FitControlText(QWidget* w, const QStringList& more = {});

}  // namespace palvor::panel
