// Bit getters and setters of the parameter block (setters keep every other
// bit), the channel-map rules, and the job values the engine hands to the
// command builder.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "engine/job_rules.h"
#include "link/net_command.h"
#include "link/printer_para.h"

namespace {

using namespace palvor::engine;
using palvor::link::PrinterParaBlock;

// kNoTest leaves test printing off and kTest turns it on; the getters that take these flags are
// expected to report 0 or false during a test print, whatever the block holds.
constexpr TestPrintFlags kNoTest{};
constexpr TestPrintFlags kTest{true, 2};

TEST(RulesBits, SettersKeepOtherBits) {
  PrinterParaBlock p{};
  const struct {
    std::uint8_t before, value, after;
  } order[] = {{0xFC, 5, 0xFD}, {0x03, 0, 0x00}, {0xA8, 2, 0xAA}, {0x57, 3, 0x57}};
  for (const auto& c : order) {
    p[0x49] = c.before;
    Kest_SetWhiteColorOrder(p, c.value);
    EXPECT_EQ(p[0x49], c.after) << int(c.before) << "/" << int(c.value);
    EXPECT_EQ(Kest_GetWhiteColorOrder(p), c.after & 3);
  }
  const struct {
    std::uint8_t before, level, after;
  } soften[] = {{0xFF, 0, 0xFC}, {0x00, 3, 0x03}, {0xF0, 1, 0xF1}, {0xF3, 2, 0xF2}, {0xF3, 7, 0xF0}};
  for (const auto& c : soften) {
    p[0x43] = c.before;
    Kest_SetSoftenIntence(p, c.level);
    EXPECT_EQ(p[0x43], c.after) << int(c.before) << "/" << int(c.level);
  }
  const struct {
    std::uint8_t before, value, after;
  } skip[] = {{0xFF, 1, 0x7F}, {0x00, 2, 0x80}, {0x3F, 0, 0x3F}, {0xC5, 3, 0xC5}};
  for (const auto& c : skip) {
    p[0x43] = c.before;
    Kest_SetSkipBlankBits(p, c.value);
    EXPECT_EQ(p[0x43], c.after) << int(c.before) << "/" << int(c.value);
  }
  // No setter touches another byte.
  PrinterParaBlock q;
  // Filling every byte with 0x99 makes any stray write show; only 0x43 and 0x49 may differ after
  // the three setters.
  q.fill(0x99);
  Kest_SetWhiteColorOrder(q, 1);
  Kest_SetSoftenIntence(q, 2);
  Kest_SetSkipBlankBits(q, 1);
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (i != 0x43 && i != 0x49) {
      EXPECT_EQ(q[i], 0x99) << i;
    }
  }
}

TEST(RulesBits, Getters) {
  PrinterParaBlock p{};
  // 0x41 has bit 7 clear, which reads as skip blank outside a test print, and its low two bits
  // give soften level 1.
  p[0x43] = 0x41;
  EXPECT_TRUE(Kest_IsSkipBlank(p, kNoTest));
  EXPECT_FALSE(Kest_IsSkipBlank(p, kTest));
  EXPECT_EQ(Kest_GetSoftenIntence(p), 1);
  // Setting bit 7 (0xC1) turns skip blank off.
  p[0x43] = 0xC1;
  EXPECT_FALSE(Kest_IsSkipBlank(p, kNoTest));

  p[0xE4] = 0xB5;  // top bits 2, pass mode 3
  EXPECT_EQ(Kest_GetTopBits(p), 2);
  EXPECT_EQ(Kest_GetPassMode(p, kNoTest), 3);
  EXPECT_EQ(Kest_GetPassMode(p, kTest), 0);

  const struct {
    std::uint8_t b49, want;
  } order[] = {{0x01, 1}, {0x05, 1}, {0x03, 0}, {0x02, 0}, {0x00, 0}};
  for (const auto& c : order) {
    p[0x49] = c.b49;
    EXPECT_EQ(Kest_IsColorWhiteOrder(p), c.want) << int(c.b49);
  }

  p[0x69] = 2;
  EXPECT_EQ(Kest_GetJobValueB(p), 2);
  const struct {
    std::uint16_t word;
    std::uint8_t want;
  } bits12[] = {{0x7000, 7}, {0x8FFF, 0}, {0x5123, 5}, {0xF000, 7}};
  for (const auto& c : bits12) {
    p[0x92] = c.word & 0xFF;
    p[0x93] = c.word >> 8;
    EXPECT_EQ(Kest_GetJobBits12(p), c.want) << c.word;
  }
  // The mode is 2 outside a test print and 0 within one.
  EXPECT_EQ(Kest_GetModeTwoOrZero(kNoTest), 2);
  EXPECT_EQ(Kest_GetModeTwoOrZero(kTest), 0);
  EXPECT_EQ(Kest_Return180(), 180u);
  EXPECT_EQ(Kest_Return15(), 15u);
  EXPECT_EQ(ReturnZero(), 0u);
}

TEST(RulesBits, WhiteMode) {
  const struct {
    std::uint16_t version;
    std::uint8_t b43, want;
  } cases[] = {{366, 0x10, 4}, {0, 0x08, 4}, {367, 0x10, 2}, {367, 0x28, 0},
               {367, 0x00, 0}, {367, 0x20, 4}, {500, 0x38, 0}, {500, 0xC9, 1}};
  for (const auto& c : cases) {
    PrinterParaBlock p{};
    p[0x86] = c.version & 0xFF;
    p[0x87] = c.version >> 8;
    p[0x43] = c.b43;
    EXPECT_EQ(Kest_GetWhiteMode(p), c.want) << c.version << "/" << int(c.b43);
  }
}

TEST(RulesChannels, CheckParseAndRowMap) {
  // A map is six nibbles naming colour codes 1-6, and it is valid only with each code exactly
  // once; an invalid map yields the identity row map. Reversing the bytes 0x21 0x43 0x65 to 0x56
  // 0x34 0x12 turns rows 5..0 into the identity.
  const struct {
    std::array<std::uint8_t, 3> map;
    std::uint8_t valid;
    std::array<std::uint8_t, 6> rows;
  } cases[] = {
      {{0x21, 0x43, 0x65}, 1, {5, 4, 3, 2, 1, 0}},
      {{0x12, 0x34, 0x56}, 1, {4, 5, 2, 3, 0, 1}},
      {{0x56, 0x34, 0x12}, 1, {0, 1, 2, 3, 4, 5}},
      {{0x11, 0x43, 0x65}, 0, {0, 1, 2, 3, 4, 5}},  // colour code 1 twice, 2 missing
      {{0x20, 0x43, 0x65}, 0, {0, 1, 2, 3, 4, 5}},  // nibble 0
      {{0x27, 0x43, 0x65}, 0, {0, 1, 2, 3, 4, 5}},  // nibble 7
      {{0x00, 0x00, 0x00}, 0, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Kest_CheckChannelMap(c.map), c.valid);
    EXPECT_EQ(Kest_BuildRowMap(c.map), c.rows);
  }
  // Slots of a map with a repeated code: code 1 sits on rows 4 and 5, code 2 nowhere.
  std::array<std::uint8_t, 6> first{}, second{};
  const std::array<std::uint8_t, 3> dup = {0x11, 0x43, 0x65};
  Kest_ParseChannelSlots(dup, first, second);
  // 0xFF marks a slot with no row. The second array holds the row of a code's second appearance,
  // so only code 1's extra row 5 shows there.
  EXPECT_EQ(first, (std::array<std::uint8_t, 6>{4, 0xFF, 3, 2, 1, 0}));
  EXPECT_EQ(second, (std::array<std::uint8_t, 6>{5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(RulesChannels, ChanlistAndOrderedEntry) {
  const std::array<std::uint8_t, 4> in = {0x21, 0x43, 0x65, 0x07};
  std::array<std::uint8_t, 8> out{};
  // Each nibble, low nibble first, becomes its value minus one, and nibble 0 becomes 0xFF: 0x21
  // gives 0 then 1, and the final 0x07 gives 6 then 0xFF. The unpacking variant must produce the
  // same list.
  Kest_GetChanlist(in, out);
  EXPECT_EQ(out, (std::array<std::uint8_t, 8>{0, 1, 2, 3, 4, 5, 6, 0xFF}));
  out.fill(0);
  Kest_UnpackChanlist(in, out);
  EXPECT_EQ(out, (std::array<std::uint8_t, 8>{0, 1, 2, 3, 4, 5, 6, 0xFF}));

  const std::array<std::uint8_t, 12> maps = {10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25};
  // The first four entries come out reversed and the next eight in place; indexes 12 and up read
  // 0, and so does 255.
  const std::uint8_t want[] = {13, 12, 11, 10, 14, 15, 20, 21, 22, 23, 24, 25, 0, 0};
  for (std::uint8_t i = 0; i < 14; ++i) EXPECT_EQ(Kest_GetOrderedEntry(maps, i), want[i]) << int(i);
  EXPECT_EQ(Kest_GetOrderedEntry(maps, 255), 0);
}

// The engine's provider feeds the command builder: command 8 built through it
// carries the job's classes, dot word, colours, step factor and feed.
TEST(RulesCommandValues, ProviderFeedsTheBuilder) {
  using namespace palvor::link;
  ResetJobRules();
  ResetPrinterPara();
  ResetNetCommand();
  gPrinterPara[0xE6] = 6;     // two heads: mode 6 at 720 x 1080 runs YDPI / 180 = 6 passes
  // Bytes 0x2A-0x2B form the little-endian word 0x1388, which is 5000.
  gPrinterPara[0x2A] = 0x88;  // step factor for 6 passes: 5000
  gPrinterPara[0x2B] = 0x13;
  JobProp job{};
  job.XDPI = 720;
  job.YDPI = 1080;
  job.Height = 1280;  // rows = 360 * 1080 / 180 + Height = 3440
  job.Width = 1000;
  job.Colors = 6;
  job.Pass = 6;
  gJobProp = job;
  gJobRecord = Kest_RecordJobValues(job);
  const ResolutionChange ch = Kest_SetPrintResoution(gJobProp, gJobRecord, gPrinterPara, CurrentTestPrint());
  // These inputs must select the high x-dpi mode; otherwise every value checked below would
  // describe another path.
  ASSERT_EQ(ch.Mode, kModeHighXdpi);

  // The feed formula's quotient, 355272192000 / 5400000, is 65791.15, and the expectation
  // truncates it to 65791.
  const JobCommandValues v = Kest_GetJobCommandValues();
  EXPECT_EQ(v.PassCount, 6);
  EXPECT_EQ(v.XResClass, 2);   // 720 dpi in mode 6
  EXPECT_EQ(v.YResIndex, 5);   // 1080
  EXPECT_EQ(v.VsdWord, 0x8641);
  EXPECT_EQ(v.Colors, 6);
  EXPECT_EQ(v.StepFactor, 5000);
  // rows 3440: 3440 * 2880 * 35860 / (5000 * 1080)
  EXPECT_EQ(v.TotalFeedSteps, 65791u);
  EXPECT_EQ(v.HighResFlag, 0);
  EXPECT_FALSE(v.TestPrinting);

  // Once installed, the command builder takes its values from the engine; clearing the source at
  // the end keeps later tests from using it.
  Kest_InstallJobCommandSource();
  ASSERT_EQ(Hr_BuildNetCommand(pLink, NET_CMD_PRINT_START), 1);
  const std::uint8_t* c = gNetCommand.Bytes.data();
  EXPECT_EQ(c[12], 0x52);  // YRES 5 << 4 | XRES 2
  EXPECT_EQ(c[13], 6);
  // The dot word 0x8641 goes out little-endian, low byte 0x41 first; the total feed and the step
  // factor below use the same byte order.
  EXPECT_EQ(c[14], 0x41);
  EXPECT_EQ(c[15], 0x86);
  EXPECT_EQ(c[16] | (c[17] << 8) | (c[18] << 16) | (c[19] << 24), 65791);
  EXPECT_EQ(c[31], 6);
  EXPECT_EQ(c[36] | (c[37] << 8), 5000);

  // The values are read again at each call, so test-print globals set after the build show up in a
  // fresh read.
  gTestPrinting = 1;
  gTestPattern = 3;
  EXPECT_TRUE(Kest_GetJobCommandValues().TestPrinting);
  SetJobCommandSource(nullptr);
  ResetJobRules();
  ResetNetCommand();
}

}  // namespace
