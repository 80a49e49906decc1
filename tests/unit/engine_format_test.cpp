// The XP600 formatter: the fast core against the literal one on random planes
// for every variant, head argument, direction, nozzle share, row-type set and
// row map; then the rule itself on small hand-made passes (channel bits,
// column halves, reverse columns, nozzle shares, skipped rows, requirements,
// extents, columns outside the buffer).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/xp600_format.h"

namespace {

using namespace palvor::engine;

constexpr std::uint32_t kStride = 13;  // not a multiple of 8: tails of every kind
constexpr std::uint32_t kRows = 720;

struct Planes {
  std::vector<std::vector<std::uint8_t>> data;  // K C M Y 4 5, then A/c6, B/c7
  SixPlanes six{};
  FmtPlane a, b;
  explicit Planes(std::mt19937* rng, std::uint32_t rows = kRows) {
    data.assign(8, std::vector<std::uint8_t>(std::size_t{rows} * kStride, 0));
    if (rng)
      for (auto& p : data)
        for (auto& v : p) v = ((*rng)() % 3 == 0) ? 0 : static_cast<std::uint8_t>((*rng)());
    for (int i = 0; i < 6; ++i) six[i] = data[i];
    a = data[6];
    b = data[7];
  }
};

FmtInfo Fmt(std::uint32_t columns) {
  FmtInfo f;
  f.LineStride = kStride;
  f.Colors = 12;
  f.RowMapA = {0, 1, 2, 3, 4, 5};
  f.ChannelMap = kChannelMap;
  f.OutSize = columns * 360;
  f.LayerRound = 1;
  f.RowTypeA = {6, 6, 6, 6, 6, 6};
  f.RowTypeB = {7, 7, 7, 7, 7, 7};
  f.m_MinOffset = -3;
  f.m_MaxOffset = 500;
  f.m_MinOffsetRev = -3;
  f.m_MaxOffsetRev = 500;
  return f;
}

FormatEnv Env(std::uint32_t dir, std::int64_t base) {
  FormatEnv e;
  e.XDPI = 720;
  for (std::uint32_t s = 0; s < 32; ++s) e.SlotOffset[s] = dir == 1 ? base + 300 - 3 * s : base + 5 * s;
  return e;
}

struct Out {
  std::vector<std::uint8_t> bytes;
  std::uint32_t first = 0, last = 0;
};

// With marks, every slot is given the blank-row marks of the plane it reads.
Out RunCore(bool fast, FmtVariant v, const Planes& p, const FmtInfo& f, const FormatEnv& e, std::uint32_t head,
            const std::vector<std::vector<std::uint8_t>>* marks = nullptr) {
  Out o;
  o.bytes.assign(f.OutSize + 720, 0x5A);  // the part past OutSize must stay untouched
  FmtJob job = Kest_FormatSlots(v, p.six, p.a, p.b, f, e, head);
  for (std::uint32_t k = 0; marks && k < job.Count; ++k)
    for (std::size_t i = 0; i < p.data.size(); ++i)
      if (job.Slots[k].Plane.data() == p.data[i].data()) job.Slots[k].Blank = (*marks)[i];
  std::span<std::uint8_t> out(o.bytes.data(), f.OutSize);
  if (fast)
    Kest_FormatRun(job, out, f, e, o.first, o.last);
  else
    Kest_FormatRunLiteral(job, out, f, e, o.first, o.last);
  return o;
}

// The fast core (given the marks, if any) and the literal core on the same
// planes, variant, head and direction (400 columns, slots from column 20).
void ExpectFastEqualsLiteral(FmtVariant v, const Planes& planes, std::uint32_t head, std::uint32_t dir,
                             const std::vector<std::vector<std::uint8_t>>* marks = nullptr) {
  FmtInfo f = Fmt(400);
  f.SwathDir = static_cast<std::uint8_t>(dir);
  const FormatEnv e = Env(dir, 20);
  const Out fast = RunCore(true, v, planes, f, e, head, marks);
  const Out literal = RunCore(false, v, planes, f, e, head);
  SCOPED_TRACE("variant " + std::to_string(static_cast<int>(v)) + " head " + std::to_string(head) + " dir " +
               std::to_string(dir));
  ASSERT_EQ(fast.first, literal.first);
  ASSERT_EQ(fast.last, literal.last);
  ASSERT_TRUE(fast.bytes == literal.bytes);
}

TEST(FormatCores, FastEqualsLiteralOnRandomPlanes) {
  std::mt19937 rng(99);
  const Planes planes(&rng);
  const FmtVariant variants[] = {FmtVariant::Normal, FmtVariant::OneHeadThree, FmtVariant::Color, FmtVariant::White,
                                 FmtVariant::V,      FmtVariant::Cwc,          FmtVariant::DualW};
  const std::array<std::uint8_t, 6> customMap = {5, 3, 1, 0, 2, 7};  // channel 4 absent, one entry out of range
  int cases = 0;
  for (FmtVariant v : variants)
    for (std::uint32_t head = 0; head < 4; ++head)
      for (std::uint32_t dir = 0; dir < 2; ++dir)
        for (std::uint8_t share = 0; share < 4; ++share)
          for (int variantOfSetup = 0; variantOfSetup < 4; ++variantOfSetup) {
            FmtInfo f = Fmt(400);
            f.SwathDir = static_cast<std::uint8_t>(dir);
            FormatEnv e = Env(dir, variantOfSetup == 3 ? 340 : 20);  // 3: columns run past the buffer
            e.NozzleShare = share;
            e.RawLayout = variantOfSetup == 1 ? 9 : 12;
            e.LayoutCode = variantOfSetup == 2 ? 12 : 4;
            e.TestPrint = variantOfSetup == 2;
            if (variantOfSetup == 1) {
              f.RowMapA = customMap;
              f.RowTypeA = {10, 6, 10, 6, 6, 10};
              f.RowTypeB = {7, 10, 7, 7, 10, 7};
              f.Colors = 5;
            }
            const Out fast = RunCore(true, v, planes, f, e, head);
            const Out literal = RunCore(false, v, planes, f, e, head);
            SCOPED_TRACE("variant " + std::to_string(static_cast<int>(v)) + " head " + std::to_string(head) +
                         " dir " + std::to_string(dir) + " share " + std::to_string(share) + " setup " +
                         std::to_string(variantOfSetup));
            ASSERT_EQ(fast.first, literal.first);
            ASSERT_EQ(fast.last, literal.last);
            ASSERT_TRUE(fast.bytes == literal.bytes);
            ++cases;
          }
  EXPECT_EQ(cases, 7 * 4 * 2 * 4 * 4);
}

// Planes that end inside a slot's nozzle range (rows past the end read 0):
// groups of eight nozzles whose rows are partly outside the plane, in whole
// blocks of eight byte columns and in the tail, in both directions.
TEST(FormatCores, FastEqualsLiteralWherePlanesEndInsideTheNozzles) {
  std::mt19937 rng(7);
  const FmtVariant variants[] = {FmtVariant::Normal, FmtVariant::OneHeadThree, FmtVariant::Color, FmtVariant::White,
                                 FmtVariant::V,      FmtVariant::Cwc,          FmtVariant::DualW};
  for (std::uint32_t rows : {5u, 187u, 365u, 543u}) {
    const Planes planes(&rng, rows);
    for (FmtVariant v : variants)
      for (std::uint32_t head = 0; head < 4; ++head)
        for (std::uint32_t dir = 0; dir < 2; ++dir) {
          SCOPED_TRACE("rows " + std::to_string(rows));
          ExpectFastEqualsLiteral(v, planes, head, dir);
        }
  }
}

// Rows the splitter marks blank (all zero) are not read by the fast core, and
// the head data is the same as the literal core's over the whole rows.
TEST(FormatCores, RowsMarkedBlankAreSkippedWithTheSameResult) {
  std::mt19937 rng(11);
  Planes planes(&rng);
  std::vector<std::vector<std::uint8_t>> marks(planes.data.size(), std::vector<std::uint8_t>(kRows, 0));
  for (std::size_t i = 0; i < planes.data.size(); ++i)
    for (std::uint32_t row = 0; row < kRows; ++row)
      if (row % 2 == i % 2 || (row / 40) % 3 == 0) {  // alternate rows, as two heads share a plane, and runs
        std::fill_n(planes.data[i].begin() + std::size_t{row} * kStride, kStride, 0);
        marks[i][row] = 1;
      }
  const FmtVariant variants[] = {FmtVariant::Normal, FmtVariant::OneHeadThree, FmtVariant::White, FmtVariant::Cwc,
                                 FmtVariant::DualW};
  for (FmtVariant v : variants)
    for (std::uint32_t head = 0; head < 3; ++head)
      for (std::uint32_t dir = 0; dir < 2; ++dir) ExpectFastEqualsLiteral(v, planes, head, dir, &marks);
}

// One inked byte: plane `plane` row `row` byte column x.
struct OneByte {
  Planes p{nullptr};
  OneByte(std::uint32_t plane, std::uint32_t row, std::uint32_t x, std::uint8_t v) {
    p.data[plane][row * kStride + x] = v;
  }
};

// The bits set in out: (column, half, nozzle, bit).
struct Hit {
  std::uint32_t column, half, nozzle;
  std::uint8_t bits;
  bool operator==(const Hit&) const = default;
};
std::vector<Hit> Hits(const std::vector<std::uint8_t>& out, std::uint32_t size) {
  std::vector<Hit> h;
  for (std::uint32_t i = 0; i < size; ++i)
    if (out[i]) h.push_back({i / 360, (i % 360) / 180, i % 180, out[i]});
  return h;
}

TEST(FormatRule, ChannelBitsHalvesAndDirections) {
  // Channel r prints bit ChannelMap[r]: plane i maps to channel i through RowMapA.
  const std::uint8_t bitOf[6] = {1 << 5, 1 << 1, 1 << 0, 1 << 4, 1 << 3, 1 << 2};
  for (std::uint32_t plane = 0; plane < 6; ++plane) {
    OneByte one(plane, 360 + 7, 2, 0x40);  // head 0 reads rows from 360; pixel 0, low bit
    const FmtInfo f = Fmt(400);
    const FormatEnv e = Env(0, 20);
    const Out o = RunCore(true, FmtVariant::Normal, one.p, f, e, 0);
    const std::uint32_t col = static_cast<std::uint32_t>(e.SlotOffset[8 + plane]) + 4 * 2;
    EXPECT_EQ(Hits(o.bytes, f.OutSize), (std::vector<Hit>{{col, 1, 7, bitOf[plane]}})) << plane;
    EXPECT_EQ(o.first, 4u * 2 - 3);
    EXPECT_EQ(o.last, 4u * 2 + 500);
  }
  // Direction 1, 0xC0 (pixel 0 value 3) at column x: both halves of column o - 4x only.
  {
    OneByte one(0, 360 + 9, 5, 0xC0);
    FmtInfo f = Fmt(400);
    f.SwathDir = 1;
    const FormatEnv e = Env(1, 20);
    const Out o = RunCore(true, FmtVariant::Normal, one.p, f, e, 0);
    const auto col = static_cast<std::uint32_t>(e.SlotOffset[8] - 20);
    EXPECT_EQ(Hits(o.bytes, f.OutSize), (std::vector<Hit>{{col, 0, 9, 1 << 5}, {col, 1, 9, 1 << 5}}));
  }
  // Pixel 3 runs to column o + 4x + 3 forward, o - 4x - 3 reverse.
  for (std::uint32_t dir = 0; dir < 2; ++dir) {
    OneByte one(3, 360, 1, 0x02);
    FmtInfo f = Fmt(400);
    f.SwathDir = static_cast<std::uint8_t>(dir);
    const FormatEnv e = Env(dir, 20);
    const Out o = RunCore(true, FmtVariant::Normal, one.p, f, e, 0);
    const auto col = static_cast<std::uint32_t>(dir ? e.SlotOffset[11] - 7 : e.SlotOffset[11] + 7);
    EXPECT_EQ(Hits(o.bytes, f.OutSize), (std::vector<Hit>{{col, 0, 0, 1 << 4}}));
  }
}

TEST(FormatRule, OnlyColumnZeroReportsTheOffsetRange) {
  OneByte one(1, 0, 0, 0x80);
  FmtInfo f = Fmt(400);
  f.m_MinOffset = 17;
  f.m_MaxOffset = 250;
  std::uint32_t first = 0, last = 0;
  std::vector<std::uint8_t> out(f.OutSize);
  Kest_FormatProcessXP600_Normal(one.p.six, out, f, Env(0, 20), first, last, 2);
  EXPECT_EQ(first, 17u);
  EXPECT_EQ(last, 250u);
  // A reverse swath reports its extents from the reverse offsets.
  f.SwathDir = 1;
  f.m_MinOffsetRev = 30;
  f.m_MaxOffsetRev = 280;
  Kest_FormatProcessXP600_Normal(one.p.six, out, f, Env(1, 20), first, last, 2);
  EXPECT_EQ(first, 30u);
  EXPECT_EQ(last, 280u);
  f.SwathDir = 0;
  Kest_FormatProcessXP600_Normal(Planes(nullptr).six, out, f, Env(0, 20), first, last, 2);
  EXPECT_EQ(first, kNoFirstColumn);
  EXPECT_EQ(last, 0u);
}

TEST(FormatRule, NozzleShareSplitsTheHeadBetweenWhiteAndColour) {
  // Layout 12, share 1: the white head prints its 90 rows with nozzles 0-89,
  // the colour head its rows with nozzles 90-179.
  Planes p(nullptr);
  for (std::uint32_t row = 0; row < 180; ++row) {
    p.data[0][row * kStride] = 0x80;  // K
    p.data[6][row * kStride] = 0x80;  // white A
  }
  FmtInfo f = Fmt(400);
  f.Colors = 8;
  FormatEnv e = Env(0, 20);
  e.RawLayout = 12;
  e.LayoutCode = 12;
  e.NozzleShare = 1;
  std::vector<std::uint8_t> out(f.OutSize);
  std::uint32_t first, last;
  Kest_FormatProcessXP600_White(p.a, p.b, out, f, e, first, last, 0);
  std::vector<std::uint32_t> nozzles;
  for (const Hit& h : Hits(out, f.OutSize)) nozzles.push_back(h.nozzle);
  ASSERT_EQ(nozzles.size(), 3u * 90);  // slots 19-21 read plane A
  EXPECT_EQ(*std::max_element(nozzles.begin(), nozzles.end()), 89u);
  Kest_FormatProcessXP600_color(p.six, out, f, e, first, last, 1);
  nozzles.clear();
  for (const Hit& h : Hits(out, f.OutSize)) nozzles.push_back(h.nozzle);
  ASSERT_EQ(nozzles.size(), 90u);
  EXPECT_EQ(*std::min_element(nozzles.begin(), nozzles.end()), 90u);
}

TEST(FormatRule, SkippedRowsRequirementsAndPlaneLimits) {
  Planes p(nullptr);
  for (auto& plane : p.data)
    for (std::uint32_t row = 0; row < kRows; ++row) plane[row * kStride] = 0xFF;
  struct Row {
    const char* name;
    FmtVariant v;
    std::uint32_t head, colors, round;
    std::uint8_t rawLayout, layoutCode;
    std::array<std::uint8_t, 6> typeA, typeB;
    std::vector<std::uint32_t> slots;  // slots that print (column = offset)
  };
  const std::array<std::uint8_t, 6> a6 = {6, 6, 6, 6, 6, 6}, b7 = {7, 7, 7, 7, 7, 7};
  const Row rows[] = {
      {"white, row 17 skipped", FmtVariant::White, 0, 8, 1, 4, 4, {6, 6, 6, 6, 10, 6}, b7, {16, 18, 19, 20, 21}},
      {"white needs 8 colours", FmtVariant::White, 0, 7, 1, 4, 4, a6, b7, {}},
      {"white in layout 12 needs 6", FmtVariant::White, 0, 6, 1, 12, 12, a6, b7, {16, 17, 18, 19, 20, 21}},
      {"varnish head 3, row 2 skipped", FmtVariant::V, 3, 10, 1, 4, 4, a6, {7, 7, 7, 10, 7, 7}, {0, 1, 3, 4, 5}},
      {"varnish head 2", FmtVariant::V, 2, 10, 1, 4, 4, a6, b7, {24, 25, 26, 27, 28, 29}},
      {"varnish needs 10 colours", FmtVariant::V, 3, 9, 1, 4, 4, a6, b7, {}},
      {"colour only in round 1", FmtVariant::Color, 1, 12, 2, 4, 4, a6, b7, {}},
      {"colour, layout code 12: planes 0-3", FmtVariant::Color, 1, 12, 1, 12, 12, a6, b7, {8, 9, 10, 11}},
      {"CWC needs 7", FmtVariant::Cwc, 0, 6, 1, 11, 11, a6, b7, {}},
      {"CWC", FmtVariant::Cwc, 0, 7, 1, 11, 11, a6, b7, {8, 9, 10, 11, 12, 13}},
      {"dual white head 0", FmtVariant::DualW, 0, 7, 1, 10, 10, a6, b7, {16, 17, 18, 19, 20, 21}},
      {"one head three, layout 6 head 2", FmtVariant::OneHeadThree, 2, 6, 1, 6, 6, a6, b7, {}},
      {"one head three, layout 8 head 2", FmtVariant::OneHeadThree, 2, 6, 1, 8, 8, a6, b7, {0, 1, 2, 3, 4, 5}},
      {"normal, four colours", FmtVariant::Normal, 3, 4, 1, 0, 4, a6, b7, {0, 1, 2, 3}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FmtInfo f = Fmt(400);
    f.Colors = static_cast<std::uint8_t>(r.colors);
    f.LayerRound = r.round;
    f.RowTypeA = r.typeA;
    f.RowTypeB = r.typeB;
    FormatEnv e = Env(0, 0);
    for (std::uint32_t s = 0; s < 32; ++s) e.SlotOffset[s] = 10 * s;  // column 10 s: one slot per column
    e.RawLayout = r.rawLayout;
    e.LayoutCode = r.layoutCode;
    const Out o = RunCore(true, r.v, p, f, e, r.head);
    std::vector<std::uint32_t> slots;
    for (const Hit& h : Hits(o.bytes, f.OutSize))
      if (h.half == 0 && h.nozzle == 0 && h.column % 10 == 0) slots.push_back(h.column / 10);
    EXPECT_EQ(slots, r.slots);
    EXPECT_EQ(o.first, r.slots.empty() ? kNoFirstColumn : static_cast<std::uint32_t>(-3));
  }
}

TEST(FormatRule, ColumnsOutsideTheBufferAreNotWritten) {
  Planes p(nullptr);
  for (std::uint32_t x = 0; x < kStride; ++x) p.data[0][360 * kStride + x] = 0xFF;
  for (std::uint32_t dir = 0; dir < 2; ++dir) {
    FmtInfo f = Fmt(40);
    f.SwathDir = static_cast<std::uint8_t>(dir);
    FormatEnv e = Env(dir, 0);
    e.SlotOffset[8] = dir ? 20 : 30;  // 52 columns from there run past either end
    const Out o = RunCore(true, FmtVariant::Normal, p, f, e, 0);
    for (std::size_t i = f.OutSize; i < o.bytes.size(); ++i) ASSERT_EQ(o.bytes[i], 0x5A);
    EXPECT_EQ(Hits(o.bytes, f.OutSize).size(), dir ? 21u * 2 : 10u * 2);
    EXPECT_EQ(o.last, 4u * (kStride - 1) + 500);
  }
}

}  // namespace
