// The pass splitter by tables: the pixel picks, the row FIFO, the feed after
// every pass of each splitter (through the dispatcher, so the sequence also
// shows which splitter ran), row starts, source sets and row groups, zero
// rows, the reversed twins, the empty-pass test and the colours past a
// splitter's range.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/intake_tables.h"
#include "engine/pass_splitter.h"

namespace {

using namespace palvor::engine;

TEST(SplitPicks, EvenOddAndQuarterBytes) {
  EXPECT_EQ(Kest_EvenPixels(0x1B, 0xE4), 0x2D);
  EXPECT_EQ(Kest_OddPixels(0x1B, 0xE4), 0x78);
  const std::uint8_t quarter[4] = {0x21, 0x0C, 0x30, 0x48};
  for (std::uint32_t phase = 0; phase < 4; ++phase)
    EXPECT_EQ(Kest_QuarterPixels(0x1B, 0xE4, phase), quarter[phase]) << phase;
  Kest_BuildHalfTables();
  for (std::uint32_t w = 0; w < 65536; w += 257) {
    const auto a = static_cast<std::uint8_t>(w), b = static_cast<std::uint8_t>(w >> 8);
    ASSERT_EQ(gHalfTableEven[w], Kest_EvenPixels(a, b)) << w;
    ASSERT_EQ(gHalfTableOdd[w], Kest_OddPixels(a, b)) << w;
  }
}

TEST(SplitFifo, EntriesPastTheCountReadBlankAndDropsMoveDown) {
  std::vector<std::uint32_t> rows(4);
  RowFifo fifo{rows.data(), 4, 0};
  for (std::uint32_t r : {10u, 11u, 12u, 13u}) EXPECT_TRUE(Kest_PushFifoRow(fifo, r));
  EXPECT_FALSE(Kest_PushFifoRow(fifo, 14));
  Kest_DropFifoRows(fifo, 1);
  EXPECT_EQ(fifo.Count, 3u);
  EXPECT_EQ(Kest_GetFifoRow(fifo, 0), 11u);
  EXPECT_EQ(Kest_GetFifoRow(fifo, 2), 13u);
  EXPECT_EQ(Kest_GetFifoRow(fifo, 3), kBlankFifoRow);
  EXPECT_EQ(Kest_GetFifoRow(fifo, 1082), kBlankFifoRow);
  Kest_DropFifoRows(fifo, 7);
  EXPECT_EQ(fifo.Count, 0u);
  EXPECT_EQ(Kest_GetFifoRow(fifo, 0), kBlankFifoRow);
  EXPECT_EQ(Kest_GetFifoRow(RowFifo{}, 0), kBlankFifoRow);
}

// A job of a few colours whose source row m of set t holds, in every byte,
// the tag t x 64 + (m + 1) mod 64, arranged so that every pick keeps it.
struct Rig {
  static constexpr std::uint32_t B = 4;
  std::uint32_t strip = 0;
  std::vector<std::vector<std::uint8_t>> src;   // [set * 12 + colour]
  std::vector<std::vector<std::uint8_t>> pass;  // [colour]
  std::vector<std::uint32_t> fifoRows;
  RowFifo fifo;
  std::vector<std::uint8_t> table;
  SplitBuffers bufs;
  SplitEnv env;
  PassInfo info;

  Rig(std::uint8_t mode, std::uint8_t layout, std::uint32_t P, std::uint32_t ydpi, std::uint8_t truePass,
      std::uint32_t colors = 2, std::uint16_t S = 0, std::uint8_t order = 0) {
    const bool wide = mode == 1 || mode == 6;
    const std::uint32_t L = wide ? 2 * B : B;
    strip = 180 * ydpi / 180 + 64;
    src.assign(3 * kPlaneCount, {});
    for (std::uint32_t set = 0; set < 3; ++set)
      for (std::uint32_t c = 0; c < colors; ++c) {
        auto& s = src[set * kPlaneCount + c];
        s.assign(std::size_t{strip} * L, 0);
        for (std::uint32_t m = 0; m < strip; ++m) {
          const auto tag = static_cast<std::uint8_t>(set * 64 + (m + 1) % 64);
          for (std::uint32_t x = 0; x < B; ++x) {
            if (!wide) {
              s[m * L + x] = tag;
              continue;
            }
            auto dup = [](std::uint32_t d1, std::uint32_t d2) {
              return static_cast<std::uint8_t>(d1 << 6 | d1 << 4 | d2 << 2 | d2);
            };
            s[m * L + 2 * x] = dup(tag >> 6, (tag >> 4) & 3);
            s[m * L + 2 * x + 1] = dup((tag >> 2) & 3, tag & 3);
          }
        }
        bufs.Src[set][c] = s;
      }
    pass.assign(kPlaneCount, std::vector<std::uint8_t>(std::size_t{540} * B, 0xEE));
    for (std::uint32_t c = 0; c < colors; ++c) bufs.Pass[c] = pass[c];
    fifoRows.resize(strip);
    fifo = RowFifo{fifoRows.data(), strip, 0};
    for (std::uint32_t i = 0; i < strip; ++i) Kest_PushFifoRow(fifo, i);
    table.assign(std::size_t{180} * 900, 0xFF);
    env.Fifo = &fifo;
    env.Soften = SoftenTable{table, 900, 0};
    Kest_BuildHalfTables();
    env.HalfEven = &gHalfTableEven;
    env.HalfOdd = &gHalfTableOdd;
    env.Layout = layout;
    env.Order = order;
    info.Pass = static_cast<std::uint8_t>(P);
    info.TruePass = truePass;
    info.Colors = static_cast<std::uint8_t>(colors);
    info.bytesperline = B;
    info.BaseDpi = 180;
    info.YDPI = ydpi;
    info.NozzleDpi = 180;
    info.SoftLines = S ? S : static_cast<std::uint16_t>(180 / P);
    info.SoftenLevel = 3;
    info.PrintMode = mode;
  }
  std::uint32_t F() const { return info.YDPI * info.SoftLines / 180; }
  // One whole pass through the dispatcher; the feed after it.
  std::uint32_t Pass(std::uint32_t& seq) {
    info.DirMode = 2;
    info.EmptyPass = 0;
    const bool highRes = info.PrintMode == 6 || info.PrintMode == 7;
    for (std::uint8_t sub = 0; sub < (highRes ? 3 : 1); ++sub) {
      info.SubPass = sub;
      Kest_PassProcess(bufs, env, info, seq);
    }
    return info.FeedLines;
  }
  std::uint8_t Byte(std::uint32_t colour, std::uint32_t row) const { return pass[colour][row * B]; }
};

std::uint32_t SetOfTag(std::uint8_t v) { return v >> 6; }
std::uint32_t RowOfTag(std::uint8_t v) { return (v & 63u) - 1; }

TEST(SplitFeeds, EverySplitterThroughTheDispatcher) {
  struct Row {
    const char* name;
    std::uint8_t mode, layout;
    std::uint32_t P, ydpi;
    std::uint8_t truePass, order;
    std::vector<std::int32_t> feedMinusF;  // per p; mode 0 Pass 1 lists R - F
  };
  const Row rows[] = {
      {"Pass 1", 0, 4, 1, 180, 1, 0, {0, 0}},
      {"high resolution", 0, 4, 4, 720, 1, 0, {-1, -1, -1, 3}},
      {"high resolution reversed", 0, 4, 4, 720, 1, 1, {-1, -1, -1, 3}},
      {"true pass 2", 0, 4, 4, 360, 2, 0, {0, 1, 0, 1}},
      {"mode 2 high resolution", 2, 4, 2, 360, 1, 0, {-1, 1}},
      {"mode 1", 1, 4, 4, 360, 1, 0, {-1, 1, -1, 1}},
      {"mode 1 reversed", 1, 4, 8, 720, 1, 1, {-1, -1, -1, 3, -1, -1, -1, 3}},
      {"mode 1 four-way", 1, 4, 8, 360, 2, 0, {0, 0, 0, 1, 0, 0, 0, -1}},
      {"mode 1 four-way, 12 passes", 1, 4, 12, 360, 3, 0, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, -2}},
      {"mode 7 layout 8", 7, 8, 3, 540, 1, 0, {1, 1, -2}},
      {"mode 7 layout 6", 7, 6, 2, 720, 1, 0, {1, -1}},
      {"mode 7 white", 7, 4, 4, 720, 1, 0, {1, 1, 1, -3}},
      {"mode 7 CWC", 7, 10, 2, 720, 1, 0, {1, -1}},
      {"mode 6 layout 8", 6, 8, 4, 1080, 1, 0, {0, 1, 0, -1}},
      {"mode 6 white", 6, 9, 4, 720, 1, 0, {0, 1, 0, -1}},
      {"mode 6 CWC", 6, 11, 4, 720, 1, 0, {0, 1, 0, -1}},
      {"mode 6 layout 6", 6, 6, 4, 720, 1, 0, {1, 1, 1, -3}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Rig rig(r.mode, r.layout, r.P, r.ydpi, r.truePass, 2, 0, r.order);
    std::uint32_t seq = 0;
    for (std::uint32_t n = 0; n < 2 * r.feedMinusF.size(); ++n) {
      const std::uint32_t feed = rig.Pass(seq);
      EXPECT_EQ(seq, n + 1);
      EXPECT_EQ(static_cast<std::int64_t>(feed) - rig.F(), r.feedMinusF[n % r.feedMinusF.size()]) << "pass " << n;
    }
  }
}

TEST(SplitRows, RowStartsSetsAndGroups) {
  struct Row {
    const char* name;
    std::uint8_t mode, layout;
    std::uint32_t P, ydpi, n, colour;
    std::uint8_t sub;  // the call whose result is read (later calls of the pass are not made)
    std::uint32_t group, set, q;
  };
  const Row rows[] = {
      {"Pass 1", 0, 4, 1, 180, 5, 0, 0, 0, 0, 0},
      {"high resolution p 1", 0, 4, 4, 720, 1, 1, 0, 0, 0, 2},
      {"true pass 2 p 3", 0, 4, 4, 360, 3, 0, 0, 0, 0, 1},
      {"mode 1 n mod H 0", 1, 4, 4, 360, 4, 0, 0, 0, 0, 1},
      {"four-way p 27", 1, 4, 32, 360, 27, 0, 0, 0, 0, 6},
      {"four-way p 28 starts at 0", 1, 4, 32, 360, 28, 0, 0, 0, 0, 0},
      {"mode 7 white call 0", 7, 4, 2, 720, 1, 0, 0, 0, 2, 3},
      {"mode 7 white call 1", 7, 4, 2, 720, 1, 0, 1, 1, 1, 1},
      {"mode 7 white colour 6", 7, 4, 2, 720, 1, 6, 2, 2, 0, 3},
      {"mode 6 layout 6 call 0", 6, 6, 4, 720, 2, 0, 0, 0, 1, 2},
      {"mode 6 white call 1", 6, 4, 4, 720, 3, 0, 1, 1, 1, 1},
      {"mode 6 white colour 6", 6, 4, 4, 720, 3, 6, 0, 2, 0, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Rig rig(r.mode, r.layout, r.P, r.ydpi, r.name[0] == 'f' || r.name[0] == 't' ? 2 : 1, 8);
    rig.info.DirMode = 0;
    rig.info.SubPass = r.sub;
    std::uint32_t seq = r.n;
    Kest_PassProcess(rig.bufs, rig.env, rig.info, seq);
    const std::uint8_t v = rig.Byte(r.colour, r.group * 180 + 179);
    const std::uint32_t m = r.q + r.ydpi / 180 * 179;
    if (r.name[0] == 'f') {  // the four-way split keeps two pixels of each pair
      const std::uint8_t* s = rig.src[r.colour].data() + std::size_t{m} * 2 * Rig::B;
      EXPECT_EQ(v, Kest_QuarterPixels(s[0], s[1], r.n & 3));
      EXPECT_NE(v, Kest_QuarterPixels(s[2 * Rig::B * 6], s[2 * Rig::B * 6 + 1], r.n & 3));
    } else {
      EXPECT_EQ(SetOfTag(v), r.set);
      EXPECT_EQ(RowOfTag(v), m % 64);
    }
  }
}

// The layouts whose heads stand at different heights: every call reads at the
// pass's own row start (p in mode 7, p / 2 in mode 6) from the source set of
// its row group (layout 6: row group 0 from the second set, 1 from the first;
// the others: row group h from set 2 - h), and of the nozzle rows that several
// of a plane's groups reach, exactly one group writes each. (The heads' lags
// are all 0 here, so every group of a plane reaches every row.)
TEST(SplitRows, GroupedCallsReadAtThePassRowStartAndShareEachRow) {
  struct Row {
    const char* name;
    std::uint8_t mode, layout;
    std::uint32_t P, ydpi, n, colour, q;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> groups;  // row group, its source set
  };
  const Row rows[] = {
      {"mode 7 layout 8", 7, 8, 3, 540, 4, 1, 1, {{0, 2}, {1, 1}, {2, 0}}},
      {"mode 7 layout 6", 7, 6, 4, 720, 6, 0, 2, {{0, 1}, {1, 0}}},
      {"mode 6 layout 8", 6, 8, 12, 1080, 7, 0, 3, {{0, 2}, {1, 1}, {2, 0}}},
      {"mode 7 layout 10 varnish", 7, 10, 4, 720, 1, 7, 1, {{1, 1}}},
      {"mode 6 layout 11 colour 5", 6, 11, 8, 720, 3, 5, 1, {{0, 2}, {2, 0}}},
      {"mode 7 layout 9 white", 7, 9, 4, 720, 3, 6, 3, {{2, 0}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Rig rig(r.mode, r.layout, r.P, r.ydpi, 1, 8);
    rig.info.DirMode = 0;
    for (std::uint8_t sub = 0; sub < 3; ++sub) {
      rig.info.SubPass = sub;
      std::uint32_t seq = r.n;
      Kest_PassProcess(rig.bufs, rig.env, rig.info, seq);
    }
    const std::uint32_t stride = r.ydpi / 180;
    const std::uint32_t zero = 180 - rig.info.SoftLines * r.P;  // unfeathered rows past the band
    for (std::uint32_t j = zero; j < 180; ++j) {
      if ((r.q + stride * j) % 64 == 63) continue;  // its tag's row bits read 0
      int writers = 0;
      for (const auto& [group, set] : r.groups) {
        const std::uint8_t v = rig.Byte(r.colour, group * 180 + j);
        if (v == 0) continue;
        ++writers;
        EXPECT_EQ(SetOfTag(v), set) << "row group " << group << " nozzle row " << j;
        EXPECT_EQ(RowOfTag(v), (r.q + stride * j) % 64) << "row group " << group << " nozzle row " << j;
      }
      EXPECT_EQ(writers, 1) << "nozzle row " << j;
    }
  }
}

TEST(SplitRows, ZeroRowsAndTheReversedTwins) {
  // Pass 4 at level 3: S 44 leaves R - S x P = 4 rows for the zero rule.
  {
    Rig rig(0, 4, 4, 720, 1, 1, 44);
    std::uint32_t seq = 0;
    rig.Pass(seq);
    for (std::uint32_t j = 0; j < 4; ++j) EXPECT_EQ(rig.Byte(0, j), 0) << j;
    EXPECT_EQ(RowOfTag(rig.Byte(0, 4)), 3u + 4 * 4);
  }
  // True pass 2, level 3, Pass 4, S 45: a zero-row count of -1 clears nothing.
  {
    Rig rig(0, 4, 4, 360, 2, 1, 45);
    std::uint32_t seq = 0;
    rig.Pass(seq);
    EXPECT_EQ(RowOfTag(rig.Byte(0, 0)), 0u);
    EXPECT_EQ(RowOfTag(rig.Byte(0, 179)), (179u * 2) % 64);
  }
  // Reversed: pass row j takes the source row of nozzle R-1-j; the four
  // nozzle rows below the band (now the last pass rows) stay clear.
  {
    Rig rig(0, 4, 4, 720, 1, 1, 44, 1);
    std::uint32_t seq = 0;
    rig.Pass(seq);
    EXPECT_EQ(RowOfTag(rig.Byte(0, 0)), (3u + 4 * 179) % 64);
    EXPECT_EQ(RowOfTag(rig.Byte(0, 175)), 3u + 4 * 4);
    for (std::uint32_t j = 176; j < 180; ++j) EXPECT_EQ(rig.Byte(0, j), 0) << j;
  }
  // Mode 1 reversed at level 3: rows from S x P on are zero.
  {
    Rig rig(1, 4, 4, 360, 1, 1, 40, 1);
    std::uint32_t seq = 0;
    rig.Pass(seq);
    EXPECT_EQ(RowOfTag(rig.Byte(0, 159)), (1u + 2 * 20) % 64);
    EXPECT_EQ(rig.Byte(0, 160), 0);
    EXPECT_EQ(rig.Byte(0, 179), 0);
  }
}

TEST(SplitRows, MasksAreAndedAndRotatedByThePass) {
  Rig rig(0, 4, 4, 720, 1, 1, 44);
  rig.info.SoftenLevel = 0;
  for (std::uint32_t x = 0; x < 900; ++x) rig.table[5 * 900 + x] = static_cast<std::uint8_t>(x * 7);
  std::uint32_t seq = 2;  // p 2: rotation 2 x (900 / 4) = 450
  rig.Pass(seq);
  for (std::uint32_t x = 0; x < Rig::B; ++x)
    EXPECT_EQ(rig.pass[0][5 * Rig::B + x], rig.src[0][(1 + 4 * 5) * Rig::B + x] & static_cast<std::uint8_t>((x + 450) * 7));
}

TEST(SplitEmpty, BlankPassesKeepThePassBuffers) {
  struct Row {
    const char* name;
    std::uint8_t mode, layout;
    std::uint32_t P, ydpi;
    std::uint8_t truePass, order;
    bool tested;
  };
  const Row rows[] = {
      {"high resolution", 0, 4, 4, 720, 1, 0, true},  {"reversed", 0, 4, 4, 720, 1, 1, true},
      {"mode 1", 1, 4, 4, 360, 1, 0, true},           {"mode 1 reversed", 1, 4, 4, 360, 1, 1, true},
      {"Pass 1 makes no test", 0, 4, 1, 180, 1, 0, false}, {"true pass 2 makes no test", 0, 4, 4, 360, 2, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Rig rig(r.mode, r.layout, r.P, r.ydpi, r.truePass, 2, 0, r.order);
    for (auto& s : rig.src) std::fill(s.begin(), s.end(), 0);
    std::uint32_t seq = 0;
    rig.Pass(seq);
    EXPECT_EQ(rig.info.EmptyPass, r.tested ? 1 : 0);
    EXPECT_EQ(rig.Byte(1, 100), r.tested ? 0xEE : 0x00);
    EXPECT_EQ(seq, 1u);
    // One inked byte in the last colour's last nozzle row is enough.
    const std::uint32_t q0 = r.mode == 1 ? r.P / 2 - 1 : r.P - 1;
    rig.src[1][rig.fifo.Rows[q0 + r.ydpi / 180 * 179] * (r.mode == 1 ? 2 : 1) * Rig::B] = 0xC0;
    rig.info.DirMode = 0;
    rig.info.EmptyPass = 0;
    seq = 0;
    Kest_PassProcess(rig.bufs, rig.env, rig.info, seq);
    EXPECT_EQ(rig.info.EmptyPass, 0);
  }
}

TEST(SplitDispatch, LayoutSixRunsNoSplitterOnTheThirdCall) {
  for (std::uint8_t mode : {std::uint8_t{6}, std::uint8_t{7}}) {
    Rig rig(mode, 6, 4, 720, 1, 2);
    rig.info.DirMode = 2;
    rig.info.SubPass = 2;
    rig.info.FeedLines = 12345;
    std::uint32_t seq = 7;
    Kest_PassProcess(rig.bufs, rig.env, rig.info, seq);
    EXPECT_EQ(seq, 8u);
    EXPECT_EQ(rig.info.FeedLines, 12345u);
    EXPECT_EQ(rig.Byte(0, 360), 0xEE);
    EXPECT_EQ(rig.Byte(0, 0), 0xEE);
  }
}

// Layouts 8 to 11 in modes 6 and 7 write a plane only into the row groups a
// head prints it from: layout 10's colours into group 0, white (colour 6)
// into group 2, varnish (colour 7) into group 1; layout 8's seventh and eighth
// planes, which no head prints, nowhere.
TEST(SplitColours, GroupedLayoutsWriteOnlyTheRowGroupsAHeadPrints) {
  struct Row {
    const char* name;
    std::uint8_t mode, layout;
    std::uint32_t P, ydpi;
    std::uint32_t colour, writtenGroups;
  };
  const Row rows[] = {
      {"layout 10 mode 7 colour", 7, 10, 4, 720, 0, 0b001}, {"layout 10 mode 7 white", 7, 10, 4, 720, 6, 0b100},
      {"layout 10 mode 6 varnish", 6, 10, 8, 720, 7, 0b010}, {"layout 8 mode 7 colour", 7, 8, 3, 1080, 5, 0b111},
      {"layout 8 mode 7 seventh plane", 7, 8, 3, 1080, 6, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Rig rig(r.mode, r.layout, r.P, r.ydpi, 1, 8);
    std::uint32_t seq = 0;
    rig.Pass(seq);
    for (std::uint32_t h = 0; h < 3; ++h)
      EXPECT_EQ(rig.Byte(r.colour, h * 180 + 179) != 0xEE, (r.writtenGroups >> h & 1) != 0) << "row group " << h;
  }
}

TEST(SplitColours, ColoursPastTheRangeAreSplitLikeTheLast) {
  struct Row {
    const char* name;
    std::uint8_t mode, layout;
    std::uint32_t P, ydpi;
    std::uint8_t truePass, order;
    std::uint32_t colors;
  };
  const Row rows[] = {
      {"true pass 2", 0, 4, 4, 360, 2, 0, 8},   {"four-way", 1, 4, 8, 360, 2, 0, 8},
      {"reversed", 0, 4, 4, 720, 1, 1, 12},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Rig rig(r.mode, r.layout, r.P, r.ydpi, r.truePass, r.colors, 0, r.order);
    std::uint32_t seq = 0;
    rig.Pass(seq);
    for (std::uint32_t c = 1; c < r.colors; ++c) EXPECT_EQ(rig.Byte(c, 179), rig.Byte(0, 179)) << "colour " << c;
  }
}

}  // namespace
