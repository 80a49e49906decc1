// The glyph font: scale tables, scaling of hand-made rows, and the draw
// routines' placement, pixel reversal, row band and line bounds.
#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

#include "services/glyph_font.h"

namespace palvor::services {
namespace {

TEST(GlyphScale, BothTablesWithTheirOtherRows) {
  struct Case {
    std::uint32_t dpi, xs, ys;
  };
  // The same dpi value looked up in the x and in the y table.
  const Case cases[] = {{225, 1, 2},  {300, 1, 2},  {360, 1, 2},   {450, 1, 2},   {540, 1, 3},
                        {600, 2, 2},  {720, 2, 4},  {900, 3, 2},   {1080, 3, 6},  {1200, 4, 2},
                        {1440, 4, 8}, {1800, 6, 2}, {2160, 6, 12}, {2400, 8, 2},  {2880, 8, 16},
                        {180, 1, 2},  {0, 1, 2},    {5000, 1, 2}};
  for (const auto& c : cases) {
    const GlyphScale s = GetGlyphScale(c.dpi, c.dpi);
    EXPECT_EQ(s.xs, c.xs) << c.dpi;
    EXPECT_EQ(s.ys, c.ys) << c.dpi;
  }
}

TEST(GlyphFont, TwentyOneDistinctGlyphsInTheirOrder) {
  const auto& font = GlyphFont();
  for (std::size_t i = 0; i < kGlyphCount; ++i) {
    bool any = false;
    for (auto row : font[i]) any = any || row != 0;
    EXPECT_TRUE(any) << kGlyphChars[i];
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(font[i], font[j]) << kGlyphChars[i] << " " << kGlyphChars[j];
  }
  EXPECT_EQ(GlyphIndex('+'), 0);
  EXPECT_EQ(GlyphIndex('0'), 2);
  EXPECT_EQ(GlyphIndex('9'), 11);
  EXPECT_EQ(GlyphIndex('d'), 12);
  EXPECT_EQ(GlyphIndex('H'), 20);
  for (const char ch : {' ', 'A', 'c', 'k', '\0'}) EXPECT_EQ(GlyphIndex(ch), -1) << ch;
}

std::vector<std::uint8_t> Scale(const Glyph& g, std::uint32_t xdpi, std::uint32_t ydpi) {
  std::vector<std::uint8_t> out(kScaledGlyphSize, 0xEE);
  ScaleGlyph(g, std::span<std::uint8_t, kScaledGlyphSize>(out.data(), kScaledGlyphSize), xdpi, ydpi);
  return out;
}

TEST(GlyphScale, HandMadeRowsBecomeTwoBitPixels) {
  Glyph g{};
  g[0] = 0x1;          // leftmost pixel
  g[1] = 0x80000000u;  // rightmost pixel
  g[2] = 0x5;          // pixels 0 and 2
  {
    const auto o = Scale(g, 360, 180);  // xs 1, ys 2: rows of 8 bytes
    for (int rep = 0; rep < 2; ++rep) {
      const std::size_t r0 = (0 * 2 + rep) * 8, r1 = (1 * 2 + rep) * 8, r2 = (2 * 2 + rep) * 8;
      EXPECT_EQ(o[r0], 0x02);
      for (int b = 1; b < 8; ++b) EXPECT_EQ(o[r0 + b], 0) << b;
      EXPECT_EQ(o[r1 + 7], 0x80);
      EXPECT_EQ(o[r2], 0x22);
    }
    EXPECT_EQ(o[6 * 8], 0);  // row 3 is empty
  }
  {
    const auto o = Scale(g, 720, 720);  // xs 2, ys 4: rows of 16 bytes
    for (int rep = 0; rep < 4; ++rep) {
      EXPECT_EQ(o[rep * 16], 0x0A) << rep;
      EXPECT_EQ(o[(4 + rep) * 16 + 15], 0xA0) << rep;
      EXPECT_EQ(o[(8 + rep) * 16], 0x0A) << rep;  // source pixel 0 twice, pixel 1 (clear) twice
      EXPECT_EQ(o[(8 + rep) * 16 + 1], 0x0A) << rep;
    }
  }
}

TEST(GlyphDraw, BytesAreReversedAndCharactersTakenLastToFirst) {
  EXPECT_EQ(ReversePixels(0x02), 0x80);
  EXPECT_EQ(ReversePixels(0x1B), 0xE4);
  ScaleGlyphFont(360, 180);
  std::vector<std::uint8_t> line(200, 0);
  const std::uint32_t y0 = 10, row = 30;
  DrawGlyphText(line, row, 20, y0, "12", 50, 360, 180);
  const auto one = ScaledGlyph(GlyphIndex('1'));
  const auto two = ScaledGlyph(GlyphIndex('2'));
  bool any = false;
  for (std::size_t b = 0; b < 8; ++b) {
    EXPECT_EQ(line[20 + b], ReversePixels(two[(row - y0) * 8 + b])) << b;
    EXPECT_EQ(line[70 + b], ReversePixels(one[(row - y0) * 8 + b])) << b;
    any = any || line[20 + b] != 0 || line[70 + b] != 0;
  }
  EXPECT_TRUE(any);
  for (std::size_t i = 0; i < line.size(); ++i)
    if ((i < 20 || i >= 28) && (i < 70 || i >= 78)) { EXPECT_EQ(line[i], 0) << i; }
}

// Rows of the real font written out by hand in raster order (first pixel in
// bits 7-6, a set pixel of value 2): the strokes' edges fall inside bytes, so a
// draw that skipped the reversal would give other bytes here.
TEST(GlyphDraw, RealGlyphRowsInRasterOrder) {
  struct Case {
    std::string_view text;
    std::uint32_t xdpi, row;  // glyph row at ys 2 (360 x 180: 8 bytes a glyph)
    std::array<std::uint8_t, 8> want;
  };
  const Case cases[] = {
      // '1', top cell: column 3 = pixels 14-17.
      {"1", 360, 0, {0x00, 0x00, 0x00, 0x0A, 0xA0, 0x00, 0x00, 0x00}},
      // '1', second cell row "  ##    ": pixels 10-17.
      {"1", 360, 8, {0x00, 0x00, 0x0A, 0xAA, 0xA0, 0x00, 0x00, 0x00}},
      // '-', " #####  " middle row: pixels 6-25.
      {"-", 360, 24, {0x00, 0x0A, 0xAA, 0xAA, 0xAA, 0xAA, 0xA0, 0x00}},
      // 'K', top cell " #   #  ": pixels 6-9 and 22-25.
      {"K", 360, 0, {0x00, 0x0A, 0xA0, 0x00, 0x00, 0x0A, 0xA0, 0x00}},
      // 'K' at 720 dpi (xs 2, first 8 of 16 bytes): pixels 12-19 and 44-51.
      {"K", 720, 0, {0x00, 0x00, 0x00, 0xAA, 0xAA, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    const std::uint32_t ydpi = 180;
    ScaleGlyphFont(c.xdpi, ydpi);
    std::vector<std::uint8_t> line(40, 0);
    DrawGlyphText(line, c.row, 4, 0, c.text, 0, c.xdpi, ydpi);
    for (std::size_t b = 0; b < 8; ++b)
      EXPECT_EQ(line[4 + b], c.want[b]) << c.text << " " << c.xdpi << " row " << c.row << " byte " << b;
  }
  // A byte whose pixels differ comes out reversed, not copied.
  ScaleGlyphFont(360, 180);
  const auto one = ScaledGlyph(GlyphIndex('1'));
  EXPECT_EQ(one[3], 0xA0);
  std::vector<std::uint8_t> line(8, 0);
  DrawGlyphText(line, 0, 0, 0, "1", 0, 360, 180);
  EXPECT_EQ(line[3], 0x0A);
}

TEST(GlyphDraw, BandWidthAndBlankCharacters) {
  struct Case {
    std::uint32_t xdpi, ydpi, bytes, rows;
  };
  const Case cases[] = {{360, 180, 8, 64}, {720, 720, 16, 128}, {2400, 2880, 64, 512}};
  for (const auto& c : cases) {
    ScaleGlyphFont(c.xdpi, c.ydpi);
    const std::uint32_t y0 = 5, x = 3;
    for (const std::uint32_t row : {y0 - 1, y0, y0 + c.rows - 1, y0 + c.rows}) {
      std::vector<std::uint8_t> line(100, 0xAA);
      DrawGlyphText(line, row, x, y0, "A", 0, c.xdpi, c.ydpi);  // not in the font: blank
      const bool inBand = row >= y0 && row < y0 + c.rows;
      for (std::size_t i = 0; i < line.size(); ++i) {
        const bool covered = inBand && i >= x && i < x + c.bytes;
        EXPECT_EQ(line[i], covered ? 0 : 0xAA) << c.xdpi << " row " << row << " byte " << i;
      }
    }
  }
}

TEST(GlyphDraw, NothingIsWrittenOutsideTheLine) {
  ScaleGlyphFont(2400, 180);  // 64-byte glyphs
  std::vector<std::uint8_t> buf(300, 0x11);
  const std::span<std::uint8_t> line(buf.data() + 100, 50);
  const std::int64_t xs[] = {-70, -10, 0, 20, 45, 49, 50, 1000};
  for (const std::int64_t x : xs) DrawGlyphText(line, 0, x, 0, "8888", 30, 2400, 180);
  for (std::size_t i = 0; i < buf.size(); ++i)
    if (i < 100 || i >= 150) { EXPECT_EQ(buf[i], 0x11) << i; }
}

TEST(GlyphDraw, LabelListsAtTheirSteps) {
  ScaleGlyphFont(360, 180);
  using Fn = void (*)(std::span<std::uint8_t>, std::uint32_t, std::int64_t, std::uint32_t, std::uint16_t,
                      std::int64_t, std::uint32_t, std::uint32_t);
  struct Case {
    Fn fn;
    std::span<const std::string_view> labels;
  };
  const Case cases[] = {{DrawScaleLabelsDown, kLabelsDown}, {DrawScaleLabelsUp, kLabelsUp},
                        {DrawScaleLabelsShort, kLabelsShort}};
  EXPECT_EQ(kLabelsDown.front(), "+9");
  EXPECT_EQ(kLabelsUp[10], "1");
  EXPECT_EQ(kLabelsShort.back(), "+5");
  for (const auto& c : cases) {
    for (const std::uint32_t row : {0u, 20u, 63u}) {
      std::vector<std::uint8_t> got(800, 0), want(800, 0);
      c.fn(got, row, 2, 0, 40, 12, 360, 180);
      for (std::size_t k = 0; k < c.labels.size(); ++k)
        DrawGlyphText(want, row, 2 + 40 * static_cast<std::int64_t>(k), 0, c.labels[k], 12, 360, 180);
      EXPECT_EQ(got, want) << row;
    }
  }
}

}  // namespace
}  // namespace palvor::services
