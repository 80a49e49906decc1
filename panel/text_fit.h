// Texts shown whole in their controls. The templates' boxes were laid out for
// a smaller dialog font than the panel draws with; a text that does not fit
// its box takes a smaller font, a point at a time down to kFitFloorPoints, and
// a label or edit that still does not fit grows into the free space of its
// window (never over another control, never out of the round window).
//
// A skinned button's room is the inside of its drawn shape on the rows its
// caption covers, two pixels clear of the outline, so a caption stays inside a
// pill's rounded ends or the Connect disc and not only inside the widget.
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

// Texts a control may show besides its present one, by control id.
using FitTextMap = std::map<std::uint32_t, QStringList>;

// Fits every shown text control of window, and the further texts of more.
// Each control starts again from the font and rectangle it had at its first
// fit, so fitting after every change of texts or language does not drift.
void FitWindowTexts(QWidget* window, const FitTextMap& more = {});

// Fits one control to its present text and the further texts. An edit is
// fitted again whenever its text changes.
void FitControlText(QWidget* w, const QStringList& more = {});

}  // namespace palvor::panel
