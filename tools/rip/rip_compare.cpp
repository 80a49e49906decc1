// Comparing a board's render with the job it was sent: the render of a grey
// job holds only K, drawn as grey levels 255, 170, 85 and 0 for the pixel
// values 0 to 3. The render and the raster are aligned at their first inked
// row and first inked column (the board places the job where the head
// positions put it), then compared pixel by pixel over both extents.
#include <algorithm>
#include <cstdint>

#include "tools/rip/rip.h"

namespace palvor::rip {
namespace {

struct Origin {
  std::int64_t row = -1, col = -1;
  void take(std::int64_t r, std::int64_t c) {
    if (row < 0 || r < row) row = r;
    if (col < 0 || c < col) col = c;
  }
};

}  // namespace

RenderComparison CompareGreyRender(const Image& render, const Raster& r) {
  RenderComparison out;
  if (r.colors <= kK || r.bytes_per_line * 4 < r.width || render.rgb.size() != std::size_t{render.width} * render.height * 3)
    return out;
  // The render's K values; any other colour is not a grey job's render.
  std::vector<std::uint8_t> k(std::size_t{render.width} * render.height, 0);
  Origin got, want;
  for (std::uint32_t y = 0; y < render.height; ++y)
    for (std::uint32_t x = 0; x < render.width; ++x) {
      const std::uint8_t* p = &render.rgb[(std::size_t{y} * render.width + x) * 3];
      if (p[0] != p[1] || p[1] != p[2] || p[0] % 85 != 0) return out;
      const std::uint8_t v = static_cast<std::uint8_t>(3 - p[0] / 85);
      k[std::size_t{y} * render.width + x] = v;
      if (v != 0) {
        ++out.inked_render;
        got.take(y, x);
      }
    }
  auto want_at = [&](std::int64_t row, std::int64_t col) -> std::uint8_t {
    if (row < 0 || col < 0 || row >= r.height || col >= r.width) return 0;
    return (r.line(static_cast<std::uint32_t>(row), kK)[col / 4] >> (6 - 2 * (col % 4))) & 3;
  };
  for (std::uint32_t y = 0; y < r.height; ++y)
    for (std::uint32_t x = 0; x < r.width; ++x)
      if (want_at(y, x) != 0) {
        ++out.inked_job;
        want.take(y, x);
      }
  out.grey = true;
  if (got.row < 0 || want.row < 0) {
    out.differing = std::max(out.inked_job, out.inked_render);
    return out;
  }
  // Render position = job position + shift; both extents are walked.
  const std::int64_t dy = got.row - want.row, dx = got.col - want.col;
  const std::int64_t top = std::min<std::int64_t>(0, -dy), left = std::min<std::int64_t>(0, -dx);
  const std::int64_t bottom = std::max<std::int64_t>(r.height, render.height - dy);
  const std::int64_t right = std::max<std::int64_t>(r.width, render.width - dx);
  for (std::int64_t y = top; y < bottom; ++y)
    for (std::int64_t x = left; x < right; ++x) {
      const std::int64_t ry = y + dy, rx = x + dx;
      const std::uint8_t g = (ry >= 0 && rx >= 0 && ry < render.height && rx < render.width)
                                 ? k[static_cast<std::size_t>(ry) * render.width + static_cast<std::size_t>(rx)]
                                 : 0;
      if (g != want_at(y, x)) ++out.differing;
    }
  return out;
}

}  // namespace palvor::rip
