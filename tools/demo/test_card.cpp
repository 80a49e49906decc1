// The test card is drawn pixel by pixel from a few rules; its size only
// scales the shapes, so a small card for the tests shows every feature.
#include "tools/demo/test_card.h"

#include <algorithm>

namespace palvor::demo {
namespace {

void Put(TestCard& c, int plane, std::uint32_t row, std::uint32_t col, std::uint8_t v) {
  std::uint8_t& b = c.planes[plane][static_cast<std::size_t>(row) * c.bytes_per_line + col / 4];
  const int shift = 6 - 2 * static_cast<int>(col % 4);
  b = static_cast<std::uint8_t>((b & ~(3 << shift)) | ((v & 3) << shift));
}

}  // namespace

std::uint8_t TestCard::pixel(int plane, std::uint32_t row, std::uint32_t col) const {
  const std::uint8_t b = planes[plane][static_cast<std::size_t>(row) * bytes_per_line + col / 4];
  return static_cast<std::uint8_t>((b >> (6 - 2 * (col % 4))) & 3);
}

std::uint64_t TestCard::inked_pixels() const {
  std::uint64_t n = 0;
  for (int p = 0; p < kCardPlanes; ++p)
    for (std::uint32_t r = 0; r < height; ++r)
      for (std::uint32_t x = 0; x < width; ++x) n += pixel(p, r, x) != 0;
  return n;
}

TestCard DrawTestCard(std::uint32_t width, std::uint32_t height) {
  TestCard c;
  c.width = std::max<std::uint32_t>(width, 16);
  c.height = std::max<std::uint32_t>(height, 16);
  c.bytes_per_line = (c.width + 3) / 4;
  c.planes.assign(kCardPlanes, std::vector<std::uint8_t>(static_cast<std::size_t>(c.height) * c.bytes_per_line, 0));

  const std::uint32_t frame = std::max<std::uint32_t>(1, std::min(c.width, c.height) / 64);
  const std::uint32_t bars_top = c.height / 8, bars_bottom = c.height * 5 / 8;
  const std::uint32_t inner_left = frame * 4, inner_right = c.width - frame * 4;
  const std::uint32_t bar_span = (inner_right - inner_left) / 5;
  const std::uint32_t square = std::max<std::uint32_t>(2, c.height / 16);

  for (std::uint32_t r = 0; r < c.height; ++r) {
    for (std::uint32_t x = 0; x < c.width; ++x) {
      // Plane 0: frame, a diagonal from the top left, a checkerboard below the bars.
      const bool on_frame = r < frame || x < frame || r >= c.height - frame || x >= c.width - frame;
      const bool on_diagonal = x * c.height / c.width == r;
      const bool in_checks = r >= bars_bottom + frame * 2 && r < c.height - frame * 3 && x >= inner_left &&
                             x < inner_right && ((r / square + x / square) % 2 == 0);
      if (on_frame || on_diagonal) Put(c, 0, r, x, 3);
      else if (in_checks) Put(c, 0, r, x, 2);

      // Planes 1-5: one bar each, its thirds at levels 3, 2, 1 from the top.
      if (r >= bars_top && r < bars_bottom && x >= inner_left && bar_span > 0) {
        const std::uint32_t bar = (x - inner_left) / bar_span;
        const std::uint32_t in_bar = (x - inner_left) % bar_span;
        if (bar < 5 && in_bar >= frame && in_bar + frame < bar_span) {
          const std::uint32_t third = (r - bars_top) * 3 / (bars_bottom - bars_top);
          Put(c, static_cast<int>(bar) + 1, r, x, static_cast<std::uint8_t>(3 - third));
        }
      }
    }
  }
  return c;
}

}  // namespace palvor::demo
