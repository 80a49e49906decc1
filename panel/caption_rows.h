// Texts in the panel's three languages side by side, and caption tables built
// from rows of them: language 0 is simplified Chinese, 1 traditional Chinese,
// anything else English. A row without a text in a language (null) is left
// out of that language's table.
#pragma once
#include <QString>

#include <cstdint>
#include <span>

#include "panel/language.h"

namespace palvor::panel {

struct Tri {
  const char* zh;
  const char* tw;
  const char* en;
};

// The text of t in the language, UTF-8; null where t has none.
constexpr const char* TextIn(const Tri& t, std::uint8_t language) {
  return language == 0 ? t.zh : language == 1 ? t.tw : t.en;
}
QString Pick(const Tri& t, std::uint8_t language);

struct CaptionRow {
  std::uint32_t id;
  Tri text;
};

// The caption table of the rows in their order, ended.
CtrlTextTable CaptionTableOf(std::span<const CaptionRow> rows, std::uint8_t language);

}  // namespace palvor::panel
