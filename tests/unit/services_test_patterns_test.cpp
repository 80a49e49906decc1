// The test-pattern generators, checked against numbers worked out by hand and,
// for the vernier marks, against a slow pixel-by-pixel reference.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "services/glyph_font.h"
#include "services/test_patterns.h"

namespace palvor::services {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Row maps 0..5 twice: colour c <= 3 sits in slot 3 - c.
TestLineArgs Args(std::uint32_t s, std::uint32_t r, std::uint32_t c) {
  // Other fields keep their defaults; tests set XDPI, YDPI, mech-test and channel fields where
  // they need them.
  TestLineArgs a;
  a.rowMaps = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5};
  a.swath = s;
  a.row = r;
  a.color = c;
  return a;
}

Bytes Gen(std::uint8_t id, std::uint32_t b, const TestLineArgs& a) {
  // Zero-filled so that anything the generator does not write stays 0, which ExpectOnly and Blank
  // rely on.
  Bytes line(b, 0);
  GenerateTestLine(line, id, a);
  return line;
}

// Every byte not named in want is zero.
void ExpectOnly(const Bytes& line, const std::map<std::size_t, std::uint8_t>& want, const std::string& what) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto it = want.find(i);
    // A byte missing from want must be zero; listing a byte with value 0 is allowed too.
    EXPECT_EQ(line[i], it == want.end() ? 0 : it->second) << what << " byte " << i;
  }
}

bool Blank(const Bytes& line) {
  for (auto v : line)
    if (v) return false;
  return true;
}

TEST(TestPatterns, NozzleCheckStaircase) {
  std::map<std::size_t, std::uint8_t> want;
  // In slot 0, row 7 draws a 13-byte run starting 13 bytes in, plus one 0xC0 byte 78 bytes from
  // the slot start; slot 3's block starts at 234 = 3 × 78.
  for (std::size_t i = 13; i <= 25; ++i) want[i] = 0xFF;
  want[78] = 0xC0;
  ExpectOnly(Gen(1, 1424, Args(0, 7, 3)), want, "slot 0 row 7");
  // Colour 0 sits in slot 3: block at 234, row 12 is step 0.
  want.clear();
  for (std::size_t i = 234; i < 234 + 13; ++i) want[i] = 0xFF;
  want[234 + 78] = 0xC0;
  ExpectOnly(Gen(1, 1424, Args(0, 12, 0)), want, "slot 3 row 12");
}

// The mark of one cell, pixel by pixel.
Bytes SlowMarks(std::size_t b, bool shifted) {
  // Each of the 19 cells is b / 19 bytes. Its mark is pixels 32-39 plus pixel 75, moved by k - 9
  // when shifted, so cell 0 moves nine pixels left and cell 18 nine right. A pixel is two bits in
  // byte px / 4, the leftmost in the top bits, set to 01: pixels 32-35 make byte 8 = 0x55.
  Bytes line(b, 0);
  // The division truncates, so bytes past 19 whole cells stay blank: 1424 / 19 = 74, which leaves
  // bytes 1406-1423 empty.
  const std::size_t cell = b / 19;
  auto set = [&](std::size_t k, int px) {
    const std::size_t byte = k * cell + static_cast<std::size_t>(px / 4);
    line[byte] |= static_cast<std::uint8_t>(1u << (2 * (3 - px % 4)));
  };
  for (std::size_t k = 0; k < 19; ++k) {
    const int s = shifted ? static_cast<int>(k) - 9 : 0;
    for (int px = 32 + s; px <= 39 + s; ++px) set(k, px);
    set(k, 75 + s);
  }
  return line;
}

TEST(TestPatterns, VernierMarkShifts) {
  // Shift -9 moves the run to pixels 23-30: pixel 23 is the low pair of byte 5 (0x01), pixels
  // 24-27 fill byte 6 (0x55), and 28-30 make byte 7 = 0x54. Pixel 66 is 0x04 in byte 16.
  const std::pair<int, std::map<std::size_t, std::uint8_t>> cases[] = {
      {-9, {{5, 0x01}, {6, 0x55}, {7, 0x54}, {16, 0x04}}},
      {-1, {{7, 0x01}, {8, 0x55}, {9, 0x54}, {18, 0x04}}},
      {0, {{8, 0x55}, {9, 0x55}, {18, 0x01}}},
      {1, {{8, 0x15}, {9, 0x55}, {10, 0x40}, {19, 0x40}}},
      {9, {{10, 0x15}, {11, 0x55}, {12, 0x40}, {21, 0x40}}},
  };
  for (const auto& [s, want] : cases) {
    Bytes line(30, 0);
    DrawVernierMark(line, 0, s);
    ExpectOnly(line, want, "s " + std::to_string(s));
  }
  // 19 × 25 divides evenly and the other widths leave a remainder; the fast drawing must match the
  // slow reference byte for byte in each.
  for (const std::size_t b : {1424u, 1136u, 19u * 25u, 2000u}) {
    for (const bool shifted : {false, true}) {
      Bytes line(b, 0);
      DrawVernierMarks(line, shifted);
      EXPECT_EQ(line, SlowMarks(b, shifted)) << b << " shifted " << shifted;
    }
  }
}

// Only colour 3 carries marks. Swath 0 gets the reference marks and swath 1 the shifted ones, each
// within a row band that differs by pattern: pattern 24 draws at row 719 of swath 0 but not at row
// 539.
TEST(TestPatterns, HorizontalVerniersByBand) {
  const Bytes ref = SlowMarks(1424, false), shifted = SlowMarks(1424, true);
  struct Case {
    std::uint8_t id;
    std::uint32_t s, r, c;
    const Bytes* want;  // nullptr: blank
  };
  const Case cases[] = {
      {2, 0, 510, 3, &ref},     {2, 1, 400, 3, &shifted}, {2, 0, 359, 3, nullptr}, {2, 0, 480, 2, nullptr},
      // Band rows 100-140 keep their marks in patterns 2 and 24; 22 leaves them out.
      {2, 0, 360 + 100, 3, &ref}, {2, 0, 360 + 120, 3, &ref}, {2, 0, 360 + 140, 3, &ref},
      {24, 0, 540 + 100, 3, &ref}, {24, 0, 540 + 120, 3, &ref}, {24, 0, 540 + 140, 3, &ref},
      {22, 0, 360 + 100, 3, nullptr}, {22, 0, 360 + 140, 3, nullptr}, {22, 0, 360 + 99, 3, &ref},
      {22, 0, 360 + 141, 3, &ref},
      {22, 0, 539, 3, &ref},    {22, 1, 180, 3, &shifted}, {22, 1, 360, 3, nullptr}, {22, 0, 300, 3, nullptr},
      {24, 0, 719, 3, &ref},    {24, 1, 360, 3, &shifted}, {24, 1, 359, 3, nullptr}, {24, 0, 539, 3, nullptr},
  };
  for (const auto& c : cases) {
    const Bytes got = Gen(c.id, 1424, Args(c.s, c.r, c.c));
    // A null want means the line must be blank.
    if (c.want) EXPECT_EQ(got, *c.want) << int(c.id) << " s " << c.s << " r " << c.r;
    else EXPECT_TRUE(Blank(got)) << int(c.id) << " s " << c.s << " r " << c.r;
  }
  // Labels only on band rows 0-59 of the reference swath.
  ScaleGlyphFont(360, 180);
  EXPECT_NE(Gen(22, 1424, Args(0, 360 + 20, 3)), ref);
  EXPECT_NE(Gen(2, 1424, Args(0, 360 + 20, 3)), ref);
}

// In pattern 18, colour 3 always gets the reference marks, and the colour that colorOfChan assigns
// to swath s gets the shifted marks ORed on. Swath 0 maps to colour 1, which gets shifted marks
// only; swath 5 maps to colour 3, which gets both.
TEST(TestPatterns, ChannelVernierSwathPerChannel) {
  ScaleGlyphFont(360, 180);
  const Bytes ref = SlowMarks(1136, false), shifted = SlowMarks(1136, true);
  for (std::uint32_t s = 0; s < 6; ++s) {
    TestLineArgs a = Args(s, 360 + 70, 0);
    // Not the identity, so a generator that ignored the map would fail.
    a.colorOfChan = {1, 2, 0, 5, 4, 3};
    for (std::uint32_t c = 0; c < 6; ++c) {
      a.color = c;
      Bytes want(1136, 0);
      if (c == 3) want = ref;
      if (a.colorOfChan[s] == c)
        for (std::size_t i = 0; i < want.size(); ++i) want[i] |= shifted[i];
      EXPECT_EQ(Gen(18, 1136, a), want) << "s " << s << " c " << c;
    }
    a.color = 3;
    a.row = 360 + 120;  // the channel name's rows, no reference marks
    EXPECT_FALSE(Blank(Gen(19, 1136, a)));
  }
}

TEST(TestPatterns, VerticalVernierPattern25) {
  const std::uint32_t b = 1424;  // cell 74, gap 14
  std::map<std::size_t, std::uint8_t> bar;
  // The full bar spans 19 cells of 74 bytes minus the 14-byte gap after the last one: 19 × 74 - 14
  // - 1 = 1391.
  for (std::size_t i = 0; i <= 1391; ++i) bar[i] = 0xFF;
  // In swath 1 the bar sits on rows 480-491 only; rows 479, 492 and 600 are blank.
  for (std::uint32_t r : {480u, 491u}) ExpectOnly(Gen(25, b, Args(1, r, 2)), bar, "reference row");
  for (std::uint32_t r : {479u, 492u, 600u}) EXPECT_TRUE(Blank(Gen(25, b, Args(1, r, 2)))) << r;
  ExpectOnly(Gen(26, b, Args(1, 300, 2)), bar, "pattern 26 reference row");
  // Block k covers rows 651 + k .. 662 + k of swath 0.
  for (std::uint32_t k = 0; k < 19; ++k) {
    // Each block is 60 bytes wide (74 - 14), and each cell's block starts one row lower than the
    // previous one.
    for (std::uint32_t r : {651 + k, 662 + k}) {
      const Bytes line = Gen(25, b, Args(0, r, 2));
      EXPECT_EQ(line[k * 74], 0xFF) << k;
      EXPECT_EQ(line[k * 74 + 59], 0xFF) << k;
      EXPECT_EQ(line[k * 74 + 60], 0x00) << k;
    }
    EXPECT_EQ(Gen(25, b, Args(0, 650 + k, 2))[k * 74], 0x00) << k;
    EXPECT_EQ(Gen(25, b, Args(0, 663 + k, 2))[k * 74], 0x00) << k;
  }
  ScaleGlyphFont(360, 180);
  EXPECT_FALSE(Blank(Gen(25, b, Args(0, 560, 2))));  // labels
  // The blocks at row 651 appear only in colour 2 of swath 0; colour 3 of swath 0 and colour 2 of
  // swath 2 stay blank.
  for (auto [s, c] : {std::pair{0u, 3u}, {2u, 2u}}) EXPECT_TRUE(Blank(Gen(25, b, Args(s, 651, c))));
}

TEST(TestPatterns, StepTuneOnlyInItsBandAndColour) {
  ScaleGlyphFont(360, 180);
  const std::uint32_t b = 432;  // cell 39
  // Outside colour 3 and rows 360-539 every line of pattern 30 must be blank; inside that band
  // only the rows below are checked.
  for (std::uint32_t c = 0; c < 6; ++c)
    for (std::uint32_t r = 0; r < 720; ++r) {
      const bool silent = Blank(Gen(30, b, Args(0, r, c)));
      if (c != 3 || r < 360 || r > 539) { ASSERT_TRUE(silent) << "c " << c << " r " << r; }
    }
  std::map<std::size_t, std::uint8_t> mark;
  // Mark 0 fills bytes 195-226 of cell 5 with 0x55, leaving the cell's last 7 bytes empty.
  for (std::size_t i = 5 * 39; i <= 6 * 39 - 7 - 1; ++i) mark[i] = 0x55;
  ExpectOnly(Gen(30, b, Args(0, 360 + 135, 3)), mark, "mark 0");
  std::map<std::size_t, std::uint8_t> line45;
  // Swath 1 row 405 fills 11 cells (bytes 0-428), and the next row is blank.
  for (std::size_t i = 0; i <= 11 * 39 - 1; ++i) line45[i] = 0x55;
  ExpectOnly(Gen(30, b, Args(1, 360 + 45, 3)), line45, "swath 1");
  EXPECT_TRUE(Blank(Gen(30, b, Args(1, 360 + 46, 3))));
}

// At 360 dpi and two passes, colour 3 is fully inked on rows 90 and 5850; other rows carry only
// 0x0F at bytes 0, 356 and 709, and colour 0 prints nothing.
TEST(TestPatterns, StepPassesAtTwoPasses) {
  const std::uint32_t b = 712;
  TestLineArgs a = Args(0, 0, 3);
  a.YDPI = 360;
  for (std::uint32_t r : {90u, 5850u}) {
    a.row = r;
    std::map<std::size_t, std::uint8_t> full;
    for (std::size_t i = 0; i < b; ++i) full[i] = 0xFF;
    ExpectOnly(Gen(4, b, a), full, "full row " + std::to_string(r));
  }
  for (std::uint32_t r : {0u, 89u, 91u, 5849u, 5851u}) {
    a.row = r;
    ExpectOnly(Gen(4, b, a), {{0, 0x0F}, {356, 0x0F}, {709, 0x0F}}, "row " + std::to_string(r));
  }
  a.color = 0;
  EXPECT_TRUE(Blank(Gen(4, b, a)));
}

TEST(TestPatterns, VerticalAlignBandsAt360) {
  // d = 10 bytes at 360 dpi; colour 1 sits in slot 2.
  const std::pair<std::uint32_t, std::size_t> cases[] = {{0, 20},   {179, 20},  {180, 100}, {359, 100},
                                                         {360, 180}, {539, 180}, {540, 20},  {719, 20}};
  // Each 180-row band moves the mark: byte 20 (2 × 10) for rows 0-179, 100 for 180-359, 180 for
  // 360-539, and back to 20 for 540-719.
  for (const auto& [r, byte] : cases) ExpectOnly(Gen(7, 1424, Args(0, r, 1)), {{byte, 0xFF}}, "row " + std::to_string(r));
  TestLineArgs a = Args(0, 0, 1);
  a.XDPI = 300;  // multiple of 75: 300 x 20 / 150 / 4 = 10
  ExpectOnly(Gen(7, 1424, a), {{20, 0xFF}}, "300 dpi");
  a.XDPI = 720;  // 720 x 20 / 180 / 4 = 20
  ExpectOnly(Gen(7, 1424, a), {{40, 0xFF}}, "720 dpi");
}

TEST(TestPatterns, MechTestModesAndCombos) {
  struct Case {
    std::int32_t mode, combo;
    std::uint32_t row;
    std::uint8_t value;  // 0: blank
  };
  // Lines are 101 bytes long. Odd bytes stay zero and even bytes hold the case's value, where 0
  // means a blank line. Mode 0 with combo 0 prints 3, 2 and 1 on rows 540, 542 and 544 and nothing
  // on 539 or 541; combo 9 prints nothing.
  const Case cases[] = {
      {0, 0, 540, 3}, {0, 0, 542, 2}, {0, 0, 544, 1}, {0, 0, 541, 0}, {0, 0, 546, 3}, {0, 0, 539, 0},
      {1, 1, 360, 1}, {1, 1, 540, 0}, {2, 2, 182, 2}, {2, 2, 360, 0}, {7, 3, 4, 3},   {7, 3, 5, 0},
      {-1, 0, 700, 1}, {0, 9, 540, 0},
  };
  for (const auto& c : cases) {
    TestLineArgs a = Args(0, c.row, 0);
    a.mechTestMode = c.mode;
    a.mechTestPattern = c.combo;
    const Bytes line = Gen(33, 101, a);
    for (std::size_t i = 0; i < line.size(); ++i)
      ASSERT_EQ(line[i], i % 2 == 0 ? c.value : 0) << "mode " << c.mode << " combo " << c.combo << " row " << c.row
                                                   << " byte " << i;
  }
}

TEST(TestPatterns, NozzleRowCheck) {
  ScaleGlyphFont(360, 600);
  const std::uint32_t b = 1848;
  // At 1848 bytes the frame is byte 0 = 0xFF and byte 1428 = 0x03 on every row tried.
  for (std::uint32_t r : {0u, 150u, 719u}) {
    const Bytes line = Gen(34, b, Args(0, r, 3));
    EXPECT_EQ(line[0], 0xFF) << r;
    EXPECT_EQ(line[1428], 0x03) << r;
  }
  // Row 7 ("K1") prints in colour 3 on odd rows; row 3 ("M1") in colour 1.
  TestLineArgs a = Args(0, 21, 1);
  a.makeupChannel = 3;
  const Bytes dash = Gen(34, b, a);  // group 1: column 1 at 1180, dash at 1260..1287
  // The dash covers exactly bytes 1260-1287; bytes 1259 and 1288 stay empty.
  EXPECT_EQ(dash[1259], 0x00);
  EXPECT_EQ(dash[1260], 0xFF);
  EXPECT_EQ(dash[1287], 0xFF);
  EXPECT_EQ(dash[1288], 0x00);
  // Row 22 is even, so nozzle row 3 prints no dash there.
  a.row = 22;
  EXPECT_EQ(Gen(34, b, a)[1260], 0x00);
  a.row = 110;  // the row's name
  EXPECT_FALSE(Blank(Gen(34, b, a)));
  // The frame byte is 3 on every row and every chosen nozzle row; K1 and K2
  // print their dashes in colour 3, column 0 (groups 0, 10, 20, 30) right up to
  // the frame without covering it.
  for (const std::int32_t h : {-1, 0, 5, 6, 7, 11}) {
    a.makeupChannel = h;
    a.color = 3;
    for (std::uint32_t r = 0; r < 720; ++r) {
      a.row = r;
      const Bytes line = Gen(34, b, a);
      ASSERT_EQ(line[0], 0xFF) << "h " << h << " row " << r;
      ASSERT_EQ(line[1428], 0x03) << "h " << h << " row " << r;
      // Byte 1429 stays empty, so nothing prints past the frame.
      ASSERT_EQ(line[1429], 0x00) << "h " << h << " row " << r;
    }
  }
  struct KDash {
    std::int32_t h;
    std::uint32_t row;
    bool dash;
  };
  // K1 (h 7) dashes on odd rows and K2 (h 6) on even rows, filling bytes 1400-1427 up to the frame
  // byte; h 7 gets no dash on row 20, and h 6 gets none on row 1.
  const KDash kDashes[] = {{6, 0, true},   {6, 18, true},  {6, 1, false}, {7, 1, true},  {7, 19, true},
                           {7, 0, false},  {6, 200, true}, {7, 419, true}, {6, 618, true}, {7, 20, false}};
  for (const auto& k : kDashes) {
    a.makeupChannel = k.h;
    a.row = k.row;
    const Bytes line = Gen(34, b, a);
    EXPECT_EQ(line[1400], k.dash ? 0xFF : 0x00) << "h " << k.h << " row " << k.row;
    EXPECT_EQ(line[1427], k.dash ? 0xFF : 0x00) << "h " << k.h << " row " << k.row;
    EXPECT_EQ(line[1428], 0x03) << "h " << k.h << " row " << k.row;
  }
  // No valid row (an empty combo): frame and labels only, in colour 3.
  for (const std::int32_t h : {-1, 12}) {
    a.makeupChannel = h;
    for (std::uint32_t c = 0; c < 6; ++c) {
      a.color = c;
      a.row = 21;
      if (c != 3) { EXPECT_TRUE(Blank(Gen(34, b, a))) << h << " " << c; }
    }
  }
}

// Each line is a window at offset 100 in a buffer with 100 guard bytes of 0x11 on each side. After
// every id, swath, row and colour, width 0 included, the guard bytes must be unchanged.
TEST(TestPatterns, NarrowLinesAreNeverOverrun) {
  ScaleGlyphFont(720, 720);
  const std::uint8_t ids[] = {1, 2, 4, 7, 18, 19, 22, 24, 25, 26, 30, 33, 34};
  const std::uint32_t rows[] = {0, 7, 90, 120, 180, 300, 360, 380, 450, 480, 495, 540, 560, 651, 700, 719};
  for (const std::uint32_t b : {0u, 1u, 3u, 7u, 18u, 40u, 90u}) {
    std::vector<std::uint8_t> buf(b + 200, 0x11);
    const std::span<std::uint8_t> line(buf.data() + 100, b);
    for (const auto id : ids)
      for (std::uint32_t s = 0; s < 6; ++s)
        for (const auto r : rows)
          for (std::uint32_t c = 0; c < 6; ++c) {
            TestLineArgs a = Args(s, r, c);
            a.XDPI = 720;
            a.YDPI = 720;
            a.mechTestMode = 9;
            a.makeupChannel = 6;
            GenerateTestLine(line, id, a);
          }
    for (std::size_t i = 0; i < buf.size(); ++i)
      if (i < 100 || i >= 100 + b) { ASSERT_EQ(buf[i], 0x11) << "B " << b << " byte " << i; }
  }
}

}  // namespace
}  // namespace palvor::services
