// Template 103 as a table, in the template's own order. The hidden controls
// have no visible role; they sit where they do not cover a visible one.
#include "panel/setup_template.h"

namespace palvor::panel {
namespace {

using K = CtlKind;

// Builds the table afresh on each call, with rows in template order, which is also the order the
// panel creates its children. Every row gets the fifth field false, and a bitmap only where a
// picture passes one. Later siblings stack above earlier ones, so the order decides which control
// is drawn on top where rectangles meet.
std::vector<CtlTemplate> Build() {
  std::vector<CtlTemplate> t;
  // Defaults keep most rows short: visible and with bitmap 0. Only the Picture rows here pass a
  // bitmap.
  auto add = [&](std::uint32_t id, K k, int x, int y, int w, int h, bool hidden = false, int bitmap = 0) {
    t.push_back({id, k, QRect(x, y, w, h), hidden, false, bitmap});
  };
  // Rectangles are in dialog units of the 431 x 393 panel, not pixels. The panel converts them
  // when it places each child.
  add(1155, K::Text, 172, 40, 106, 10);
  add(1045, K::Button, 162, 56, 57, 19);
  add(1046, K::Button, 237, 56, 57, 19);
  add(1156, K::Text, 72, 89, 41, 9);
  add(1047, K::Button, 120, 84, 47, 16);
  add(1048, K::Button, 169, 84, 47, 16);
  add(1049, K::Button, 169, 106, 47, 16);
  add(1050, K::Button, 267, 84, 47, 16);
  add(1051, K::Button, 316, 84, 47, 16);
  add(1052, K::Button, 218, 84, 47, 16);
  add(1053, K::Button, 269, 106, 44, 15);
  add(1037, K::Picture, 64, 134, 6, 7, false, 150);
  add(1157, K::Text, 72, 147, 37, 8);
  add(1158, K::Text, 72, 165, 37, 8);
  add(1159, K::Text, 68, 185, 41, 8);
  add(1160, K::Text, 68, 224, 41, 8);
  add(1161, K::Text, 76, 242, 33, 8);
  add(1162, K::Text, 60, 259, 49, 8);
  add(1163, K::Text, 66, 277, 43, 8);
  add(1059, K::Button, 113, 163, 67, 13);
  add(1062, K::Button, 113, 240, 75, 13);
  add(1063, K::Button, 113, 257, 67, 13);
  add(1026, K::Button, 113, 274, 67, 13);
  add(1027, K::Button, 113, 335, 56, 13);
  add(1164, K::Text, 203, 140, 39, 9);
  add(1064, K::Button, 191, 153, 59, 13);
  add(1028, K::Button, 191, 215, 59, 13);
  add(1034, K::Button, 259, 155, 24, 10);
  add(1031, K::Button, 326, 155, 24, 10);
  add(1033, K::Button, 260, 175, 24, 10);
  add(1032, K::Button, 326, 175, 24, 10);
  add(1130, K::Edit, 258, 215, 32, 14);
  add(1131, K::Edit, 258, 235, 32, 14);
  add(1029, K::Button, 191, 234, 59, 13);
  add(1069, K::Button, 194, 175, 40, 16);
  add(1068, K::Button, 296, 234, 67, 18);
  add(1039, K::Picture, 181, 351, 6, 7, false, 150);
  add(1038, K::Picture, 387, 134, 6, 7, false, 150);
  add(1021, K::Button, 361, 152, 40, 16);
  add(1022, K::Button, 361, 172, 40, 16);
  // Each backing picture with bitmap 169 comes directly before the edit it surrounds (here 1127 at
  // 116,223 inside 113,221,53,19). As the later sibling, the edit stays above its backing. Keep
  // each pair in this order.
  add(kNoId, K::Picture, 113, 221, 53, 19, false, 169);
  add(1127, K::Edit, 116, 223, 46, 14);
  // Backing for 1128. It is created first for the same stacking reason.
  add(kNoId, K::Picture, 113, 178, 53, 19, false, 169);
  add(1128, K::Edit, 116, 183, 46, 14);
  // Backing for the voltage base edit 1129, which sits 11 units in from the picture's left edge,
  // where the sequence edits sit 2 to 3 units in.
  add(kNoId, K::Picture, 113, 144, 53, 19, false, 169);
  add(1129, K::Edit, 124, 147, 34, 14);
  add(1132, K::Edit, 258, 254, 32, 14);
  add(1133, K::Edit, 258, 273, 32, 14);
  add(1134, K::Edit, 358, 215, 32, 14);
  add(1001, K::Button, 191, 253, 59, 13);
  add(1002, K::Button, 191, 271, 59, 13);
  add(1003, K::Button, 296, 216, 59, 13);
  add(1004, K::Button, 372, 58, 14, 14);
  // Label 1137 receives the line from SetupVersionText. At 314 units wide it spans most of the
  // panel.
  add(1137, K::Text, 72, 125, 314, 8);
  add(1165, K::Text, 195, 202, 52, 8);
  add(1005, K::Button, 120, 106, 47, 16);
  add(1177, K::Text, 69, 307, 40, 8);
  add(1006, K::Button, 113, 304, 67, 13);
  add(1166, K::Text, 65, 293, 43, 8);
  add(1035, K::Button, 113, 290, 67, 13);
  add(1211, K::Text, 48, 321, 61, 8);
  add(1009, K::Button, 113, 319, 67, 14);
  add(1167, K::Text, 68, 204, 41, 8);
  // Backing for 1135, again created just before its edit.
  add(kNoId, K::Picture, 113, 200, 53, 19, false, 169);
  add(1135, K::Edit, 115, 203, 46, 14);
  // Hidden, with no visible role.
  add(1058, K::Button, 300, 300, 67, 13, true);
  // All hidden rows share the corner at 300,300 and differ only in size.
  add(1060, K::Button, 300, 300, 59, 13, true);
  add(1061, K::Button, 300, 300, 59, 13, true);
  add(1065, K::Button, 300, 300, 59, 13, true);
  add(1066, K::Button, 300, 300, 59, 13, true);
  add(1067, K::Button, 300, 300, 59, 13, true);
  add(1044, K::Text, 300, 300, 40, 8, true);
  add(1054, K::Text, 300, 300, 40, 8, true);
  add(1025, K::Edit, 300, 300, 32, 14, true);
  add(1055, K::Text, 300, 300, 40, 8, true);
  add(1030, K::Edit, 300, 300, 32, 14, true);
  add(1043, K::Text, 300, 300, 40, 8, true);
  add(1056, K::Button, 300, 300, 57, 19, true);
  add(1057, K::Button, 300, 300, 57, 19, true);
  add(1007, K::Button, 300, 300, 47, 16, true);
  // The print count edit (setup_id::kPrintCount) is hidden like the rows above but keeps a
  // rectangle of its own instead of the shared 300,300 corner.
  add(1192, K::Edit, 173, 127, 40, 14, true);
  return t;
}

// Pairs each of the 42 bitmap buttons with its skin, in binding order. The order array holds three
// rows of 14 ids, which gives the 42 that SetupSkins promises.
std::vector<SetupSkin> BuildSkins() {
  const std::uint32_t order[] = {1006, 1056, 1057, 1058, 1059, 1060, 1061, 1062, 1063, 1026, 1027, 1035, 1045, 1046,
                                 1047, 1048, 1049, 1050, 1051, 1052, 1053, 1007, 1064, 1065, 1066, 1067, 1028, 1068,
                                 1034, 1031, 1033, 1032, 1069, 1021, 1022, 1029, 1001, 1002, 1003, 1004, 1005, 1009};
  // Groups ids by skin. 143 goes to the seven setting popup buttons (the same ids SetupFitGroup
  // calls setting pills), 152 to Save alone, 144 to the profile buttons and hidden 1056/1057, 156
  // to the four jog keys, and 153 to the lamp pills plus the hidden 1060–1067.
  auto bitmap = [](std::uint32_t id) {
    switch (id) {
      case 1006: case 1059: case 1062: case 1063: case 1026: case 1035: case 1009: return 143;
      case 1027: return 152;
      case 1045: case 1046: case 1056: case 1057: return 144;
      case 1034: case 1031: case 1033: case 1032: return 156;
      case 1058: return 154;
      case 1004: return 159;
      case 1064: case 1028: case 1029: case 1068: case 1001: case 1002: case 1003:
      case 1060: case 1061: case 1065: case 1066: case 1067: return 153;
      default: return 155;  // maintenance, Nozzle Check, Home, the keypad stops, Close Nozzle
    }
  };
  std::vector<SetupSkin> s;
  // One entry per id, kept in the order array's order. An id added to the array but not to the
  // switch gets the default skin.
  for (std::uint32_t id : order) s.push_back({id, bitmap(id)});
  return s;
}

}  // namespace

// Returns string literals, so the pointer stays valid for the program's life. Every id not listed,
// including the voltage base edit 1129, every hidden control and the print count edit, falls to
// the default and gets the empty group.
const char* SetupFitGroup(std::uint32_t id) {
  switch (id) {
    // The settings column: its labels, its popup pills and its sequence edits.
    case 1157: case 1158: case 1159: case 1167: case 1160: case 1161: case 1162: case 1163: case 1166: case 1177:
    case 1211:
      return "setting labels";
    case 1059: case 1062: case 1063: case 1026: case 1035: case 1006: case 1009:
      return "setting pills";
    case 1128: case 1135: case 1127:
      return "sequence edits";
    // The maintenance pills, two rows in common columns.
    case 1047: case 1048: case 1052: case 1050: case 1051: case 1005: case 1049: case 1053:
      return "maintenance pills";
    case 1045: case 1046:
      return "profile pills";
    // The keypad: the four jog keys, and Home with the two stops.
    case 1034: case 1031: case 1033: case 1032:
      return "jog keys";
    case 1069: case 1021: case 1022:
      return "keypad pills";
    // The origin and lamp pills in their column and rows, and the lamp values.
    case 1064: case 1028: case 1029: case 1001: case 1002: case 1003: case 1068:
      return "lamp pills";
    case 1130: case 1131: case 1132: case 1133: case 1134:
      return "lamp edits";
    default:
      return "";
  }
}

// Built once on the first call; C++ guarantees one initialisation even under concurrent first
// calls. Later calls return the same vector, so references stay valid.
const std::vector<CtlTemplate>& SetupTemplate() {
  static const std::vector<CtlTemplate> t = Build();
  return t;
}

// Same once-only construction as SetupTemplate, for the skin table.
const std::vector<SetupSkin>& SetupSkins() {
  static const std::vector<SetupSkin> s = BuildSkins();
  return s;
}

}  // namespace palvor::panel
