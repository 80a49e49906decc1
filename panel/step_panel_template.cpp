// Template 105. Where the layout gives only a range (the alignment grid),
// each channel sits in its half of the side: label, backing picture, edit.
#include "panel/step_panel_template.h"

#include <array>
#include <cstring>

#include "panel/step_panel_calc.h"

namespace palvor::panel {
namespace {

using K = CtlKind;

// The grid's rows from the top: the channel pairs 15/14 .. 1/0.
constexpr std::array<int, 8> kGridRows{245, 259, 275, 291, 306, 320, 335, 350};
// Indexed by channel number and used as the grid's label texts.
constexpr const char* kChannelNames[16] = {"Ch0", "Ch1", "Ch2",  "Ch3",  "Ch4",  "Ch5",  "Ch6",  "Ch7",
                                           "Ch8", "Ch9", "Ch10", "Ch11", "Ch12", "Ch13", "Ch14", "Ch15"};

// Rows are appended in creation order, and the hidden, disabled, bitmap and text arguments default
// to off or empty.
std::vector<StepCtl> Build() {
  std::vector<StepCtl> t;
  auto add = [&](std::uint32_t id, K k, int x, int y, int w, int h, bool hidden = false, bool disabled = false,
                 int bitmap = 0, const char* text = "") {
    t.push_back({id, k, QRect(x, y, w, h), hidden, disabled, bitmap, text});
  };
  add(1147, K::Text, 117, 86, 90, 11);
  add(1148, K::Text, 129, 58, 40, 9, true);
  add(1150, K::TextCentred, 245, 58, 34, 9);
  add(1151, K::TextCentred, 281, 58, 34, 9);
  // The y positions pair with StepRows by position: 2 passes at 70 through 8 passes at 125. All
  // five controls of a row share its y.
  constexpr std::array<int, 5> kStepRows{70, 84, 98, 111, 125};
  std::size_t k = 0;
  for (const step::StepRow& r : step::StepRows()) {
    const int y = kStepRows[k++];
    add(r.patternButton, K::Button, 219, y, 32, 11, false, false, 0, r.caption);
    add(r.coefEdit, K::EditCentred, 255, y, 24, 12);
    add(r.distEdit, K::EditCentred, 280, y, 24, 12);
    add(kNoId, K::Text, 306, y + 2, 14, 8, false, false, 0, "mm");
    add(r.calcButton, K::Button, 321, y, 32, 11);
  }
  add(1149, K::Text, 86, 132, 40, 10);
  add(1006, K::Button, 129, 130, 50, 14);
  add(1007, K::Button, 202, 140, 50, 14);
  add(step::kTuneEdit, K::EditCentred, 280, 141, 24, 12);
  add(1009, K::Button, 321, 140, 32, 11);
  add(1072, K::Button, 201, 157, 43, 16);
  // This second Save button is created both hidden and disabled.
  add(1001, K::Button, 280, 156, 43, 16, true, true);
  add(1152, K::Text, 86, 177, 340, 10);
  add(1153, K::Text, 86, 189, 340, 10);
  add(1154, K::Text, 86, 202, 340, 10);
  add(1037, K::Picture, 43, 218, 6, 7, false, false, 150);
  add(1038, K::Picture, 418, 218, 6, 7, false, false, 150);
  add(1003, K::Button, 159, 226, 50, 14);
  add(1004, K::Button, 267, 225, 50, 14);
  // Each row: the odd channel, then the even one, on the left and on the right.
  for (std::size_t row = 0; row < kGridRows.size(); ++row) {
    // Row 0 holds channels 15 and 14, and row 7 holds channels 1 and 0.
    const int odd = 15 - 2 * static_cast<int>(row);
    const int y = kGridRows[row];
    for (bool right : {false, true}) {
      for (int ch : {odd, odd - 1}) {
        // The left half starts at 132 and the right at 242, with the even channel 44 further
        // right. For example, row 0's right-hand channel 14 sits at x = 286.
        const int x = (right ? 242 : 132) + (ch == odd ? 0 : 44);
        // Only channels 0..5 are shown; label, picture and edit of channels 6..15 are created
        // hidden.
        const bool hidden = ch >= 6;
        std::uint32_t id = 0;
        // kAlign has one entry per channel and side, so this search finds exactly one id.
        for (const step::AlignEdit& a : step::AlignEdits())
          if (a.channel == ch && a.right == right) id = a.id;
        add(kNoId, K::Text, x, y + 2, 18, 8, hidden, false, 0, kChannelNames[ch]);
        // The picture starts 2 units left of the edit and 1 unit above it, and is 4 by 2 larger,
        // so it frames the edit.
        add(kNoId, K::Picture, x + 18, y - 1, 20, 14, hidden, false, 157);
        add(id, K::EditCentred, x + 20, y, 16, 12, hidden);
      }
    }
  }
  add(1005, K::Button, 208, 371, 50, 14);
  add(1002, K::Button, 371, 57, 13, 14);
  add(1056, K::DefButton, 160, 368, 50, 14, true, false, 0, "OK");
  add(1057, K::Button, 260, 368, 50, 14, true, false, 0, "Cancel");
  return t;
}

}  // namespace

// Unnamed texts are grouped by their own text: the "mm" units together and every other unnamed
// text as a channel label. Unnamed pictures join no group.
const char* StepFitGroup(const StepCtl& row) {
  if (row.id == kNoId) {
    if (row.kind != K::Text) return "";
    return std::strcmp(row.text, "mm") == 0 ? "mm" : "channel labels";
  }
  // Alignment edits are identified through the calc table rather than listed here.
  if (step::AlignEditById(row.id) != nullptr) return "alignment edits";
  switch (row.id) {
    case 1150: case 1151:
      return "step headers";
    // The pass table: pattern and "Calc." pills share its rows, the tune row's
    // "Calc." its column.
    case 1073: case 1074: case 1075: case 1055: case 1070: case 1063: case 1064: case 1065: case 1067: case 1071:
    case 1009:
      return "step pills";
    case 1025: case 1027: case 1029: case 1033: case 1023: case 1026: case 1028: case 1030: case 1034: case 1024:
    case step::kTuneEdit:
      return "step edits";
    case 1003: case 1004:
      return "alignment pills";
    case 1152: case 1153: case 1154:
      return "help lines";
    default:
      return "";
  }
}

const std::vector<StepCtl>& StepPanelTemplate() {
  // Built on the first call and shared by every later caller.
  static const std::vector<StepCtl> t = Build();
  return t;
}

}  // namespace palvor::panel
