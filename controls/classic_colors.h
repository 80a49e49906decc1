// The classic system colours and menu metric the skinned controls draw with.
// There is no desktop theme to read: one constant table stands for it, shared
// by the button and the owner-drawn menu. Colours are COLORREF values
// (0x00BBGGRR) as the controls' interfaces take them.
#pragma once
#include <QColor>

#include <cstdint>

namespace palvor::controls {

using COLORREF = std::uint32_t;

enum SysColor : int {
  COLOR_MENU = 4,
  COLOR_WINDOW = 5,
  COLOR_MENUTEXT = 7,
  COLOR_HIGHLIGHT = 13,
  COLOR_HIGHLIGHTTEXT = 14,
  COLOR_BTNFACE = 15,
  COLOR_BTNSHADOW = 16,
  COLOR_GRAYTEXT = 17,
  COLOR_BTNTEXT = 18,
  COLOR_BTNHIGHLIGHT = 20,
  COLOR_3DDKSHADOW = 21,
  COLOR_3DLIGHT = 22,
};

// The colour of a system colour index (black for an index the table lacks).
COLORREF GetSysColor(int index);
// Height of a menu bar line in pixels.
int GetSystemMetricsCyMenu();

constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int GetGValue(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int GetBValue(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }

inline QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline COLORREF FromQRgb(QRgb p) { return RGB(qRed(p), qGreen(p), qBlue(p)); }

}  // namespace palvor::controls
