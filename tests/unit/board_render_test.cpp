// The board's renderer on hand-built swaths: header and four word-interleaved
// head streams laid out as the formatter writes them, rendered into canvases
// whose pixels, rows and ink counts are worked out here by hand. The carriage
// tables (slot offsets, row map, vertical lag) are checked first against
// numbers computed from the calibration bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <tuple>
#include <iterator>
#include <unistd.h>
#include <string>
#include <vector>

#include "board/board_controller.h"
#include "board/render_geometry.h"
#include "board/swath_render.h"

namespace palvor::board {
namespace {

using Block = std::array<std::uint8_t, 528>;
using render::slot_offset;

void put16(Block& b, std::size_t off, std::uint16_t v) {
  b[off] = static_cast<std::uint8_t>(v);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A swath as the host sends it: positions pstart..pend at the formatting XDPI
// (columns per position: 2 at 360 dpi), four streams of cols x 360 bytes.
struct HandSwath {
  std::uint8_t dir = 0;
  std::uint16_t pstart = 1000, pend = 1000;
  std::uint16_t feed_units = 0;
  std::uint32_t serial = 1;
  std::int64_t cols = 0;
  std::array<std::vector<std::uint8_t>, 4> streams;

  HandSwath(std::uint16_t start, std::uint16_t end, std::uint8_t d, int cols_per_position = 2)
      : dir(d), pstart(start), pend(end) {
    const std::int64_t positions = start == end ? 0 : std::abs(int(end) - int(start)) + 1;
    cols = positions * cols_per_position;
    for (auto& s : streams) s.assign(static_cast<std::size_t>(cols) * 360, 0);
  }
  // Pixel value v (1..3) on nozzle n of channel r in column k of stream g.
  void set(int g, std::int64_t k, int n, int r, std::uint8_t v) {
    static constexpr int kBits[6] = {5, 1, 0, 4, 3, 2};  // channel r's bit in a nozzle byte
    const int bit = kBits[r];
    auto& s = streams[g];
    if (v & 2) s[k * 360 + n] |= static_cast<std::uint8_t>(1 << bit);
    if (v & 1) s[k * 360 + 180 + n] |= static_cast<std::uint8_t>(1 << bit);
  }
  // Feed-only records carry no data; others a little padding after the streams.
  std::uint32_t data_size() const { return cols == 0 ? 0 : static_cast<std::uint32_t>(4 * streams[0].size() + 96); }
  std::vector<std::uint8_t> header() const {
    std::vector<std::uint8_t> h(1408, 0);
    auto p16 = [&](std::size_t o, std::uint32_t v) {
      h[o] = static_cast<std::uint8_t>(v);
      h[o + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    p16(0, 0x4709);
    p16(4, data_size());
    p16(6, data_size() >> 16);
    h[30] = dir;
    p16(32, feed_units ? 1234 : 0);
    p16(38, pstart);
    p16(40, pend);
    p16(48, feed_units);
    p16(52, serial);
    return h;
  }
  // n/2 rounds of four u16 words, head 0 to head 3, then the padding.
  std::vector<std::uint8_t> data() const {
    std::vector<std::uint8_t> d(data_size(), 0);
    const std::size_t n = streams[0].size();
    for (std::size_t w = 0; w < n / 2; ++w)
      for (int g = 0; g < 4; ++g) {
        d[8 * w + 2 * g] = streams[g][2 * w];
        d[8 * w + 2 * g + 1] = streams[g][2 * w + 1];
      }
    return d;
  }
};

constexpr std::uint16_t kFirmware = 670;

RenderResult Render(SwathRenderer& r, const HandSwath& s, const Block& blk, std::uint16_t fw = kFirmware) {
  const auto h = s.header();
  const auto d = s.data();
  return r.render(h, d, blk, fw);
}

// Layout 6's stream 0 is its second head, at slots 8-13: B + T1 = 180 pitches
// (360 rows at 360 dpi) below the first with the calibration words at 0. The
// tests below that print through it at 360 dpi find their rows that far up.
constexpr std::int64_t kSecondHead = 360;

RenderJob Job(int layout, int mode, std::uint32_t x, std::uint32_t y, std::uint32_t pass, int colors = 12) {
  RenderJob j;
  j.layout = layout;
  j.mode = mode;
  j.xdpi = x;
  j.ydpi = y;
  j.pass = pass;
  j.colors = colors;
  return j;
}

// ---- Carriage tables

TEST(RenderGeometry, SlotOffsetsFromTheCalibrationBytes) {
  Block b{};
  // 300/360 dpi class: g0 = b = 2, g1 = 9, g2 = a = 1, g3 = 11, g4 = 13, g5 = 17.
  const std::uint8_t g360[6] = {2, 9, 1, 11, 13, 17};
  for (int i = 0; i < 6; ++i) b[160 + i] = g360[i];
  // 600/720 dpi class: b = 1, a = 2, g4 = 5.
  b[172] = 1;
  b[174] = 2;
  b[176] = 5;
  put16(b, 206, 0xFFFB);  // -5 signed at 300/360; doubled unsigned elsewhere
  put16(b, 208, 4);
  b[234] = 0xFF;  // row 0, forward, signed: -1
  b[235] = 2;
  b[242] = 200;   // row 0, reverse, unsigned
  b[250] = 0xFE;  // 720: row 0 forward -2
  b[258] = 128;   // 720: row 0 reverse
  struct Case {
    int slot;
    std::uint32_t x;
    int dir;
    int vsd;
    std::int64_t want;
  };
  // Staggers with a = 1, b = 2: rows 0..7 = 11, 9, 8, 6, 5, 3, 2, 0; rows 0-5 lose a + b = 3.
  const Case cases[] = {
      {0, 360, 0, 2, 11 - 5 - 3 + 1350},        // head word added to slots 0-7
      {6, 360, 0, 2, 2 - 5 + 1350},             // row 6: no (a + b) correction
      {7, 360, 0, 2, 0 - 5 + 1350},             // row 7: stagger 0
      {8, 360, 0, 2, 11 - 3 + 1 + 1350},        // signed forward row byte subtracted
      {9, 360, 0, 2, 9 - 3 - 2 + 1350},
      {16, 360, 0, 2, 11 + 4 - 3 + 1350},       // word at 208 on slots 16-22
      {23, 360, 0, 2, 0 + 1350},                // ... not on 23
      {24, 360, 0, 2, 11 - 3 + 1350},
      {0, 360, 1, 2, 10000 - 1353 + 17 - 47},   // reverse: w = g5 at dot factor 2
      {0, 360, 1, 3, 10000 - 1353 + 11 - 47},   // g3 at 3
      {0, 360, 1, 4, 10000 - 1353 + 9 - 47},    // g1 at 4
      {0, 360, 1, 1, 10000 - 1353 + 13 - 47},   // g4 otherwise
      {8, 360, 1, 2, 10000 - 1358 + 17 - 47 + 200},  // unsigned reverse row byte added
      {16, 360, 1, 2, 10000 - 1362 + 17 - 47},
      {0, 300, 1, 2, 10000 - 1353 + 17 - 7},    // first two heads at 300 dpi: 7
      {16, 300, 1, 2, 10000 - 1362 + 17 - 27},  // last two: 27
      {0, 720, 0, 1, 10 - 3 + 2 * 65531 + 2700},
      {8, 720, 0, 1, 10 - 3 + 2 + 2700},
      {8, 720, 1, 1, 10000 - 2707 + 5 + 6 + 128},
  };
  for (const Case& c : cases)
    EXPECT_EQ(slot_offset(c.slot, c.x, c.dir, b, c.vsd, 10000), c.want) << "slot " << c.slot << " x " << c.x
                                                                         << " dir " << c.dir << " vsd " << c.vsd;
}

TEST(RenderGeometry, RowMapAndVerticalLag) {
  Block b{};
  EXPECT_EQ(render::row_map(b), (std::array<std::uint8_t, 6>{0, 1, 2, 3, 4, 5}));
  b[0x45] = 0x12;  // nibbles, low first: 2 1 4 3 6 5 on nozzle rows 5 down to 0
  b[0x46] = 0x34;
  b[0x47] = 0x56;
  EXPECT_EQ(render::row_map(b), (std::array<std::uint8_t, 6>{4, 5, 2, 3, 0, 1}));
  b[0x47] = 0x11;  // colour 1 twice, 5 and 6 missing
  EXPECT_EQ(render::row_map(b), (std::array<std::uint8_t, 6>{0, 1, 2, 3, 4, 5}));
  b[0x47] = 0x57;  // 7 is not a colour
  EXPECT_EQ(render::row_map(b), (std::array<std::uint8_t, 6>{0, 1, 2, 3, 4, 5}));

  Block v{};
  v[0xE4] = 0x10;             // nozzle share 1: base dpi 90 in layouts 4 and 12
  put16(v, 0x1C4, 10);        // T1
  put16(v, 0x1C6, 0xFFEC);    // T2 = -20
  Block v1 = v;
  v1[0x49] = 1;               // white/colour order 1
  struct Case {
    const Block* blk;
    int layout, code, group;
    std::int64_t want;  // at 720 dpi: F = 4, half = 2
  };
  const Case cases[] = {
      {&v, 4, 0, 0, 4 * 100},        {&v, 4, 1, 0, 4 * 100 + 2},  {&v, 4, 8, 0, 4 * 160},
      {&v, 4, 6, 0, 0},              {&v1, 4, 0, 0, 2},           {&v1, 4, 1, 0, 0},
      {&v1, 4, 6, 0, 4 * 100},       {&v1, 4, 8, 0, 0},           {&v, 12, 4, 0, 0},
      {&v, 12, 6, 0, 4 * 160},       {&v1, 12, 4, 0, 4 * 100},    {&v, 8, 1, 0, 2},
      {&v, 8, 0, 1, 4 * 190},        {&v, 8, 1, 2, 4 * 340},      {&v1, 9, 0, 1, 4 * 150 + 2},
      {&v1, 9, 0, 0, 4 * 340},       {&v, 10, 1, 2, 4 * 340 + 2}, {&v, 11, 1, 1, 4 * 190},
      {&v, 11, 1, 0, 2},             {&v, 0, 1, 2, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(render::vertical_offset(c.code, 720, c.group, c.layout, false, *c.blk), c.want)
        << "layout " << c.layout << " code " << c.code << " group " << c.group;
}

// In the Color_White order the host's one-layer splitters fill a pass's
// nozzle rows last to first; the renderer turns them back exactly where the
// host turned them, and the plane's lag applies as ever.
TEST(SwathRender, ColorWhiteOrderTurnsTheNozzleRowsBack) {
  struct Case {
    std::uint8_t order;
    int mode;
    std::uint32_t pass, ydpi;
    bool reversed;
  } const cases[] = {
      {1, 0, 4, 720, true},   {1, 2, 2, 360, true},  {1, 1, 8, 720, true},   // one layer round
      {1, 1, 1, 720, true},                                                  // mode 1 turns one pass too
      {1, 0, 1, 720, false},                                                 // the plain one-pass splitter
      {1, 0, 8, 720, false},  {1, 1, 16, 720, false},                        // two layer rounds
      {1, 6, 4, 720, false},  {1, 7, 2, 720, false},                         // row-group modes
      {0, 0, 4, 720, false},  {2, 0, 4, 720, false}, {3, 0, 4, 720, false},  // other orders
  };
  constexpr int kNozzle = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE("order " + std::to_string(c.order) + " mode " + std::to_string(c.mode) + " pass " +
                 std::to_string(c.pass) + " ydpi " + std::to_string(c.ydpi));
    Block b{};
    b[0xE6] = 4;
    b[0x49] = static_cast<std::uint8_t>(0x10 | c.order);  // bits 0-1 only
    EXPECT_EQ(render::rows_reversed(c.mode, c.pass, c.ydpi, b), c.reversed);
    if (c.mode == 6 || c.mode == 7) continue;
    SwathRenderer rr;
    rr.set_job(Job(4, c.mode, 360, c.ydpi, c.pass, 6));
    HandSwath s(4000, 4001, 0);  // far enough right for the half-width columns of mode 1
    s.set(0, 0, kNozzle, 0, 3);  // stream 0, channel 0: plane 3 (K, colour code 0)
    ASSERT_EQ(Render(rr, s, b), RenderResult::Rendered);
    const Canvas k = rr.canvas(3);
    ASSERT_FALSE(k.empty());
    const std::int64_t f = c.ydpi / 180;
    const std::int64_t nozzle = c.reversed ? 179 - kNozzle : kNozzle;
    EXPECT_EQ(k.top(), f * nozzle - render::vertical_offset(0, c.ydpi, 0, 4, false, b));
  }
}

// ---- Streams of each layout

// Slot groups told apart by their offsets: 0-7 +100 (word 206), 8-15 +10 (row
// bytes -10), 16-22 +200 (word 208), 24-31 +0; staggers with a = 1, b = 2.
Block GroupedBlock() {
  Block b{};
  b[160] = 2;
  b[162] = 1;
  put16(b, 206, 100);
  put16(b, 208, 200);
  for (int r = 0; r < 8; ++r) b[234 + r] = static_cast<std::uint8_t>(-10);
  return b;
}
constexpr std::int64_t kStagger[6] = {8, 6, 5, 3, 2, 0};  // after the (a + b) correction
constexpr std::int64_t kGroupOffset[4] = {100, 10, 200, 0};

constexpr std::array<std::int8_t, 6> L{3, 2, 1, 0, 4, 5};  // identity row map: K C M Y LC LM
constexpr std::array<std::int8_t, 6> kNone{-1, -1, -1, -1, -1, -1};
// Each layout's head streams, written out here from the call table of the
// formatters: the slot group, the pass row of nozzle 0 and the plane of each
// channel (identity row map, nozzle share 0).
struct Stream {
  int group;       // slot group of the stream (first slot / 8)
  int row_offset;  // pass row of nozzle 0
  std::array<std::int8_t, 6> planes;
};
struct LayoutCase {
  int layout;
  std::array<Stream, 4> streams;
};
constexpr Stream unused{0, 0, kNone};
constexpr LayoutCase kLayoutStreams[] = {
    {0, {{{1, 360, L}, {2, 540, L}, {3, 0, L}, {0, 180, L}}}},
    {4, {{{1, 0, L}, {2, 0, {7, 7, 7, 6, 6, 6}}, unused, {0, 0, {9, 9, 9, 8, 8, 8}}}}},
    {12, {{{1, 0, {3, 2, 1, 0, -1, -1}}, {2, 0, {5, 5, 5, 4, 4, 4}}, unused, {0, 0, {7, 7, 7, 6, 6, 6}}}}},
    {6, {{{1, 0, L}, {2, 180, L}, unused, unused}}},
    {8, {{{1, 180, L}, {2, 360, L}, unused, {0, 0, L}}}},
    {9, {{{2, 360, L}, {2, 360, {7, 7, 7, 6, 6, 6}}, unused, {0, 0, L}}}},
    {10, {{{2, 360, {6, 6, 6, 6, 6, 6}}, {1, 180, {7, 7, 7, 7, 7, 7}}, unused, {0, 0, L}}}},
    {11, {{{1, 180, {7, 7, 7, 6, 6, 6}}, {2, 360, L}, unused, {0, 0, L}}}},
};
// Rows by which a plane lags on a head at 360 dpi (F = 2, half = 1, base dpi
// 180, T1 = T2 = 0), from the table of vertical colour offsets. The stacked
// heads of layouts 0, 4 and 12 lag by colour; in layouts 6 and 8-11 each head
// stands where its slot group puts it: slots 16-23 are the first head (group
// 0), 8-15 the second (group 1, B + T1 = 180 pitches down), 0-7 the third
// (group 2, 2B + T2 = 360 pitches down), with half a pitch more for an odd
// channel where the table adds it.
std::int64_t Lag360(int layout, int plane, int slot_group) {
  const int code = plane < 4 ? 3 - plane : plane;
  const bool odd = code <= 5 && (code & 1);
  const int head = slot_group >= 2 ? 0 : slot_group == 1 ? 1 : 2;
  switch (layout) {
    case 4: return code <= 5 ? 360 + odd : (code >= 8 ? 720 : 0);
    case 12: return code <= 3 ? 360 + odd : (code >= 6 ? 720 : 0);
    case 6: case 8: return head == 0 ? odd : head == 1 ? 360 + odd : 720;
    case 9: return head == 0 ? 0 : head == 1 ? 360 + odd : 720 + odd;
    case 10: return head == 0 ? 0 : head == 1 ? 360 : 720 + odd;
    case 11: return head == 0 ? odd : head == 1 ? 360 : 720 + odd;
    default: return 0;
  }
}
// Whether nozzle n of a stream prints n pitches below the head's first nozzle
// (a head of its own height) rather than the stream's pass row.
bool ByHead(int layout) { return layout == 6 || (layout >= 8 && layout <= 11); }

TEST(SwathRender, EachLayoutsStreamsChannelsAndRows) {
  const Block blk = GroupedBlock();
  for (const LayoutCase& lc : kLayoutStreams) {
    for (int g = 0; g < 4; ++g) {
      for (int r = 0; r < 6; ++r) {
        SCOPED_TRACE("layout " + std::to_string(lc.layout) + " stream " + std::to_string(g) + " channel " +
                     std::to_string(r));
        SwathRenderer rr;
        rr.set_job(Job(lc.layout, 0, 360, 360, 2, 12));
        HandSwath s(1000, 1000 + 1, 0);  // 4 columns from column 2000
        s.set(g, 1, 0, r, 2);
        ASSERT_EQ(Render(rr, s, blk), RenderResult::Rendered);
        const Stream& st = lc.streams[g];
        const int plane = st.planes[r];
        const RenderStats stats = rr.stats();
        if (plane < 0) {
          EXPECT_EQ(stats.deposits, 0u);
          EXPECT_EQ(stats.stray, 1u);
          continue;
        }
        EXPECT_EQ(stats.deposits, 1u);
        EXPECT_EQ(stats.stray, 0u);
        const std::int64_t col = 2000 + 1 - (1350 + kStagger[r] + kGroupOffset[st.group]);
        const std::int64_t row = (ByHead(lc.layout) ? 0 : 2 * st.row_offset) - Lag360(lc.layout, plane, st.group);
        EXPECT_EQ(rr.pixel(plane, row, col), 2);
        EXPECT_EQ(rr.canvas(plane).inked_pixels(), 1u);
      }
    }
  }
}

// Round trip through a literal transcription of the formatter's common steps:
// random pass buffers of twelve planes are formatted into the four head
// streams of each layout, in both directions, cut at the positions that cover
// them, interleaved, and rendered; every pixel must come back on its plane at
// row F x pass row - lag (on a head of its own height, F x nozzle - the
// head's lag) and column 4x + t, as often as the streams printed it.
TEST(SwathRender, FormattedPassBuffersComeBackPixelForPixel) {
  constexpr int kStride = 5;      // bytes of a pass row: 20 pixels
  constexpr int kRows = 720;      // pass rows of a plane
  constexpr std::int64_t kSlices = 3000;
  static constexpr int kBits[6] = {5, 1, 0, 4, 3, 2};
  const Block blk = GroupedBlock();
  std::mt19937 rng(7);
  std::vector<std::vector<std::uint8_t>> planes(12, std::vector<std::uint8_t>(kRows * kStride));
  for (auto& pl : planes)
    for (auto& v : pl) v = static_cast<std::uint8_t>(rng() & rng());
  for (const LayoutCase& lc : kLayoutStreams) {
    for (std::uint8_t dir : {0, 1}) {
      SCOPED_TRACE("layout " + std::to_string(lc.layout) + " dir " + std::to_string(dir));
      std::array<std::vector<std::uint8_t>, 4> out;
      for (auto& o : out) o.assign(kSlices * 360, 0);
      std::int64_t minc = kSlices, maxc = -1;
      std::map<std::tuple<int, std::int64_t, std::int64_t>, std::pair<int, int>> want;  // value, count
      for (int g = 0; g < 4; ++g) {
        const Stream& st = lc.streams[g];
        for (int r = 0; r < 6; ++r) {
          const int p = st.planes[r];
          if (p < 0) continue;
          const std::int64_t o = slot_offset(8 * st.group + r, 360, dir, blk, 2, kSlices);
          for (int x = 0; x < kStride; ++x) {
            for (int n = 0; n < 180; ++n) {
              const int row = st.row_offset + n;
              const std::uint8_t v = planes[p][row * kStride + x];
              for (int m = 0; m < 8; ++m) {
                if ((v & (0x80 >> m)) == 0) continue;
                const int t = m / 2, h = m % 2;
                const std::int64_t c = dir == 0 ? o + 4 * x + t : o - 4 * x - t;
                out[g][c * 360 + h * 180 + n] |= static_cast<std::uint8_t>(1 << kBits[r]);
                minc = std::min(minc, c);
                maxc = std::max(maxc, c);
              }
              for (int t = 0; t < 4; ++t) {
                const int px = (v >> (6 - 2 * t)) & 3;
                if (px == 0) continue;
                const std::int64_t at = 2 * (ByHead(lc.layout) ? n : row) - Lag360(lc.layout, p, st.group);
                auto& w = want[{p, at, 4 * x + t}];
                w.first |= px;
                ++w.second;
              }
            }
          }
        }
      }
      ASSERT_GE(maxc, minc);
      // Positions covering [minc, maxc]: the data of a stream starts at Pstart x 2
      // forward and at slices - Pstart x 2 in reverse.
      std::uint16_t start, end;
      std::int64_t first;
      if (dir == 0) {
        start = static_cast<std::uint16_t>(minc / 2);
        end = static_cast<std::uint16_t>(maxc / 2 + 1);
        first = 2 * start;
      } else {
        start = static_cast<std::uint16_t>((kSlices - minc + 1) / 2);
        first = kSlices - 2 * start;
        end = static_cast<std::uint16_t>(start - (maxc - first + 2) / 2);
      }
      HandSwath s(start, end, dir);
      ASSERT_LE(first, minc);
      ASSERT_GT(first + s.cols, maxc);
      for (int g = 0; g < 4; ++g)
        std::copy(out[g].begin() + first * 360, out[g].begin() + (first + s.cols) * 360, s.streams[g].begin());
      SwathRenderer rr;
      rr.set_job(Job(lc.layout, 0, 360, 360, 2, 12));
      ASSERT_EQ(Render(rr, s, blk), RenderResult::Rendered);
      std::uint64_t total = 0;
      for (const auto& [key, w] : want) {
        const auto& [p, row, col] = key;
        total += static_cast<std::uint64_t>(w.second);
        ASSERT_EQ(rr.pixel(p, row, col), w.first) << "plane " << p << " row " << row << " col " << col;
        ASSERT_EQ(rr.ink(p, row, col), w.second) << "plane " << p << " row " << row << " col " << col;
      }
      EXPECT_GT(total, 1000u);
      EXPECT_EQ(rr.stats().deposits, total);
      EXPECT_EQ(rr.stats().stray, 0u);
    }
  }
}

TEST(SwathRender, NozzleShareRowTypesAndColourCount) {
  Block b{};
  b[0xE4] = 0x10;  // share 1: colour on nozzles 90-179, white on 0-89, base dpi 90
  b[0xDE] = 0x01;  // RowTypeA[0] = 10: slot 21 (the last white row) prints nothing
  SwathRenderer rr;
  rr.set_job(Job(12, 0, 360, 360, 2, 8));
  HandSwath s(1000, 1001, 0);
  s.set(0, 0, 89, 0, 3);   // colour head below its share: stray
  s.set(0, 0, 90, 0, 3);   // first colour nozzle: pass row 0
  s.set(0, 0, 179, 2, 1);  // last: pass row 89
  s.set(1, 0, 89, 3, 2);   // last white nozzle of the share
  s.set(1, 0, 90, 3, 2);   // beyond it: stray
  s.set(1, 0, 0, 5, 2);    // slot 21: its row type leaves it out
  s.set(1, 0, 0, 4, 2);    // slot 20 still prints
  ASSERT_EQ(Render(rr, s, b), RenderResult::Rendered);
  const RenderStats st = rr.stats();
  EXPECT_EQ(st.deposits, 4u);
  EXPECT_EQ(st.stray, 3u);
  // Colour planes lag F x (B + T1) = 180 rows, plus half (1) on odd rows.
  EXPECT_EQ(rr.pixel(3, -180, 2000 - 1350), 3);            // K on channel 0
  EXPECT_EQ(rr.pixel(1, 2 * 89 - 180, 2000 - 1350), 1);    // M on channel 2
  EXPECT_EQ(rr.pixel(4, 2 * 89, 2000 - 1350), 2);          // white A (colour 4) on slot 19
  EXPECT_EQ(rr.pixel(4, 0, 2000 - 1350), 2);               // slot 20

  // With four colours, a channel that maps to a fifth plane prints nothing.
  SwathRenderer r4;
  r4.set_job(Job(4, 0, 360, 360, 2, 4));
  HandSwath t(1000, 1001, 0);
  t.set(0, 0, 0, 4, 2);
  t.set(0, 0, 0, 3, 2);
  ASSERT_EQ(Render(r4, t, Block{}), RenderResult::Rendered);
  EXPECT_EQ(r4.stats().deposits, 1u);
  EXPECT_EQ(r4.stats().stray, 1u);
}

TEST(SwathRender, CustomRowMapMovesPlanesBetweenChannels) {
  Block b{};
  b[0x45] = 0x12;
  b[0x46] = 0x34;
  b[0x47] = 0x56;  // arguments K C M Y 4 5 on channels 4 5 2 3 0 1
  SwathRenderer rr;
  rr.set_job(Job(6, 0, 360, 360, 2, 6));
  HandSwath s(1000, 1001, 0);
  s.set(0, 0, 0, 4, 2);  // channel 4: K
  s.set(0, 0, 0, 0, 2);  // channel 0: colour 4
  s.set(0, 0, 0, 1, 2);  // channel 1: colour 5 (odd row: half a row up)
  ASSERT_EQ(Render(rr, s, b), RenderResult::Rendered);
  // Stream 0 is layout 6's second head, B + T1 = 180 pitches (360 rows) down.
  EXPECT_EQ(rr.pixel(3, -360, 2000 - 1350), 2);
  EXPECT_EQ(rr.pixel(4, -360, 2000 - 1350), 2);
  EXPECT_EQ(rr.pixel(5, -361, 2000 - 1350), 2);
  EXPECT_EQ(rr.stats().deposits, 3u);
}

TEST(SwathRender, DirectionMirrorsColumnsAndKeepsBothHalves) {
  // Zero calibration at 360 dpi: forward offset 1350; reverse (counted from 0)
  // -1350 + g5 (0) - 47. Start position 1000 is column 2000 either way.
  struct Case {
    std::uint8_t dir;
    int k;
    std::uint8_t v;
    std::int64_t col;
  };
  const Case cases[] = {
      {0, 0, 2, 650}, {0, 1, 1, 651}, {0, 5, 3, 655},
      {1, 0, 2, 603}, {1, 1, 1, 602}, {1, 5, 3, 598},
  };
  for (const Case& c : cases) {
    SwathRenderer rr;
    rr.set_job(Job(6, 0, 360, 360, 2));
    HandSwath s(1000, 1003, c.dir);
    s.set(0, c.k, 7, 2, c.v);
    ASSERT_EQ(Render(rr, s, Block{}), RenderResult::Rendered);
    EXPECT_EQ(rr.pixel(1, 14 - kSecondHead, c.col), c.v) << "dir " << int(c.dir) << " k " << c.k;
    EXPECT_EQ(rr.stats().deposits, 1u);
  }
}

TEST(SwathRender, FeedUnitsBecomeRowsSummed) {
  struct Case {
    std::uint16_t units;
    std::uint32_t ydpi;
    std::uint16_t firmware;
    std::int64_t rows;
    std::uint64_t unknown;
  };
  const Case cases[] = {
      {40, 360, 670, 5, 0},   // 5 rows at 360 dpi are 40 units
      {37, 720, 700, 10, 0},  // 9.25 rows: ceil
      {37, 720, 366, 10, 0},  // the early firmware that carries units
      {37, 720, 669, 0, 1},   // no units in the header
  };
  for (const Case& c : cases) {
    SwathRenderer rr;
    rr.set_job(Job(6, 0, 360, c.ydpi, 2));
    HandSwath a(1000, 1001, 0);
    a.set(0, 0, 0, 0, 2);
    a.feed_units = c.units;
    ASSERT_EQ(Render(rr, a, Block{}, c.firmware), RenderResult::Rendered);
    HandSwath e(0, 0, 0);  // feed-only record
    e.feed_units = c.units;
    ASSERT_EQ(Render(rr, e, Block{}, c.firmware), RenderResult::FeedOnly);
    HandSwath b = a;
    b.serial = 3;
    ASSERT_EQ(Render(rr, b, Block{}, c.firmware), RenderResult::Rendered);
    SCOPED_TRACE("units " + std::to_string(c.units) + " firmware " + std::to_string(c.firmware));
    EXPECT_EQ(rr.stats().unknown_feeds, 3 * c.unknown);
    EXPECT_EQ(rr.stats().fed_rows, 3 * c.rows);
    EXPECT_EQ(rr.pixel(3, 2 * c.rows - kSecondHead * std::int64_t(c.ydpi) / 360, 650), 2);
    EXPECT_EQ(rr.ink(3, -kSecondHead * std::int64_t(c.ydpi) / 360, 650), c.rows == 0 ? 2 : 1);
  }
}

TEST(SwathRender, OrsWherePrintedTwiceAndCountsInk) {
  SwathRenderer rr;
  rr.set_job(Job(6, 0, 360, 360, 2));
  HandSwath a(1000, 1001, 0);
  a.set(0, 0, 0, 0, 2);
  a.set(0, 2, 0, 0, 1);
  ASSERT_EQ(Render(rr, a, Block{}), RenderResult::Rendered);
  HandSwath a2 = a;
  a2.streams[0].assign(a2.streams[0].size(), 0);
  a2.set(0, 0, 0, 0, 1);
  ASSERT_EQ(Render(rr, a2, Block{}), RenderResult::Rendered);
  EXPECT_EQ(rr.pixel(3, -kSecondHead, 650), 3);
  EXPECT_EQ(rr.ink(3, -kSecondHead, 650), 2);
  EXPECT_EQ(rr.pixel(3, -kSecondHead, 652), 1);
  EXPECT_EQ(rr.ink(3, -kSecondHead, 652), 1);
  EXPECT_EQ(rr.max_ink(), 2);
  EXPECT_EQ(rr.canvas(3).inked_pixels(), 2u);
}

TEST(SwathRender, PassParityOfTheHalfWidthModes) {
  // Each swath carries one pixel at formatting column 650 and a feed of one
  // pass; the job column is 2 x 650 + parity.
  struct Case {
    int mode, layout;
    std::uint32_t x, y, pass;
    int stream, nozzle;            // nozzle 0 of the stream's first row group, or a later group
    std::vector<int> parity;       // per pass index 0, 1, 2 ...
  };
  const std::vector<Case> cases = {
      {1, 4, 720, 360, 4, 0, 0, {0, 0, 1, 1, 0, 0}},          // first half of the passes even, then odd
      {1, 12, 720, 720, 8, 0, 0, {0, 0, 0, 0, 1, 1, 1, 1, 0}},
      {6, 8, 720, 540, 3, 3, 0, {0, 1, 0, 1}},                // by the pass index
      {6, 6, 720, 360, 2, 0, 0, {1, 1, 1}},                   // layout 6: row group 0 odd ...
      {6, 6, 720, 360, 2, 1, 0, {0, 0, 0}},                   // ... row group 1 even
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " layout " + std::to_string(c.layout) + " stream " +
                 std::to_string(c.stream));
    SwathRenderer rr;
    rr.set_job(Job(c.layout, c.mode, c.x, c.y, c.pass));
    std::uint64_t seen[2] = {0, 0};  // pixels in the even and the odd column so far
    for (std::size_t i = 0; i < c.parity.size(); ++i) {
      HandSwath s(1000, 1001, 0);
      s.set(c.stream, 0, c.nozzle, 0, 2);
      s.feed_units = static_cast<std::uint16_t>(5 * 2880 / c.y);  // 5 rows: every pass on rows of its own
      s.serial = static_cast<std::uint32_t>(i + 1);
      ASSERT_EQ(Render(rr, s, Block{}), RenderResult::Rendered);
      ++seen[c.parity[i]];
      const Canvas cv = rr.canvas(3);
      for (int par = 0; par < 2; ++par) {
        std::uint64_t n = 0;
        for (std::int64_t row = cv.top(); row < cv.bottom(); ++row) n += cv.pixel(row, 2 * 650 + par) != 0;
        EXPECT_EQ(n, seen[par]) << "after pass " << i << ", parity " << par;
      }
      EXPECT_EQ(cv.inked_pixels(), i + 1);
    }
  }
}

TEST(SwathRender, FeedOnlyRecordsCountThePassesTheyFold) {
  // Mode 1 with Pass 8: passes 0-3 print even columns, 4-7 odd. Pass 0 has ink
  // and feeds 9 rows; three empty passes follow as one feed-only record of 30
  // rows; the next swath is pass 4 (odd), whether the rows of a pass are given
  // (10) or taken from the pass with ink (9).
  for (std::uint32_t lines : {10u, 0u}) {
    SwathRenderer rr;
    RenderJob j = Job(4, 1, 720, 360, 8);
    j.lines_per_pass = lines;
    rr.set_job(j);
    HandSwath a(1000, 1001, 0);
    a.set(0, 0, 0, 0, 2);
    a.feed_units = 9 * 8;
    ASSERT_EQ(Render(rr, a, Block{}), RenderResult::Rendered);
    HandSwath e(0, 0, 0);
    e.feed_units = 30 * 8;
    ASSERT_EQ(Render(rr, e, Block{}), RenderResult::FeedOnly);
    EXPECT_EQ(rr.stats().passes, 4u) << lines;
    HandSwath b = a;
    b.feed_units = 0;
    ASSERT_EQ(Render(rr, b, Block{}), RenderResult::Rendered);
    EXPECT_EQ(rr.pixel(3, -360, 1300), 2) << lines;      // pass 0: even column
    EXPECT_EQ(rr.pixel(3, 39 - 360, 1301), 2) << lines;  // pass 4: odd column, 39 rows on
  }
}

TEST(SwathRender, FeedOnlyRecordsFoldOverTheMeanFeedOfThePassesWithInk) {
  // Mode 1 with Pass 8 feeds 9, 9, 9, 13 rows a cycle (ten a pass). Passes
  // 0-3 have ink; passes 4-7 fold into one record of 40 rows: four passes,
  // though the last pass with ink fed 13. Pass 8 prints even columns again.
  SwathRenderer rr;
  rr.set_job(Job(4, 1, 720, 360, 8));
  const std::uint16_t feeds[4] = {9, 9, 9, 13};
  for (std::uint32_t i = 0; i < 4; ++i) {
    HandSwath a(1000, 1001, 0);
    a.set(0, 0, 0, 0, 2);
    a.feed_units = static_cast<std::uint16_t>(feeds[i] * 8);
    a.serial = i + 1;
    ASSERT_EQ(Render(rr, a, Block{}), RenderResult::Rendered);
  }
  HandSwath e(0, 0, 0);
  e.feed_units = 40 * 8;
  e.serial = 5;
  ASSERT_EQ(Render(rr, e, Block{}), RenderResult::FeedOnly);
  EXPECT_EQ(rr.stats().passes, 8u);
  HandSwath b(1000, 1001, 0);
  b.set(0, 0, 0, 0, 2);
  b.serial = 6;
  ASSERT_EQ(Render(rr, b, Block{}), RenderResult::Rendered);
  EXPECT_EQ(rr.pixel(3, 80 - 360, 1300), 2);  // pass 8, 80 rows on: even column
  EXPECT_EQ(rr.pixel(3, 80 - 360, 1301), 0);
}

// Where a head's nozzles land, as a printer's carriage puts them: after 180
// rows fed, nozzle n of a head prints raster row 180 + F x n less the plane's
// vertical offset on that head: F x (B + T1) for the second head (slots 8-13),
// F x (2B + T2) for the third (slots 0-5), nothing for the first (slots
// 16-21), and half a pitch (F / 2) more for an odd channel where the table of
// vertical colour offsets adds it (layouts 8 and 11 on the first head, 8 and 9
// on the second, 9, 10 and 11 on the third; never for white and varnish,
// which count as channel 0). B = 180, F = YDPI / 180. The values below were
// worked out by hand from that table for each layout and each YDPI it prints
// at, a plane on an even and one on an odd channel of every head that prints
// it (white and varnish on theirs), with T1 = T2 = 0 and with T1 = 7, T2 = -5.
// The print mode (here 7, 360 dpi across) and the pass count play no part: the
// job runs at the plain mode-7 pass count (YDPI / 360) and at YDPI / 180.
TEST(SwathRender, EachHeadPrintsWhereItStands) {
  struct Case {
    int layout;
    std::uint32_t ydpi;
    int stream, channel, plane;
    std::int64_t zero[2];   // rows of nozzles 0 and 1, T1 = T2 = 0
    std::int64_t moved[2];  // T1 = 7, T2 = -5
  };
  const Case cases[] = {
    // layout 8
    {8, 540, 1, 0, 3, {180, 183}, {180, 183}},  // 16-21, K
    {8, 540, 1, 1, 2, {179, 182}, {179, 182}},  // 16-21, C
    {8, 540, 0, 0, 3, {-360, -357}, {-381, -378}},  // 8-13, K
    {8, 540, 0, 1, 2, {-361, -358}, {-382, -379}},  // 8-13, C
    {8, 540, 3, 0, 3, {-900, -897}, {-885, -882}},  // 0-5, K
    {8, 540, 3, 1, 2, {-900, -897}, {-885, -882}},  // 0-5, C
    {8, 1080, 1, 0, 3, {180, 186}, {180, 186}},  // 16-21, K
    {8, 1080, 1, 1, 2, {177, 183}, {177, 183}},  // 16-21, C
    {8, 1080, 0, 0, 3, {-900, -894}, {-942, -936}},  // 8-13, K
    {8, 1080, 0, 1, 2, {-903, -897}, {-945, -939}},  // 8-13, C
    {8, 1080, 3, 0, 3, {-1980, -1974}, {-1950, -1944}},  // 0-5, K
    {8, 1080, 3, 1, 2, {-1980, -1974}, {-1950, -1944}},  // 0-5, C
    {8, 2160, 1, 0, 3, {180, 192}, {180, 192}},  // 16-21, K
    {8, 2160, 1, 1, 2, {174, 186}, {174, 186}},  // 16-21, C
    {8, 2160, 0, 0, 3, {-1980, -1968}, {-2064, -2052}},  // 8-13, K
    {8, 2160, 0, 1, 2, {-1986, -1974}, {-2070, -2058}},  // 8-13, C
    {8, 2160, 3, 0, 3, {-4140, -4128}, {-4080, -4068}},  // 0-5, K
    {8, 2160, 3, 1, 2, {-4140, -4128}, {-4080, -4068}},  // 0-5, C
    // layout 9
    {9, 360, 0, 0, 3, {180, 182}, {180, 182}},  // 16-21 colour, K
    {9, 360, 0, 1, 2, {180, 182}, {180, 182}},  // 16-21 colour, C
    {9, 360, 1, 3, 6, {180, 182}, {180, 182}},  // 16-21 white, W
    {9, 360, 1, 0, 7, {180, 182}, {180, 182}},  // 16-21 white, V
    {9, 360, 3, 0, 3, {-540, -538}, {-530, -528}},  // 0-5 colour, K
    {9, 360, 3, 1, 2, {-541, -539}, {-531, -529}},  // 0-5 colour, C
    {9, 720, 0, 0, 3, {180, 184}, {180, 184}},  // 16-21 colour, K
    {9, 720, 0, 1, 2, {180, 184}, {180, 184}},  // 16-21 colour, C
    {9, 720, 1, 3, 6, {180, 184}, {180, 184}},  // 16-21 white, W
    {9, 720, 1, 0, 7, {180, 184}, {180, 184}},  // 16-21 white, V
    {9, 720, 3, 0, 3, {-1260, -1256}, {-1240, -1236}},  // 0-5 colour, K
    {9, 720, 3, 1, 2, {-1262, -1258}, {-1242, -1238}},  // 0-5 colour, C
    {9, 1080, 0, 0, 3, {180, 186}, {180, 186}},  // 16-21 colour, K
    {9, 1080, 0, 1, 2, {180, 186}, {180, 186}},  // 16-21 colour, C
    {9, 1080, 1, 3, 6, {180, 186}, {180, 186}},  // 16-21 white, W
    {9, 1080, 1, 0, 7, {180, 186}, {180, 186}},  // 16-21 white, V
    {9, 1080, 3, 0, 3, {-1980, -1974}, {-1950, -1944}},  // 0-5 colour, K
    {9, 1080, 3, 1, 2, {-1983, -1977}, {-1953, -1947}},  // 0-5 colour, C
    {9, 1440, 0, 0, 3, {180, 188}, {180, 188}},  // 16-21 colour, K
    {9, 1440, 0, 1, 2, {180, 188}, {180, 188}},  // 16-21 colour, C
    {9, 1440, 1, 3, 6, {180, 188}, {180, 188}},  // 16-21 white, W
    {9, 1440, 1, 0, 7, {180, 188}, {180, 188}},  // 16-21 white, V
    {9, 1440, 3, 0, 3, {-2700, -2692}, {-2660, -2652}},  // 0-5 colour, K
    {9, 1440, 3, 1, 2, {-2704, -2696}, {-2664, -2656}},  // 0-5 colour, C
    {9, 2160, 0, 0, 3, {180, 192}, {180, 192}},  // 16-21 colour, K
    {9, 2160, 0, 1, 2, {180, 192}, {180, 192}},  // 16-21 colour, C
    {9, 2160, 1, 3, 6, {180, 192}, {180, 192}},  // 16-21 white, W
    {9, 2160, 1, 0, 7, {180, 192}, {180, 192}},  // 16-21 white, V
    {9, 2160, 3, 0, 3, {-4140, -4128}, {-4080, -4068}},  // 0-5 colour, K
    {9, 2160, 3, 1, 2, {-4146, -4134}, {-4086, -4074}},  // 0-5 colour, C
    {9, 2880, 0, 0, 3, {180, 196}, {180, 196}},  // 16-21 colour, K
    {9, 2880, 0, 1, 2, {180, 196}, {180, 196}},  // 16-21 colour, C
    {9, 2880, 1, 3, 6, {180, 196}, {180, 196}},  // 16-21 white, W
    {9, 2880, 1, 0, 7, {180, 196}, {180, 196}},  // 16-21 white, V
    {9, 2880, 3, 0, 3, {-5580, -5564}, {-5500, -5484}},  // 0-5 colour, K
    {9, 2880, 3, 1, 2, {-5588, -5572}, {-5508, -5492}},  // 0-5 colour, C
    // layout 10
    {10, 180, 0, 0, 6, {180, 181}, {180, 181}},  // 16-21 white, W
    {10, 180, 1, 1, 7, {0, 1}, {-7, -6}},  // 8-13 varnish, V
    {10, 180, 3, 0, 3, {-180, -179}, {-175, -174}},  // 0-5 colour, K
    {10, 180, 3, 1, 2, {-180, -179}, {-175, -174}},  // 0-5 colour, C
    {10, 360, 0, 0, 6, {180, 182}, {180, 182}},  // 16-21 white, W
    {10, 360, 1, 1, 7, {-180, -178}, {-194, -192}},  // 8-13 varnish, V
    {10, 360, 3, 0, 3, {-540, -538}, {-530, -528}},  // 0-5 colour, K
    {10, 360, 3, 1, 2, {-541, -539}, {-531, -529}},  // 0-5 colour, C
    {10, 540, 0, 0, 6, {180, 183}, {180, 183}},  // 16-21 white, W
    {10, 540, 1, 1, 7, {-360, -357}, {-381, -378}},  // 8-13 varnish, V
    {10, 540, 3, 0, 3, {-900, -897}, {-885, -882}},  // 0-5 colour, K
    {10, 540, 3, 1, 2, {-901, -898}, {-886, -883}},  // 0-5 colour, C
    {10, 720, 0, 0, 6, {180, 184}, {180, 184}},  // 16-21 white, W
    {10, 720, 1, 1, 7, {-540, -536}, {-568, -564}},  // 8-13 varnish, V
    {10, 720, 3, 0, 3, {-1260, -1256}, {-1240, -1236}},  // 0-5 colour, K
    {10, 720, 3, 1, 2, {-1262, -1258}, {-1242, -1238}},  // 0-5 colour, C
    {10, 1080, 0, 0, 6, {180, 186}, {180, 186}},  // 16-21 white, W
    {10, 1080, 1, 1, 7, {-900, -894}, {-942, -936}},  // 8-13 varnish, V
    {10, 1080, 3, 0, 3, {-1980, -1974}, {-1950, -1944}},  // 0-5 colour, K
    {10, 1080, 3, 1, 2, {-1983, -1977}, {-1953, -1947}},  // 0-5 colour, C
    {10, 1440, 0, 0, 6, {180, 188}, {180, 188}},  // 16-21 white, W
    {10, 1440, 1, 1, 7, {-1260, -1252}, {-1316, -1308}},  // 8-13 varnish, V
    {10, 1440, 3, 0, 3, {-2700, -2692}, {-2660, -2652}},  // 0-5 colour, K
    {10, 1440, 3, 1, 2, {-2704, -2696}, {-2664, -2656}},  // 0-5 colour, C
    {10, 2160, 0, 0, 6, {180, 192}, {180, 192}},  // 16-21 white, W
    {10, 2160, 1, 1, 7, {-1980, -1968}, {-2064, -2052}},  // 8-13 varnish, V
    {10, 2160, 3, 0, 3, {-4140, -4128}, {-4080, -4068}},  // 0-5 colour, K
    {10, 2160, 3, 1, 2, {-4146, -4134}, {-4086, -4074}},  // 0-5 colour, C
    {10, 2880, 0, 0, 6, {180, 196}, {180, 196}},  // 16-21 white, W
    {10, 2880, 1, 1, 7, {-2700, -2684}, {-2812, -2796}},  // 8-13 varnish, V
    {10, 2880, 3, 0, 3, {-5580, -5564}, {-5500, -5484}},  // 0-5 colour, K
    {10, 2880, 3, 1, 2, {-5588, -5572}, {-5508, -5492}},  // 0-5 colour, C
    // layout 11
    {11, 180, 1, 0, 3, {180, 181}, {180, 181}},  // 16-21 colour, K
    {11, 180, 1, 1, 2, {180, 181}, {180, 181}},  // 16-21 colour, C
    {11, 180, 0, 3, 6, {0, 1}, {-7, -6}},  // 8-13 white/varnish, W
    {11, 180, 0, 0, 7, {0, 1}, {-7, -6}},  // 8-13 white/varnish, V
    {11, 180, 3, 0, 3, {-180, -179}, {-175, -174}},  // 0-5 colour, K
    {11, 180, 3, 1, 2, {-180, -179}, {-175, -174}},  // 0-5 colour, C
    {11, 360, 1, 0, 3, {180, 182}, {180, 182}},  // 16-21 colour, K
    {11, 360, 1, 1, 2, {179, 181}, {179, 181}},  // 16-21 colour, C
    {11, 360, 0, 3, 6, {-180, -178}, {-194, -192}},  // 8-13 white/varnish, W
    {11, 360, 0, 0, 7, {-180, -178}, {-194, -192}},  // 8-13 white/varnish, V
    {11, 360, 3, 0, 3, {-540, -538}, {-530, -528}},  // 0-5 colour, K
    {11, 360, 3, 1, 2, {-541, -539}, {-531, -529}},  // 0-5 colour, C
    {11, 540, 1, 0, 3, {180, 183}, {180, 183}},  // 16-21 colour, K
    {11, 540, 1, 1, 2, {179, 182}, {179, 182}},  // 16-21 colour, C
    {11, 540, 0, 3, 6, {-360, -357}, {-381, -378}},  // 8-13 white/varnish, W
    {11, 540, 0, 0, 7, {-360, -357}, {-381, -378}},  // 8-13 white/varnish, V
    {11, 540, 3, 0, 3, {-900, -897}, {-885, -882}},  // 0-5 colour, K
    {11, 540, 3, 1, 2, {-901, -898}, {-886, -883}},  // 0-5 colour, C
    {11, 720, 1, 0, 3, {180, 184}, {180, 184}},  // 16-21 colour, K
    {11, 720, 1, 1, 2, {178, 182}, {178, 182}},  // 16-21 colour, C
    {11, 720, 0, 3, 6, {-540, -536}, {-568, -564}},  // 8-13 white/varnish, W
    {11, 720, 0, 0, 7, {-540, -536}, {-568, -564}},  // 8-13 white/varnish, V
    {11, 720, 3, 0, 3, {-1260, -1256}, {-1240, -1236}},  // 0-5 colour, K
    {11, 720, 3, 1, 2, {-1262, -1258}, {-1242, -1238}},  // 0-5 colour, C
    {11, 1080, 1, 0, 3, {180, 186}, {180, 186}},  // 16-21 colour, K
    {11, 1080, 1, 1, 2, {177, 183}, {177, 183}},  // 16-21 colour, C
    {11, 1080, 0, 3, 6, {-900, -894}, {-942, -936}},  // 8-13 white/varnish, W
    {11, 1080, 0, 0, 7, {-900, -894}, {-942, -936}},  // 8-13 white/varnish, V
    {11, 1080, 3, 0, 3, {-1980, -1974}, {-1950, -1944}},  // 0-5 colour, K
    {11, 1080, 3, 1, 2, {-1983, -1977}, {-1953, -1947}},  // 0-5 colour, C
    {11, 1440, 1, 0, 3, {180, 188}, {180, 188}},  // 16-21 colour, K
    {11, 1440, 1, 1, 2, {176, 184}, {176, 184}},  // 16-21 colour, C
    {11, 1440, 0, 3, 6, {-1260, -1252}, {-1316, -1308}},  // 8-13 white/varnish, W
    {11, 1440, 0, 0, 7, {-1260, -1252}, {-1316, -1308}},  // 8-13 white/varnish, V
    {11, 1440, 3, 0, 3, {-2700, -2692}, {-2660, -2652}},  // 0-5 colour, K
    {11, 1440, 3, 1, 2, {-2704, -2696}, {-2664, -2656}},  // 0-5 colour, C
    {11, 2160, 1, 0, 3, {180, 192}, {180, 192}},  // 16-21 colour, K
    {11, 2160, 1, 1, 2, {174, 186}, {174, 186}},  // 16-21 colour, C
    {11, 2160, 0, 3, 6, {-1980, -1968}, {-2064, -2052}},  // 8-13 white/varnish, W
    {11, 2160, 0, 0, 7, {-1980, -1968}, {-2064, -2052}},  // 8-13 white/varnish, V
    {11, 2160, 3, 0, 3, {-4140, -4128}, {-4080, -4068}},  // 0-5 colour, K
    {11, 2160, 3, 1, 2, {-4146, -4134}, {-4086, -4074}},  // 0-5 colour, C
    {11, 2880, 1, 0, 3, {180, 196}, {180, 196}},  // 16-21 colour, K
    {11, 2880, 1, 1, 2, {172, 188}, {172, 188}},  // 16-21 colour, C
    {11, 2880, 0, 3, 6, {-2700, -2684}, {-2812, -2796}},  // 8-13 white/varnish, W
    {11, 2880, 0, 0, 7, {-2700, -2684}, {-2812, -2796}},  // 8-13 white/varnish, V
    {11, 2880, 3, 0, 3, {-5580, -5564}, {-5500, -5484}},  // 0-5 colour, K
    {11, 2880, 3, 1, 2, {-5588, -5572}, {-5508, -5492}},  // 0-5 colour, C
  };
  for (const Case& c : cases) {
    for (int run = 0; run < 4; ++run) {
      const int moved = run % 2;
      const std::uint32_t pass = run < 2 ? std::max<std::uint32_t>(c.ydpi / 360, 1) : c.ydpi / 180;
      SCOPED_TRACE("layout " + std::to_string(c.layout) + " ydpi " + std::to_string(c.ydpi) + " stream " +
                   std::to_string(c.stream) + " channel " + std::to_string(c.channel) + (moved ? " T1 7 T2 -5" : "") +
                   " pass " + std::to_string(pass));
      Block b{};
      if (moved) {
        put16(b, 0x1C4, 7);
        put16(b, 0x1C6, static_cast<std::uint16_t>(-5));
      }
      SwathRenderer rr;
      rr.set_job(Job(c.layout, 7, 360, c.ydpi, pass, c.layout == 8 ? 6 : 8));
      HandSwath feed(0, 0, 0);
      feed.feed_units = static_cast<std::uint16_t>(180 * 2880 / c.ydpi);
      ASSERT_EQ(Render(rr, feed, b), RenderResult::FeedOnly);
      ASSERT_EQ(rr.stats().fed_rows, 180);
      HandSwath s(1000, 1001, 0);
      s.serial = 2;
      s.set(c.stream, 0, 0, c.channel, 2);
      s.set(c.stream, 1, 1, c.channel, 1);  // nozzle 1 one column on
      ASSERT_EQ(Render(rr, s, b), RenderResult::Rendered);
      EXPECT_EQ(rr.stats().deposits, 2u);
      EXPECT_EQ(rr.stats().stray, 0u);
      const std::int64_t* want = moved ? c.moved : c.zero;
      EXPECT_EQ(rr.pixel(c.plane, want[0], 650), 2);
      EXPECT_EQ(rr.pixel(c.plane, want[1], 651), 1);
      EXPECT_EQ(rr.canvas(c.plane).inked_pixels(), 2u);
    }
  }
}

TEST(SwathRender, RefusesWhatItCannotRead) {
  const Block blk{};
  SwathRenderer none;
  HandSwath s(1000, 1001, 0);
  s.set(0, 0, 0, 0, 2);
  EXPECT_EQ(Render(none, s, blk), RenderResult::NoJob);

  SwathRenderer rr;
  rr.set_job(Job(6, 0, 360, 360, 2));
  auto h = s.header();
  auto d = s.data();
  h[1] = 0x48;
  EXPECT_EQ(rr.render(h, d, blk, kFirmware), RenderResult::BadHeader);
  h = s.header();
  const std::uint32_t need = static_cast<std::uint32_t>(4 * s.streams[0].size());
  h[4] = static_cast<std::uint8_t>(need - 2);  // DataSize below the extent's bytes
  h[5] = static_cast<std::uint8_t>((need - 2) >> 8);
  h[6] = static_cast<std::uint8_t>((need - 2) >> 16);
  h[7] = 0;
  EXPECT_EQ(rr.render(h, d, blk, kFirmware), RenderResult::ShortData);
  h = s.header();
  d.resize(need - 1);  // fewer bytes than the extent
  EXPECT_EQ(rr.render(h, d, blk, kFirmware), RenderResult::ShortData);
  EXPECT_EQ(rr.stats().refused, 3u);
  EXPECT_EQ(rr.stats().deposits, 0u);

  for (const RenderJob& j : {Job(5, 0, 360, 360, 2), Job(6, 0x68, 360, 360, 2), Job(6, 0, 360, 90, 2)}) {
    SwathRenderer odd;
    odd.set_job(j);
    EXPECT_EQ(Render(odd, s, blk), RenderResult::Unsupported) << j.layout << " " << j.mode << " " << j.ydpi;
  }

  // Bits 6 and 7 of a nozzle byte belong to no channel.
  SwathRenderer st;
  st.set_job(Job(6, 0, 360, 360, 2));
  HandSwath t(1000, 1001, 0);
  t.streams[0][5] = 0xC0;
  ASSERT_EQ(Render(st, t, blk), RenderResult::Rendered);
  EXPECT_EQ(st.stats().stray, 1u);
  EXPECT_EQ(st.stats().deposits, 0u);
}

TEST(SwathRender, CanvasLimitsClipInsteadOfGrowing) {
  RenderLimits lim;
  lim.max_rows = 10;
  lim.max_columns = 700;
  lim.max_cells = 2000;  // a row costs 16, a pixel 1
  SwathRenderer rr(lim);
  rr.set_job(Job(6, 0, 360, 360, 2));
  HandSwath s(1000, 1030, 0);  // columns 650 ..
  s.set(0, 0, 0, 0, 2);   // row 0, column 650: 16 + 651
  s.set(0, 0, 2, 0, 2);   // row 4: 4 x 16 + 651
  s.set(0, 0, 6, 0, 2);   // row 12: beyond ten rows
  s.set(0, 50, 0, 0, 2);  // column 700: beyond the width
  s.set(0, 0, 4, 0, 2);   // row 8: 4 x 16 + 651 more than the budget holds
  ASSERT_EQ(Render(rr, s, Block{}), RenderResult::Rendered);
  EXPECT_EQ(rr.stats().deposits, 2u);
  EXPECT_EQ(rr.stats().clipped, 3u);
  EXPECT_EQ(rr.pixel(3, 4 - kSecondHead, 650), 2);
  EXPECT_EQ(rr.pixel(3, 8 - kSecondHead, 650), 0);
}

TEST(SwathRender, WritesATintedPng) {
  char tmpl[] = "/tmp/palvor-render-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  SwathRenderer rr;
  std::string err;
  EXPECT_FALSE(rr.write_png(dir + "/empty.png", &err));
  EXPECT_FALSE(err.empty());
  rr.set_job(Job(6, 0, 360, 360, 2));
  HandSwath s(1000, 1001, 0);
  s.set(0, 0, 0, 0, 3);
  s.set(0, 3, 9, 2, 2);
  ASSERT_EQ(Render(rr, s, Block{}), RenderResult::Rendered);
  const std::string path = dir + "/render.png";
  ASSERT_TRUE(rr.write_png(path, &err)) << err;
  std::ifstream f(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 24u);
  const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(sig, sig + 8, bytes.begin()));
  auto be32 = [&](std::size_t o) {
    return (std::uint32_t(bytes[o]) << 24) | (std::uint32_t(bytes[o + 1]) << 16) | (std::uint32_t(bytes[o + 2]) << 8) |
           bytes[o + 3];
  };
  EXPECT_EQ(be32(16), 2000u - 1350 + 3 + 1);  // width: the rightmost pixel + 1
  EXPECT_EQ(be32(20), 19u);                   // rows 0 .. 18
  EXPECT_FALSE(rr.write_png(dir + "/no/such/dir/x.png", &err));
  EXPECT_NE(err.find("no/such/dir"), std::string::npos) << err;
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

TEST(SwathRender, JobFromThePrintStartCommand) {
  struct Case {
    std::uint8_t nibble, xres, yres, pass;
    std::uint32_t x, y;
    int layout, mode;
  };
  const Case cases[] = {
      {4, 2, 2, 2, 360, 360, 4, 0},    // 360 dpi, mode 0: Pass = YDPI / 180
      {4, 2, 2, 4, 720, 360, 4, 1},    // 720 dpi shares class 2 in mode 1: Pass doubled
      // Heads at different heights: as many passes as the pitch has rows in
      // mode 7 (twice as many in mode 6), where some plane's heads all sit on
      // whole pitches.
      {8, 2, 3, 3, 360, 540, 8, 7},
      {8, 2, 3, 6, 720, 540, 8, 6},
      {8, 2, 5, 6, 360, 1080, 8, 7},
      {8, 2, 5, 12, 720, 1080, 8, 6},
      {10, 2, 4, 4, 360, 720, 10, 7},
      {10, 2, 4, 8, 720, 720, 10, 6},
      {9, 2, 4, 4, 360, 720, 9, 7},
      {9, 2, 4, 8, 720, 720, 9, 6},
      // Layout 6 runs four passes at 720 dpi down either way (mode 6 as the
      // pitch, mode 7 for its two heads' whole pitches): the dot-size word
      // tells 720 dpi across (dot factor 1) from 360 (2).
      {6, 2, 4, 4, 720, 720, 6, 6},
      {6, 2, 4, 4, 360, 720, 6, 7},
      {7, 4, 4, 4, 720, 720, 4, 1},    // nibble 7 is layout 4
  };
  for (const Case& c : cases) {
    Block b{};
    b[0xE6] = c.nibble;
    const auto j = derive_render_job(c.xres, c.yres, c.pass, 6, b, render::vsd_word(c.x, c.y));
    ASSERT_TRUE(j.has_value());
    EXPECT_EQ(j->xdpi, c.x) << int(c.nibble) << " " << int(c.pass);
    EXPECT_EQ(j->ydpi, c.y);
    EXPECT_EQ(j->layout, c.layout);
    EXPECT_EQ(j->mode, c.mode) << int(c.nibble) << " " << int(c.pass);
    EXPECT_EQ(j->pass, c.pass);
  }
  EXPECT_FALSE(derive_render_job(0, 2, 2, 6, Block{}).has_value());
  EXPECT_FALSE(derive_render_job(2, 2, 0, 6, Block{}).has_value());
}

TEST(SwathRender, ControllerRendersTakenSwathsOnce) {
  BoardController c;
  SwathRenderer rr;
  c.set_renderer(&rr);
  c.with_params([](ParaStore& p) {
    p.firmware_version = 700;
    p.block[0xE6] = 6;
  });
  rr.fix_job(Job(6, 0, 360, 360, 2));
  HandSwath s(1000, 1001, 0);
  s.set(0, 0, 0, 0, 2);
  s.feed_units = 40;
  const auto h = s.header();
  const auto d = s.data();
  EXPECT_EQ(c.on_swath_header(h), 0);
  c.on_swath_data(true, d.size(), 1, d);
  EXPECT_EQ(c.on_swath_header(h), 0);  // the same serial again: a repeat, not printed twice
  c.on_swath_data(true, d.size(), 1, d);
  // A feed-only header: its block is only the host's padded frame.
  HandSwath f(0, 0, 0);
  f.feed_units = 40;
  f.serial = 2;
  EXPECT_EQ(c.on_swath_header(f.header()), 0);
  c.on_swath_data(false, 18, 0, {});
  // Not a swath header at all: never taken, the host is told to send it again.
  auto junk = f.header();
  junk[1] = 0;
  EXPECT_EQ(c.on_swath_header(junk), 0);
  c.on_swath_data(false, 18, 0, {});
  const auto taken = c.taken_swaths();
  ASSERT_EQ(taken.size(), 2u);
  ASSERT_TRUE(taken[0].render.has_value());
  EXPECT_EQ(*taken[0].render, RenderResult::Rendered);
  ASSERT_TRUE(taken[1].render.has_value());
  EXPECT_EQ(*taken[1].render, RenderResult::FeedOnly);
  EXPECT_EQ(c.swaths().back().status, reply::kSwathIncomplete);
  EXPECT_EQ(rr.ink(3, -kSecondHead, 650), 1);
  EXPECT_EQ(rr.stats().fed_rows, 10);
}

}  // namespace
}  // namespace palvor::board
