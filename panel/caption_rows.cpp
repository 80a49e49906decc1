// Caption tables from trilingual rows (see the header).
#include "panel/caption_rows.h"

namespace palvor::panel {

QString Pick(const Tri& t, std::uint8_t language) { return QString::fromUtf8(TextIn(t, language)); }

CtrlTextTable CaptionTableOf(std::span<const CaptionRow> rows, std::uint8_t language) {
  CtrlTextTable t;
  for (const CaptionRow& r : rows)
    if (const char* text = TextIn(r.text, language)) t.Add(r.id, QString::fromUtf8(text));
  t.End();
  return t;
}

}  // namespace palvor::panel
