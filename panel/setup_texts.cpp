// The setup panel's caption rows carry the three languages side by side; the
// version line is one snprintf into a fixed buffer of ample size.
#include "panel/setup_texts.h"

#include <cstdio>

#include "panel/caption_rows.h"

namespace palvor::panel {
namespace {

// One row per control: id, then the Simplified Chinese, Traditional Chinese and English text.
// CaptionTableOf picks the column for the language, and rows apply in this order.
constexpr CaptionRow kCaptions[] = {
    {1155, "导入导出文件", "導入導出文件", "Import or export profile"},
    {1045, "导入配置文件", "導入配置文件", "Import profile"},
    {1046, "导出配置文件", "導出配置文件", "Export profile"},
    {1156, "维护", "維護", "Maintance"},
    {1047, "清洗", "清洗", "Clean"},
    {1048, "手动上墨", "手動上墨", "Pump"},
    {1052, "冲墨", "冲墨", "Spit"},
    {1050, "封头", "封頭", "Cap"},
    {1051, "刮嘴", "刮嘴", "Wipe"},
    {1049, "列印测试页", "列印測試頁", "Print PRN"},
    {1053, "停止", "停止", "Stop"},
    {1157, "电压调整", "電壓調整", "Voltage base"},
    {1158, "电压类型", "電壓類型", "Voltage type"},
    {1159, "白墨墨序", "白墨墨序", "W sequence"},
    {1167, "光油墨序", "光油墨序", "V sequence"},
    {1160, "彩墨墨序", "彩墨墨序", "Color sequence"},
    {1161, "通道设置", "通道設置", "Chan setup"},
    {1162, "白墨重复次数", "白墨重複次數", "White repeat count"},
    {1163, "白墨百分比", "白墨百分比", "White percert"},
    {1166, "光油百分比", "光油百分比", "V percert"},
    {1027, "保存", "保存", "Save"},
    {1164, "PC小键盘", "PC小鍵盤", "PC keypad"},
    {1064, "打印原点定位", "打印原點定位", "Print origin"},
    {1069, "回仓", "回倉", "Home"},
    {1034, "左移", "左移", "Left"},
    {1031, "右移", "右移", "Right"},
    {1021, "停止小车", "停止小車", "Stop"},
    {1033, "进纸", "進紙", "Fwd"},
    {1032, "退纸", "退紙", "Back"},
    {1022, "停止走纸", "停止走紙", "Stop"},
    {1028, "右灯右到左开", "右燈右到左開", "R R->L On"},
    {1029, "右灯右到左关", "右燈右到左關", "R R->L Off"},
    {1001, "左灯右到左开", "左燈右到左開", "L R->L On"},
    {1002, "左灯右到到关", "左燈右到左關", "L R->L Off"},
    {1003, "左到右偏移", "左到右偏移", "L->R offset"},
    {1068, "读取灯的位置", "讀取燈的位置", "Load Para."},
    {1165, "UV灯设置", "UV燈設置", "UV lamp Setup"},
    {1005, "喷嘴测试", "噴嘴測試", "Nozzle Check"},
    {1177, "截取", "截取", "Cut dots"},
    {1007, "屏蔽喷孔", "屏蔽噴孔", "Close Nozzle"},
    {1211, "圆瓶模式", "圓瓶模式", "Round mode"},
};
// Ties the row count to the 41 the header promises. Adding or removing a row breaks the build
// until both agree.
static_assert(sizeof kCaptions / sizeof kCaptions[0] == 41);

// Only ASCII letters count; any other byte, including accented Latin-1 letters, fails the test.
bool IsLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

CtrlTextTable SetupCaptionTable(std::uint8_t language) { return CaptionTableOf(kCaptions, language); }

QString SetupVersionText(services::EngineParaCopy& copy, std::uint16_t job_bits) {
  // The '-' is written back into copy itself, so a later call or reader of the copy sees '-' too.
  if (!IsLetter(copy.Byte97)) copy.Byte97 = '-';
  // A byte outside printable ASCII would cut or garble the line.
  const char board = (copy.Byte96 >= 0x20 && copy.Byte96 < 0x7F) ? static_cast<char>(copy.Byte96) : '-';
  // Bits 12–14 give 0–7, so the letter runs from 'A' to 'H'. For example, job_bits 0x3000 gives 3,
  // which gives 'D'.
  const char en = static_cast<char>('A' + ((job_bits >> 12) & 7));
  char buf[160];
  // The %.4s conversions read at most four bytes of each code, so neither array needs a terminator
  // within those bytes. snprintf truncates at the 160-byte buffer instead of overrunning it.
  std::snprintf(buf, sizeof buf, "V%d%s%s%s C%d%c F%d%c U%d DEV:%.4s-%.4s  %s En%c ", 110, "QV XP600 3H ", "NET", " ",
                static_cast<int>(copy.FirmwareVersion), static_cast<char>(copy.Byte97), static_cast<int>(copy.Word5C),
                board, static_cast<int>(copy.Word5E), copy.Code60.data(), copy.Code88.data(),
                copy.ModeByte == 2 ? "ENG" : "CHN", en);
  return QString::fromLatin1(buf);
}

// Trace: " -12" skips the blank, takes the sign and gives -12, stored as 65524. "abc" has no
// digits, so it gives 0 and true. "65536" finishes the loop but fails the range check.
bool ParseLampValue(const QString& text, std::uint16_t& value) {
  qsizetype i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::int64_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + (text[i].unicode() - '0');
    // The limit stops the loop after at most one extra digit, so n stays far below the int64 range
    // however long the text is.
    if (n > 65535 + 1) return false;  // far out of range; stop before it can overflow
  }
  if (negative) n = -n;
  if (n < -32768 || n > 65535) return false;
  // Negative values wrap into the word in two's complement, so -1 becomes 65535 and -32768 becomes
  // 32768.
  value = static_cast<std::uint16_t>(n);
  return true;
}

}  // namespace palvor::panel
