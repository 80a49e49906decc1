// The board's renderer: what the printer put on the media, rebuilt from the
// swaths it took. Each swath's header gives the direction, the start and end
// positions and the feed; its data is four head streams interleaved word by
// word, each a run of 360-byte columns (180 high bits, then 180 low bits, one
// byte per nozzle, one bit per channel). The renderer turns every set bit back
// into a 2-bit pixel of a colour plane at (row, column) of the job's raster:
// the column from the slot's offset across the carriage, the row from the feed
// so far, the nozzle and the vertical offset of the plane on the head that
// printed it, as a printer's carriage puts them. Pixels are ORed into
// per-plane canvases and every deposit is counted, so a test can see a pixel
// printed twice. Canvas row 0 is nozzle row 0 of the first pass; rows above it
// (planes that lag) are negative.
//
// The job's resolution, layout, print mode and pass count come from the
// caller (a test) or from the print-start command; the geometry from the
// board's parameter store at each swath. Thread-safe: one lock.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board/render_geometry.h"

namespace palvor::board {

struct RenderJob {
  std::uint32_t xdpi = 360;   // as the job gives it (modes 1 and 6 print half of it per pass)
  std::uint32_t ydpi = 360;
  int layout = 4;             // head layout code: 0 (four-head test prints), 4, 6, 8, 9, 10, 11, 12
  int mode = 0;               // print mode: 0, 2 (full width), 1, 6 (half width per pass), 7
  std::uint32_t pass = 1;     // passes as the host runs them (after the mode's adjustment)
  int colors = 6;
  bool test_print = false;    // a test print (layout 4: the four-head pattern)
  std::uint32_t lines_per_pass = 0;  // rows of a pass, to count the passes of a feed-only record
                                     // (0: the mean feed of the passes with ink so far; one pass
                                     // for a record before any)
  int vsd = 0;                // dot factor; 0: from xdpi and ydpi
};

// The fields of a swath header the renderer reads.
struct SwathHead {
  std::uint32_t data_size = 0;
  std::uint8_t dir = 0;
  std::uint32_t feed = 0;
  std::uint16_t pstart = 0;
  std::uint16_t pend = 0;
  std::uint16_t feed_units = 0;
  std::uint32_t serial = 0;
};
// Reads a 1,408-byte swath header (command 9); nothing when it is not one.
std::optional<SwathHead> read_swath_head(std::span<const std::uint8_t> header);

// One colour plane: 2-bit pixels and deposit counts, growing as rows and
// columns are touched.
class Canvas {
public:
  std::uint8_t pixel(std::int64_t row, std::int64_t col) const;
  std::uint16_t ink(std::int64_t row, std::int64_t col) const;
  void deposit(std::int64_t row, std::int64_t col, std::uint8_t value);
  // Storage a deposit at (row, col) would add, in pixels (a new row counts as 16).
  std::uint64_t growth(std::int64_t row, std::int64_t col) const;
  bool empty() const { return rows_.empty(); }
  std::int64_t top() const { return top_; }
  std::int64_t bottom() const { return top_ + static_cast<std::int64_t>(rows_.size()); }  // one past
  std::int64_t width() const { return width_; }
  std::uint64_t inked_pixels() const;

private:
  struct Row {
    std::vector<std::uint8_t> px;
    std::vector<std::uint16_t> ink;
  };
  const Row* row_at(std::int64_t row) const;
  std::int64_t top_ = 0;
  std::int64_t width_ = 0;
  std::vector<Row> rows_;
};

// Bounds of the canvases; pixels beyond are counted as clipped, so that a
// wrong header cannot make the board allocate without limit.
struct RenderLimits {
  std::int64_t max_rows = 1 << 20;        // rows of one plane, top to bottom
  std::int64_t max_columns = 1 << 18;
  std::uint64_t max_cells = 1ull << 27;   // storage of all planes together, in pixels (3 bytes each)
};

enum class RenderResult {
  Rendered,     // ink placed (or an all-blank swath)
  FeedOnly,     // no data, media fed
  NoJob,        // no job set: nothing placed
  BadHeader,    // not a swath header
  ShortData,    // the header's extent needs more bytes than DataSize or than arrived
  Unsupported,  // layout or resolution the renderer does not know
};
const char* to_string(RenderResult r);

struct RenderStats {
  std::uint64_t swaths = 0;        // swaths rendered (feed-only records included)
  std::uint64_t refused = 0;       // swaths refused (bad header, short data, unsupported)
  std::uint64_t deposits = 0;      // pixels placed
  std::uint64_t stray = 0;         // set bits on a nozzle, channel or slot that prints no plane
  std::uint64_t clipped = 0;       // pixels outside the canvas limits
  std::uint64_t unknown_feeds = 0; // feeds the firmware version does not carry in units
  std::int64_t fed_rows = 0;       // rows fed so far
  std::uint64_t passes = 0;        // pass index of the next swath
};

class SwathRenderer {
public:
  explicit SwathRenderer(RenderLimits limits = {}) : limits_(limits) {}

  // Starts a job: clears the canvases and counters. A fixed job (set by a test)
  // wins over the one the print-start command derives.
  void set_job(const RenderJob& job);
  void fix_job(const RenderJob& job);
  void unfix_job();
  void start_job(const RenderJob& derived);
  std::optional<RenderJob> job() const;

  // Renders one taken swath: its header and its data (DataSize bytes or more),
  // with the parameter block and firmware version in force.
  RenderResult render(std::span<const std::uint8_t> header, std::span<const std::uint8_t> data,
                      std::span<const std::uint8_t> block, std::uint16_t firmware);

  RenderStats stats() const;
  Canvas canvas(int plane) const;
  std::uint8_t pixel(int plane, std::int64_t row, std::int64_t col) const;
  std::uint16_t ink(int plane, std::int64_t row, std::int64_t col) const;
  std::uint16_t max_ink() const;

  // Writes the canvases as one RGB PNG, planes tinted over white. False with a
  // message on failure (nothing rendered, an unwritable path).
  bool write_png(const std::string& path, std::string* error) const;

private:
  void reset_locked(const RenderJob& job);

  const RenderLimits limits_;
  mutable std::mutex mu_;
  std::uint64_t cells_ = 0;
  std::optional<RenderJob> job_;
  bool fixed_ = false;
  std::vector<Canvas> planes_;
  RenderStats stats_;
  // Feed rows and count of the passes with ink so far: without the job's rows
  // per pass, a feed-only record folds its rows over their mean (feeds differ
  // from pass to pass within a cycle, so one pass's feed would miscount).
  std::int64_t inked_feed_rows_ = 0;
  std::int64_t inked_passes_ = 0;
};

// Feed rows of a header's FeedUnits: ceil(units x YDPI / 2880).
std::int64_t feed_rows(std::uint16_t units, std::uint32_t ydpi);
// Whether a firmware version carries FeedUnits in the header.
bool firmware_has_feed_units(std::uint16_t firmware);
// The job a print-start command describes: resolution classes, pass count and
// colours, read against the block's head layout.
std::optional<RenderJob> derive_render_job(std::uint8_t xres_class, std::uint8_t yres_index,
                                           std::uint8_t pass_count, std::uint8_t colors,
                                           std::span<const std::uint8_t> block, std::uint16_t vsd = 0);

}  // namespace palvor::board
