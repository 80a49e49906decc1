// The setup panel's control template (103): every control with its id, kind,
// rectangle in dialog units, hidden flag and, for pictures, the bitmap; and
// the skin bitmap of each of the 42 bitmap buttons. The panel builds its
// children from these tables (objectName = id) and the tests read the same
// tables, so the layout has one source.
#pragma once
#include <cstdint>
#include <vector>

#include "panel/vantrel_template.h"

namespace palvor::panel {

// Template 103 in creation order; 431 x 393 dialog units.
const std::vector<CtlTemplate>& SetupTemplate();
inline constexpr int kSetupWidthDu = 431;
inline constexpr int kSetupHeightDu = 393;

struct SetupSkin {
  std::uint32_t id;
  int bitmap;
};
// The 42 bitmap buttons in binding order with their skin bitmaps.
const std::vector<SetupSkin>& SetupSkins();

// The fit group of a control (text_fit.h), empty for none: the controls of
// one kind in one row or column share one font size.
const char* SetupFitGroup(std::uint32_t id);

// The edits that show white text on the backing pictures 169.
inline constexpr std::uint32_t kSetupIpEdits[] = {1127, 1128, 1129, 1135};
// The lamp value edits, in the order of the lamp buttons 1028, 1029, 1001, 1002, 1003.
inline constexpr std::uint32_t kLampEdits[] = {1130, 1131, 1132, 1133, 1134};

}  // namespace palvor::panel
