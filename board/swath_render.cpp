// The renderer's decode. Per swath: the header's fields, the number of bytes
// each head stream holds (the positions between start and end, in columns of
// the formatting XDPI, 360 bytes each), the stream bytes read straight out of
// the word-interleaved data, and for every set bit the plane, row and column
// worked out from the board's own carriage tables (render_geometry.h).
//
// Columns: the data of a stream starts at the start position's column in the
// forward direction and at minus that column in reverse (the slice count the
// host counts reverse columns from cancels out of the slot offset), so pixel
// x = column - offset(slot) forward and offset(slot) - column in reverse. In
// the half-width modes 1 and 6 pixel x of a pass is job column 2x + parity.
// Rows: in the layouts whose heads stand at different heights, nozzle n of a
// head lands on raster row fed + YDPI x n / 180 less the plane's vertical
// offset on that head (its distance from the first head, and half a pitch
// where its odd nozzle column prints the plane); nothing of how the host
// split the rows enters. On the stacked heads of the four-head pattern and of
// the colour/white/varnish layouts, nozzle n prints pass row j (the head's
// rows from its first inked nozzle on); in the Color_White order the
// one-layer passes carry their nozzle rows last to first, so there j counts
// from the band's far end.
#include "board/swath_render.h"

#include <algorithm>
#include <cstdlib>

#include "board/render_png.h"

namespace palvor::board {
namespace {

inline constexpr std::size_t kHeaderBytes = 1408;
inline constexpr std::uint16_t kHeaderWord = 0x4709;

std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::uint32_t>(get16(b, off)) | (static_cast<std::uint32_t>(get16(b, off + 2)) << 16);
}

struct Tint {
  int r, g, b;
};
// Y M C K LC LM W V LK LLK O B; white ink is shown as a pale blue, varnish as a pale gold.
constexpr Tint kTints[render::kPlanes] = {
    {255, 225, 0},   {225, 0, 135},   {0, 165, 230},   {0, 0, 0},       {140, 210, 240}, {240, 150, 205},
    {175, 195, 230}, {220, 200, 120}, {95, 95, 95},    {165, 165, 165}, {255, 140, 0},   {0, 60, 200}};

}  // namespace

std::optional<SwathHead> read_swath_head(std::span<const std::uint8_t> h) {
  if (h.size() < kHeaderBytes || get16(h, 0) != kHeaderWord) return std::nullopt;
  SwathHead s;
  s.data_size = get32(h, 4);
  s.dir = h[30] == 0 ? 0 : 1;
  s.feed = get32(h, 32);
  s.pstart = get16(h, 38);
  s.pend = get16(h, 40);
  s.feed_units = get16(h, 48);
  s.serial = get32(h, 52);
  return s;
}

const char* to_string(RenderResult r) {
  switch (r) {
    case RenderResult::Rendered: return "rendered";
    case RenderResult::FeedOnly: return "feed only";
    case RenderResult::NoJob: return "no job";
    case RenderResult::BadHeader: return "not a swath header";
    case RenderResult::ShortData: return "data shorter than the swath's extent";
    case RenderResult::Unsupported: return "layout or resolution not rendered";
  }
  return "?";
}

// ---- Canvas

const Canvas::Row* Canvas::row_at(std::int64_t row) const {
  if (row < top_ || row >= bottom()) return nullptr;
  return &rows_[static_cast<std::size_t>(row - top_)];
}

std::uint8_t Canvas::pixel(std::int64_t row, std::int64_t col) const {
  const Row* r = row_at(row);
  if (r == nullptr || col < 0 || col >= static_cast<std::int64_t>(r->px.size())) return 0;
  return r->px[static_cast<std::size_t>(col)];
}

std::uint16_t Canvas::ink(std::int64_t row, std::int64_t col) const {
  const Row* r = row_at(row);
  if (r == nullptr || col < 0 || col >= static_cast<std::int64_t>(r->ink.size())) return 0;
  return r->ink[static_cast<std::size_t>(col)];
}

std::uint64_t Canvas::growth(std::int64_t row, std::int64_t col) const {
  constexpr std::uint64_t kRowCost = 16;
  std::uint64_t rows = 0;
  if (rows_.empty()) rows = 1;
  else if (row < top_) rows = static_cast<std::uint64_t>(top_ - row);
  else if (row >= bottom()) rows = static_cast<std::uint64_t>(row - bottom() + 1);
  const Row* r = row_at(row);
  const auto have = r == nullptr ? std::int64_t{0} : static_cast<std::int64_t>(r->px.size());
  return rows * kRowCost + (col + 1 > have ? static_cast<std::uint64_t>(col + 1 - have) : 0);
}

void Canvas::deposit(std::int64_t row, std::int64_t col, std::uint8_t value) {
  if (rows_.empty()) {
    top_ = row;
    rows_.resize(1);
  } else if (row < top_) {
    rows_.insert(rows_.begin(), static_cast<std::size_t>(top_ - row), Row{});
    top_ = row;
  } else if (row >= bottom()) {
    rows_.resize(static_cast<std::size_t>(row - top_ + 1));
  }
  Row& r = rows_[static_cast<std::size_t>(row - top_)];
  const auto c = static_cast<std::size_t>(col);
  if (r.px.size() <= c) {
    r.px.resize(c + 1, 0);
    r.ink.resize(c + 1, 0);
  }
  r.px[c] |= value;
  if (r.ink[c] != 0xFFFF) ++r.ink[c];
  width_ = std::max(width_, col + 1);
}

std::uint64_t Canvas::inked_pixels() const {
  std::uint64_t n = 0;
  for (const Row& r : rows_)
    for (std::uint8_t v : r.px) n += v != 0;
  return n;
}

// ---- Helpers

std::int64_t feed_rows(std::uint16_t units, std::uint32_t ydpi) {
  return (static_cast<std::int64_t>(units) * ydpi + 2879) / 2880;
}

bool firmware_has_feed_units(std::uint16_t fw) { return (fw >= 365 && fw <= 368) || fw >= 670; }

std::optional<RenderJob> derive_render_job(std::uint8_t xres_class, std::uint8_t yres_index,
                                           std::uint8_t pass_count, std::uint8_t colors,
                                           std::span<const std::uint8_t> block, std::uint16_t vsd) {
  static constexpr std::uint32_t kDpi[9] = {0, 180, 360, 540, 720, 1080, 1440, 2160, 2880};
  if (xres_class < 1 || xres_class > 8 || yres_index < 1 || yres_index > 8 || pass_count == 0) return std::nullopt;
  RenderJob j;
  j.ydpi = kDpi[yres_index];
  j.xdpi = kDpi[xres_class];
  if (xres_class == 2) {
    // 720 dpi in the half-width modes shares class 2 with 360 dpi: the pass
    // count tells them apart, or where both run as many passes, the dot-size word.
    const std::uint32_t s = j.ydpi / 180;
    const int m360 = render::print_mode(360, j.ydpi, block);
    const int m720 = render::print_mode(720, j.ydpi, block);
    const int layout = render::layout_of_nibble(block.size() > 0xE6 ? block[0xE6] : 0);
    const int planes = colors == 0 ? 6 : std::min<int>(colors, render::kPlanes);
    if (m720 == 1 || m720 == 6) {
      const std::uint32_t p720 = render::pass_for_job(m720, s, layout, planes, block);
      const std::uint32_t p360 = render::pass_for_job(m360, s, layout, planes, block);
      if (pass_count == p720 && (pass_count != p360 || (vsd != 0 && vsd == render::vsd_word(720, j.ydpi) &&
                                                        vsd != render::vsd_word(360, j.ydpi))))
        j.xdpi = 720;
    }
  }
  j.layout = render::layout_of_nibble(block.size() > 0xE6 ? block[0xE6] : 0);
  j.mode = render::print_mode(j.xdpi, j.ydpi, block);
  j.pass = pass_count;
  j.colors = colors == 0 ? 6 : std::min<int>(colors, render::kPlanes);
  // The rows of a pass follow from the block and the pass count, so that a
  // feed-only record is counted in whole passes however the job begins.
  j.lines_per_pass = render::lines_per_pass(j.layout, false, block, j.pass, j.ydpi);
  return j;
}

// ---- Renderer

void SwathRenderer::reset_locked(const RenderJob& job) {
  job_ = job;
  planes_.assign(render::kPlanes, Canvas{});
  stats_ = RenderStats{};
  inked_feed_rows_ = 0;
  inked_passes_ = 0;
  cells_ = 0;
}

void SwathRenderer::set_job(const RenderJob& job) {
  std::lock_guard<std::mutex> l(mu_);
  reset_locked(job);
}

void SwathRenderer::fix_job(const RenderJob& job) {
  std::lock_guard<std::mutex> l(mu_);
  fixed_ = true;
  reset_locked(job);
}

void SwathRenderer::unfix_job() {
  std::lock_guard<std::mutex> l(mu_);
  fixed_ = false;
}

void SwathRenderer::start_job(const RenderJob& derived) {
  std::lock_guard<std::mutex> l(mu_);
  reset_locked(fixed_ && job_ ? *job_ : derived);
}

std::optional<RenderJob> SwathRenderer::job() const {
  std::lock_guard<std::mutex> l(mu_);
  return job_;
}

RenderResult SwathRenderer::render(std::span<const std::uint8_t> header, std::span<const std::uint8_t> data,
                                   std::span<const std::uint8_t> blk, std::uint16_t firmware) {
  std::lock_guard<std::mutex> l(mu_);
  if (!job_) return RenderResult::NoJob;
  const RenderJob job = *job_;
  const auto head = read_swath_head(header);
  if (!head) {
    ++stats_.refused;
    return RenderResult::BadHeader;
  }
  const bool half_width = job.mode == 1 || job.mode == 6;
  const std::uint32_t fx = half_width ? job.xdpi >> 1 : job.xdpi;
  const bool known_mode = job.mode == 0 || job.mode == 1 || job.mode == 2 || job.mode == 6 || job.mode == 7;
  if (!render::known_layout(job.layout) || !known_mode || job.ydpi < 180 || job.pass == 0 || fx == 0) {
    ++stats_.refused;
    return RenderResult::Unsupported;
  }

  std::int64_t rows = 0;
  if (head->feed_units != 0) {
    if (firmware_has_feed_units(firmware)) rows = feed_rows(head->feed_units, job.ydpi);
    else ++stats_.unknown_feeds;
  }

  if (head->data_size == 0) {
    // Feed-only: the feeds of passes without ink, summed.
    std::uint64_t k = 1;
    // Passes of `rows` at `feed` rows per `passes` passes, rounded.
    const std::int64_t feed = job.lines_per_pass != 0 ? job.lines_per_pass : inked_feed_rows_;
    const std::int64_t passes = job.lines_per_pass != 0 ? 1 : inked_passes_;
    if (feed > 0 && passes > 0 && rows > 0)
      k = static_cast<std::uint64_t>(std::max<std::int64_t>(1, (rows * passes + feed / 2) / feed));
    stats_.fed_rows += rows;
    stats_.passes += k;
    ++stats_.swaths;
    return RenderResult::FeedOnly;
  }

  const std::uint32_t x2 = render::position_columns_x2(fx);
  const std::int64_t positions =
      head->pstart == head->pend ? 0 : std::abs(static_cast<std::int64_t>(head->pend) - head->pstart) + 1;
  const std::int64_t cols = positions * x2 / 2;
  const std::uint64_t per_stream = static_cast<std::uint64_t>(cols) * render::kColumnBytes;
  if (4 * per_stream > head->data_size || 4 * per_stream > data.size()) {
    ++stats_.refused;
    return RenderResult::ShortData;
  }

  const int dir = head->dir;
  const int vsd = job.vsd != 0 ? job.vsd : render::vsd_index(job.xdpi, job.ydpi);
  const std::int64_t start_col = static_cast<std::int64_t>(head->pstart) * x2 / 2;
  const std::int64_t base_col = dir == 0 ? start_col : -start_col;
  const auto map = render::row_map(blk);
  const auto table = render::stream_table(job.layout, job.test_print, blk);
  const std::uint64_t pass_index = stats_.passes;
  int pass_parity = 0;
  if (job.mode == 1) pass_parity = (pass_index % job.pass) >= job.pass / 2 ? 1 : 0;
  else if (job.mode == 6) pass_parity = static_cast<int>(pass_index & 1);

  // Vertical offset of each plane on each head group.
  std::int64_t lag[render::kPlanes][3];
  for (int p = 0; p < render::kPlanes; ++p)
    for (int g = 0; g < 3; ++g)
      lag[p][g] = render::vertical_offset(render::colour_code(p), job.ydpi, g, job.layout, job.test_print, blk);

  // In the Color_White order pass row j carries nozzle row R-1-j.
  const bool reversed = render::rows_reversed(job.mode, job.pass, job.ydpi, blk);
  const std::int64_t last_row = static_cast<std::int64_t>(render::base_dpi(job.layout, job.test_print, blk)) - 1;
  const bool by_head = render::placed_by_head(job.layout);

  const std::int64_t fed = stats_.fed_rows;
  for (int g = 0; g < render::kStreams; ++g) {
    const render::StreamSpec& spec = table[g];
    int plane[render::kChannels];
    std::int64_t off[render::kChannels];
    for (int r = 0; r < render::kChannels; ++r) {
      plane[r] = render::stream_plane(spec, r, map, job.colors, blk);
      off[r] = spec.used ? render::slot_offset(spec.first_slot + r, fx, dir, blk, vsd, 0) : 0;
    }
    // Where this head stands: its group among the heads at different
    // heights, and the pixel parity it fires at in the half-width modes.
    const int head = render::head_group(job.layout, spec.first_slot);
    const int own_parity = render::head_parity(job.mode, job.layout, spec.first_slot);
    const int parity = own_parity >= 0 ? own_parity : pass_parity;
    for (std::int64_t k = 0; k < cols; ++k) {
      const std::int64_t c = base_col + k;
      const std::uint64_t colbase = static_cast<std::uint64_t>(k) * render::kColumnBytes;
      for (int n = 0; n < render::kNozzles; ++n) {
        const std::uint64_t mh = colbase + n, ml = colbase + render::kNozzles + n;
        const std::uint8_t hi = data[8 * (mh / 2) + 2 * g + (mh & 1)];
        const std::uint8_t lo = data[8 * (ml / 2) + 2 * g + (ml & 1)];
        if ((hi | lo) == 0) continue;
        if (((hi | lo) & 0xC0) != 0) ++stats_.stray;  // bits 6 and 7 carry no channel
        const bool in_range = spec.used && n >= spec.nozzle_lo && n < spec.nozzle_hi;
        // Nozzle rows below the head's first: on a head of its own height,
        // the nozzle itself; on the stacked heads of the four-head pattern
        // and the colour/white/varnish layouts, the pass row it prints.
        std::int64_t j = n;
        if (!by_head) {
          const std::int64_t index = spec.row_offset + n - spec.nozzle_lo;
          j = reversed ? last_row - index : index;
        }
        for (int r = 0; r < render::kChannels; ++r) {
          const int b = render::kChannelBits[r];
          const auto v = static_cast<std::uint8_t>((((hi >> b) & 1) << 1) | ((lo >> b) & 1));
          if (v == 0) continue;
          if (!in_range || plane[r] < 0 || plane[r] >= render::kPlanes) {
            ++stats_.stray;
            continue;
          }
          const int p = plane[r];
          const std::int64_t row = fed + static_cast<std::int64_t>(job.ydpi) * j / 180 - lag[p][head];
          const std::int64_t x = dir == 0 ? c - off[r] : off[r] - c;
          const std::int64_t col = half_width ? 2 * x + parity : x;
          Canvas& cv = planes_[static_cast<std::size_t>(p)];
          const std::int64_t lo_row = cv.empty() ? row : std::min(cv.top(), row);
          const std::int64_t hi_row = cv.empty() ? row : std::max(cv.bottom() - 1, row);
          if (col < 0 || col >= limits_.max_columns || hi_row - lo_row >= limits_.max_rows) {
            ++stats_.clipped;
            continue;
          }
          const std::uint64_t more = cv.growth(row, col);
          if (more > 0 && cells_ + more > limits_.max_cells) {
            ++stats_.clipped;
            continue;
          }
          cells_ += more;
          cv.deposit(row, col, v);
          ++stats_.deposits;
        }
      }
    }
  }

  if (rows > 0) {
    stats_.fed_rows += rows;
    ++stats_.passes;
    inked_feed_rows_ += rows;
    ++inked_passes_;
  }
  ++stats_.swaths;
  return RenderResult::Rendered;
}

RenderStats SwathRenderer::stats() const {
  std::lock_guard<std::mutex> l(mu_);
  return stats_;
}

Canvas SwathRenderer::canvas(int plane) const {
  std::lock_guard<std::mutex> l(mu_);
  if (plane < 0 || plane >= static_cast<int>(planes_.size())) return Canvas{};
  return planes_[static_cast<std::size_t>(plane)];
}

std::uint8_t SwathRenderer::pixel(int plane, std::int64_t row, std::int64_t col) const {
  std::lock_guard<std::mutex> l(mu_);
  if (plane < 0 || plane >= static_cast<int>(planes_.size())) return 0;
  return planes_[static_cast<std::size_t>(plane)].pixel(row, col);
}

std::uint16_t SwathRenderer::ink(int plane, std::int64_t row, std::int64_t col) const {
  std::lock_guard<std::mutex> l(mu_);
  if (plane < 0 || plane >= static_cast<int>(planes_.size())) return 0;
  return planes_[static_cast<std::size_t>(plane)].ink(row, col);
}

std::uint16_t SwathRenderer::max_ink() const {
  std::lock_guard<std::mutex> l(mu_);
  std::uint16_t m = 0;
  for (const Canvas& cv : planes_)
    for (std::int64_t r = cv.top(); r < cv.bottom(); ++r)
      for (std::int64_t c = 0; c < cv.width(); ++c) m = std::max(m, cv.ink(r, c));
  return m;
}

bool SwathRenderer::write_png(const std::string& path, std::string* error) const {
  std::lock_guard<std::mutex> l(mu_);
  std::int64_t top = 0, bottom = 0, width = 0;
  bool any = false;
  for (const Canvas& cv : planes_) {
    if (cv.empty()) continue;
    top = any ? std::min(top, cv.top()) : cv.top();
    bottom = any ? std::max(bottom, cv.bottom()) : cv.bottom();
    width = std::max(width, cv.width());
    any = true;
  }
  if (!any || width == 0) {
    if (error != nullptr) *error = "nothing has been rendered";
    return false;
  }
  const auto fill = [&](std::uint32_t y, std::span<std::uint8_t> rgb) {
    std::fill(rgb.begin(), rgb.end(), std::uint8_t{255});
    const std::int64_t row = top + y;
    for (int p = 0; p < render::kPlanes; ++p) {
      const Canvas& cv = planes_[static_cast<std::size_t>(p)];
      if (row < cv.top() || row >= cv.bottom()) continue;
      const Tint t = kTints[p];
      for (std::int64_t x = 0; x < cv.width(); ++x) {
        const int v = cv.pixel(row, x);
        if (v == 0) continue;
        std::uint8_t* px = &rgb[static_cast<std::size_t>(x) * 3];
        const int tc[3] = {t.r, t.g, t.b};
        for (int i = 0; i < 3; ++i) px[i] = static_cast<std::uint8_t>(px[i] * (255 - (255 - tc[i]) * v / 3) / 255);
      }
    }
  };
  return write_rgb_png(path, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(bottom - top), fill,
                       error);
}

}  // namespace palvor::board
