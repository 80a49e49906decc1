// The main window's text tables. Each table row carries the three languages.
#include "panel/vantrel_texts.h"

#include <cstdio>

#include "panel/caption_rows.h"

namespace palvor::panel {
namespace {

constexpr CaptionRow kCaptions[] = {
    {1136, {"本地IP", "本地IP", "Local IP"}},
    {1135, {"打印机IP", "打印機IP", "Printer IP"}},
    {1139, {"方向", "方向", "Dir"}},
    {1140, {"羽化", "羽化", "Eclosion"}},
    {1141, {"速度", "速度", "Speed"}},
    {1142, {"喷头", "噴頭", "Head"}},
    {1143, {"白彩顺序", "白彩順序", "W C Seq"}},
    {1144, {"白彩设置", "白彩設置", "W C Setup"}},
    {1147, {"跳白", "跳白", "Blank"}},
    {1145, {"打印设置", "打印設置", "Print Setup"}},
    {1146, {"校准", "校準", "Alignment"}},
    {1020, {"保存", "保存", "Save"}},
    {1000, {"保存", "保存", "Save"}},
    {1015, {"双向", "雙向", nullptr}},  // the Chinese tables name 1015 twice
    {1015, {"双向校准", "雙向校準", "Hidi."}},
    {1016, {"彩光油水平间距", "彩光油水平間距", "C V H dis."}},
    {1017, {"彩白水平间距", "彩白水平間距", "C W H dis."}},
    {1018, {"白彩垂直间距", "白彩垂直間距", "W C V dis."}},
    {1007, {"白光油垂直间距", "白光油垂直間距", "W V V dis."}},
    {1019, {"高级校准", "高級校準", "Advanced Alignment"}},
    {1003, {"垂直校准", "垂直校準", "Vert. Align"}},
    {1077, {"联机", "聯機", "Connect"}},
    {1001, {"高级设置", "高級設置", "Advanced Setup"}},
    {1035, {"应用", "應用", "Apply"}},
};

}  // namespace

// Both 1015 rows of kCaptions are passed, and the first has no English text.
CtrlTextTable VantrelCaptionTable(std::uint8_t language) { return CaptionTableOf(kCaptions, language); }

QString SettingCaption(std::uint32_t id, unsigned value, std::uint8_t language) {
  switch (id) {
    case 1009:
      // The values match the Direction choices: 20 and 11 have their own captions, and 10 or any
      // other value shows R to L.
      if (value == 20) return Pick({"单向向右", "單向向右", "L to R"}, language);
      if (value == 11) return Pick({"双向", "雙向", "Bidi."}, language);
      return Pick({"单向向左", "單向向左", "R to L"}, language);
    case 1010: {
      // Indexed by the soften code: 3 is Close and 0 is High, the reverse of SoftenLevelOfChoice,
      // which gives level 0 to the choice writing code 3.
      static constexpr Tri k[4] = {{"高", "高", "High"}, {"中", "中", "Mid"}, {"低", "低", "Low"},
                                   {"关", "關", "Close"}};
      // value & 3 keeps the index inside the four entries whatever value comes in.
      return Pick(k[value & 3], language);
    }
    case 1011:
      // Speeds 7 and 6 have their own captions; 5 or any other value shows Low.
      if (value == 7) return Pick({"高速", "高速", "High"}, language);
      if (value == 6) return Pick({"标准", "標準", "Mid"}, language);
      return Pick({"低速", "低速", "Low "}, language);
    case 1012:
      // Head bytes 2 and 1 name a single head; 0 or any other value shows Dual.
      if (value == 2) return Pick({"#1(右) ", "#1(右) ", "#1(R) "}, language);
      if (value == 1) return Pick({"#2(左) ", "#2(左) ", "#2(L) "}, language);
      return Pick({"双头", "雙頭", "Dual"}, language);
    case 1013:
      // Only 1 is Color_White: printing reads the bits the same way.
      if ((value & 3) == 1) return Pick({"彩白", "彩白", "Color_White"}, language);
      return Pick({"白彩", "白彩", "White_Color"}, language);
    case 1014: {
      static constexpr Tri k[8] = {{"白彩光油", "白彩光油", "All"},         {"单出白", "單出白", "Only White"},
                                   {"单出彩", "單出彩", "Only Color"},     {"白彩", "白彩", "W_C"},
                                   {"单出光油", "單出光油", "Only Varnish"}, {"白光油", "白光油", "W_V"},
                                   {"彩光油", "彩光油", "C_V"},           {"白彩光油", "白彩光油", "All"}};
      // value & 7 keeps the index inside the eight entries; 7 repeats the All caption of 0.
      return Pick(k[value & 7], language);
    }
    case 1021:
      // Only low bits 01 show Not Blank; every other pattern shows Blank.
      if ((value & 3) == 1) return Pick({"不跳白", "不跳白", "Not Blank"}, language);
      return Pick({"跳白", "跳白", "Blank"}, language);
    case 1004:
      // Here value, not language, selects the entry, so each language name appears in its own
      // language whatever the window's language is.
      return Pick({"中文", "中文繁体", "English"}, static_cast<std::uint8_t>(value));
    case 1005:
      // 1 is the Varnish preset's varnishMode; any other value shows Photo.
      return Pick(value == 1 ? Tri{"光油模式", "光油模式", "Varnish"} : Tri{"打图模式", "打圖模式", "Photo"},
                  language);
    default:
      return {};
  }
}

QString PrintStateText(int index, std::uint8_t language) {
  if (index == 0) return Pick({"监听", "监听", "Listen"}, language);
  if (index == 1) return Pick({"打印中", "打印中", "Printting"}, language);
  // Any index other than 0 or 1 gives an empty QString.
  return {};
}

QString ListenText(std::uint8_t language) { return Pick({"监听", "監聽", "Listen"}, language); }

QString VersionText() {
  char buf[64];
  // The formatted ASCII text is far shorter than 64 bytes, so snprintf never truncates it and
  // fromLatin1 converts it unchanged.
  std::snprintf(buf, sizeof buf, "V%d%s%s%s", 110, "QV XP600 3H ", "NET", " ");
  return QString::fromLatin1(buf);
}

QString ApplyReminder(const QString& printer, const QString& local, std::uint8_t language) {
  // The format is chosen by the same rule as elsewhere: 0, 1, otherwise English.
  const char* f = language == 0   ? "打印机IP %1 - 网卡IP %2 ,请设置网卡IP地址"
                  : language == 1 ? "打印機IP %1 - 網卡IP %2 ,請設置網卡IP地址"
                                  : "Printer's IP %1 - Local's IP %2 ,Please set the local IP";
  // arg fills %1 with printer and %2 with local.
  return QString::fromUtf8(f).arg(printer, local);
}

QString ApplyFailedText(std::uint8_t language) {
  return Pick({"IP地址保存失败!", "IP地址保存失敗!", "The IP addresses could not be saved!"}, language);
}

}  // namespace palvor::panel
