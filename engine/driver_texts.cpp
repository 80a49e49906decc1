// One table row per text: Chinese, English, caption.
#include "engine/driver_texts.h"

#include <array>

#include "engine/driver.h"
#include "link/notifier.h"

namespace palvor::engine {
namespace {

// One lookup entry. The caption is shared by both languages, so only the message text depends on
// the locale.
struct Row {
  DriverText id;
  std::string_view zh;
  std::string_view en;
  std::string_view caption;
};

// Holds one row for each of the 19 DriverText values. RowOf searches it linearly, so the rows need
// not follow the enum order.
constexpr std::array<Row, 19> kRows{{
    {DriverText::kColors6To10, "颜色通道数目必须在6与10之间!",
     "The number of colour channels must be between 6 and 10!", kCaptionErrorTip},
    {DriverText::kColors4To8, "颜色通道数目必须在4与8之间!",
     "The number of colour channels must be between 4 and 8!", kCaptionErrorTip},
    {DriverText::kColorsExactly6, "颜色通道数目必须为6!", "The number of colour channels must be 6!",
     kCaptionErrorTip},
    {DriverText::kConnectFail, "connect fail !", "Connect fail !", kCaptionErrorTip},
    {DriverText::kMemoryFail, "Memory fail", "Memory Fail", kCaptionError},
    {DriverText::kXdpiAbove720, "当前的打印模式不支持大于v720xX精度,请选择其他精度!", "unsupport resolution !",
     kCaptionErrorTip},
    {DriverText::kLayout8Ydpi, "当前的打印模式不支持当前精度,请选择其他精度（YDI=1080，2160）!",
     "unsupport resolution !", kCaptionErrorTip},
    {DriverText::kLayout9Ydpi, "当前的打印模式不支持当前精度,请选择其他精度（YDI=720，1080，1440， 2160）!",
     "unsupport resolution !", kCaptionErrorTip},
    {DriverText::kLayoutXdpi, "当前的喷头排列只支持360或720的水平精度,请选择其他精度!",
     "unsupport resolution ! This head layout prints at 360 or 720 dpi across only.", kCaptionErrorTip},
    {DriverText::kOddPassHalfXdpi, "当前精度的PASS数为奇数,高水平精度模式需要偶数PASS,请选择其他精度!",
     "unsupport resolution ! The high horizontal resolution needs an even pass count.", kCaptionErrorTip},
    {DriverText::kWidthTooSmall, "图像宽度必须至少为8个像素!", "The image width must be at least 8 pixels!",
     kCaptionErrorTip},
    {DriverText::kXdpiZero, "水平精度不能为0!", "The horizontal resolution must not be 0!", kCaptionErrorTip},
    {DriverText::kColorsOutOfRange, "颜色通道数目必须在1与10之间!",
     "The number of colour channels must be between 1 and 10!", kCaptionErrorTip},
    {DriverText::kPassCountInvalid, "垂直精度得出的PASS数必须在1与255之间!",
     "The vertical resolution must give between 1 and 255 passes!", kCaptionErrorTip},
    {DriverText::kSoftLinesZero, "当前设置下每个PASS没有可打印的行!",
     "The print settings leave no rows to print in a pass!", kCaptionErrorTip},
    {DriverText::kLineTooLong, "每行字节数超过图像宽度所允许的长度!",
     "The bytes per line exceed what the image width allows!", kCaptionErrorTip},
    {DriverText::kSwathTooWide, "当前精度下图像宽度超出打印头的处理范围,请选择其他精度!",
     "unsupport resolution !", kCaptionErrorTip},
    {DriverText::kPlanesUnprinted, "当前的喷头排列不能打印这个作业的全部颜色通道,请使用%s个颜色通道!",
     "This head layout cannot print every colour channel of the job! Use %s colour channels.", kCaptionErrorTip},
    {DriverText::kLayoutYdpiWhole, "当前的喷头排列只支持180整数倍的垂直精度,请选择其他精度!",
     "unsupport resolution ! This head layout prints at a multiple of 180 dpi down only.", kCaptionErrorTip},
}};

const Row& RowOf(DriverText t) {
  for (const Row& r : kRows) {
    if (r.id == t) return r;
  }
  // Reached only for an id that has no row. It returns the first row's text and caption instead of
  // failing.
  return kRows[0];
}

}  // namespace

std::string_view DriverMessage(DriverText t, std::uint32_t lcid) {
  const Row& r = RowOf(t);
  // Any locale other than kLcidChinese, including 0, gets the English text.
  return lcid == kLcidChinese ? r.zh : r.en;
}

std::string_view DriverCaption(DriverText t) { return RowOf(t).caption; }

std::string DriverMessageText(DriverText t, std::uint32_t lcid, std::string_view detail) {
  std::string text(DriverMessage(t, lcid));
  // Only the first %s is replaced, and a text without one ignores detail. Example:
  // kPlanesUnprinted with detail "4, 6 or 8" ends "Use 4, 6 or 8 colour channels."
  if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, detail);
  return text;
}

void ShowDriverMessage(DriverText t, std::string_view detail) {
  // The locale is read on every call, so a change to gSystemLcid applies from the next message on.
  link::ShowMessage(DriverMessageText(t, gSystemLcid.load(std::memory_order_acquire), detail), DriverCaption(t));
}

std::string DriverColourCounts(const std::vector<std::uint32_t>& counts, std::uint32_t lcid) {
  const bool zh = lcid == kLcidChinese;
  // Runs of consecutive counts: three or more read as a range.
  std::vector<std::string> items;
  // Each pass takes the longest run from i in which each count is one above the previous, then
  // resumes after it. An empty list gives an empty string, and unsorted counts form no runs.
  for (std::size_t i = 0; i < counts.size();) {
    std::size_t j = i;
    while (j + 1 < counts.size() && counts[j + 1] == counts[j] + 1) ++j;
    // A run of three or more becomes one range item, while a run of two stays as two items.
    // Example: {1,2,3,4,5,6,8} gives "1 to 6" and "8"; {4,5} gives "4" and "5".
    if (j - i >= 2) {
      items.push_back(std::to_string(counts[i]) + (zh ? "至" : " to ") + std::to_string(counts[j]));
    } else {
      for (std::size_t k = i; k <= j; ++k) items.push_back(std::to_string(counts[k]));
    }
    i = j + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The last item is joined with "or", earlier ones with a comma, and a single item gets no
    // separator. Example: "4", "6", "8" give "4, 6 or 8".
    if (i > 0) out += i + 1 == items.size() ? (zh ? "或" : " or ") : (zh ? "、" : ", ");
    out += items[i];
  }
  return out;
}

}  // namespace palvor::engine
