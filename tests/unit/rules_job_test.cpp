// Job rules as tables of cases: head type, base dpi, print mode, the changes
// of the print mode to the job, resolution classes, dot size, step factors,
// carriage speed, soft lines and the job's total feed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/job_rules.h"

namespace {

using namespace palvor::engine;
using palvor::link::PrinterParaBlock;

// Flags with the test print off, and a helper that turns it on with the given pattern id.
constexpr TestPrintFlags kNoTest{};
constexpr TestPrintFlags TestPattern(std::uint8_t id) { return TestPrintFlags{true, id}; }

// A parameter block that is zero except bytes 0xE6 (the layout the tests report) and 0xE4.
PrinterParaBlock Para(std::uint8_t e6 = 0x04, std::uint8_t e4 = 0x00) {
  PrinterParaBlock p{};
  p[0xE6] = e6;
  p[0xE4] = e4;
  return p;
}
// Writes v little-endian, low byte first.
void Put16(PrinterParaBlock& p, std::size_t at, unsigned v) {
  p[at] = static_cast<std::uint8_t>(v);
  p[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// A record with the given X and Y dpi, the third field set to y / 180 (720 gives 4) and the rest
// zero.
JobRecord Rec(std::uint32_t x, std::uint32_t y) { return JobRecord{x, y, static_cast<std::uint8_t>(y / 180), 0, 0}; }

TEST(RulesLayout, HeadTypeAndBaseDpi) {
  // By this table, layouts 6 and 8 to 12 keep their own number as head type, and every other low
  // nibble gives 4.
  const std::uint8_t headType[16] = {4, 4, 4, 4, 4, 4, 6, 4, 8, 9, 10, 11, 12, 4, 4, 4};
  for (std::uint8_t n = 0; n < 16; ++n) {
    // The high nibble of the byte does not take part.
    EXPECT_EQ(Kest_GetHeadType(Para(static_cast<std::uint8_t>(0xB0 | n)), kNoTest), headType[n]) << int(n);
  }
  // A test print overrides the layout: pattern 4 gives head type 4 and pattern 2 gives 0.
  EXPECT_EQ(Kest_GetHeadType(Para(8), TestPattern(4)), 4);
  EXPECT_EQ(Kest_GetHeadType(Para(8), TestPattern(2)), 0);

  const struct {
    std::uint8_t e6, e4;
    TestPrintFlags t;
    std::uint16_t dpi;
  } cases[] = {
      {4, 0x00, kNoTest, 180},  {4, 0x10, kNoTest, 90},  {4, 0x20, kNoTest, 45},  {4, 0x30, kNoTest, 60},
      {12, 0x1F, kNoTest, 90},  {5, 0xF0, kNoTest, 60},  {6, 0x30, kNoTest, 180}, {8, 0x10, kNoTest, 180},
      {9, 0x20, kNoTest, 180},  {10, 0x30, kNoTest, 180}, {11, 0x10, kNoTest, 180}, {8, 0x10, TestPattern(4), 180},
      {8, 0x00, TestPattern(1), 720},
  };
  // For layouts 4, 5 and 12, byte 0xE4 picks the base dpi with 0x00 giving 180, 0x10 giving 90,
  // 0x20 giving 45 and 0x30 giving 60. 0x1F and 0xF0 land on 90 and 60, so no other bits change
  // the choice. Layouts 6 and 8 to 11 are always 180, and test pattern 1 gives 720.
  for (const auto& c : cases)
    EXPECT_EQ(Kest_GetBaseDpi(Para(c.e6, c.e4), c.t), c.dpi) << int(c.e6) << "/" << int(c.e4);
}

TEST(RulesMode, PrintModeTable) {
  const struct {
    std::uint8_t n;
    std::uint32_t x, y;
    std::uint8_t mode;
  } cases[] = {
      {8, 720, 1080, 6}, {8, 720, 720, 1},  {8, 360, 540, 7},  {8, 360, 720, 0},   {8, 720, 2160, 6},
      {8, 1440, 720, 0xA0}, {8, 540, 540, 0x1C},
      {4, 720, 720, 1},  {4, 360, 1080, 0}, {4, 1440, 720, 0}, {4, 540, 540, 0},   {12, 720, 360, 1},
      {5, 720, 720, 1},  {13, 360, 360, 0},
      {6, 720, 720, 6},  {6, 720, 540, 1},  {6, 360, 360, 7},  {6, 360, 540, 0},   {6, 1080, 720, 0x38},
      {9, 720, 1080, 6}, {9, 360, 1440, 7},
      {10, 360, 540, 7}, {10, 720, 100, 6}, {10, 900, 720, 0x84}, {11, 360, 180, 7}, {11, 720, 720, 6},
  };
  // In these rows, layouts 4, 5, 12 and 13 give mode 1 for X 720 and mode 0 otherwise, while
  // layouts 6 and 8 to 11 have their own tables.
  for (const auto& c : cases)
    EXPECT_EQ(Kest_GetPrintMode(Rec(c.x, c.y), Para(c.n), kNoTest), c.mode)
        << "layout " << int(c.n) << " " << c.x << "x" << c.y;
  // Test pattern 4 forces mode 0 whatever the dpi.
  EXPECT_EQ(Kest_GetPrintMode(Rec(720, 1080), Para(8), TestPattern(4)), 0);
}

TEST(RulesMode, SetPrintResoution) {
  const struct {
    std::uint8_t n;
    std::uint32_t x, y, pass, width;
    std::uint32_t wantPass, wantX, wantWidth;
    bool half, valid;
  } cases[] = {
      {4, 720, 720, 4, 1001, 8, 360, 501, true, true},    // mode 1 doubles the pass
      {4, 720, 720, 9, 1000, 9, 360, 500, true, true},    // mode 1, pass already twice S
      {8, 720, 1080, 6, 1001, 6, 360, 501, true, true},   // mode 6
      {8, 360, 540, 3, 1001, 1, 360, 1001, false, true},  // mode 7 halves the pass
      {8, 360, 720, 4, 1001, 4, 360, 1001, false, true},  // mode 0
      {8, 258, 720, 4, 50, 8, 258, 50, false, true},      // X's low byte 2 is mode 2
      {10, 360, 180, 1, 10, 1, 360, 10, false, true},     // mode 7, one row group at S 1: one pass
      {4, 720, 100, 0, 10, 0, 360, 5, true, false},       // YDPI below 180
      {4, 360, 100, 0, 10, 0, 360, 10, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "layout " << int(c.n) << " " << c.x << "x" << c.y);
    JobProp job{};
    job.XDPI = c.x;
    job.YDPI = c.y;
    job.Pass = c.pass;
    job.Width = c.width;
    // The record is taken before the change; the call rewrites the job's Pass, XDPI and Width and
    // the record's Pass, but not the record's dpi.
    JobRecord r = Kest_RecordJobValues(job);
    const ResolutionChange ch = Kest_SetPrintResoution(job, r, Para(c.n), kNoTest);
    // Where the mode halves the width it rounds up: 1001 becomes 501, and 1000 becomes 500.
    EXPECT_EQ(job.Pass, c.wantPass);
    EXPECT_EQ(job.XDPI, c.wantX);
    EXPECT_EQ(job.Width, c.wantWidth);
    EXPECT_EQ(job.YDPI, c.y);
    EXPECT_EQ(ch.HalfWidth, c.half);
    // YDPI below 180 leaves Pass 0 and PassValid false, even while X and Width are still halved.
    EXPECT_EQ(ch.PassValid, c.valid);
    EXPECT_EQ(r.Pass, static_cast<std::uint8_t>(c.wantPass));
    EXPECT_EQ(Kest_GetPassCountValue(r), static_cast<std::uint8_t>(c.wantPass));
    EXPECT_EQ(r.XDPI, c.x);  // the recorded values stay as given
  }
}

TEST(RulesResolution, XresAndYresClasses) {
  const struct {
    std::uint32_t x;
    std::uint8_t cls;
  } xs[] = {{150, 1}, {180, 1}, {225, 1}, {270, 1}, {300, 2},  {360, 2},  {450, 3},  {540, 3},  {600, 4},
            {720, 4}, {900, 5}, {1080, 5}, {1200, 6}, {1440, 6}, {1800, 7}, {2160, 7}, {2400, 8}, {2880, 8},
            {100, 0}, {0, 0},   {721, 0}};
  // Layout 13 gives mode 0 for every X but 720 (mode 1); use 360 dpi rows.
  for (const auto& c : xs) {
    // At layout 13, X 720 falls in mode 1, where 720 is class 2 rather than 4.
    const std::uint8_t want = c.x == 720 ? 2 : c.cls;
    EXPECT_EQ(Kest_GetResolutionClass(Rec(c.x, 360), Para(13), kNoTest), want) << c.x;
  }
  // 600 and 720 are class 2 in modes 1 and 6, class 4 otherwise.
  EXPECT_EQ(Kest_GetResolutionClass(Rec(720, 1080), Para(8), kNoTest), 2);   // mode 6
  EXPECT_EQ(Kest_GetResolutionClass(Rec(720, 720), Para(8), kNoTest), 2);    // mode 1
  EXPECT_EQ(Kest_GetResolutionClass(Rec(720, 720), Para(8), TestPattern(1)), 4);  // mode 0
  EXPECT_EQ(Kest_GetResolutionClass(Rec(600, 720), Para(4), kNoTest), 4);    // mode 0
  EXPECT_EQ(Kest_GetResolutionClass(Rec(600, 720), Para(8), kNoTest), 4);    // mode 0x58

  const struct {
    std::uint32_t y;
    std::uint8_t cls;
  } ys[] = {{150, 1}, {180, 1}, {300, 2},  {360, 2},  {540, 3},  {450, 0},  {600, 4},  {720, 4},  {900, 0},
            {1080, 5}, {1200, 6}, {1440, 6}, {1800, 0}, {2160, 7}, {2400, 8}, {2880, 8}, {0, 0}};
  // Y has its own table: 450, 900 and 1800 are class 0 there, unlike their X classes, and X plays
  // no part.
  for (const auto& c : ys) EXPECT_EQ(Kest_GetYResIndex(Rec(360, c.y)), c.cls) << c.y;
}

TEST(RulesResolution, VsdIndexAndWord) {
  const struct {
    std::uint32_t x, y, reserved, vsdMode;
    std::uint8_t index;
    std::uint16_t word;
  } cases[] = {
      {360, 720, 0, 0, 2, 0x8731},    {300, 300, 0, 0, 2, 0x8731},   {540, 720, 0, 0, 2, 0x8741},
      {360, 1080, 0, 0, 1, 0x8641},   {599, 721, 0, 0, 1, 0x8641},   {600, 360, 0, 0, 2, 0x8741},
      {720, 720, 0, 0, 1, 0x8641},    {720, 2160, 0, 0, 4, 0x8241},  {1440, 2160, 0, 0, 4, 0x8241},
      {720, 720, 0xABCE, 0x103, 3, 0x8421}, {360, 720, 0xABCF, 4, 4, 0x8241},
      {360, 720, 0xABCD, 3, 2, 0x8731},  // another mark: the rule decides
  };
  // In these rows, Reserved 0xABCE or 0xABCF makes the index follow VsdMode (0x103 gives 3, 4
  // gives 4); otherwise dpi decides. The word depends on more than the index: index 2 gives 0x8731
  // for X 300 and 360 but 0x8741 for 540 and 600.
  for (const auto& c : cases) {
    JobProp job{};
    job.Reserved = c.reserved;
    job.VsdMode = c.vsdMode;
    const JobRecord r = Rec(c.x, c.y);
    EXPECT_EQ(Kest_GetVsdIndex(r, job), c.index) << c.x << "x" << c.y;
    EXPECT_EQ(Kest_GetVsdWord(r, job), c.word) << c.x << "x" << c.y;
  }
}

TEST(RulesSteps, StepFactor) {
  PrinterParaBlock p = Para();
  Put16(p, 0x24, 1212);
  Put16(p, 0x26, 1111);
  Put16(p, 0x28, 44);
  Put16(p, 0x2A, 66);
  Put16(p, 0x2C, 88);
  // The test-pattern-4 groups: every word holds its own offset.
  for (std::size_t at = 298; at < 346; at += 2) Put16(p, at, static_cast<unsigned>(at));
  const struct {
    std::uint32_t pass;
    std::uint16_t normal;
  } normal[] = {{4, 44}, {6, 66}, {8, 88}, {12, 1212}, {2, 1111}, {16, 1111}, {0, 1111}, {1, 1111}};
  // Passes 4, 6, 8 and 12 read words 0x28, 0x2A, 0x2C and 0x24; any other pass reads 0x26. Test
  // pattern 3 changes nothing.
  for (const auto& c : normal) {
    EXPECT_EQ(Kest_GetStepFactor(c.pass, p, kNoTest), c.normal) << c.pass;
    EXPECT_EQ(Kest_GetStepFactor(c.pass, p, TestPattern(3)), c.normal) << c.pass;
  }
  // Pattern 4: the group 298 + 12k with k = 3 - soften level; words at group
  // offsets 2, 4, 6, 8, 10 for 4, 6, 8, 12 and other passes.
  const struct {
    std::uint8_t level;
    std::uint32_t pass;
    std::uint16_t want;
  } pattern4[] = {{0, 4, 336}, {0, 6, 338}, {0, 8, 340}, {0, 12, 342}, {0, 3, 344}, {1, 8, 328},
                  {2, 4, 312}, {3, 4, 300}, {3, 5, 308}, {2, 12, 318}};
  // Level 0 gives k = 3, so the group starts at 334 and pass 4 reads 336; level 3 gives group 298,
  // with pass 4 at 300 and any other pass at 308.
  for (const auto& c : pattern4) {
    // The upper bits are set to show that only the low two bits of 0x43 count as the level.
    p[0x43] = static_cast<std::uint8_t>(0xFC | c.level);
    EXPECT_EQ(Kest_GetStepFactor(c.pass, p, TestPattern(4)), c.want) << int(c.level) << "/" << c.pass;
  }
  // A factor of 0 is used as 1.
  Put16(p, 0x28, 0);
  EXPECT_EQ(Kest_GetStepFactor(4, p, kNoTest), 1);
  // Level 3, pass 4 reads the word at 300, now zero.
  Put16(p, 300, 0);
  p[0x43] = 3;
  EXPECT_EQ(Kest_GetStepFactor(4, p, TestPattern(4)), 1);
}

TEST(RulesSpeed, CarriageSpeedTable) {
  const struct {
    std::uint32_t x;
    std::uint8_t s, m, v, want;
  } cases[] = {
      {225, 7, 0, 1, 60}, {225, 5, 0, 1, 53}, {270, 7, 0, 1, 53}, {270, 6, 0, 1, 48},
      {300, 5, 0, 4, 42}, {300, 7, 0, 2, 46}, {360, 7, 0, 1, 38}, {360, 6, 0, 1, 33},
      {360, 5, 0, 1, 15}, {450, 7, 1, 4, 32}, {540, 7, 0, 1, 28}, {540, 5, 0, 1, 20},
      {600, 5, 1, 1, 48}, {600, 7, 6, 1, 23}, {720, 5, 1, 1, 32}, {720, 7, 0, 1, 32},
      {720, 6, 6, 1, 30}, {900, 7, 1, 1, 16}, {1080, 5, 1, 1, 14}, {1200, 5, 1, 1, 23},
      {1200, 7, 0, 1, 12}, {1440, 5, 1, 2, 20}, {1440, 5, 1, 4, 22}, {1440, 7, 0, 2, 10},
      {1440, 7, 6, 1, 11}, {180, 7, 1, 2, 23}, {0, 5, 0, 1, 23},
  };
  // At the same X the result varies with s, for example 38, 33 and 15 for s 7, 6 and 5 at 360 dpi;
  // X 180 and 0 both give 23.
  for (const auto& c : cases)
    EXPECT_EQ(Kest_CarriageSpeedValue(c.x, c.s, c.m, c.v), c.want)
        << c.x << " s" << int(c.s) << " m" << int(c.m) << " v" << int(c.v);
}

TEST(RulesSpeed, UpdateSpeedWritesOnlyByte0x38) {
  PrinterParaBlock p;
  p.fill(0x5A);
  p[0x31] = 7;
  JobProp job{};
  job.XDPI = 360;  // after the mode's halving of 720
  const JobRecord r = Rec(720, 720);
  // Every byte starts as 0x5A, so any write other than the one checked shows up; byte 0x31 is set
  // to 7 and left unchecked.
  Kest_UpdateSpeed(job, r, p, 1);
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (i == 0x38) {
      // 38 is the value the speed table gives for 360 dpi with s 7, m 0 and v 1.
      EXPECT_EQ(p[i], 38);
    } else if (i != 0x31) {
      EXPECT_EQ(p[i], 0x5A) << i;
    }
  }
}

TEST(RulesLines, SoftLines) {
  const struct {
    std::uint8_t e6, e4, level;
    std::uint32_t pass;
    TestPrintFlags t;
    std::uint16_t want;
  } cases[] = {
      {4, 0x00, 0, 4, kNoTest, 24},   // 180 dpi: (180 - 84) / 4
      {4, 0x00, 0, 2, kNoTest, 45},   // (180 - 90) / 2
      {4, 0x00, 0, 8, kNoTest, 12},   // (180 - 84) / 8
      {4, 0x00, 0, 6, kNoTest, 15},   // (180 - 90) / 6
      {4, 0x00, 1, 4, kNoTest, 27},   // (180 - 72) / 4
      {4, 0x00, 2, 4, kNoTest, 31},   // (180 - 54) / 4
      {4, 0x00, 3, 4, kNoTest, 45},   // no feathering
      {4, 0x10, 2, 2, kNoTest, 37},   // 90 dpi: (90 - 16) / 2
      {4, 0x10, 1, 2, kNoTest, 29},   // (90 - 32) / 2
      {4, 0x10, 0, 2, kNoTest, 25},   // (90 - 40) / 2
      {4, 0x20, 0, 4, kNoTest, 7},    // 45 dpi: the 16-row pair, (45 - 16) / 4
      {4, 0x20, 0, 1, kNoTest, 45},   // one pass: no mask, the whole band
      {4, 0x00, 1, 1, kNoTest, 180},
      {4, 0x30, 1, 2, kNoTest, 22},   // 60 dpi: (60 - 16) / 2
      {8, 0x30, 2, 4, kNoTest, 31},   // layout 8 is 180 dpi whatever byte 0xE4 says
      {4, 0x00, 0, 4, TestPattern(1), 159},  // 720 dpi test print: (720 - 84) / 4
      {4, 0x00, 0, 0, kNoTest, 0},    // no pass: reported, no division
      {4, 0x00, 3, 200, kNoTest, 0},  // more passes than rows
  };
  for (const auto& c : cases) {
    PrinterParaBlock p = Para(c.e6, c.e4);
    // The level sits in the low two bits of byte 0x43; the 0x40 shows that higher bits do not
    // count.
    p[0x43] = static_cast<std::uint8_t>(0x40 | c.level);
    JobProp job{};
    job.Pass = c.pass;
    EXPECT_EQ(Kest_GetSoftLines(job, p, c.t), c.want)
        << "e4 " << int(c.e4) << " level " << int(c.level) << " pass " << c.pass;
  }
  // 84 and 90 are the amounts subtracted in the 180 dpi rows above for 4 and 2 passes.
  EXPECT_EQ(Kest_PassSoftDotCount(180, 16, 0), 84u);
  EXPECT_EQ(Kest_PassSoftDotCount(180, 7, 0), 90u);
  EXPECT_EQ(Kest_PassSoftDotCount(60, 4, 3), 0u);
}

TEST(RulesLines, LinesPerPass) {
  // Lines scale by dpi over 180: 24 * 720 / 180 = 96, and 31 * 540 / 180 = 93.
  EXPECT_EQ(Kest_GetLinesPerPass(24, 720), 96);
  EXPECT_EQ(Kest_GetLinesPerPass(45, 1440), 360);
  EXPECT_EQ(Kest_GetLinesPerPass(31, 540), 93);
  EXPECT_EQ(Kest_GetLinesPerPass(0, 720), 0);
  // 65535 * 2880 / 180 = 1048560, which exceeds 16 bits.
  EXPECT_EQ(Kest_GetLinesPerPass(65535, 2880), 0);  // does not fit: reported as 0
}

TEST(RulesSteps, TotalFeed) {
  PrinterParaBlock p = Para();
  // Pass 4 reads its step factor from 0x28, here 4000.
  Put16(p, 0x28, 4000);
  JobProp job{};
  job.Height = 1000;
  const JobRecord r = Rec(720, 720);
  Put16(p, 0x1C4, 100);
  EXPECT_EQ(Kest_CalcAllSteps(job, r, 4, p, kNoTest), 101842u);  // rows 2840
  // The word at 0x1C4 is read as signed 16-bit, so lowering it from 100 to -400 cuts the rows from
  // 2840 to 840 by the trailing notes.
  Put16(p, 0x1C4, static_cast<unsigned>(-400) & 0xFFFF);
  EXPECT_EQ(Kest_CalcAllSteps(job, r, 4, p, kNoTest), 30122u);   // rows 840, T1 signed
  Put16(p, 0x1C4, static_cast<unsigned>(-1000) & 0xFFFF);
  job.Height = 0;
  EXPECT_EQ(Kest_CalcAllSteps(job, r, 4, p, kNoTest), 0u);       // no rows
  // A record with YDPI 0 also gives 0, with the height still 0.
  EXPECT_EQ(Kest_CalcAllSteps(job, Rec(720, 0), 4, p, kNoTest), 0u);
}

TEST(RulesRecord, JobPropBytesAndRecordedValues) {
  const std::uint8_t golden[48] = {
      0x55, 0x55, 0x00, 0x00, 0xD0, 0x02, 0x00, 0x00, 0x38, 0x04, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01,
      0x10, 0x27, 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0xEF, 0xBE, 0xAD, 0xDE, 0x06, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0x05, 0x01, 0x00, 0x00, 0xCE, 0xAB, 0x00, 0x00};
  // The bytes are decoded little-endian field by field, and encoding the result must reproduce all
  // 48 bytes exactly.
  const JobProp job = DecodeJobProp(golden);
  EXPECT_EQ(job.Signature, 0x5555u);
  EXPECT_EQ(job.XDPI, 720u);
  EXPECT_EQ(job.YDPI, 1080u);
  EXPECT_EQ(job.BytesPerLine, 0x01020304u);
  EXPECT_EQ(job.Height, 10000u);
  EXPECT_EQ(job.Width, 16000u);
  EXPECT_EQ(job.PaperWidth, 0xDEADBEEFu);
  EXPECT_EQ(job.Colors, 6u);
  EXPECT_EQ(job.Bits, 1u);
  EXPECT_EQ(job.Pass, 0x1234u);
  EXPECT_EQ(job.VsdMode, 0x105u);
  EXPECT_EQ(job.Reserved, 0xABCEu);
  std::array<std::uint8_t, 48> back{};
  EncodeJobProp(job, back);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), golden));

  // The record keeps only the low byte of Pass (0x1234 gives 0x34) and of VsdMode (0x105 gives
  // 0x05).
  const JobRecord r = Kest_RecordJobValues(job);
  EXPECT_EQ(r.XDPI, 720u);
  EXPECT_EQ(r.YDPI, 1080u);
  EXPECT_EQ(r.Pass, 0x34);
  EXPECT_EQ(r.VsdMode, 0x05);
  EXPECT_EQ(Kest_GetHighResFlag(r), 0);
  EXPECT_EQ(Kest_GetColors(job), 6u);
}

}  // namespace
