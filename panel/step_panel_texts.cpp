// One row per control, each row with its three languages.
#include "panel/step_panel_texts.h"

#include "panel/caption_rows.h"

namespace palvor::panel {
namespace {

// Keyed by control id. The pattern buttons, "mm" and the channel names are absent because their
// text comes from the template. The 1071, 1063, 1064, 1065 and 1067 rows are the calc buttons.
constexpr CaptionRow kCaptions[] = {
    {1147, "步进校准", "步進校準", "Step Alignment"},
    {1148, "校准系数", "校準系數", "Modulus"},
    {1149, "羽化", "羽化", "Eclosion"},
    {1150, "校准系数", "校準系數", "Modulus"},
    {1151, "测试距离", "測試距離", "Distance"},
    {1071, "计算", "計算", "Calc."},
    {1063, "计算", "計算", "Calc."},
    {1064, "计算", "計算", "Calc."},
    {1065, "计算", "計算", "Calc."},
    {1067, "计算", "計算", "Calc."},
    {1072, "保存", "保存", "Save"},
    {1001, "保存", "保存", "Save"},
    {1003, "左对齐", "左對齊", "Left align"},
    {1004, "右对齐", "右對齊", "Right align"},
    {1005, "保存", "保存", "Save"},
    {1152, "1. 测量纵轴校准两十字图案间距离,填写到<测量距离>栏", "1. 測量縱軸校準兩十字圖案間距離,填寫到<測量距離>欄",
     "1. Measure distance between two Cross and write into <Distance>"},
    {1153, "2. 点击<计算>按钮更新校准系数,距离为406.4mm时较佳", "2. 點擊<計算>按鈕更新校準系數,距離為406.4mm時較佳",
     "2. Hit <Calc.> to update,distance equal to 406.4mm is best"},
    {1154, "3. 打印图像露白道时,增加校准系数, 重叠时减少校准系数", "3. 打印圖像露白道時,增加校準系數, 重疊時減少校準系數",
     "3. To reduce the calibration coefficients When Overlapping, Otherwise increse"},
    {1007, "步进微调", "步進微調", "Tune."},
    {1009, "计算", "計算", "Calc."},
};

}  // namespace

CtrlTextTable StepCaptionTable(std::uint8_t language) { return CaptionTableOf(kCaptions, language); }

}  // namespace palvor::panel
