// Every pixel of a job printed exactly once: passes run through
// Kest_PassProcess over random images with random complementary feathering
// masks, each pass row placed on the canvas by the summed FeedLines. A pass
// row must hold only (picked, masked) bits of the image row under it, and
// every set bit of the image must be printed exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/intake_tables.h"
#include "engine/pass_splitter.h"
#include "engine/row_groups.h"

namespace {

using namespace palvor::engine;

enum class Unpick { None, Even, Odd };

// One row group of a pass: the call that writes it, its row start at pass 0
// and how its bytes map back to source pixels.
struct Group {
  std::uint8_t subPass;
  std::uint32_t q0;
  std::uint32_t firstRow;
  std::uint32_t planes = 0xFFF;  // the planes a head prints from this group
};

struct SweepCase {
  std::string name;
  std::uint8_t mode, layout;
  std::uint32_t pass, base, ydpi, level;
  std::uint8_t truePass;
  std::vector<Group> groups;
  std::uint8_t order = 0;  // 1: pass row j holds nozzle R-1-j
  std::uint32_t colors = 2;
  // Rows by which each plane's head in row group 0, 1, 2 sits below the
  // first (the delay its source set holds the plane back by).
  std::array<GroupLags, 12> lags{};
};

constexpr std::uint32_t kW = 900;  // mask width
constexpr std::uint32_t kB = 6;    // pass bytes per row

// A soften table laid out as the job's: zero rows, s rising rows A_k, full
// rows, s falling rows B_k = ~A_k; A random in 2-bit pixels.
std::vector<std::uint8_t> MakeSoftenTable(std::uint32_t R, std::uint32_t S, std::uint32_t P, std::uint32_t s,
                                      std::uint32_t level, std::mt19937& rng) {
  std::vector<std::uint8_t> t(std::size_t{R} * kW, 0xFF);
  if (level == 3) return t;
  const std::int64_t z = static_cast<std::int64_t>(R) - std::int64_t{S} * P;
  std::fill(t.begin(), t.end(), 0);
  for (std::int64_t row = std::max<std::int64_t>(z, 0); row < R - s; ++row)
    std::fill_n(t.begin() + row * kW, kW, 0xFF);
  for (std::uint32_t k = 0; k < s; ++k)
    for (std::uint32_t x = 0; x < kW; ++x) {
      std::uint8_t a = 0;
      for (int px = 0; px < 4; ++px) a = static_cast<std::uint8_t>(a << 2 | ((rng() & 1) ? 3 : 0));
      if (z - s + k >= 0) t[(z - s + k) * kW + x] = a;
      t[(R - s + k) * kW + x] = static_cast<std::uint8_t>(~a);
    }
  return t;
}

std::uint32_t SoftRows(std::uint32_t base, std::uint32_t pass, std::uint32_t level) {
  if (pass == 1) return 0;  // no mask at Pass 1
  return Kest_PassSoftDotCount(static_cast<std::uint16_t>(base), pass, static_cast<std::uint8_t>(level));
}

// Source pixel (within the pair of bytes 2x, 2x+1) of output pixel i.
std::uint32_t PickedPixel(Unpick u, std::uint32_t i) { return u == Unpick::Even ? 2 * i : 2 * i + 1; }

// With rowCounts, records for each image row the (fewest, most) prints of
// its set bits instead of asking for exactly one.
void RunSweep(const SweepCase& c, std::vector<std::pair<std::uint32_t, std::uint32_t>>* rowCounts = nullptr) {
  SCOPED_TRACE(c.name);
  std::mt19937 rng(1234 + c.pass * 31 + c.base + c.level * 7 + c.mode);
  const bool wide = c.mode == 1 || c.mode == 6;
  const bool highRes = c.mode == 6 || c.mode == 7;
  const std::uint32_t L = wide ? 2 * kB : kB;
  const std::uint32_t R = c.base, P = c.pass, Y = c.ydpi;
  const std::uint32_t soft = SoftRows(R, P, c.level);
  const std::uint32_t S = P == 1 ? R : (R - soft) / P;
  // The ramps are no wider than the rows a pass moves on (S x P).
  const std::uint32_t s = std::min(soft, S * P) & ~1u;
  const std::uint32_t F = Y * S / 180;
  const std::uint32_t strip = R * Y / 180;
  const std::uint32_t prefill = strip - F;
  const std::uint32_t H = strip + 37;  // image rows
  std::int64_t deepest = 0;
  for (const GroupLags& l : c.lags)
    for (std::int64_t v : l) deepest = std::max(deepest, v);
  const std::uint32_t rows = prefill + H + 2 * strip + 64 + static_cast<std::uint32_t>(deepest);
  const std::uint32_t colors = c.colors;

  // Source rows 0..prefill-1 and past the image are blank.
  std::vector<std::vector<std::uint8_t>> src(colors, std::vector<std::uint8_t>(std::size_t{rows} * L, 0));
  for (auto& plane : src)
    for (std::size_t i = std::size_t{prefill} * L; i < std::size_t{prefill + H} * L; ++i)
      plane[i] = static_cast<std::uint8_t>(rng());
  std::vector<std::vector<std::uint8_t>> pass(colors, std::vector<std::uint8_t>(std::size_t{540} * kB, 0));
  const std::vector<std::uint8_t> table = MakeSoftenTable(R, S, P, s, c.level, rng);

  // A head lower on the carriage prints a plane's rows later: its source set
  // holds the image delayed by the head's lag. The grouped layouts' intake
  // stores in each set only the rows its row group reads (Kest_GroupReadsRow,
  // by FIFO index, which is the source row here); every other row of a set
  // holds the inverse of the image, so a read of one of them prints bits that
  // are not the image's.
  const bool grouped = highRes && Kest_HasGroupedRows(c.mode, c.layout);
  // The row group whose splitter reads each source set: layout 6's first set
  // feeds row group 1 and its second row group 0; elsewhere set s feeds row
  // group 2 - s.
  auto groupOfSet = [&](std::size_t set) -> std::uint32_t {
    if (c.layout == 6) return set == 0 ? 1 : set == 1 ? 0 : 2;
    return static_cast<std::uint32_t>(2 - set);
  };
  std::vector<std::vector<std::vector<std::uint8_t>>> setSrc(grouped ? kRingSets : 0, src);
  for (std::size_t set = 0; set < setSrc.size(); ++set)
    for (std::uint32_t k = 0; k < colors; ++k) {
      const std::uint32_t g = groupOfSet(set);
      const std::int64_t lag = c.lags[k][g];
      auto& dst = setSrc[set][k];
      std::fill(dst.begin(), dst.end(), std::uint8_t{0});
      for (std::int64_t m = 0; m < rows; ++m)
        if (m - lag >= 0 && m - lag < rows)
          std::copy_n(src[k].begin() + (m - lag) * L, L, dst.begin() + m * L);
      const GroupReads reads = Kest_GroupReads(c.mode, c.layout, k, colors, g, P, Y / 180, c.lags[k]);
      for (std::uint32_t m = 0; m < rows; ++m)
        if (!Kest_GroupReadsRow(reads, m))
          for (std::uint32_t x = 0; x < L; ++x) dst[std::size_t{m} * L + x] ^= 0xFF;
    }

  SplitBuffers bufs;
  std::vector<std::vector<std::uint8_t>> blank(colors, std::vector<std::uint8_t>(540, 0));
  for (std::uint32_t k = 0; k < colors; ++k) {
    for (std::size_t set = 0; set < kRingSets; ++set) bufs.Src[set][k] = grouped ? setSrc[set][k] : src[k];
    bufs.Pass[k] = pass[k];
    bufs.Blank[k] = blank[k];
  }
  std::uint64_t markedRows = 0;
  std::vector<std::uint32_t> fifoRows(strip);
  RowFifo fifo{fifoRows.data(), strip, 0};
  for (std::uint32_t i = 0; i < prefill; ++i) Kest_PushFifoRow(fifo, i);
  std::uint32_t nextRow = prefill;

  SplitEnv env;
  env.Fifo = &fifo;
  env.Soften = palvor::engine::SoftenTable{table, kW, s};
  Kest_BuildHalfTables();
  env.HalfEven = &gHalfTableEven;
  env.HalfOdd = &gHalfTableOdd;
  env.Layout = c.layout;
  env.Order = c.order;
  env.RowGroupLag = c.lags;

  PassInfo info;
  info.Pass = static_cast<std::uint8_t>(P);
  info.TruePass = c.truePass;
  info.Colors = colors;
  info.bytesperline = kB;
  info.BaseDpi = R;
  info.YDPI = Y;
  info.NozzleDpi = 180;
  info.SoftLines = static_cast<std::uint16_t>(S);
  info.SoftenLevel = static_cast<std::uint8_t>(c.level);
  info.PrintMode = c.mode;

  // Prints of every source bit.
  std::vector<std::vector<std::uint8_t>> count(colors, std::vector<std::uint8_t>(std::size_t{rows} * L * 8, 0));
  std::uint32_t seq = 0;
  std::int64_t pos = 0;
  int bad = 0;
  while (std::int64_t{seq} * F < prefill + H + strip + deepest) {
    while (fifo.Count < strip) Kest_PushFifoRow(fifo, nextRow++);
    const std::uint32_t n = seq;
    info.DirMode = 2;
    info.EmptyPass = 0;
    for (std::uint8_t sub = 0; sub < (highRes ? 3 : 1); ++sub) {
      info.SubPass = sub;
      Kest_PassProcess(bufs, env, info, seq);
    }
    ASSERT_EQ(seq, n + 1);
    // A row marked blank holds zeros (the formatter does not read it).
    for (std::uint32_t k = 0; k < colors; ++k)
      for (std::uint32_t row = 0; row < 540; ++row) {
        if (!blank[k][row]) continue;
        ++markedRows;
        const auto first = pass[k].begin() + std::size_t{row} * kB;
        if (std::any_of(first, first + kB, [](std::uint8_t v) { return v != 0; }) && ++bad < 5)
          ADD_FAILURE() << "pass " << n << " colour " << k << " row " << row << " is marked blank but holds ink";
      }
    if (!info.EmptyPass) {
      for (const Group& g : c.groups) {
        Unpick u = Unpick::None;
        if (c.mode == 1) u = (n % P) < P / 2 ? Unpick::Even : Unpick::Odd;
        if (c.mode == 6) u = c.layout == 6 ? (g.subPass == 0 ? Unpick::Odd : Unpick::Even)
                                           : (n & 1 ? Unpick::Odd : Unpick::Even);
        for (std::uint32_t k = 0; k < R; ++k) {
          for (std::uint32_t col = 0; col < colors; ++col) {
            if ((g.planes >> col & 1) == 0) continue;
            // Where the head puts this nozzle: the feed so far, the nozzle's
            // row and the head's own lag.
            const std::int64_t m = pos + std::int64_t{Y} * k / 180 + g.q0 - c.lags[col][g.subPass];
            const std::uint32_t row = c.order == 1 ? R - 1 - k : k;
            const std::uint8_t* out = pass[col].data() + std::size_t{g.firstRow + row} * kB;
            for (std::uint32_t x = 0; x < kB; ++x) {
              if (!out[x]) continue;
              if (m < 0 || m >= rows) {
                if (++bad < 5) ADD_FAILURE() << "pass " << n << " row " << k << " lands off the image";
                continue;
              }
              for (std::uint32_t i = 0; i < 4; ++i) {
                const std::uint32_t v = (out[x] >> (6 - 2 * i)) & 3;
                if (!v) continue;
                // Source pixel index within the row.
                const std::uint32_t px = u == Unpick::None ? 4 * x + i : 8 * x + PickedPixel(u, i);
                const std::uint8_t sv = (src[col][m * L + px / 4] >> (6 - 2 * (px % 4))) & 3;
                if ((v & ~sv) != 0) {
                  if (++bad < 5) ADD_FAILURE() << "pass " << n << " group " << int(g.subPass) << " row " << k
                                               << " byte " << x << ": not on its own row " << m;
                  continue;
                }
                for (std::uint32_t b = 0; b < 2; ++b)
                  if (v >> b & 1) ++count[col][(static_cast<std::size_t>(m) * L * 4 + px) * 2 + b];
              }
            }
          }
        }
      }
    }
    pos += info.FeedLines;
    Kest_DropFifoRows(fifo, F);
  }
  if (rowCounts) rowCounts->assign(H, {255, 0});
  for (std::uint32_t col = 0; col < colors; ++col)
    for (std::uint32_t m = prefill; m < prefill + H; ++m)
      for (std::uint32_t px = 0; px < 4 * L; ++px)
        for (std::uint32_t b = 0; b < 2; ++b) {
          const std::uint32_t want = (src[col][m * L + px / 4] >> (6 - 2 * (px % 4) + b)) & 1;
          const std::uint32_t got = count[col][(static_cast<std::size_t>(m) * L * 4 + px) * 2 + b];
          if (rowCounts) {
            if (want) {
              auto& rc = (*rowCounts)[m - prefill];
              rc = {std::min(rc.first, got), std::max(rc.second, got)};
            }
            continue;
          }
          if (got != want && ++bad < 10)
            ADD_FAILURE() << "colour " << col << " row " << m - prefill << " pixel " << px << " bit " << b
                          << " printed " << got << " times, want " << want;
        }
  EXPECT_EQ(bad, 0);
  // Where row groups share their rows, the rows another group prints are
  // cleared, and marked.
  bool shared = false;
  const std::uint32_t parts = Kest_GroupRowParts(c.mode, P);
  for (std::uint32_t k = 0; grouped && k < colors; ++k)
    for (std::uint32_t phase = 0; phase < Y / 180; ++phase) {
      const std::uint8_t g = Kest_GroupsReaching(Kest_PlaneRowGroups(c.layout, k, colors), c.lags[k], Y / 180, parts,
                                                 phase);
      shared = shared || (g & (g - 1)) != 0;
    }
  if (shared) EXPECT_GT(markedRows, 0u);
}

TEST(SplitSweep, ModeZeroEveryPassCountSoftenLevelAndBase) {
  for (std::uint32_t base : {180u, 90u, 45u, 60u})
    for (std::uint32_t pass : {1u, 2u, 4u, 8u})
      for (std::uint32_t level = 0; level < 4; ++level) {
        SweepCase c{"mode 0 base " + std::to_string(base) + " pass " + std::to_string(pass) + " level " +
                        std::to_string(level),
                    0, 4, pass, base, 180 * pass, level, 1, {{0, pass - 1, 0}}};
        RunSweep(c);
      }
}

// The reversed twins hold nozzle row R-1-j in pass row j. Unfeathered, the
// rows below the band (R - S x P of them, 4 at Pass 8) must stay clear too.
TEST(SplitSweep, ReversedTwinsPrintEveryPixelOnce) {
  for (std::uint32_t pass : {2u, 4u, 8u})
    for (std::uint32_t level = 0; level < 4; ++level) {
      const std::string tail = " pass " + std::to_string(pass) + " level " + std::to_string(level);
      RunSweep({"mode 0 reversed" + tail, 0, 4, pass, 180, 180 * pass, level, 1, {{0, pass - 1, 0}}, 1});
      RunSweep({"mode 1 reversed" + tail, 1, 4, pass, 180, 90 * pass, level, 1, {{0, pass / 2 - 1, 0}}, 1});
    }
}

TEST(SplitSweep, ModeOneHalvesTheColumns) {
  for (std::uint32_t pass : {2u, 4u, 8u})
    for (std::uint32_t level = 0; level < 4; ++level) {
      SweepCase c{"mode 1 pass " + std::to_string(pass) + " level " + std::to_string(level),
                  1, 4, pass, 180, 90 * pass, level, 1, {{0, pass / 2 - 1, 0}}};
      RunSweep(c);
    }
}

// The heads' vertical offsets of the layouts that print modes 6 and 7 from
// heads at different heights, written out from the table of vertical colour
// offsets (normal order): per ring group, the head's distance in nozzle pitches
// (small stand-ins for B + T1 and 2B + T2: any whole number of pitches delays
// alike) and where half a pitch is added (rows of odd or even channel).
enum class Half { None, Odd };
struct Ring {
  std::int64_t pitches;
  Half half;
};
std::array<Ring, 3> RingsOf(std::uint8_t layout) {
  switch (layout) {
    case 6: case 8: return {{{0, Half::Odd}, {3, Half::Odd}, {7, Half::None}}};
    case 9: return {{{0, Half::None}, {3, Half::Odd}, {7, Half::Odd}}};
    case 10: return {{{0, Half::None}, {3, Half::None}, {7, Half::Odd}}};
    case 11: return {{{0, Half::Odd}, {3, Half::None}, {7, Half::Odd}}};
    default: return {};
  }
}

// Plane i's lag in row groups 0, 1, 2: layout 6 reads ring 1 into row group 0
// and ring 0 into row group 1; the others ring 2 - h into row group h. The
// channel of a plane is its colour code (K 0, C 1, M 2, Y 3, 4, 5) with the
// default row map; white and varnish count as channel 0.
std::array<GroupLags, 12> LagsOf(std::uint8_t layout, std::uint32_t ydpi) {
  static constexpr int kCode[12] = {3, 2, 1, 0, 4, 5, 6, 7, 8, 9, 10, 11};
  const std::int64_t F = ydpi / 180, half = F / 2;
  const std::array<Ring, 3> rings = RingsOf(layout);
  std::array<GroupLags, 12> lags{};
  for (int i = 0; i < 12; ++i) {
    const int channel = kCode[i] <= 5 ? kCode[i] : 0;
    for (int h = 0; h < 3; ++h) {
      const int ring = layout == 6 ? (h == 0 ? 1 : h == 1 ? 0 : 2) : 2 - h;
      const Ring& r = rings[ring];
      lags[i][h] = F * r.pitches + (r.half == Half::Odd && channel % 2 == 1 ? half : 0);
    }
  }
  return lags;
}

// Unfeathered at 8 and 16 passes (180 / Pass not whole), the rows past the
// band's S x Pass are left to the next pass on the phase, not printed twice.
TEST(SplitSweep, LayoutSixInModeSixSplitsItsHeadsByPixelParity) {
  for (std::uint32_t ydpi : {720u, 1440u, 2880u})
    for (std::uint32_t level = 0; level < 4; ++level)
      RunSweep({"layout 6 mode 6 at " + std::to_string(ydpi) + " level " + std::to_string(level), 6, 6, ydpi / 180,
                180, ydpi, level, 1, {{0, 0, 0}, {1, 0, 180}}});
}

}  // namespace

namespace {

// The layouts whose heads stand at different heights, in modes 6 and 7. Every
// row group reads at the pass's own row start; each head's rows land where
// its lag puts them. The pass count is the fewest (from the plain count:
// YDPI / 360 in mode 7, YDPI / 180 in mode 6) at which every plane's heads reach every
// row phase of the nozzle pitch: with a plane whose heads all sit on whole
// pitches (an even channel in layouts 8 and 9, every plane in layouts 6, 10
// and 11) that is every phase from its own row parts, YDPI / 180 passes in
// mode 7 and twice that in mode 6. Every pixel of every plane printed exactly
// once, whichever head reaches it.
TEST(SplitSweep, GroupedLayoutsPrintEveryPixelOnce) {
  constexpr std::uint32_t kColour = 0x3F, kW = 0x40, kV = 0x80;
  struct Row {
    const char* name;
    std::uint8_t mode, layout;
    std::uint32_t ydpi, pass, colors;
    std::vector<Group> groups;  // {call (row group), row start at pass 0, first pass row, planes}
  };
  const std::vector<Group> three = {{0, 0, 0}, {1, 0, 180}, {2, 0, 360}};
  const std::vector<Group> outer = {{0, 0, 0, kColour}, {2, 0, 360}};
  const Row rows[] = {
      {"layout 6 mode 7 at 720", 7, 6, 720, 4, 6, {{0, 0, 0}, {1, 0, 180}}},
      {"layout 6 mode 7 at 360", 7, 6, 360, 2, 6, {{0, 0, 0}, {1, 0, 180}}},
      {"layout 8 mode 7 at 540", 7, 8, 540, 3, 6, three},
      {"layout 8 mode 7 at 1080", 7, 8, 1080, 6, 6, three},
      {"layout 8 mode 7 at 2160", 7, 8, 2160, 12, 6, three},
      {"layout 8 mode 7 at 1620", 7, 8, 1620, 9, 6, three},
      {"layout 8 mode 6 at 540", 6, 8, 540, 6, 6, three},
      {"layout 8 mode 6 at 1080", 6, 8, 1080, 12, 6, three},
      {"layout 8 mode 6 at 2160", 6, 8, 2160, 24, 6, three},
      {"layout 9 mode 7 at 720, colour only", 7, 9, 720, 4, 6, outer},
      {"layout 9 mode 7 at 360, colour only", 7, 9, 360, 2, 6, outer},
      {"layout 9 mode 6 at 720, colour only", 6, 9, 720, 8, 6, outer},
      {"layout 9 mode 7 at 720, white and varnish", 7, 9, 720, 4, 8, outer},
      {"layout 9 mode 6 at 720, white and varnish", 6, 9, 720, 8, 8, outer},
      {"layout 9 mode 7 at 1440, white and varnish", 7, 9, 1440, 8, 8, outer},
      {"layout 10 mode 7 at 720", 7, 10, 720, 4, 8, {{0, 0, 0, kColour}, {1, 0, 180, kV}, {2, 0, 360, kW}}},
      {"layout 10 mode 7 at 540", 7, 10, 540, 3, 6, {{0, 0, 0}}},
      {"layout 10 mode 6 at 720", 6, 10, 720, 8, 8, {{0, 0, 0, kColour}, {1, 0, 180, kV}, {2, 0, 360, kW}}},
      {"layout 10 mode 6 at 360", 6, 10, 360, 4, 6, {{0, 0, 0}}},
      {"layout 11 mode 7 at 720, colour only", 7, 11, 720, 4, 6, {{0, 0, 0}, {2, 0, 360}}},
      {"layout 11 mode 7 at 720, white and varnish", 7, 11, 720, 4, 7,
       {{0, 0, 0, kColour}, {1, 0, 180, kW}, {2, 0, 360, kColour}}},
      {"layout 11 mode 6 at 1080, white and varnish", 6, 11, 1080, 12, 8,
       {{0, 0, 0, kColour}, {1, 0, 180, kW | kV}, {2, 0, 360, kColour}}},
  };
  for (const Row& r : rows) {
    const std::array<GroupLags, 12> lags = LagsOf(r.layout, r.ydpi);
    EXPECT_EQ(Kest_GroupedPass(r.mode, r.layout, r.colors, r.ydpi / 180, lags), r.pass) << r.name;
    for (std::uint32_t level = 0; level < 4; ++level) {
      SweepCase c{std::string(r.name) + " level " + std::to_string(level), r.mode, r.layout, r.pass, 180, r.ydpi,
                  level, 1, r.groups};
      c.colors = r.colors;
      c.lags = lags;
      RunSweep(c);
    }
  }
}

// The plain pass count stays where it already reaches every phase: a plane
// printed by two heads half a pitch apart needs only half the phases from
// each (YDPI / 360 passes in mode 7, YDPI / 180 in mode 6); one that either
// head reaches on whole pitches only needs them all.
TEST(SplitSweep, ThePlainPassCountStaysWhereItReachesEveryRow) {
  std::array<GroupLags, 12> halves{}, whole{};
  for (auto& l : halves) l = {4 * 7 + 2, 0, 0};  // row group 0 half a pitch (2 rows at 720 dpi) below
  for (auto& l : whole) l = {4 * 7, 0, 0};
  EXPECT_EQ(Kest_GroupedPass(7, 9, 6, 4, halves), 2u);
  EXPECT_EQ(Kest_GroupedPass(6, 9, 6, 4, halves), 4u);
  EXPECT_EQ(Kest_GroupedPass(7, 9, 6, 4, whole), 4u);
  EXPECT_EQ(Kest_GroupedPass(6, 9, 6, 4, whole), 8u);
  // At 540 dpi half a pitch is one row of three: two passes reach every phase,
  // one of them from both heads.
  for (auto& l : halves) l = {3 * 7 + 1, 0, 0};
  EXPECT_EQ(Kest_GroupedPass(7, 9, 6, 3, halves), 2u);
  EXPECT_EQ(Kest_GroupedPass(6, 9, 6, 3, halves), 4u);
  for (std::uint32_t level = 0; level < 4; ++level) {
    SweepCase c{"layout 9 mode 7 at 540, heads half a pitch apart, level " + std::to_string(level), 7, 9, 2, 180,
                540, level, 1, {{0, 0, 0, 0x3F}, {2, 0, 360}}};
    c.colors = 6;
    c.lags = halves;
    RunSweep(c);
  }
}

}  // namespace
