// The raster the RIP stand-in prints, shared with the tests that compare the
// board's render with it: every byte a function of plane, row and byte
// column, with ink that differs by row phase (row mod 8), so that rows lost in
// one phase and printed twice in another cannot cancel out. The first pixel of
// plane 0 is always inked.
#pragma once
#include <cstdint>

namespace palvor::test {

inline std::uint8_t RipRasterByte(std::uint32_t plane, std::uint32_t row, std::uint32_t x) {
  std::uint32_t v = plane * 2654435761u ^ row * 40503u ^ x * 2246822519u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  // Phase 0 carries every pixel, the others ever fewer.
  static constexpr std::uint8_t kPhaseMask[8] = {0xFF, 0xFC, 0xF0, 0xCF, 0xC0, 0x33, 0x0C, 0x03};
  const auto b = static_cast<std::uint8_t>(static_cast<std::uint8_t>(v) & kPhaseMask[(row + plane) % 8]);
  // The first pixel of plane 0 is inked: it marks the raster's origin.
  return plane == 0 && row == 0 && x == 0 ? static_cast<std::uint8_t>(b | 0xC0) : b;
}

}  // namespace palvor::test
