// The setup panel's fixed texts as pure functions: the caption table of a
// language (0 Simplified Chinese, 1 Traditional Chinese, any other value
// English) and the version line built from the engine's copy of the last
// parameter read.
#pragma once
#include <QString>

#include <cstdint>

#include "panel/language.h"
#include "services/engine_para.h"

namespace palvor::panel {

// The 41 captions of the setup panel, in the order they are applied.
CtrlTextTable SetupCaptionTable(std::uint8_t language);

// The version line of label 1137. Reads copy (a firmware letter at 0x97 that
// is not A-Z or a-z becomes '-' and is stored back into copy) and the job-bits
// word of the parameter block (bits 12-14, read now).
QString SetupVersionText(services::EngineParaCopy& copy, std::uint16_t job_bits);

// The value of a lamp edit: its leading decimal integer (optional blanks and
// sign first), 0 when the text has none, as the 16-bit word the printer takes.
// False when the number lies outside -32768..65535 (nothing may be sent).
bool ParseLampValue(const QString& text, std::uint16_t& value);

}  // namespace palvor::panel
