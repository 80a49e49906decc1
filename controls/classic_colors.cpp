// One table of the classic scheme.
#include "controls/classic_colors.h"

namespace palvor::controls {

// Each index maps to a fixed RGB triple packed as 0x00BBGGRR, with menu and button face the same
// grey; any index the switch lacks, including values outside SysColor, falls to black.
COLORREF GetSysColor(int index) {
  switch (index) {
    case COLOR_MENU: return RGB(212, 208, 200);
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_MENUTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(10, 36, 106);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(212, 208, 200);
    case COLOR_BTNSHADOW: return RGB(128, 128, 128);
    case COLOR_GRAYTEXT: return RGB(128, 128, 128);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    case COLOR_3DDKSHADOW: return RGB(64, 64, 64);
    case COLOR_3DLIGHT: return RGB(223, 223, 223);
    default: return RGB(0, 0, 0);
  }
}

// A constant height, whatever the font or screen.
int GetSystemMetricsCyMenu() { return 19; }

}  // namespace palvor::controls
