// The font is drawn here on an 8 x 8 grid of 4 x 4-pixel cells and expanded to
// 32 x 32 bits at compile time, so the shapes stay readable in the source. The
// grid sits two pixels right of the glyph's left edge: a stroke's edge then
// falls inside a raster byte, as it does for any hand-drawn font, and the
// byte's pixel order matters wherever the glyph is drawn.
// Scaled glyphs live in one static store; each is written by ScaleGlyphFont on
// the operator's thread before a test print starts and only read during it.
#include "services/glyph_font.h"

#include <algorithm>
#include <vector>

namespace palvor::services {
namespace {

using Sketch = std::array<std::string_view, 8>;

// '#' is a set cell; column 0 is the leftmost.
constexpr std::array<Sketch, kGlyphCount> kSketches = {{
    {"        ", "   #    ", "   #    ", " #####  ", "   #    ", "   #    ", "        ", "        "},  // +
    {"        ", "        ", "        ", " #####  ", "        ", "        ", "        ", "        "},  // -
    {"  ###   ", " #   #  ", " #  ##  ", " # # #  ", " ##  #  ", " #   #  ", "  ###   ", "        "},  // 0
    {"   #    ", "  ##    ", "   #    ", "   #    ", "   #    ", "   #    ", "  ###   ", "        "},  // 1
    {"  ###   ", " #   #  ", "     #  ", "    #   ", "   #    ", "  #     ", " #####  ", "        "},  // 2
    {" #####  ", "    #   ", "   #    ", "    #   ", "     #  ", " #   #  ", "  ###   ", "        "},  // 3
    {"    #   ", "   ##   ", "  # #   ", " #  #   ", " #####  ", "    #   ", "    #   ", "        "},  // 4
    {" #####  ", " #      ", " ####   ", "     #  ", "     #  ", " #   #  ", "  ###   ", "        "},  // 5
    {"   ##   ", "  #     ", " #      ", " ####   ", " #   #  ", " #   #  ", "  ###   ", "        "},  // 6
    {" #####  ", "     #  ", "    #   ", "   #    ", "  #     ", "  #     ", "  #     ", "        "},  // 7
    {"  ###   ", " #   #  ", " #   #  ", "  ###   ", " #   #  ", " #   #  ", "  ###   ", "        "},  // 8
    {"  ###   ", " #   #  ", " #   #  ", "  ####  ", "     #  ", "    #   ", "  ##    ", "        "},  // 9
    {"     #  ", "     #  ", "  ## #  ", " #  ##  ", " #   #  ", " #   #  ", "  ####  ", "        "},  // d
    {"        ", "        ", "  ####  ", " #      ", "  ###   ", "     #  ", " ####   ", "        "},  // s
    {"        ", "        ", " #   #  ", " #   #  ", " #   #  ", "  # #   ", "   #    ", "        "},  // v
    {"  #     ", "  #     ", " ####   ", "  #     ", "  #     ", "  #  #  ", "   ##   ", "        "},  // t
    {" #   #  ", " #  #   ", " # #    ", " ##     ", " # #    ", " #  #   ", " #   #  ", "        "},  // K
    {"  ###   ", " #   #  ", " #      ", " #      ", " #      ", " #   #  ", "  ###   ", "        "},  // C
    {" #   #  ", " ## ##  ", " # # #  ", " # # #  ", " #   #  ", " #   #  ", " #   #  ", "        "},  // M
    {" #   #  ", " #   #  ", "  # #   ", "   #    ", "   #    ", "   #    ", "   #    ", "        "},  // Y
    {" #   #  ", " #   #  ", " #   #  ", " #####  ", " #   #  ", " #   #  ", " #   #  ", "        "},  // H
}};

// This shift gives each sketch cell's pixels a two-pixel offset, so column 0 covers bits 2 to 5
// and column 6 covers bits 26 to 29.
constexpr std::uint32_t kGridShift = 2;  // pixels

// Each sketch row covers four glyph rows (row / 4), and each '#' sets four adjacent bits. Bits 0,
// 1, 30 and 31 are therefore never set.
constexpr Glyph Expand(const Sketch& s) {
  Glyph g{};
  for (std::size_t row = 0; row < kGlyphRows; ++row) {
    std::uint32_t bits = 0;
    // Column 7 is never read. LastColumnFree also checks at compile time that it is blank and that
    // every row is eight characters long.
    for (std::size_t col = 0; col < 7; ++col)
      if (s[row / 4][col] == '#') bits |= 0xFu << (4 * col + kGridShift);
    g[row] = bits;
  }
  return g;
}

// Column 7 is the gap to the next glyph: nothing may be drawn there, so the
// shifted grid stays inside the glyph's 32 pixels.
constexpr bool LastColumnFree() {
  for (const auto& sk : kSketches)
    for (const auto& r : sk)
      if (r.size() != 8 || r[7] == '#') return false;
  return true;
}
static_assert(LastColumnFree());

constexpr std::array<Glyph, kGlyphCount> BuildFont() {
  std::array<Glyph, kGlyphCount> f{};
  for (std::size_t i = 0; i < kGlyphCount; ++i) f[i] = Expand(kSketches[i]);
  return f;
}

constexpr std::array<Glyph, kGlyphCount> kFont = BuildFont();

// The 21 scaled glyphs and the blank one after them.
std::vector<std::uint8_t>& Store() {
  // The store is allocated on the first call with 22 slots of kScaledGlyphSize bytes each, all
  // zero. The blank last slot is therefore blank even before any scaling.
  static std::vector<std::uint8_t> store((kGlyphCount + 1) * kScaledGlyphSize, 0);
  return store;
}

// Each listed X resolution maps to a pixel repeat count, and any other value gives 1. For example,
// 1200 and 1440 both give 4.
std::uint32_t ScaleX(std::uint32_t xdpi) {
  switch (xdpi) {
    case 600: case 720: return 2;
    case 900: case 1080: return 3;
    case 1200: case 1440: return 4;
    case 1800: case 2160: return 6;
    case 2400: case 2880: return 8;
    default: return 1;
  }
}

// Unlisted Y resolutions give 2, the same as the GlyphScale default.
std::uint32_t ScaleY(std::uint32_t ydpi) {
  switch (ydpi) {
    case 540: return 3;
    case 720: return 4;
    case 1080: return 6;
    case 1440: return 8;
    case 2160: return 12;
    case 2880: return 16;
    default: return 2;
  }
}

// The step is unsigned, so successive labels always move toward higher byte positions from x0.
void DrawLabels(std::span<const std::string_view> labels, std::span<std::uint8_t> line, std::uint32_t row,
                std::int64_t x0, std::uint32_t y0, std::uint16_t step, std::int64_t pitch, std::uint32_t xdpi,
                std::uint32_t ydpi) {
  for (std::size_t k = 0; k < labels.size(); ++k)
    DrawGlyphText(line, row, x0 + static_cast<std::int64_t>(k) * step, y0, labels[k], pitch, xdpi, ydpi);
}

}  // namespace

// The " 0" labels start with a space, which is not in the font. It is drawn with the blank glyph,
// so the box keeps its width.
const std::array<std::string_view, 19> kLabelsDown = {"+9", "+8", "+7", "+6", "+5", "+4", "+3", "+2", "+1", " 0",
                                                      "-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8", "-9"};
// The positive labels here have no sign and are one character long. Since drawing starts from the
// last character at x, their digit lines up with the digits of the two-character labels.
const std::array<std::string_view, 19> kLabelsUp = {"-9", "-8", "-7", "-6", "-5", "-4", "-3", "-2", "-1", " 0",
                                                    "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9"};
const std::array<std::string_view, 11> kLabelsShort = {"-5", "-4", "-3", "-2", "-1", " 0",
                                                       "+1", "+2", "+3", "+4", "+5"};

const std::array<Glyph, kGlyphCount>& GlyphFont() { return kFont; }

// The lookup is case-sensitive, so 'k' or 'c' gives -1 and is drawn blank.
int GlyphIndex(char ch) {
  const auto pos = kGlyphChars.find(ch);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

GlyphScale GetGlyphScale(std::uint32_t xdpi, std::uint32_t ydpi) { return {ScaleX(xdpi), ScaleY(ydpi)}; }

// Bytes outside the 32 x ys rows of 8 x xs bytes keep whatever an earlier, larger scale wrote
// there. They are never read while the draw calls use the same xdpi and ydpi as the last
// ScaleGlyphFont call.
void ScaleGlyph(const Glyph& glyph, std::span<std::uint8_t, kScaledGlyphSize> out, std::uint32_t xdpi,
                std::uint32_t ydpi) {
  const GlyphScale sc = GetGlyphScale(xdpi, ydpi);
  // Each source row has 32 pixels, each repeated xs times, at four 2-bit pixels per byte: 32 x xs
  // / 4 bytes.
  const std::size_t rowBytes = 8 * sc.xs;
  std::size_t o = 0;
  for (std::size_t src = 0; src < kGlyphRows; ++src) {
    // Each source row is rebuilt ys times, not copied, which gives 32 x ys output rows in all.
    for (std::uint32_t rep = 0; rep < sc.ys; ++rep) {
      std::uint8_t acc = 0;
      std::uint32_t filled = 0;
      std::size_t written = 0;
      for (std::uint32_t bit = 0; bit < 32; ++bit) {
        const bool set = (glyph[src] >> bit) & 1u;
        for (std::uint32_t e = 0; e < sc.xs; ++e) {
          // A set pixel stores the value 2 in its pixel's two bits. At xdpi 1200, xs = 4 fills one
          // byte per source bit, so a set bit becomes 0xAA and a clear one 0x00.
          if (set) acc = static_cast<std::uint8_t>(acc | (2u << (2 * filled)));
          // A byte is emitted after every fourth output pixel. Since 32 x xs is always a multiple
          // of four, no partial byte is left over at the end of a row.
          if (++filled == 4) {
            out[o + written++] = acc;
            acc = 0;
            filled = 0;
          }
        }
      }
      o += rowBytes;
    }
  }
}

void ScaleGlyphFont(std::uint32_t xdpi, std::uint32_t ydpi) {
  auto& store = Store();
  for (std::size_t i = 0; i < kGlyphCount; ++i)
    ScaleGlyph(kFont[i], std::span<std::uint8_t, kScaledGlyphSize>(store.data() + i * kScaledGlyphSize,
                                                                   kScaledGlyphSize),
               xdpi, ydpi);
  // The blank slot is cleared again on every scaling, because ScaledGlyph falls back to it for any
  // character outside the font.
  std::fill_n(store.data() + kGlyphCount * kScaledGlyphSize, kScaledGlyphSize, std::uint8_t{0});
}

std::span<const std::uint8_t, kScaledGlyphSize> ScaledGlyph(int i) {
  // Both -1 from GlyphIndex and any other out-of-range index choose the blank slot.
  const std::size_t slot = (i < 0 || i >= static_cast<int>(kGlyphCount)) ? kGlyphCount : static_cast<std::size_t>(i);
  return std::span<const std::uint8_t, kScaledGlyphSize>(Store().data() + slot * kScaledGlyphSize,
                                                         kScaledGlyphSize);
}

void DrawGlyphText(std::span<std::uint8_t> line, std::uint32_t row, std::int64_t x, std::uint32_t y0,
                   std::string_view text, std::int64_t pitch, std::uint32_t xdpi, std::uint32_t ydpi) {
  const GlyphScale sc = GetGlyphScale(xdpi, ydpi);
  // Checking row < y0 first keeps the unsigned subtraction from wrapping. A row outside the glyph
  // box writes nothing.
  if (row < y0 || row - y0 >= kGlyphRows * sc.ys) return;
  const std::size_t rowBytes = 8 * sc.xs;
  const std::size_t gr = row - y0;
  const auto size = static_cast<std::int64_t>(line.size());
  std::int64_t at = x;
  // Characters are taken from the end of the text, so the last character lands at x and each
  // earlier one pitch bytes further along.
  for (auto it = text.rbegin(); it != text.rend(); ++it, at += pitch) {
    const auto glyph = ScaledGlyph(GlyphIndex(*it));
    const std::uint8_t* src = glyph.data() + gr * rowBytes;
    for (std::size_t b = 0; b < rowBytes; ++b) {
      const std::int64_t dst = at + static_cast<std::int64_t>(b);
      // Bytes are assigned rather than combined, so clear pixels also overwrite the line inside
      // the glyph box. With xs = 2 and at = -4, only source bytes 4 to 15 land, at line bytes 0 to
      // 11.
      if (dst >= 0 && dst < size) line[static_cast<std::size_t>(dst)] = ReversePixels(src[b]);
    }
  }
}

void DrawScaleLabelsDown(std::span<std::uint8_t> line, std::uint32_t row, std::int64_t x0, std::uint32_t y0,
                         std::uint16_t step, std::int64_t pitch, std::uint32_t xdpi, std::uint32_t ydpi) {
  DrawLabels(kLabelsDown, line, row, x0, y0, step, pitch, xdpi, ydpi);
}

void DrawScaleLabelsUp(std::span<std::uint8_t> line, std::uint32_t row, std::int64_t x0, std::uint32_t y0,
                       std::uint16_t step, std::int64_t pitch, std::uint32_t xdpi, std::uint32_t ydpi) {
  DrawLabels(kLabelsUp, line, row, x0, y0, step, pitch, xdpi, ydpi);
}

void DrawScaleLabelsShort(std::span<std::uint8_t> line, std::uint32_t row, std::int64_t x0, std::uint32_t y0,
                          std::uint16_t step, std::int64_t pitch, std::uint32_t xdpi, std::uint32_t ydpi) {
  DrawLabels(kLabelsShort, line, row, x0, y0, step, pitch, xdpi, ydpi);
}

}  // namespace palvor::services
