// The main window's control template: every control with its id, kind,
// rectangle in dialog units and its initial hidden and disabled flags. The
// window builds its children from this table (objectName = id), and the tests
// read the same table, so the layout has one source.
#pragma once
#include <QRect>

#include <cstdint>
#include <vector>

namespace palvor::panel {

enum class CtlKind {
  Button,        // bitmap button
  DefButton,     // bitmap button, the template's default
  PlainButton,   // an ordinary push button
  Edit,          // transparent edit
  EditCentred,   // transparent edit, text centred
  Text,          // static text
  TextCentred,   // static text, centred
  Picture,       // static bitmap
};

inline constexpr std::uint32_t kNoId = 0xFFFF;

struct CtlTemplate {
  std::uint32_t id;
  CtlKind kind;
  QRect du;  // dialog units
  bool hidden;
  bool disabled;
  int bitmap;  // pictures: the template's bitmap, else 0
};

// Template 102 in creation order; 464 x 433 dialog units.
const std::vector<CtlTemplate>& VantrelTemplate();
inline constexpr int kVantrelWidthDu = 464;
inline constexpr int kVantrelHeightDu = 433;

// The fit group of a control (text_fit.h), empty for none: the controls of
// one kind in one row or column share one font size.
const char* VantrelFitGroup(std::uint32_t id);

// The 34 ids that EnableChildControls never touches.
bool IsEnableExempt(std::uint32_t id);

}  // namespace palvor::panel
