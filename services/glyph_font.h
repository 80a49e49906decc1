// The built-in bitmap font of the calibration prints and the scale labels drawn
// with it.
//
// The font holds 21 glyphs of 32 x 32 one-bit pixels (bit 0 of a row is the
// leftmost pixel). ScaleGlyphFont scales all of them once per test print to
// the job's resolution into 2-bit buffers (a set pixel is value 2, the first
// pixel in bits 0-1); the draw routines copy one row of a scaled glyph into a
// raster line with the four pixels of each byte reversed, the characters taken
// last to first. Every draw routine takes the line as a span and writes only
// inside it, whatever x, pitch or the scale factors are.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace palvor::services {

inline constexpr std::size_t kGlyphCount = 21;
inline constexpr std::size_t kGlyphRows = 32;
// The largest scaled glyph: 32 x 16 rows of 8 x 8 bytes.
inline constexpr std::size_t kScaledGlyphMaxRows = 512;
inline constexpr std::size_t kScaledGlyphMaxBytes = 64;
inline constexpr std::size_t kScaledGlyphSize = kScaledGlyphMaxRows * kScaledGlyphMaxBytes;

using Glyph = std::array<std::uint32_t, kGlyphRows>;

// The characters of the font, in glyph order.
inline constexpr std::string_view kGlyphChars = "+-0123456789dsvtKCMYH";
static_assert(kGlyphChars.size() == kGlyphCount);

const std::array<Glyph, kGlyphCount>& GlyphFont();
// Index of a character in the font, or -1 (drawn blank).
int GlyphIndex(char ch);

struct GlyphScale {
  std::uint32_t xs = 1;
  std::uint32_t ys = 2;
};
GlyphScale GetGlyphScale(std::uint32_t xdpi, std::uint32_t ydpi);

// Scales one glyph into out: 32 x ys rows of 8 x xs bytes, row after row.
void ScaleGlyph(const Glyph& glyph, std::span<std::uint8_t, kScaledGlyphSize> out, std::uint32_t xdpi,
                std::uint32_t ydpi);
// Scales all 21 glyphs and clears the blank glyph.
void ScaleGlyphFont(std::uint32_t xdpi, std::uint32_t ydpi);
// The scaled buffer of glyph i (the blank one for i outside the font).
std::span<const std::uint8_t, kScaledGlyphSize> ScaledGlyph(int i);

// Draws text into raster line number row: character k from the end at byte
// x + k x pitch, on the rows [y0, y0 + 32 x ys).
void DrawGlyphText(std::span<std::uint8_t> line, std::uint32_t row, std::int64_t x, std::uint32_t y0,
                   std::string_view text, std::int64_t pitch, std::uint32_t xdpi, std::uint32_t ydpi);

// Fixed label lists, label k at x0 + k x step.
void DrawScaleLabelsDown(std::span<std::uint8_t> line, std::uint32_t row, std::int64_t x0, std::uint32_t y0,
                         std::uint16_t step, std::int64_t pitch, std::uint32_t xdpi, std::uint32_t ydpi);
void DrawScaleLabelsUp(std::span<std::uint8_t> line, std::uint32_t row, std::int64_t x0, std::uint32_t y0,
                       std::uint16_t step, std::int64_t pitch, std::uint32_t xdpi, std::uint32_t ydpi);
void DrawScaleLabelsShort(std::span<std::uint8_t> line, std::uint32_t row, std::int64_t x0, std::uint32_t y0,
                          std::uint16_t step, std::int64_t pitch, std::uint32_t xdpi, std::uint32_t ydpi);

extern const std::array<std::string_view, 19> kLabelsDown;
extern const std::array<std::string_view, 19> kLabelsUp;
extern const std::array<std::string_view, 11> kLabelsShort;

// The four 2-bit pixels of a byte in reverse order.
constexpr std::uint8_t ReversePixels(std::uint8_t b) {
  return static_cast<std::uint8_t>(((b & 0x03) << 6) | ((b & 0x0C) << 2) | ((b & 0x30) >> 2) | ((b & 0xC0) >> 6));
}

}  // namespace palvor::services
