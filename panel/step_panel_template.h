// Template 105 of the step and alignment panel as a table: id, kind,
// rectangle in dialog units, hidden and disabled flags, the bitmap of a
// picture and the template's own text. The panel builds its children from it
// (objectName = id) and the tests read the same table.
#pragma once
#include <QRect>

#include <cstdint>
#include <vector>

#include "panel/vantrel_template.h"

namespace palvor::panel {

struct StepCtl {
  std::uint32_t id;  // kNoId for the unnamed statics and pictures
  CtlKind kind;
  QRect du;
  bool hidden;
  bool disabled;
  int bitmap;        // pictures only
  const char* text;  // the template's text, UTF-8
};

// The fit group of a row (text_fit.h), empty for none: the controls of one
// kind in one row or column share one font size.
const char* StepFitGroup(const StepCtl& row);

// Template 105 in creation order; 471 x 433 dialog units.
const std::vector<StepCtl>& StepPanelTemplate();
inline constexpr int kStepPanelWidthDu = 471;
inline constexpr int kStepPanelHeightDu = 433;

}  // namespace palvor::panel
