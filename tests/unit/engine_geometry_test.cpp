// Head geometry worked by hand: slot offsets of a crafted calibration block in
// both directions and both slot forms, the job-wide offset and slice values,
// the byte offset tables, vertical colour offsets per layout, order and group,
// and the column/position conversions at every resolution pair.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/head_geometry.h"
#include "platform/trace.h"

namespace {

using namespace palvor::engine;
using palvor::link::PrinterParaBlock;

constexpr TestPrintFlags kNoTest{};

void Put16(PrinterParaBlock& p, std::size_t at, unsigned v) {
  p[at] = static_cast<std::uint8_t>(v);
  p[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// 360/300 dpi (class 1, bytes 160-165): b = g0 = 10, g1 11, a = g2 = 4, g3 13, g4 14, g5 15.
// 720 dpi (class 3, bytes 172-177): b = 6, g1 21, a = 2, g3 23, g4 24, g5 25.
// Head word 206 = 0xFFF6 (-10 signed, 131,052 doubled), word 208 = 20.
// Row bytes: 234 + r = -2, 1 .. 7; 242 + r = 240 + r; 250 + r = 2r except
// 251 = 0x80 (-128); 258 + r = 100 + r.
PrinterParaBlock CraftedBlock() {
  PrinterParaBlock p{};
  const std::uint8_t c1[6] = {10, 11, 4, 13, 14, 15};
  const std::uint8_t c3[6] = {6, 21, 2, 23, 24, 25};
  for (int i = 0; i < 6; ++i) {
    p[160 + i] = c1[i];
    p[172 + i] = c3[i];
  }
  Put16(p, 206, 0xFFF6);
  Put16(p, 208, 20);
  for (int r = 0; r < 8; ++r) {
    p[234 + r] = static_cast<std::uint8_t>(r == 0 ? 0xFE : r);
    p[242 + r] = static_cast<std::uint8_t>(240 + r);
    p[250 + r] = static_cast<std::uint8_t>(r == 1 ? 0x80 : 2 * r);
    p[258 + r] = static_cast<std::uint8_t>(100 + r);
  }
  return p;
}

TEST(GeometrySlots, OffsetsOfACraftedBlock) {
  const PrinterParaBlock p = CraftedBlock();
  const SlotContext ctx{2, 5000};  // dot-size index 2: w = g5
  // Stagger at 360 (a 4, b 10): 52 42 38 28 24 14 10 0; a + b = 14; B 1,350.
  // At 720 (a 2, b 6): 30 24 22 16 14 8 6 0; a + b = 8; B 2,700.
  const struct {
    std::uint32_t slot, xdpi, dir;
    std::int64_t offset;
  } cases[] = {
      {0, 360, 0, 52 - 10 - 14 + 1350},                   // head word signed, single
      {0, 360, 1, 5000 - 1378 + 15 - 47},
      {6, 360, 0, 10 - 10 + 1350},                         // row 6: no (a + b)
      {6, 360, 1, 5000 - 1350 + 15 - 47},
      {7, 360, 0, 0 - 10 + 1350},                          // row 7: stagger 0
      {7, 360, 1, 5000 - 1340 + 15 - 47},
      {8, 360, 0, 52 - 14 + 2 + 1350},                     // minus the signed row byte -2
      {8, 360, 1, 5000 - (52 - 14 + 1350) + 15 - 47 + 240},
      {9, 360, 0, 42 - 14 - 1 + 1350},
      {15, 360, 0, 0 - 7 + 1350},
      {15, 360, 1, 5000 - 1350 + 15 - 47 + 247},
      {16, 360, 0, 52 + 20 - 14 + 1350},                   // second form: word 208
      {16, 360, 1, 5000 - 1408 + 15 - 47},
      {22, 360, 0, 10 + 20 + 1350},                        // 16-22 take the head word
      {23, 360, 0, 1350},                                  // 23 does not
      {23, 360, 1, 5000 - 1350 + 15 - 47},
      {24, 360, 0, 52 - 14 + 1350},
      {31, 360, 1, 5000 - 1350 + 15 - 47},
      {0, 300, 1, 5000 - 1378 + 15 - 7},                   // first two heads: 7 at 300 dpi
      {16, 300, 1, 5000 - 1408 + 15 - 27},                 // last two: 27
      {0, 720, 0, 30 + 131052 - 8 + 2700},                 // word doubled and unsigned
      {0, 720, 1, 5000 - 133774 + 25 + 6},                 // negative, not wrapped
      {7, 720, 0, 131052 + 2700},
      {8, 720, 0, 30 - 8 - 0 + 2700},
      {8, 720, 1, 5000 - (30 - 8 + 2700) + 25 + 6 + 100},
      {9, 720, 0, 24 - 8 + 128 + 2700},                    // row byte 0x80 is -128
      {9, 720, 1, 5000 - (24 - 8 + 2700) + 25 + 6 + 101},
      {14, 720, 0, 6 - 12 + 2700},
      {16, 720, 0, 30 + 40 - 8 + 2700},                    // word 208 doubled
      {16, 720, 1, 5000 - 2762 + 25 + 6},
      {23, 720, 1, 5000 - 2700 + 25 + 6},
      {32, 720, 0, 0},                                     // no such slot
  };
  for (const auto& c : cases)
    EXPECT_EQ(Kest_GetSlotOffset(c.slot, c.xdpi, c.dir, p, ctx), c.offset)
        << "slot " << c.slot << " xdpi " << c.xdpi << " dir " << c.dir;

  // Any direction other than 1 is forward.
  EXPECT_EQ(Kest_GetSlotOffset(0, 360, 2, p, ctx), Kest_GetSlotOffset(0, 360, 0, p, ctx));
  // The dot-size index picks w: g5 for 2, g3 for 3, g1 for 4, else g4.
  const struct {
    std::uint8_t vsd;
    std::int64_t w;
  } ws[] = {{0, 14}, {1, 14}, {2, 15}, {3, 13}, {4, 11}};
  for (const auto& v : ws)
    EXPECT_EQ(Kest_GetSlotOffset(7, 360, 1, p, SlotContext{v.vsd, 5000}), 5000 - 1340 + v.w - 47) << int(v.vsd);
  // The job's own values: the printer's block, the job's dot-size index (2 for
  // 360 x 720) and its slice count.
  const auto saved = palvor::link::gPrinterPara;
  palvor::link::gPrinterPara = p;
  gJobProp.XDPI = 360;
  gJobProp.YDPI = 720;
  gJobRecord = Kest_RecordJobValues(gJobProp);
  gPrintSliceNum = 5000;
  EXPECT_EQ(Kest_GetSlotOffset(8, 360, 1), 5000 - (52 - 14 + 1350) + 15 - 47 + 240);
  palvor::link::gPrinterPara = saved;
  ResetJobRules();
  ResetHeadGeometry();

  // Resolutions outside the pairs use class 3 and B 2,700; c is 20.
  EXPECT_EQ(Kest_GetSlotOffset(23, 180, 1, p, ctx), 5000 - 2700 + 25 - 20);
}

TEST(GeometrySlots, MaxOffsetSliceCountAndSwathSize) {
  const PrinterParaBlock p = CraftedBlock();
  EXPECT_EQ(Kest_CalcMaxOffset(360, p), 1408u);    // slot 16, already a multiple of 4
  EXPECT_EQ(Kest_CalcMaxOffset(720, p), 133776u);  // slot 0's 133,774 rounded up
  // Head words of -32,768 put slots 0-7 and 16-21 left of the reference; the
  // largest is then slot 8-15's 1,350 - 127, rounded up.
  PrinterParaBlock negative{};
  Put16(negative, 206, 0x8000);
  Put16(negative, 208, 0x8000);
  for (int r = 0; r < 8; ++r) negative[234 + r] = 0x7F;
  EXPECT_EQ(Kest_CalcMaxOffset(360, negative), 1224u);

  // Largest of slots 0-15 at 360 is slot 8: 1,390.
  const struct {
    std::uint32_t width, slices, size;
    bool below;
  } cases[] = {
      {1000, (1390 + 1000 + 127) / 32 * 32, (2496 + 128) * 360, true},
      {114000, 115488, 115616 * 360, true},
      {115000, 116512, 41990400, false},  // 116,512 + 128 reaches the cap
      {115200, 116704, 41990400, false},
  };
  for (const auto& c : cases) {
    const SliceSize s = Kest_CalcSliceSize(360, c.width, p);
    EXPECT_EQ(s.PrintSliceNum, c.slices) << c.width;
    EXPECT_EQ(s.MaxSwathSize, c.size) << c.width;
    EXPECT_EQ(s.BelowCap, c.below) << c.width;
  }
}

TEST(GeometrySlots, FormatterColumnsAndOffsetRange) {
  PrinterParaBlock zero{};  // every slot at B = 2,700 forward at 720 dpi
  const SliceSize s = Kest_CalcSliceSize(720, 8000, zero);
  const SlotContext ctx{0, s.PrintSliceNum};
  EXPECT_TRUE(Kest_FormatterColumnsFit(720, 2000, s.MaxSwathSize, zero, ctx));
  EXPECT_FALSE(Kest_FormatterColumnsFit(720, 2800, s.MaxSwathSize, zero, ctx));  // runs off the right
  // A slot left of the reference leaves the buffer on the left.
  PrinterParaBlock left{};
  Put16(left, 206, 0x8000);
  EXPECT_FALSE(Kest_FormatterColumnsFit(360, 10, MAX_SLICE_NUMBER * 360, left, SlotContext{0, 5000}));

  // The true extremes over slots 0-29 without rows 6 and 7.
  const PrinterParaBlock p = CraftedBlock();
  const OffsetRange r = Kest_GetFormatOffsetRange(360, p);
  EXPECT_EQ(r.Max, 1408);                // slot 16
  EXPECT_EQ(r.Min, 14 - 10 - 14 + 1350);  // slot 5: 1,340
  EXPECT_EQ(Kest_GetFormatOffsetRange(360, left).Min, -32768 + 1350);  // signed, never a wrapped -1

  // Reverse positions carry the bidirectional correction: a zeroed block puts
  // every reverse slot 47 columns right of its forward place at 360 dpi (6
  // left at 720); the calibration byte w moves it back.
  PrinterParaBlock bidi{};
  EXPECT_EQ(Kest_GetReverseOffsetRange(360, bidi, 0).Min, 1350 + 47);
  EXPECT_EQ(Kest_GetReverseOffsetRange(360, bidi, 0).Max, 1350 + 47);
  EXPECT_EQ(Kest_GetReverseOffsetRange(720, bidi, 0).Max, 2700 - 6);
  bidi[164] = 9;  // class 1, g4
  EXPECT_EQ(Kest_GetReverseOffsetRange(360, bidi, 0).Max, 1350 + 47 - 9);
  // Every reverse slot of the crafted block (row bytes included) lies inside its range.
  const OffsetRange rr = Kest_GetReverseOffsetRange(360, p, 2);
  bool minHit = false, maxHit = false;
  for (std::uint32_t s = 0; s < 30; ++s) {
    if (s % 8 >= 6) continue;
    const std::int64_t pos = 5000 - Kest_GetSlotOffset(s, 360, 1, p, SlotContext{2, 5000});
    EXPECT_GE(pos, rr.Min) << s;
    EXPECT_LE(pos, rr.Max) << s;
    minHit = minHit || pos == rr.Min;
    maxHit = maxHit || pos == rr.Max;
  }
  EXPECT_TRUE(minHit && maxHit);
}

TEST(GeometrySlots, ByteOffsetTablesWrapAndBuildOncePerSwitch) {
  ResetHeadGeometry();
  const PrinterParaBlock p = CraftedBlock();
  const SlotContext ctx{2, 5000};
  JobProp job;
  job.XDPI = 720;
  Kest_BuildByteOffsetTable(job, p, ctx);
  EXPECT_EQ(gByteOffsetFwd[0], nullptr);  // the switch is off: nothing built

  gOffsetTableSwitch = true;
  Kest_BuildByteOffsetTable(job, p, ctx);
  EXPECT_FALSE(gOffsetTableSwitch);
  ASSERT_NE(gByteOffsetFwd[0], nullptr);
  EXPECT_EQ(gByteOffsetFwd[0][0], 133774u * 360);
  EXPECT_EQ(gByteOffsetFwd[0][MAX_SLICE_NUMBER - 1], (133774u + MAX_SLICE_NUMBER - 1) * 360);
  // Slot 0 reverse starts at -128,743: the entries wrap modulo 2^32.
  EXPECT_EQ(gByteOffsetRev[0][0], static_cast<std::uint32_t>(std::int64_t{-128743} * 360));
  EXPECT_EQ(gByteOffsetRev[0][10], static_cast<std::uint32_t>(std::int64_t{-128753} * 360));
  EXPECT_EQ(gByteOffsetFwd[9][5], static_cast<std::uint32_t>(2844 + 5) * 360);
  EXPECT_EQ(gByteOffsetRev[9][5], static_cast<std::uint32_t>(2416 - 5) * 360);

  // Later calls of the job (the pass loop calls before every pass) keep them.
  job.XDPI = 360;
  Kest_BuildByteOffsetTable(job, p, ctx);
  EXPECT_EQ(gByteOffsetFwd[0][0], 133774u * 360);
  ResetHeadGeometry();
}

TEST(GeometryVertical, OffsetsPerLayoutOrderAndGroup) {
  // YDPI 720: F = 4, half = 2; base 180; T1 = 10, T2 = -20. B + T1 = 190 (760
  // rows), 2B + T2 = 340 (1,360), B + T2 - T1 = 150 (600). Default row map:
  // colour code c prints on row c, so codes 1, 3 and 5 are odd.
  auto para = [](std::uint8_t layout, std::uint8_t order) {
    PrinterParaBlock p{};
    p[0xE6] = layout;
    p[0x49] = order;
    Put16(p, 0x1C4, 10);
    Put16(p, 0x1C6, static_cast<unsigned>(-20) & 0xFFFF);
    return p;
  };
  const struct {
    std::uint8_t layout, order;
    std::uint32_t code, group;
    std::int64_t rows;
  } cases[] = {
      {4, 0, 0, 0, 760},  {4, 0, 1, 0, 762},  {4, 0, 5, 2, 762},  {4, 0, 8, 0, 1360}, {4, 0, 9, 1, 1360},
      {4, 0, 6, 0, 0},    {4, 0, 7, 0, 0},    {4, 1, 0, 0, 2},    {4, 1, 1, 0, 0},    {4, 1, 6, 0, 760},
      {4, 1, 7, 0, 760},  {4, 1, 8, 0, 0},    {5, 0, 3, 0, 762},  {4, 2, 0, 0, 760},  // order 2 is normal
      {12, 0, 3, 0, 762}, {12, 0, 2, 0, 760}, {12, 0, 4, 0, 0},   {12, 0, 6, 0, 1360}, {12, 0, 8, 0, 0},
      {12, 1, 2, 0, 2},   {12, 1, 3, 0, 0},   {12, 1, 4, 0, 760}, {12, 1, 5, 0, 760}, {12, 1, 6, 0, 0},
      {6, 0, 0, 0, 0},    {6, 0, 1, 0, 2},    {6, 0, 0, 1, 760},  {6, 0, 1, 1, 762},  {6, 0, 1, 2, 1360},
      {8, 1, 1, 0, 2},    {8, 0, 0, 2, 1360},
      {9, 0, 1, 0, 0},    {9, 0, 1, 1, 762},  {9, 0, 0, 1, 760},  {9, 0, 1, 2, 1362}, {9, 0, 0, 2, 1360},
      {9, 1, 1, 0, 1360}, {9, 1, 0, 1, 602},  {9, 1, 1, 1, 600},  {9, 1, 0, 2, 2},    {9, 1, 1, 2, 0},
      {10, 0, 1, 0, 0},   {10, 0, 1, 1, 760}, {10, 0, 1, 2, 1362}, {10, 0, 0, 2, 1360},
      {11, 0, 1, 0, 2},   {11, 0, 0, 0, 0},   {11, 0, 1, 1, 760}, {11, 0, 1, 2, 1362},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Kest_GetColorVOffset(c.code, 720, para(c.layout, c.order), c.group, kNoTest), c.rows)
        << "layout " << int(c.layout) << " order " << int(c.order) << " code " << c.code << " group " << c.group;

  // Test prints: pattern 4 follows layout 4 (base 180); every other pattern is 0.
  EXPECT_EQ(Kest_GetColorVOffset(0, 720, para(9, 0), 0, TestPrintFlags{true, 4}), 760);
  EXPECT_EQ(Kest_GetColorVOffset(0, 720, para(4, 0), 1, TestPrintFlags{true, 2}), 0);

  // A valid channel map moves code 0 to row 1 (odd) and code 1 to row 0.
  PrinterParaBlock mapped = para(4, 0);
  mapped[0x45] = 0x56;
  mapped[0x46] = 0x34;
  mapped[0x47] = 0x21;
  EXPECT_EQ(Kest_GetColorVOffset(0, 720, mapped, 0, kNoTest), 762);
  EXPECT_EQ(Kest_GetColorVOffset(1, 720, mapped, 0, kNoTest), 760);
}

TEST(GeometryConversions, SwathStartEndLengthAndDataOffset) {
  const std::uint32_t limit = 5000;
  const struct {
    std::uint32_t xdpi, first, last, dir, start, end;
  } cases[] = {
      // 360 (D 360): forward start 1001 x 180 / 360 = 500, - 1, even: 498;
      // end (1001 + 1) / 2 = 501, + 1, up to even: 502.
      {360, 1001, 1001, 0, 498, 502},
      {360, 1001, 1003, 0, 498, 504},
      {360, 0, 0, 0, 0, 2},             // start 0 stays; end 0 + 1 -> 2
      {360, 1001, 1001, 1, 502, 468},  // reverse end: 500 - 32
      {360, 40, 1003, 1, 502, 0},      // 20 is below 32
      {360, 1003, 9999, 1, 5000, 470},  // start at the limit gains nothing
      {300, 1001, 1001, 0, 498, 502},
      // 540 (D 540, D / 180 = 3).
      {540, 1001, 1001, 0, 332, 336},
      {540, 1001, 1001, 1, 334, 302},
      // 720 (D 720, D / 180 = 4).
      {720, 1001, 1001, 0, 248, 252},
      {720, 1001, 1001, 1, 252, 218},
      // 225/270: (first x 180 / 540) x 2 = 666; end ((1003 x 180 / 540) x 2 + 7)
      // with the low four bits cleared = 672, + 1 -> 674.
      {225, 1001, 1001, 0, 664, 674},
      {270, 1001, 1001, 1, 668, 640},
      // Outside the pairs D is 360.
      {150, 1001, 1001, 0, 498, 502},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Kest_GetSwathStart(c.xdpi, c.first, c.last, limit, c.dir), c.start)
        << c.xdpi << " " << c.first << " " << c.last << " dir " << c.dir;
    EXPECT_EQ(Kest_GetSwathEnd(c.xdpi, c.first, c.last, limit, c.dir), c.end)
        << c.xdpi << " " << c.first << " " << c.last << " dir " << c.dir;
  }

  const struct {
    std::uint32_t xdpi, a, b, length;
    std::int64_t fwd, rev;  // data offset of n = 100 of 5,000
  } conv[] = {
      {225, 100, 150, 76, 150, 4850},  // 51 x 1.5 truncated
      {270, 150, 100, 76, 150, 4850},
      {360, 100, 150, 102, 200, 4800},
      {540, 100, 150, 153, 300, 4700},
      {720, 100, 150, 204, 400, 4600},
      {180, 100, 150, 102, 200, 4800},
  };
  for (const auto& c : conv) {
    EXPECT_EQ(Kest_GetSwathLength(c.xdpi, c.a, c.b), c.length) << c.xdpi;
    EXPECT_EQ(Kest_GetSwathLength(c.xdpi, c.a, c.a), 0u) << c.xdpi;
    EXPECT_EQ(Kest_GetDataOffset(c.xdpi, 100, limit, 0), c.fwd) << c.xdpi;
    EXPECT_EQ(Kest_GetDataOffset(c.xdpi, 100, limit, 1), c.rev) << c.xdpi;
  }
  palvor::platform::TraceCapture trace;
  Kest_GetSwathStart(360, 1001, 1003, limit, 1);
  Kest_GetSwathEnd(360, 1001, 1003, limit, 1);
  EXPECT_TRUE(trace.contains("Pstart:502 XDPI:360 dir:1 startpos:1001 endpos:1003\n"));
  EXPECT_TRUE(trace.contains("\nPend:468 XDPI:360 dir:1 startpos:1001 endpos:1003\n"));

  // Reverse beyond the total is reported as it is, never wrapped.
  EXPECT_EQ(Kest_GetDataOffset(720, 3000, limit, 1), 5000 - 12000);
}

TEST(GeometryConversions, OriginAndSwathMetrics) {
  const struct {
    double mm;
    std::uint32_t xdpi, origin;
  } cases[] = {
      {0, 720, 0}, {25.4, 720, 180}, {10, 360, 71}, {10, 540, 71}, {10, 270, 70}, {10, 150, 29}, {-5, 720, 0},
  };
  for (const auto& c : cases) {
    std::uint32_t out = 12345;
    Kest_CalcOrigin(&out, c.mm, c.xdpi);
    EXPECT_EQ(out, c.origin) << c.mm << " mm at " << c.xdpi;
  }
  Kest_CalcOrigin(nullptr, 10, 720);  // no target: nothing happens

  // Swath 1,000 of a job with 45 soft lines, 10,000 columns wide at 720 dpi:
  // 45 x 1000 x 10000 / (720 x 180) = 3,472.2 x 0.064516 = 224.01;
  // length 45 x 1000 / 180 x 0.254 = 63.5.
  EXPECT_EQ(Kest_CalcSwathArea(1000, 45, 10000, 720), 224u);
  EXPECT_EQ(Kest_CalcSwathLength(1000, 45), 63u);
  EXPECT_EQ(Kest_CalcSwathArea(1000, 45, 10000, 0), 0u);
  EXPECT_EQ(Kest_CalcSwathArea(0, 45, 10000, 720), 0u);
}

}  // namespace
