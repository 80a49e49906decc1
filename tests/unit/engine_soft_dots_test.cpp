// Feathering masks and the job's soften table: the properties of every fixed
// pair, the choice of pair by base dpi and level, the rotated duplicate rows,
// and the row sections of the soften table for the listed jobs; then the
// intake tables (mirror, widening, half tables) and the white masks.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "engine/intake_tables.h"
#include "engine/soft_dot_tables.h"
#include "engine/soft_dots.h"

namespace {

using namespace palvor::engine;

// Kept pixels (mask 3) of a row; every pixel must be 0 or 3.
std::uint32_t KeptPixels(const std::uint8_t* row, std::uint32_t width) {
  std::uint32_t kept = 0;
  for (std::uint32_t x = 0; x < width; ++x)
    for (int px = 0; px < 4; ++px) {
      const unsigned m = (row[x] >> (6 - 2 * px)) & 3;
      EXPECT_TRUE(m == 0 || m == 3) << "byte " << x;
      kept += m == 3;
    }
  return kept;
}

TEST(SoftMasks, EveryPairIsComplementaryAndRising) {
  const struct {
    const char* name;
    SoftMaskPair pair;
    std::uint32_t rows, width;
  } pairs[] = {
      {"180/2", SoftMask180(2), 54, 900}, {"180/1", SoftMask180(1), 36, 900}, {"180/0", SoftMask180(0), 51, 900},
      {"90/2", SoftMask90(2), 16, 512},   {"90/1", SoftMask90(1), 32, 512},   {"90/0", SoftMask90(0), 40, 512},
      {"48x128", SoftMask48x128(), 48, 128},
  };
  for (const auto& c : pairs) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.pair.Rows, c.rows);
    ASSERT_EQ(c.pair.Width, c.width);
    const std::uint32_t pixels = 4 * c.width;
    std::uint32_t previous = 0;
    for (std::uint32_t r = 0; r < c.rows; ++r) {
      const std::uint8_t* a = c.pair.A + std::size_t{r} * c.width;
      const std::uint8_t* b = c.pair.B + std::size_t{r} * c.width;
      for (std::uint32_t x = 0; x < c.width; ++x) ASSERT_EQ(a[x] + b[x], 255) << "row " << r << " byte " << x;
      const std::uint32_t kept = KeptPixels(a, c.width);
      if (r > 0) {
        EXPECT_GT(kept, previous) << "row " << r;
      }
      previous = kept;
      if (r == 0) {
        EXPECT_LT(kept, pixels / 20);
      }
      if (r + 1 == c.rows) {
        EXPECT_GT(kept, pixels - pixels / 20);
      }
    }
  }
}

TEST(SoftMasks, PairChoiceByBaseDpiPassAndLevel) {
  const struct {
    std::uint16_t base;
    std::uint32_t pass;
    std::uint8_t level;
    std::uint32_t s, width;
    const std::uint8_t* a;  // nullptr: the work buffer
  } cases[] = {
      {90, 4, 2, 16, 512, SoftMask90(2).A},  {90, 4, 1, 32, 512, SoftMask90(1).A},
      {90, 4, 0, 40, 512, SoftMask90(0).A},  {45, 4, 0, 16, 512, SoftMask90(2).A},
      {60, 2, 1, 16, 512, SoftMask90(2).A},  {180, 4, 2, 54, 900, nullptr},
      {180, 4, 1, 72, 900, nullptr},         {180, 4, 0, 84, 900, nullptr},
      {180, 16, 0, 84, 900, nullptr},        {180, 2, 0, 90, 900, nullptr},
      {180, 6, 0, 90, 900, nullptr},         {720, 4, 2, 54, 900, nullptr},  // test prints
      {180, 4, 3, 0, 900, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.base << " dpi, pass " << c.pass << ", level " << int(c.level));
    EXPECT_EQ(Kest_GetPassSoftDots(c.base, c.pass, c.level), c.s);
    EXPECT_EQ(Kest_PassSoftDotCount(c.base, c.pass, c.level), c.s);  // one count for both rules
    EXPECT_EQ(gSoftMaskWidth, c.width);
    EXPECT_EQ(gSoftMaskA, c.a ? c.a : SoftWorkBufferA().data());
  }
  // Without a base dpi of its own, the choice takes the printer's (byte 0xE4
  // bits 4-5: 1 is 90 dpi) and the test-print flags.
  const auto saved = palvor::link::gPrinterPara;
  palvor::link::gPrinterPara[0xE4] = 0x10;
  EXPECT_EQ(Kest_GetPassSoftDots(4, 2), 16u);
  EXPECT_EQ(gSoftMaskA, SoftMask90(2).A);
  palvor::link::gPrinterPara = saved;

  // Level 3 at 90 dpi leaves the pointers where they were.
  Kest_GetPassSoftDots(90, 4, 1);
  EXPECT_EQ(Kest_GetPassSoftDots(90, 4, 3), 0u);
  EXPECT_EQ(gSoftMaskA, SoftMask90(1).A);
  ResetSoftDots();
}

TEST(SoftMasks, WorkBuffersOfTheDoubledLevels) {
  // Level 1: work row 2i is table row i, row 2i + 1 the same rotated left by 225.
  Kest_GetPassSoftDots(180, 4, 1);
  const SoftMaskPair l1 = SoftMask180(1);
  const auto work = SoftWorkBufferA();
  const auto workB = SoftWorkBufferB();
  for (std::uint32_t i = 0; i < 36; ++i)
    for (std::uint32_t t = 0; t < 900; ++t) {
      ASSERT_EQ(work[2 * i * 900 + t], l1.A[i * 900 + t]);
      ASSERT_EQ(work[(2 * i + 1) * 900 + t], l1.A[i * 900 + (t + 225) % 900]) << "row " << i << " byte " << t;
      ASSERT_EQ(workB[(2 * i + 1) * 900 + t], l1.B[i * 900 + (t + 225) % 900]);
    }
  // Nothing of an earlier job is left past the rows prepared now.
  EXPECT_EQ(work[72 * 900], 0);

  // Level 0: table rows 4-45 for pass counts 4, 8, 12, 16, else rows 3-47.
  const SoftMaskPair l0 = SoftMask180(0);
  Kest_GetPassSoftDots(180, 8, 0);
  EXPECT_EQ(work[0], l0.A[4 * 900]);
  EXPECT_EQ(work[83 * 900 + 1], l0.A[45 * 900 + (1 + 225) % 900]);
  EXPECT_EQ(work[84 * 900], 0);
  Kest_GetPassSoftDots(180, 3, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(work.begin(), work.begin() + 900),
            std::vector<std::uint8_t>(l0.A + 3 * 900, l0.A + 4 * 900));
  EXPECT_EQ(std::vector<std::uint8_t>(work.begin() + 89 * 900, work.begin() + 90 * 900).at(0),
            l0.A[47 * 900 + 225]);
  ResetSoftDots();
}

// The rows of a built table, classified: 'z' zero, 'f' full, 'a' A row k, 'b' B row k.
struct Section {
  char kind;
  std::uint32_t first, count;
};

void ExpectSections(const std::vector<std::uint8_t>& table, std::uint32_t w, std::uint32_t r,
                    const std::vector<Section>& sections) {
  std::uint32_t row = 0;
  for (const auto& s : sections) {
    for (std::uint32_t k = 0; k < s.count; ++k, ++row) {
      const std::uint8_t* got = table.data() + std::size_t{row} * w;
      const std::uint8_t* want = nullptr;
      std::vector<std::uint8_t> fill(w, s.kind == 'f' ? 0xFF : 0);
      if (s.kind == 'a') want = gSoftMaskA + std::size_t{k} * w;
      else if (s.kind == 'b') want = gSoftMaskB + std::size_t{k} * w;
      else want = fill.data();
      ASSERT_TRUE(std::equal(got, got + w, want)) << "row " << row << " should be " << s.kind << k;
    }
  }
  EXPECT_EQ(row, r);
}

TEST(SoftenTable, SectionsOfTheListedJobs) {
  const struct {
    std::uint32_t base, pass;
    std::uint8_t level;
    std::uint16_t softLines, sEven;
    std::vector<Section> rows;
  } cases[] = {
      // s 84, S 24, z 84: no zero rows, 84 A, 12 full, 84 B.
      {180, 4, 0, 24, 84, {{'a', 0, 84}, {'f', 0, 12}, {'b', 0, 84}}},
      // s 90, S 45, z 90: 90 A, no full rows, 90 B.
      {180, 2, 0, 45, 90, {{'a', 0, 90}, {'b', 0, 90}}},
      // s 54, S 31, z 56: two zero rows, 54 A, 70 full, 54 B.
      {180, 4, 2, 31, 54, {{'z', 0, 2}, {'a', 0, 54}, {'f', 0, 70}, {'b', 0, 54}}},
      // 90 dpi level 1: s 32, S (90 - 32) / 2 = 29, z 32.
      {90, 2, 1, 29, 32, {{'a', 0, 32}, {'f', 0, 26}, {'b', 0, 32}}},
      // 60 dpi: the 16-row pair; S (60 - 16) / 4 = 11, z 16.
      {60, 4, 0, 11, 16, {{'a', 0, 16}, {'f', 0, 28}, {'b', 0, 16}}},
      // S x P = 84 below s = 90 (pass 7): the ramps shrink to the 84 rows a
      // pass moves on, so that each A row still meets its complement B row in
      // the pass that follows on its phase. z 96: 12 zero rows, 84 A, 84 B.
      {180, 7, 0, 12, 84, {{'z', 0, 12}, {'a', 0, 84}, {'b', 0, 84}}},
      // Pass 24 (mode 6 at 2160 dpi on heads at different heights): S 3, S x P
      // 72: 36 zero rows, 72 A, 72 B.
      {180, 24, 0, 3, 72, {{'z', 0, 36}, {'a', 0, 72}, {'b', 0, 72}}},
  };
  std::vector<std::uint8_t> table(kSoftWorkBytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.base << " dpi, pass " << c.pass << ", level " << int(c.level));
    PassInfo info;
    info.BaseDpi = c.base;
    info.Pass = static_cast<std::uint8_t>(c.pass);
    info.SoftLines = c.softLines;
    info.SoftenLevel = c.level;
    std::fill(table.begin(), table.end(), 0x5A);
    ASSERT_TRUE(BuildSoftenTable360(table, info));
    EXPECT_EQ(gSoftRows, c.sEven);
    ExpectSections(table, gSoftMaskWidth, c.base, c.rows);
    // Nothing beyond the table's rows is touched.
    EXPECT_EQ(table[std::size_t{c.base} * gSoftMaskWidth], 0x5A);
  }
  ResetSoftDots();
}

TEST(SoftenTable, LevelThreeIsFullAndATooSmallTableIsRefused) {
  std::vector<std::uint8_t> table(kSoftWorkBytes, 0);
  for (std::uint32_t base : {180u, 90u, 45u, 720u}) {
    PassInfo info;
    info.BaseDpi = base;
    info.Pass = 4;
    info.SoftLines = static_cast<std::uint16_t>(base / 4);
    info.SoftenLevel = 3;
    gSoftRows = 7;
    ASSERT_TRUE(BuildSoftenTable360(table, info)) << base;
    EXPECT_EQ(gSoftRows, 0) << base;
    const std::size_t bytes = std::size_t{base} * (base == 180 || base == 720 ? 900 : 512);
    EXPECT_TRUE(std::all_of(table.begin(), table.begin() + bytes, [](std::uint8_t v) { return v == 0xFF; })) << base;
  }
  PassInfo info;
  info.BaseDpi = 180;
  info.Pass = 4;
  info.SoftLines = 24;
  std::vector<std::uint8_t> small(180 * 900 - 1, 0x11);
  EXPECT_FALSE(BuildSoftenTable360(small, info));
  EXPECT_EQ(small[0], 0x11);
  ResetSoftDots();
}

TEST(IntakeTables, MirrorWideningAndHalfTablesByHand) {
  Kest_BuildMirrorTable();
  Kest_BuildWidenTable();
  Kest_BuildHalfTables();
  const struct {
    std::uint8_t v, mirrored;
  } mirror[] = {{0x1B, 0xE4}, {0xC0, 0x03}, {0x80, 0x02}, {0x00, 0x00}, {0xFF, 0xFF}, {0x36, 0x9C}};
  for (const auto& m : mirror) EXPECT_EQ(gMirrorTable[m.v], m.mirrored) << std::hex << int(m.v);

  const struct {
    std::uint8_t v, first, second;
  } widen[] = {{0x80, 0x80, 0x00}, {0x01, 0x00, 0x02}, {0xFF, 0xAA, 0xAA}, {0xA5, 0x88, 0x22}, {0x00, 0x00, 0x00}};
  for (const auto& w : widen) {
    std::uint8_t out[2] = {0x55, 0x55};
    Kest_WidenByte(w.v, out);
    EXPECT_EQ(out[0], w.first) << std::hex << int(w.v);
    EXPECT_EQ(out[1], w.second) << std::hex << int(w.v);
  }

  // Bytes 0x1B 0xE4 (first byte in the low half of the index).
  EXPECT_EQ(gHalfTableEven[0x1B | 0xE4 << 8], 0x2D);
  EXPECT_EQ(gHalfTableOdd[0x1B | 0xE4 << 8], 0x78);
  EXPECT_EQ(gHalfTableEven[0xC0], 0xC0);  // pixel a0 = 3
  EXPECT_EQ(gHalfTableOdd[0x30], 0xC0);   // pixel a1 = 3
  EXPECT_EQ(gHalfTableOdd[0x03 << 8], 0x03);  // pixel b3 = 3
}

// The row mirror of the intake works eight bytes at a time: every length
// around the word size, every byte value, reversed through the mirror table;
// nothing past n is written.
TEST(IntakeTables, MirroredRowMatchesTheTableAtEveryLength) {
  Kest_BuildMirrorTable();
  std::vector<std::uint8_t> src(300);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (std::uint32_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 256u, 299u}) {
    std::vector<std::uint8_t> dst(n + 8, 0xA5);
    Kest_MirrorBytes(dst.data(), src.data(), n);
    for (std::uint32_t i = 0; i < n; ++i) ASSERT_EQ(dst[i], gMirrorTable[src[n - 1 - i]]) << "n " << n << " i " << i;
    for (std::uint32_t i = n; i < n + 8; ++i) ASSERT_EQ(dst[i], 0xA5) << "n " << n << " i " << i;
  }
  std::vector<std::uint8_t> all(256), out(256);
  for (std::uint32_t v = 0; v < 256; ++v) all[v] = static_cast<std::uint8_t>(v);
  Kest_MirrorBytes(out.data(), all.data(), 256);
  for (std::uint32_t v = 0; v < 256; ++v) EXPECT_EQ(out[255 - v], gMirrorTable[v]) << v;
}

TEST(IntakeTables, WhiteMasksHoldTheirCoverage) {
  const std::uint32_t pixels = 4 * kWhiteMaskBytes;
  for (std::uint32_t i = 0; i < kWhiteMaskCount; ++i) {
    const std::uint8_t* m = Kest_GetWhiteMask(i);
    ASSERT_NE(m, nullptr);
    std::uint32_t kept = 0;
    for (std::uint32_t row = 0; row < kWhiteMaskRows; ++row) kept += KeptPixels(m + row * kWhiteMaskWidth, kWhiteMaskWidth);
    EXPECT_NEAR(100.0 * kept / pixels, kWhiteMaskCoverage[i], 0.5) << "index " << i;
  }
  // Nine distinct tables: 5 and 6 share one; 10 and above select table 0.
  EXPECT_EQ(Kest_GetWhiteMask(5), Kest_GetWhiteMask(6));
  for (std::uint32_t i = 1; i < kWhiteMaskCount; ++i)
    if (i != 6) {
      EXPECT_NE(Kest_GetWhiteMask(i), Kest_GetWhiteMask(i - 1)) << i;
    }
  EXPECT_EQ(Kest_GetWhiteMask(10), Kest_GetWhiteMask(0));
  EXPECT_EQ(Kest_GetWhiteMask(15), Kest_GetWhiteMask(0));

  palvor::link::PrinterParaBlock p{};
  p[0xE4] = 0x37;  // bits 0-3: 7 (the base-dpi bits above do not take part)
  p[0xE2] = 0xFC;  // 12: table 0
  const WhiteMaskChoice job = Kest_ChooseWhiteMasks(p, TestPrintFlags{});
  EXPECT_EQ(job.First, Kest_GetWhiteMask(7));
  EXPECT_EQ(job.Second, Kest_GetWhiteMask(0));
  const WhiteMaskChoice test = Kest_ChooseWhiteMasks(p, TestPrintFlags{true, 4});
  EXPECT_EQ(test.First, Kest_GetWhiteMask(0));
  EXPECT_EQ(test.Second, Kest_GetWhiteMask(0));
}

}  // namespace
