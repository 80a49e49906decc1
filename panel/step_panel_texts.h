// The step and alignment panel's captions in three languages (0 Simplified
// Chinese, 1 Traditional Chinese, any other value English), in the rows'
// fixed order; the template holds the rest ("2PASS", "mm", "Ch0", ...).
#pragma once
#include <cstdint>

#include "panel/language.h"

namespace palvor::panel {

CtrlTextTable StepCaptionTable(std::uint8_t language);

}  // namespace palvor::panel
