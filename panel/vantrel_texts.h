// The main window's texts as pure functions of a language (0 Simplified
// Chinese, 1 Traditional Chinese, any other value English): the caption
// tables, the captions that show the current settings, the print-state line,
// the version line and the address reminders.
#pragma once
#include <QString>

#include <cstdint>

#include "panel/language.h"

namespace palvor::panel {

// The caption table of a language (1015 twice in the Chinese ones).
CtrlTextTable VantrelCaptionTable(std::uint8_t language);

// The caption of setting button id for a value: 1009 direction, 1010 soften
// code (outputMode bits 0-1), 1011 speed, 1012 head-choice byte, 1013 order
// bits, 1014 white mode (outputMode bits 3-5), 1021 blank skip (bits 6-7),
// 1004 language, 1005 print mode.
QString SettingCaption(std::uint32_t id, unsigned value, std::uint8_t language);

// Print-state texts by index: 0 "Listen", 1 "Printting", 2 empty.
QString PrintStateText(int index, std::uint8_t language);
// What Connect writes when it starts the receiver.
QString ListenText(std::uint8_t language);
// "V110QV XP600 3H NET ".
QString VersionText();
inline constexpr const char* kConnectedTitle = "Palvor Tolvex";

// The reminder after the addresses were stored, and the text when they were not.
QString ApplyReminder(const QString& printer, const QString& local, std::uint8_t language);
QString ApplyFailedText(std::uint8_t language);

}  // namespace palvor::panel
