// The driver library and the small pure parts of the interface: the exported
// names of libpalvor-driver.so, a RIP process that loads it with no printer,
// the locale rule, and the swath metrics.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/driver.h"
#include "engine/head_geometry.h"

namespace palvor::engine {
namespace {

std::string RunCommand(const std::string& cmd, int* status) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return {};
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  *status = pclose(p);
  return out;
}

TEST(DriverLibrary, ExportsExactlyTheTwelveDriverNamesWithAliasesOnTheSameFunctions) {
  int status = -1;
  const std::string out = RunCommand(std::string("nm -D --defined-only '") + PALVOR_DRIVER_LIB + "'", &status);
  ASSERT_EQ(status, 0) << out;
  std::set<std::string> names;
  std::map<std::string, std::string> address;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    names.insert(w.back());
    if (w.size() == 3) address[w.back()] = w.front();
  }
  EXPECT_EQ(names, (std::set<std::string>{"AbortPrint", "ClosePrint", "ContinuePrint", "EndPrint", "EndRipData",
                                          "ExitPrinter", "InitPrinter", "PausePrint", "PopupOptUI", "PrintALine",
                                          "StartPrint", "WriteRipData"}))
      << out;
  EXPECT_EQ(address["WriteRipData"], address["PrintALine"]);
  EXPECT_EQ(address["EndRipData"], address["EndPrint"]);
  EXPECT_EQ(address["ExitPrinter"], address["ClosePrint"]);
}

TEST(DriverLibrary, ARipProcessWithNoPrinterGetsConnectFail) {
  // The helper runs in a network namespace of its own with nothing but
  // loopback: no adapter carries the stored PC address.
  int status = -1;
  const std::string out =
      RunCommand(std::string(PALVOR_HELPER_DIR) + "/palvor_driver_rip '" + PALVOR_DRIVER_LIB + "' private-net", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("start=0 close=1"), std::string::npos) << out;
  EXPECT_NE(out.find("Connect fail !"), std::string::npos) << out;
}

TEST(DriverLocale, FirstSetVariableDecides) {
  struct Row {
    const char* all;
    const char* messages;
    const char* lang;
    std::uint32_t lcid;
  };
  const Row rows[] = {
      {nullptr, nullptr, nullptr, kLcidEnglish},
      {nullptr, nullptr, "zh_CN.UTF-8", kLcidChinese},
      {nullptr, nullptr, "zh_CN", kLcidChinese},
      {nullptr, nullptr, "zh_CN.GB18030", kLcidChinese},
      {nullptr, nullptr, "zh", kLcidChinese},
      {nullptr, nullptr, "zh_TW.UTF-8", kLcidEnglish},
      {nullptr, nullptr, "zh_CNX", kLcidEnglish},
      {"en_US.UTF-8", nullptr, "zh_CN.UTF-8", kLcidEnglish},
      {nullptr, "zh_CN.UTF-8", "en_US.UTF-8", kLcidChinese},
      {"", "", "zh_CN.UTF-8", kLcidChinese},
      {"C", "zh_CN.UTF-8", nullptr, kLcidEnglish},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(LcidFromLocaleNames(r.all, r.messages, r.lang), r.lcid)
        << (r.all ? r.all : "-") << " " << (r.messages ? r.messages : "-") << " " << (r.lang ? r.lang : "-");
  }
}

TEST(DriverSwathMetrics, AreaAndLengthOfSwathThousand) {
  struct Row {
    std::uint32_t soft, n, width, xdpi, area, length;
  };
  // area = soft x n x width / (xdpi x 180) x 254 x 254 / 1e6; length = soft x n / 180 x 254 / 1000
  const Row rows[] = {
      {45, 1000, 8000, 720, 179, 63},   // 2777.78 x 0.064516 = 179.2; 250 x 0.254 = 63.5
      {30, 1000, 1000, 360, 29, 42},    // 462.96 x 0.064516 = 29.87; 166.67 x 0.254 = 42.33
      {180, 1000, 36000, 360, 6451, 254},  // 100000 x 0.064516 = 6451.6; 1000 x 0.254
      {45, 1000, 8000, 0, 0, 63},       // no XDPI: no area
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Kest_CalcSwathArea(r.n, r.soft, r.width, r.xdpi), r.area) << r.soft << " " << r.width << " " << r.xdpi;
    EXPECT_EQ(Kest_CalcSwathLength(r.n, r.soft), r.length) << r.soft;
  }
}

TEST(DriverTrailingLines, ByLayoutAndCalibration) {
  struct Row {
    std::uint8_t layout;
    std::int16_t t1, t2;
    std::uint32_t ydpi, rows;
  };
  const Row rows[] = {
      {4, 0, 0, 720, 2700},   // 675 x 4
      {6, 0, 0, 720, 1560},   // 390 x 4
      {6, -10, 500, 360, 760},
      {12, 100, -75, 180, 600},
      {4, 0, -700, 720, 0},   // never negative
  };
  for (const Row& r : rows) EXPECT_EQ(Kest_GetTrailingLines(r.layout, r.t1, r.t2, r.ydpi), r.rows);
}

}  // namespace
}  // namespace palvor::engine
