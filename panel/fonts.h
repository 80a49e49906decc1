// The fonts of the panel: a Latin face with a CJK face behind it, both shipped
// by the distribution (fonts-dejavu-core, fonts-wqy-microhei).
#pragma once
#include <QFont>
#include <QStringList>

namespace palvor::panel {

inline QStringList PanelFontFamilies() { return {"DejaVu Sans", "WenQuanYi Micro Hei"}; }

// The panel's font at a point size.
inline QFont PanelFont(int pointSize) {
  QFont f;
  f.setFamilies(PanelFontFamilies());
  f.setPointSize(pointSize);
  return f;
}

}  // namespace palvor::panel
