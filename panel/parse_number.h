// ParseUIntText: the number parser behind the panels' value edits.
#pragma once
#include <QString>

#include <cstdint>

namespace palvor::panel {

// Examines the first count characters of text: digits with blanks before or
// after them, optionally followed by a point and anything; up to 8 characters
// are collected from the first digit on. Returns false for an empty count, a
// point before any digit, any other character (also a position past the end of
// the text), a blank between digits, or a collection of more than 8 characters.
// A text of blanks only gives true without a value when count < 5. The value is
// written only when digits were read.
bool ParseUIntText(QString text, qsizetype count, std::uint32_t* value);

}  // namespace palvor::panel
