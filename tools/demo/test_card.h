// The demo's test card: six 2-bit planes, packed four pixels a byte with the
// leftmost pixel in the high bits, the layout the driver's PrintALine takes.
// Plane 0 carries a frame (so the card's top-left pixel is inked and marks the
// origin), a diagonal and a checkerboard; planes 1-5 each carry one bar whose
// thirds step through levels 3, 2, 1. Pure: no I/O.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace palvor::demo {

inline constexpr int kCardPlanes = 6;

struct TestCard {
  std::uint32_t width = 0;           // pixels
  std::uint32_t height = 0;          // rows
  std::uint32_t bytes_per_line = 0;  // ceil(width / 4)
  std::vector<std::vector<std::uint8_t>> planes;  // kCardPlanes planes of height x bytes_per_line

  std::uint8_t pixel(int plane, std::uint32_t row, std::uint32_t col) const;
  std::uint64_t inked_pixels() const;
};

// Draws the card; width and height of at least 16 each (smaller is widened to 16).
TestCard DrawTestCard(std::uint32_t width, std::uint32_t height);

}  // namespace palvor::demo
