// Template 102 as a table. Where the layout gives a range (labels, value edits
// and their backing pictures), each control sits on the row of the button it
// belongs to.
#include "panel/vantrel_template.h"

#include <algorithm>
#include <array>

namespace palvor::panel {
namespace {

using K = CtlKind;

// Each add call appends one entry, so the order of the calls here is the creation order the table
// promises.
std::vector<CtlTemplate> Build() {
  std::vector<CtlTemplate> t;
  // hidden, disabled and bitmap default to visible, enabled and 0, so only controls that differ
  // pass them.
  auto add = [&](std::uint32_t id, K k, int x, int y, int w, int h, bool hidden = false, bool disabled = false,
                 int bitmap = 0) { t.push_back({id, k, QRect(x, y, w, h), hidden, disabled, bitmap}); };
  add(1077, K::Button, 208, 150, 41, 38);
  add(1170, K::Picture, 202, 73, 55, 29, false, false, 186);
  add(1145, K::Text, 96, 134, 53, 10);
  add(1146, K::Text, 315, 132, 39, 9);
  // Labels and setting buttons, one row each.
  const std::array<int, 7> rows{144, 164, 183, 202, 221, 240, 258};
  const std::array<std::uint32_t, 7> labels{1139, 1140, 1141, 1142, 1143, 1144, 1147};
  const std::array<std::uint32_t, 7> settings{1009, 1010, 1011, 1012, 1013, 1014, 1021};
  // Each label sits 2 units below the top of its button's row; the Head row (label 1142, button
  // 1012) is the one whose label and button start hidden.
  for (std::size_t i = 0; i < rows.size(); ++i) add(labels[i], K::Text, 62, rows[i] + 2, 55, 10, labels[i] == 1142);
  for (std::size_t i = 0; i < rows.size(); ++i) add(settings[i], K::Button, 120, rows[i], 56, 14, settings[i] == 1012);
  add(1001, K::Button, 205, 209, 56, 20);
  // 1002 starts hidden, placed 18 units above 1001 with the same size.
  add(1002, K::Button, 205, 191, 56, 20, true);
  const std::array<int, 6> cal_rows{143, 162, 182, 201, 219, 236};
  const std::array<std::uint32_t, 6> cal{1015, 1016, 1017, 1018, 1007, 1003};
  // The six calibration buttons share x 289 and width 64; 1003, last in cal, takes the sixth row.
  for (std::size_t i = 0; i < cal.size(); ++i) add(cal[i], K::Button, 289, cal_rows[i], 64, 14);
  add(1019, K::Button, 289, 253, 63, 20);
  add(1000, K::Button, 121, 276, 63, 20);
  add(1020, K::Button, 290, 275, 63, 20);
  add(1004, K::Button, 205, 250, 50, 14);
  add(1005, K::Button, 205, 267, 50, 14);
  add(1006, K::PlainButton, 204, 130, 50, 14, true);
  // Value edits beside the calibration buttons, each on a backing picture.
  const std::array<int, 5> value_rows{144, 164, 183, 203, 221};
  const std::array<std::uint32_t, 5> pictures{1166, 1167, 1168, 1169, 1172};
  const std::array<std::uint32_t, 5> values{1044, 1045, 1046, 1047, 1048};
  for (std::size_t i = 0; i < values.size(); ++i)
    add(pictures[i], K::Picture, 365, value_rows[i] - 4, 32, 19, false, false, 147);
  for (std::size_t i = 0; i < values.size(); ++i) add(values[i], K::Edit, 369, value_rows[i], 24, 13);
  add(1039, K::Picture, 64, 273, 6, 7, false, false, 150);
  add(1040, K::Picture, 385, 273, 6, 7, false, false, 150);
  add(1135, K::Text, 145, 318, 50, 10, true);
  add(1136, K::Text, 279, 317, 39, 11, true);
  // The two id-less pictures carry kNoId, so no lookup by a real id reaches them; both start
  // hidden.
  add(kNoId, K::Picture, 129, 311, 87, 16, true, false, 148);
  add(kNoId, K::Picture, 254, 314, 87, 16, true, false, 148);
  const std::array<int, 4> px{134, 151, 168, 185};
  const std::array<std::uint32_t, 4> pid{1030, 1031, 1032, 1033};
  // Four hidden centred edits in a line at y 333, 17 units apart; the next loop places a second
  // group of four further right.
  for (std::size_t i = 0; i < 4; ++i) add(pid[i], K::EditCentred, px[i], 333, 15, 15, true);
  const std::array<int, 4> lx{259, 276, 293, 311};
  const std::array<std::uint32_t, 4> lid{1034, 1041, 1042, 1043};
  for (std::size_t i = 0; i < 4; ++i) add(lid[i], K::EditCentred, lx[i], 333, 15, 15, true);
  add(1035, K::DefButton, 206, 362, 51, 15, true);
  // 1036 is the only control created both hidden and disabled.
  add(1036, K::Button, 264, 362, 51, 15, true, true);
  add(1171, K::TextCentred, 206, 383, 52, 8);
  add(1138, K::TextCentred, 186, 399, 98, 8);
  add(1026, K::Button, 323, 27, 13, 14);
  add(1027, K::Button, 347, 38, 13, 14);
  add(1028, K::Button, 371, 57, 13, 14);
  return t;
}

// The value edits 1044..1048 and the buttons 1002, 1006 and 1036 are absent, so they are not
// exempt. A shorter initializer would leave zero entries; a longer one would not compile.
constexpr std::array<std::uint32_t, 34> kExempt{
    1077, 1135, 1136, 1035, 1026, 1027, 1028, 1030, 1031, 1032, 1033, 1034, 1041, 1042, 1043, 1009, 1010,
    1011, 1012, 1013, 1014, 1021, 1000, 1004, 1001, 1019, 1020, 1015, 1016, 1017, 1018, 1007, 1003, 1005};

}  // namespace

// Each case list gathers one row or column set placed by Build, such as the seven setting labels
// or the five value edits. Ids in no group, such as the pictures, get an empty string.
const char* VantrelFitGroup(std::uint32_t id) {
  switch (id) {
    case 1145: case 1146:
      return "group titles";
    case 1139: case 1140: case 1141: case 1142: case 1143: case 1144: case 1147:
      return "setting labels";
    case 1009: case 1010: case 1011: case 1012: case 1013: case 1014: case 1021:
      return "setting pills";
    case 1004: case 1005:
      return "language pills";
    case 1015: case 1016: case 1017: case 1018: case 1007: case 1003:
      return "calibration pills";
    case 1044: case 1045: case 1046: case 1047: case 1048:
      return "value edits";
    case 1000: case 1020:
      return "save pills";
    default:
      return "";
  }
}

const std::vector<CtlTemplate>& VantrelTemplate() {
  // A function-local static, initialised once and thread-safely on the first call; every call
  // returns the same vector.
  static const std::vector<CtlTemplate> t = Build();
  return t;
}

bool IsEnableExempt(std::uint32_t id) {
  // Linear search over the 34 ids.
  return std::find(kExempt.begin(), kExempt.end(), id) != kExempt.end();
}

}  // namespace palvor::panel
