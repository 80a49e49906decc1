// The painted artwork of a window (see text_fit_parts.h). The window paints
// its own background (the skin and any group lines) into a scratch image; the
// average of a pixel's neighbours is the smooth skin it would be without
// lines, and a pixel whose colour stands out of it by more than a few levels
// belongs to a line, a ring or an edge. A smooth gradient equals its own
// average, so the skin's shading never counts. Strong lines are found first
// and left out of the averages, so that the skin beside a line, or where two
// lines meet, does not count as artwork.
#include <QPainter>
#include <QPalette>
#include <QVariant>

#include <QHash>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <utility>
#include <vector>

#include "panel/text_fit_parts.h"

namespace palvor::panel::fit {

namespace {

constexpr int kBlurRadius = 6;  // a 13 x 13 box
constexpr int kStandOut = 10;   // levels (of 255) in any channel
constexpr int kStrong = 24;
const char* const kArt = "palvorFitArt";
constexpr std::size_t kKeptMasks = 4;

// Box sums of one channel, along rows and then along columns; edges repeat.
std::vector<int> BoxSums(const std::vector<int>& in, int w, int h) {
  std::vector<int> rows(in.size()), out(in.size());
  for (int y = 0; y < h; ++y) {
    const int* src = &in[static_cast<std::size_t>(y) * w];
    int sum = 0;
    for (int k = -kBlurRadius; k <= kBlurRadius; ++k) sum += src[std::clamp(k, 0, w - 1)];
    for (int x = 0; x < w; ++x) {
      rows[static_cast<std::size_t>(y) * w + x] = sum;
      sum += src[std::min(x + kBlurRadius + 1, w - 1)] - src[std::max(x - kBlurRadius, 0)];
    }
  }
  for (int x = 0; x < w; ++x) {
    int sum = 0;
    for (int k = -kBlurRadius; k <= kBlurRadius; ++k) sum += rows[static_cast<std::size_t>(std::clamp(k, 0, h - 1)) * w + x];
    for (int y = 0; y < h; ++y) {
      out[static_cast<std::size_t>(y) * w + x] = sum;
      sum += rows[static_cast<std::size_t>(std::min(y + kBlurRadius + 1, h - 1)) * w + x] -
             rows[static_cast<std::size_t>(std::max(y - kBlurRadius, 0)) * w + x];
    }
  }
  return out;
}

// Marks in out every pixel that stands out, in any channel, by more than
// limit levels from the average of the pixels around it that skip does not
// mark (all of them when skip is empty).
void StandOut(const std::vector<int> (&channel)[3], int w, int h, const std::vector<std::uint8_t>& skip, int limit,
              std::vector<std::uint8_t>& out) {
  const std::size_t count = static_cast<std::size_t>(w) * h;
  std::vector<int> kept(count, 1);
  for (std::size_t i = 0; i < skip.size(); ++i) kept[i] = skip[i] != 0 ? 0 : 1;
  const std::vector<int> weight = BoxSums(kept, w, h);
  for (const auto& c : channel) {
    std::vector<int> masked(count);
    for (std::size_t i = 0; i < count; ++i) masked[i] = c[i] * kept[i];
    const std::vector<int> sums = BoxSums(masked, w, h);
    for (std::size_t i = 0; i < count; ++i)
      if (weight[i] > 0 && std::abs(c[i] * weight[i] - sums[i]) > limit * weight[i]) out[i] = 1;
  }
}

}  // namespace

QImage MakeArtMask(QWidget* window) {
  const int w = window->width(), h = window->height();
  if (w <= 0 || h <= 0) return {};
  QImage painted(w, h, QImage::Format_RGB32);
  painted.fill(window->palette().color(QPalette::Window));
  // The render places the top-left corner of what it paints (the window
  // within its mask) at the offset given: the same corner keeps every pixel
  // where it is.
  QRegion region(window->rect());
  if (!window->mask().isEmpty()) region &= window->mask();
  window->render(&painted, region.boundingRect().topLeft(), region, QWidget::DrawWindowBackground);

  // Windows of one kind paint alike: the last few masks are kept by what
  // was painted.
  const std::size_t key = qHashBits(painted.constBits(), static_cast<std::size_t>(painted.sizeInBytes()));
  static std::deque<std::pair<std::size_t, QImage>> recent;
  for (const auto& [k, m] : recent)
    if (k == key && m.size() == painted.size()) return m;

  const std::size_t count = static_cast<std::size_t>(w) * h;
  std::vector<int> channel[3];
  for (auto& c : channel) c.resize(count);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(painted.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      channel[0][i] = qRed(row[x]);
      channel[1][i] = qGreen(row[x]);
      channel[2][i] = qBlue(row[x]);
    }
  }
  // Strong lines first; then every pixel against the skin around it without
  // them, so that a line does not darken the average of its neighbours.
  std::vector<std::uint8_t> strong(count, 0), stands_out(count, 0);
  StandOut(channel, w, h, {}, kStrong, strong);
  StandOut(channel, w, h, strong, kStandOut, stands_out);
  // One pixel wider on every side: the faint edges of a smoothed line.
  QImage mask(w, h, QImage::Format_Grayscale8);
  mask.fill(0);
  uchar* bits = mask.bits();
  const auto stride = static_cast<std::size_t>(mask.bytesPerLine());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (stands_out[static_cast<std::size_t>(y) * w + x] == 0) continue;
      for (int yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy)
        for (int xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) bits[yy * stride + xx] = 255;
    }
  recent.emplace_front(key, mask);
  if (recent.size() > kKeptMasks) recent.pop_back();
  return mask;
}

void KeepArtMask(QWidget* window, const QImage& mask) { window->setProperty(kArt, mask); }

QImage KeptArtMask(QWidget* window) {
  const QVariant kept = window->property(kArt);
  if (kept.isValid()) return kept.value<QImage>();
  const QImage mask = MakeArtMask(window);
  KeepArtMask(window, mask);
  return mask;
}

}  // namespace palvor::panel::fit
